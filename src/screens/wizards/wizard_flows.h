#pragma once

// The setup wizards as the wizards screen runs them, and the runs behind
// their forms: what each does at the account service and to this device's
// VPN once its form's action was pressed. The runs of "Configure VPN",
// "Configure Multi-Hop VPN" and "Switch Locations" are each one wizard run
// (runWizard): one at a time, under a progress dialog, ending in true on
// success and false after a failure that it has shown. "Vacation Mode" runs
// after its form has closed, without a dialog, and fails to the screen.

#include "models/dns_item.h"
#include "models/network.h"
#include "models/server.h"
#include "models/service.h"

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

// The "Configure Multi-Hop VPN" wizard as the wizards screen runs it over
// `context` (the screen): the loader, the form, and on its action the run.
// True once the action has run (also when the run found nothing to change),
// false when the form was cancelled, could not be loaded, or the run failed.
QCoro::Task<bool> multihopWizard(QObject* context);

// Makes the network `name` (the account's network of exactly that name, or
// a new one) a multi-hop network from `entry` to `exit`: its description
// names both, its ingress service runs at the entry and its egress service
// at the exit, and its DNS is `dns`'s addresses (null: the first preset).
// `oldEntry` and `oldExit` are where the network's services run now (null:
// it has none of that role): a service whose location stays is kept, one
// whose location changed is deleted and provisioned anew. A network the run
// adds gives this device a switched-off VPN. This device's enabled VPN in
// the network is paused around the change and resumed after it.
// `networkDns` is the network's DNS as the form found it (absent for a new
// network): when both locations stay and the DNS equals it, there is
// nothing to do and the run answers false at once, showing and sending
// nothing; a changed DNS alone updates the network and keeps both services.
QCoro::Task<bool> createMultiHop(QPointer<QObject> context, QString name, Ptr<Server> oldEntry, Ptr<Server> entry,
                                 Ptr<Server> oldExit, Ptr<Server> exit, std::shared_ptr<const DnsItem> dns,
                                 Opt<QStringList> networkDns);

// The "Vacation Mode" wizard over `context` (the wizards screen): the
// loader, the form with its one location, and after the form the run that
// adds the network "vacation" (or updates it, replacing its services) with
// one "Tunnel" service there. False when the form was cancelled or could
// not be loaded, true once the run succeeded; fails with the run's failure
// (after a paused VPN was resumed).
QCoro::Task<bool> vacationModeWizard(QObject* context);

// Finishes a run that never ended (the program killed between its
// requests), from the note it left (RunNote, wizard_steps.h): the wizard's
// own run runs again with the note's inputs, against the account as that
// run left it, and carries on to its end. When that fails the user is told
// over `context`, in a dialog, what is left to do, and the note goes. Its
// changes need the user who ran it signed in: until then the user is told
// that signing in finishes it, and the note waits for that sign-in
// (afterSignIn, installed by endPausesOnChoices). Nothing when there is no
// note, or while a run is under way. Never fails.
QCoro::Task<> finishUnfinishedRun(QPointer<QObject> context);

// The "Vacation Mode" run after its form: makes `vacation` (the account's
// network "vacation" as loaded, or null to add it) run through one "Tunnel"
// service at `location`, deleting `services` of the network first.
QCoro::Task<> vacationModeRun(Ptr<Network> vacation, RecordList<Service> services, Server location);

} // namespace corvane
