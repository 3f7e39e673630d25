#pragma once

// The switches that the user starts: a start or stop link, a click on a
// network in the tray, a switch of the VPN panel, a voice-assistant command.
// A sync run that began before such a switch ended must not undo it, so each
// switch holds a UserAction while it runs, and a run that finds, before it
// acts on what it decided, that a switch ran meanwhile drops its decisions
// (SyncLoop). The tray's rebuild keeps the current record in the same way.
//
// Event-loop thread only.

#include "models/message.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

namespace corvane {

// Moves at every start and at every end of a user's switch.
inline int userActionGeneration = 0;
// How many of them run now.
inline int userActionsRunning = 0;

// Held for as long as one user's switch runs.
class UserAction {
public:
    UserAction() {
        ++userActionGeneration;
        ++userActionsRunning;
    }
    ~UserAction() {
        ++userActionGeneration;
        --userActionsRunning;
    }
    UserAction(const UserAction&) = delete;
    UserAction& operator=(const UserAction&) = delete;
};

// A user's switch runs now, or one began or ended after `generation` was
// read from userActionGeneration.
inline bool userActedSince(int generation) {
    return userActionsRunning > 0 || userActionGeneration != generation;
}

// This device's enable flags in `status`, by VPN id.
QHash<QString, bool> ownEnableFlags(const Message& status);

// Hands each of this device's records in `status` whose enable flag differs
// from `before` to the tunnel controller's VPN listeners, so that the VPN
// panel shows a switch made elsewhere. A listener's failure is only logged.
QCoro::Task<> announceSwitchedVpns(Ptr<Message> status, QHash<QString, bool> before);

} // namespace corvane
