/*
 * Derives the dark flag from the application palette, at the start and after each palette change,
 * and signals only real changes.
 */
#include "widgets/theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QJSEngine>
#include <QPalette>

namespace corvane {

Theme::Theme() {
    readPalette();
    if (qApp)
        qApp->installEventFilter(this);
}

Theme& Theme::instance() {
    static Theme* theme = new Theme();
    return *theme;
}

Theme* Theme::create(QQmlEngine*, QJSEngine*) {
    Theme* theme = &instance();
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void Theme::setDark(bool dark) {
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
}

bool Theme::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application object sees other objects' events too, hence the test of
    // watched.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        readPalette();
    return QObject::eventFilter(watched, event);
}

void Theme::readPalette() {
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness runs from 0 to 255: 127 is dark, 128 is not.
    setDark(window.lightness() < 128);
}

} // namespace corvane
