#pragma once

// The Material icon font that Debian ships (fonts-material-design-icons-
// iconfont). Its ligatures turn an icon's name ("home", "help_outline")
// into the icon's glyph; Icon.qml draws one icon with it.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

// Where the Debian package puts the font.
inline const QString kIconFontPath =
    QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");

class IconFont : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The font's family, for the views' icons.
    Q_PROPERTY(QString family READ family CONSTANT)
    // The font was loaded; without it the icons show their names as text.
    Q_PROPERTY(bool loaded READ loaded CONSTANT)

public:
    // The process-wide instance; loads the font at the first call (a
    // warning in the log names the missing file and its package).
    static IconFont& instance();
    static IconFont* create(QQmlEngine*, QJSEngine*);

    QString family() const { return m_family; }
    bool loaded() const { return m_loaded; }

private:
    IconFont();

    QString m_family;
    bool m_loaded = false;
};

} // namespace corvane
