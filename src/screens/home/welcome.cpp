/*
 * Builds the greeting in two layers: a general one from the user's name, then a network's own one
 * that replaces it. getWelcomeMessage() takes the name from welcomeName(), forms the general text
 * and returns it unless the settings show an enabled VPN of this device in a network that the
 * table knows. The name is put into the table's rows as they are built, so the table is made anew
 * for each greeting that needs it.
 */
#include "screens/home/welcome.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/device_name.h"

namespace corvane {

namespace {

// The name inside the drawer's greeting; its rules differ from getHint's.
QString welcomeName() {
    // The sources are tried in order, a later one just while the name is still empty: the current
    // account, userName, then the credentials. The first two must pass isUsableName(); the last is
    // taken without that test.
    QString name;
    if (currentAccount && currentAccount->name && isUsableName(*currentAccount->name))
        name = firstWordOf(*currentAccount->name);
    if (name.isEmpty() && isUsableName(userName))
        name = firstWordOf(userName);
    if (name.isEmpty() && credentials) {
        const QString& full = credentials->user.name;
        name = firstWordOf(full);
        // A first word holding "@" is dropped for the whole stored name.
        if (name.contains(QLatin1Char('@')))
            name = full;
    }
    return name;
}

} // namespace

// The name goes between the two parts, so a row with an empty first part puts it in front. For
// "Ada", "paris" gives "Bonjour Ada!".
QList<Welcome> welcomeTable(const QString& name) {
    const auto row = [&name](const char* netName, const QString& before, const QString& after) {
        return Welcome{QString::fromLatin1(netName), before + name + after};
    };
    const QString bang = QStringLiteral("!");
    return {
        row("us-west", QStringLiteral("Hello "), bang),
        row("us-west2", QStringLiteral("Hi "), bang),
        row("us-east", QStringLiteral("Hey "), bang),
        row("chicago", QStringLiteral("Hello "), bang),
        row("developer", QStringLiteral("Yo! "), bang),
        row("london", QStringLiteral("Cheers "), bang),
        row("tokyo", QStringLiteral("\u3053\u3093\u306B\u3061\u306F "), bang),
        row("paris", QStringLiteral("Bonjour "), bang),
        row("hongkong", QStringLiteral("\u4F60\u597D "), bang),
        row("brazil", QStringLiteral("Oi "), bang),
        row("korea", QStringLiteral("\uC548\uB155\uD558\uC138\uC694 "), bang),
        row("sydney", QStringLiteral("G'day "), bang),
        row("singapore", QStringLiteral("Selamat "), bang),
        row("santiago", QStringLiteral("Hola "), bang),
        row("amsterdam", QStringLiteral("Hoi "), bang),
        row("mexico", QStringLiteral("\u00BFQu\u00E9 tal "), QStringLiteral("?")),
        row("jerusalem", QString(), QStringLiteral(" \u05E9\u05DC\u05D5\u05DD!")),
        row("africa", QStringLiteral("Heita "), bang),
        row("stockholm", QStringLiteral("Hej "), bang),
        row("bogota", QStringLiteral("\u00A1Hola "), bang),
        row("dubai", QString(), QStringLiteral(" \u0645\u0631\u062D\u0628\u0627\u064B!")),
        row("toronto", QStringLiteral("Hello "), bang),
        row("frankfurt", QStringLiteral("Guten Tag "), bang),
    };
}

QString getWelcomeMessage(const QString& fallback) {
    const QString name = welcomeName();
    QString result = name.isEmpty() ? fallback : QStringLiteral("welcome, ") + name + QStringLiteral("!");

    const Ptr<Message> status = api().getSettings();
    // The id must be set: two unset optionals compare equal, so a VPN without a deviceid would
    // otherwise pass for this device's.
    if (!status || !status->device || !status->device->id)
        return result;
    const QList<Welcome> table = welcomeTable(name);
    for (const auto& network : status->config) {
        if (!network)
            continue;
        for (const auto& vpn : network->vpns) {
            // An unset enable flag differs from true and is skipped like false.
            if (!vpn || vpn->deviceid != status->device->id || vpn->enable != true || !vpn->netName)
                continue;
            for (const Welcome& welcome : table) {
                if (welcome.netName == *vpn->netName) {
                    result = welcome.greeting;
                    // Leaves the table's loop alone. The search through the VPNs goes on, so with
                    // matches in "us-west" and then "paris", the "paris" greeting is returned.
                    break;
                }
            }
        }
    }
    return result;
}
} // namespace corvane
