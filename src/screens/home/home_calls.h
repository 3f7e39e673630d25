#pragma once

// The home page's part in the calls and chats that peers start: it follows
// the call service for as long as the page lives, raises the window, rings,
// shows the incoming-call dialog or answers at once with auto-accept, opens
// the chat page for an incoming chat, announces chat texts that arrive while
// no chat page is open, keeps the main floating button in step with the
// call, and takes a call or chat that still waits when the user comes back
// to the program.
//
// A call never switches this device's networks: before a waiting call is
// answered on its own, only the tunnel of the caller's network is started,
// and only when this device's VPN there is enabled already; otherwise the
// user answers as usual.

#include "platform/audio_player.h"
#include "screens/chat/text_chat_screen.h"
#include "screens/incoming/incoming_call_dialog.h"
#include "screens/incoming/ring_tone.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

namespace corvane {

class CallService;
struct SnackBar;

class HomeCalls : public QObject {
    Q_OBJECT

public:
    // What the page lends: whether it is shown, the window's raise and the
    // floating button's update (unset: nothing, and the page counts as
    // shown); the tunnel's status and the start of a network's tunnel
    // (unset: the tunnel controller's, with the current status record).
    struct Hooks {
        std::function<bool()> pageShown;
        std::function<void()> bringWindowToFront;
        std::function<void()> updateFabState;
        std::function<QCoro::Task<QString>()> tunnelStatus;
        std::function<QCoro::Task<>(QString netName)> startTunnel;
    };

    HomeCalls(CallService& calls, AudioPlayerFactory audio, Hooks hooks, QObject* parent = nullptr);
    ~HomeCalls() override;

    // Subscribes to the call service's five event streams, once; the
    // subscriptions end with this object.
    void listen();
    // The program came back to the foreground. True when a waiting video
    // call was taken care of: then nothing else happens on this return (no
    // sync run). Otherwise a waiting chat has been taken first.
    QCoro::Task<bool> resumed();

    // However the dialog closed, it is open no longer.
    bool incomingCallDialogOpen() const { return m_dialog && m_dialog->shown(); }

    // The snack bar that announces `text` from `sender` ("New message" when
    // empty), with its "Open".
    static SnackBar messageSnackBar(const QString& sender, const QString& text);

private:
    bool pageShown() const;
    void updateFab();
    void bringToFront();
    void incomingCall();
    void incomingTextChat();
    void messageArrived(const QString& text);
    void callEnded();
    // Takes the camera and the waiting call, then shows the call page; a
    // failure ends the call without a farewell.
    QCoro::Task<> answer();
    void showVideoCallDialog();
    QCoro::Task<> runDialog(IncomingCallDialogState* dialog);
    // Rings after the frame that shows the dialog.
    void ringAfterNextFrame();
    void playRingtone();
    void stopRingtone();
    QCoro::Task<> takeTextChat();
    // Opens the chat page with this device's description, holding
    // textChatOpen (which the caller has set) until it closes; the page
    // starts with `earlier` (oldest first).
    QCoro::Task<> showTextChat(QList<ChatMessage> earlier = {});
    // Before a waiting call is answered on its own: true when a tunnel is
    // connecting or connected, or the caller's network's tunnel was started
    // (this device's VPN there is enabled); false leaves the answer to the
    // user.
    QCoro::Task<bool> ensureVpnRunningForCall();
    // The peer of the current signalling connection, as one text.
    QString peerKey() const;

    CallService& m_calls;
    Hooks m_hooks;
    RingTone m_ring;
    bool m_listening = false;
    // A call is being answered (camera, tunnel, acceptance under way).
    bool m_answering = false;
    // The last dialog shown; it may have closed since.
    QPointer<IncomingCallDialogState> m_dialog;
    // The texts the snack bars announced while no chat page was open,
    // newest first, until an "Open" shows them.
    RecentList<ChatMessage> m_unread{TextChatScreenState::kMaxMessages};
    // The peer whose chat raised the window last; its reconnects while a
    // chat page is open do not raise it again.
    QString m_raisedFor;
};

} // namespace corvane
