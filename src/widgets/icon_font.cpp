/*
 * Loads the icon font once and shares its family name between C++ and QML through one object.
 */
#include "widgets/icon_font.h"

#include "utilities/debug.h"

#include <QFontDatabase>
#include <QJSEngine>

namespace corvane {

IconFont::IconFont() : m_family(QStringLiteral("Material Icons")) {
    const int id = QFontDatabase::addApplicationFont(kIconFontPath);
    // A failed load gives id -1 and so an empty list, which keeps the preset family and leaves
    // m_loaded false.
    const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (families.isEmpty()) {
        qCWarning(lcApp).noquote() << "the icon font cannot be loaded from" << kIconFontPath
                                   << "(Debian package fonts-material-design-icons-iconfont); icons show as text";
        return;
    }
    m_family = families.constFirst();
    m_loaded = true;
}

IconFont& IconFont::instance() {
    static IconFont* font = new IconFont();
    return *font;
}

IconFont* IconFont::create(QQmlEngine*, QJSEngine*) {
    IconFont* font = &instance();
    // The engine must not delete what instance() keeps handing out.
    QJSEngine::setObjectOwnership(font, QJSEngine::CppOwnership);
    return font;
}

} // namespace corvane
