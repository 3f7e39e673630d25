#pragma once

// The switches that the user starts: a start or stop link, a click on a
// network in the tray, a switch of the VPN panel, a voice-assistant command.
// A sync run that began before such a switch ended must not undo it, so each
// switch holds a UserAction while it runs, and a run that finds, before it
// acts on what it decided, that a switch ran meanwhile drops its decisions
// (SyncLoop). The tray's rebuild keeps the current record in the same way.
//
// Event-loop thread only.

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

} // namespace corvane
