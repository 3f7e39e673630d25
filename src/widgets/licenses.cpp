/*
 * Keeps a list of licence texts that starts with fixed entries and can grow, and turns it into
 * plain maps for QML; C++ and the QML engine share one registry.
 */
#include "widgets/licenses.h"

#include <QJSEngine>
#include <QVariantMap>

namespace corvane {

LicenseRegistry::LicenseRegistry() {
    m_entries = {
        {{QStringLiteral("Qt")},
         QStringLiteral("The Qt Toolkit is used under the GNU Lesser General Public License version 3.")},
        {{QStringLiteral("QCoro")}, QStringLiteral("QCoro is licensed under the MIT License.")},
        {{QStringLiteral("JSON for Modern C++")}, QStringLiteral("Licensed under the MIT License.")},
        {{QStringLiteral("OpenSSL")}, QStringLiteral("OpenSSL is licensed under the Apache License 2.0.")},
    };
}

LicenseRegistry* LicenseRegistry::instance() {
    static LicenseRegistry* registry = [] {
        auto* made = new LicenseRegistry();
        // Set while the registry is made, so the engine never owns it, whichever caller comes
        // first.
        QJSEngine::setObjectOwnership(made, QJSEngine::CppOwnership);
        return made;
    }();
    return registry;
}

LicenseRegistry* LicenseRegistry::create(QQmlEngine*, QJSEngine*) { return instance(); }

void LicenseRegistry::add(LicenseEntry entry) {
    m_entries.append(std::move(entry));
    // Sent after the append, so a binding that reads entryList() again finds the new entry.
    emit entriesChanged();
}

QVariantList LicenseRegistry::entryList() const {
    QVariantList list;
    for (const auto& entry : m_entries) {
        QVariantMap map;
        // Packages "A" and "B" become "A, B".
        map.insert(QStringLiteral("packages"), entry.packages.join(QStringLiteral(", ")));
        map.insert(QStringLiteral("text"), entry.text);
        list.append(map);
    }
    return list;
}

} // namespace corvane
