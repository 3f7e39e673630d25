#pragma once

// The colours the views share, and whether the system asks for dark.

#include "platform/ui_service.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The system's brightness setting is dark (read from the application
    // palette, and followed when it changes).
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QColor brand READ brand CONSTANT)
    Q_PROPERTY(QColor switchOnTrack READ switchOnTrack CONSTANT)
    Q_PROPERTY(QColor switchOffTrack READ switchOffTrack CONSTANT)
    Q_PROPERTY(QColor switchDisabledTrack READ switchDisabledTrack CONSTANT)
    Q_PROPERTY(QColor switchOutline READ switchOutline CONSTANT)
    // The switch's thumb: white while it is on and enabled, grey otherwise.
    Q_PROPERTY(QColor switchThumbOn READ switchThumbOn CONSTANT)
    Q_PROPERTY(QColor switchThumbOff READ switchThumbOff CONSTANT)
    // A failure or refusal, and the buttons that delete or cancel.
    Q_PROPERTY(QColor refusal READ refusal CONSTANT)
    // The confirming button of a dialog or form ("add", "save", "join", ...)
    // and the "enabled" mark of a VPN.
    Q_PROPERTY(QColor confirm READ confirm CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    // Behind a modal pop-up: black at 20 % in the light theme, about 48 %
    // in the dark one.
    Q_PROPERTY(QColor barrier READ barrier NOTIFY darkChanged)

public:
    static Theme* create(QQmlEngine*, QJSEngine*);
    static Theme& instance();

    bool dark() const { return m_dark; }
    // Tests and the platform layer: the system's brightness changed.
    void setDark(bool dark);

    static QColor brand() { return QColor::fromRgba(kBrandRgb); }
    static QColor switchOnTrack() { return QColor::fromRgba(0xFF339966); }
    static QColor switchOffTrack() { return QColor::fromRgba(0xFFDDDDDD); }
    static QColor switchDisabledTrack() { return QColor::fromRgba(0xB3FFFFFF); }
    static QColor switchOutline() { return QColor::fromRgba(0x80808080); }
    static QColor switchThumbOn() { return QColor(Qt::white); }
    static QColor switchThumbOff() { return QColor::fromRgba(0xFF9E9E9E); }
    static QColor refusal() { return QColor::fromRgba(0xFF993366); }
    static QColor confirm() { return QColor::fromRgba(0xFF339966); }
    static QColor warning() { return QColor::fromRgba(0xFF996633); }
    QColor barrier() const { return QColor::fromRgba(m_dark ? 0x7A000000 : 0x33000000); }

signals:
    void darkChanged();

private:
    Theme();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void readPalette();

    bool m_dark = false;
};

} // namespace corvane
