#pragma once

// The sync run: brings the local tunnel, the current status record `message`
// and the settings file into line with what the account service reports for
// this device. There is no timer; the home page, the account-client listener,
// the screens' close handlers, the sign-in display and the return to the
// foreground start runs. One run at a time (`inRefresh`): a run asked for
// while one is under way does nothing; one asked for while the start sequence
// loads the settings file waits for it.
//
// One run, in order: read the tunnel status; fetch the device status with its
// eTag (an unchanged eTag with nothing else to do ends the run there); stop
// the running tunnel of a VPN of ours that the fetched record no longer holds,
// and say so; decide per VPN of this device what to enable or disable
// (analyzeVpnConfigs); drive the tunnel controller; store the result in
// `message`, save the settings file when anything changed or was acted on;
// re-initialise the VPN panel; rebuild the tray menu.
//
// Everything runs on the event-loop thread.

#include "models/message.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

class Settlement;

// What comparing a fetched status record with the stored one decided.
struct VpnAnalysis {
    // Records whose enable flag the run is to carry out, in order. They are
    // the records of the fetched record themselves, not copies.
    RecordList<VPN> actions;
    // Something in the fetched record is newer than the stored one, or the
    // analysis marked a record.
    bool changed = false;
    // One of this device's VPNs is enabled and has an endpoint while the
    // tunnel is connected.
    bool anyOursEnabled = false;
    // Another enabled member of that VPN's network was updated after it.
    bool foundNewer = false;
    // The VPN of this device to mark enabled when the tunnel has just come up:
    // this device's enabled one when there is one, else its most recently
    // updated one.
    Ptr<VPN> lastVPN;
    // This device's enabled VPN whose network has a member updated after it.
    Ptr<VPN> newerVPN;
};

// Walks the networks of `fetched` and compares each membership with the one
// at the same network index and position in `message` (and checks the list
// lengths against `old` too). May set `refreshNeeded` (a network's member
// list changed: no decision is made then) and changes the enable flags of
// records of `fetched` that it decides on. `statusUnknown` is set when the
// tunnel's state cannot be told: the connection-state rules do not apply.
VpnAnalysis analyzeVpnConfigs(const Message& fetched, const Message* old, const QString& deviceId,
                              bool statusChanged, bool isConnected, bool statusUnknown);

class SyncLoop : public QObject {
    Q_OBJECT

public:
    // What the home page fills in. Each may be left empty. All are called on
    // the event loop and must not block; those that start work start it
    // without waiting.
    struct Hooks {
        // The VPN panel's `initialize`, when the panel exists.
        std::function<void()> initializePanel;
        // Rebuild the tray menu (which reads the settings file into `message`).
        std::function<void()> initTray;
        // Replace the future that the page's body waits on by one that
        // completes with the current `message`. Called at every end of a run.
        std::function<void()> refreshMessageFuture;
        // Rebuild the home page (called only while it is shown).
        std::function<void()> rebuildPage;
        // Bring the floating button up to date (called only while the page is
        // shown).
        std::function<void()> updateFab;
        // Redraw the sign-in display; called when the sign-in state changed
        // during a run.
        std::function<void()> fixLoginState;
        // Whether the home page is shown. Unset: not shown.
        std::function<bool()> pageShown;
        // A run has ended without failing (also early, on an unchanged
        // record), `inRefresh` already clear.
        std::function<void()> runEnded;
    };

    // The waits of a run.
    struct Timing {
        // After stopping the tunnel for a reconnect: status reads apart, and
        // at most this many waits while it is disconnecting.
        std::chrono::milliseconds reconnectPoll{500};
        int reconnectPolls = 20;
        // After restarting the tunnel of a reconnect.
        std::chrono::milliseconds reconnectSettle{1000};
        // Between taking down and bringing up again a VPN whose network has a
        // newer member, and at most this many waits while it is disconnecting.
        std::chrono::milliseconds reapplyPoll{100};
        int reapplyPolls = 50;
    };

    // The screens whose closing may start a run.
    enum class Screen { Devices, Networks, Services, JoinNetwork, Wizards };

    explicit SyncLoop(QObject* parent = nullptr);
    ~SyncLoop() override;

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    void setTiming(Timing timing) { m_timing = timing; }
    const Timing& timing() const { return m_timing; }

    // Runs asked for from here on, and the status read of a return to the
    // foreground, wait until settingsLoaded(). The start sequence holds them
    // while it loads the settings file: a run on the defaults in `message`
    // would fetch no status, and its record would take the kept one's place.
    void holdUntilSettingsLoaded();
    void settingsLoaded();

    // One run, awaited (pull-to-refresh, the refresh button). `xmsg` is the
    // record to compare against (the one an account-client listener was
    // given); without it the run compares against `message`. Returns at once,
    // doing nothing, while another run is under way. Fails with the run's
    // failure. (Two overloads rather than a defaulted argument, so that
    // `co_await loop.onRefresh()` builds no temporary inside the await.)
    QCoro::Task<> onRefresh();
    QCoro::Task<> onRefresh(Ptr<Message> xmsg);

    // One run started without waiting (the account-client listener, screen
    // close handlers). A failure goes to the debug log.
    void startRefresh(Ptr<Message> xmsg = nullptr);

    // The refresh button and pull-to-refresh from QML: starts a run and emits
    // refreshFinished() when it has ended (also when it was dropped or failed).
    Q_INVOKABLE void refresh();

    // A screen that the home page opened has closed: the devices screen
    // always starts a run, the others only when `refreshNeeded` is set.
    // True when a run was started.
    bool screenClosed(Screen screen);

    // The sign-in display was brought up to date: when a user is signed in
    // and `refreshNeeded` is set, start a run after the next frame, provided
    // the page is still shown then. True when one was scheduled.
    bool refreshAfterNextFrame();

    // The program came back to the foreground and no video call is waiting
    // (the caller handles a waiting call instead). Unless a sign-in is under
    // way or the tunnel status reads "ConnectionStatus.unknown", starts a run
    // without waiting. True when one was started.
    QCoro::Task<bool> refreshOnResume();

signals:
    void refreshFinished();

private:
    Hooks m_hooks;
    Timing m_timing;
    // Settled once the settings are loaded; null while nothing holds runs.
    std::shared_ptr<Settlement> m_settingsHold;
};

} // namespace corvane
