#pragma once

// The runs of the "Configure VPN" and "Switch Locations" wizards: what each
// does at the account service and to this device's VPN once its form's
// action was pressed. Each is one wizard run (runWizard): one at a time,
// under a progress dialog, ending in true on success and false after a
// failure that it has shown.

#include "models/dns_item.h"
#include "models/network.h"
#include "models/server.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

namespace corvane {

// The "Configure VPN" and "Switch Locations" wizards as the wizards screen
// runs them over `context` (the screen): the loader, the form, and on its
// action the run. True once the action has run (whatever the run came to),
// false when the form was cancelled or could not be loaded.
QCoro::Task<bool> createSeamless(QObject* context);
QCoro::Task<bool> switchSeamless(QObject* context);

// Adds the network `name` (or updates the account's network of that name,
// ignoring case) with `description` and `dns` (null: the first preset);
// with a `location`, replaces the network's services with one service of
// `typeName` ("Tunnel" or "Relay") there; gives this device a switched-off
// VPN in a network it added. This device's enabled VPN in that network is
// paused around the change and resumed after it.
QCoro::Task<bool> createSeamlessNetwork(QPointer<QObject> context, QString name, QString description,
                                        Ptr<Server> location, QString typeName,
                                        std::shared_ptr<const DnsItem> dns);

// Moves `network`'s first service to `location`: the new service keeps the
// old one's type, default subnet, WireGuard keys, preshared key and DNS.
// Fails, changing nothing, when the network has no service.
QCoro::Task<bool> switchServer(QPointer<QObject> context, Ptr<Network> network, Ptr<Server> location);

// The "Vacation Mode" wizard over `context` (the wizards screen): the
// loader, the form with its one location, and after the form the run that
// adds the network "vacation" (or updates it, replacing its services) with
// one "Tunnel" service there. False when the form was cancelled or could
// not be loaded, true once the run succeeded; fails with the run's failure
// (after a paused VPN was resumed).
QCoro::Task<bool> vacationModeWizard(QObject* context);

} // namespace corvane
