#pragma once

// The drawer's greeting: "welcome, <name>!", or the greeting of the network
// of this device's enabled VPN.

#include <QList>
#include <QString>

namespace corvane {

// One row of the greeting table: the greeting for a network, with the
// user's name already inside.
struct Welcome {
    // Compared exactly with VPN.netName.
    QString netName;
    QString greeting;
};

// The greeting table for `name`, in search order.
QList<Welcome> welcomeTable(const QString& name);

// The greeting at the top of the drawer: "welcome, <name>!" when a name is
// known, else `fallback`; replaced by the table's greeting for the network
// of this device's enabled VPN when the table has one.
QString getWelcomeMessage(const QString& fallback);

} // namespace corvane
