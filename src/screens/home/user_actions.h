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

// A user's switch of this device's VPNs in `status` (a link, a tray click, a
// voice command), held for as long as it runs. The VPN panel follows the
// tunnel controller's listeners, not these callers: announce() hands each of
// this device's records whose enable flag changed since the last
// announcement (or since the switch began) to those listeners, so that the
// panel shows the switch. A listener's failure is only logged.
class UserSwitch {
public:
    explicit UserSwitch(Ptr<Message> status);
    QCoro::Task<> announce();

private:
    const UserAction m_action;
    const Ptr<Message> m_status;
    // This device's enable flags at the last announcement, by VPN id.
    QHash<QString, bool> m_announced;
};

} // namespace corvane
