#pragma once

// One-to-one calls and text chats with a peer device of one of this device's
// networks, at most one at a time. The service places calls and chats, takes
// the peers' signalling connections from the listener, holds an inbound offer
// until the user accepts it, negotiates the peer connection, plays the tones,
// and ends calls in a fixed order of steps. The screens keep no call state of
// their own: they read the fields here and listen to the event streams (Qt
// signals; only the listeners connected at that moment get an event).
//
// One socket per call: while a call is offered, set up, placed or held, a
// connection from another peer gets "busy", a new connection from the same
// peer replaces the old one (and ends a call held with it, unless this
// device is placing one), and the messages of any socket but the current one
// are ignored.

#include "calls/local_media.h"
#include "calls/media.h"
#include "calls/panel_calls.h"
#include "calls/signaling_messages.h"
#include "calls/signaling_service.h"
#include "calls/webrtc_engine.h"
#include "models/push.h"
#include "platform/audio_player.h"
#include "utilities/async.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace corvane {

struct Message;

// Where a call to `host` goes out from: this device's address in the network
// whose subnet holds `host`, and the peer's address. The host must be an IP
// address literal inside the subnet of one of this device's enabled VPNs, and
// the tunnel must be up; otherwise this fails with a text that says why.
IceSettings callPlacementOf(const Message& status, const QString& host, bool tunnelConnected);

// Whether `host` is the address of one of this device's own enabled VPNs: a
// call to it is only the local preview.
bool isOwnVpnAddress(const Message& status, const QString& host);

// Whether a data-only offer is what it claims: every media section of `sdp`
// is "m=application" (the chat channel), and there is one.
bool isDataOnlyOffer(const QString& sdp);

class CallService : public QObject, public PanelCalls, private LocalMedia::Owner {
    Q_OBJECT

public:
    // What the service takes from its surroundings. The program's service
    // (instance()) reads the shared status, the tunnel, the conference client,
    // the account service and the system's audio; tests make their own.
    struct Environment {
        WebRtcEngine* engine = nullptr; // not owned; must outlive the service
        // This device's status record (its networks, VPNs and device).
        std::function<std::shared_ptr<const Message>()> status;
        // Whether the tunnel is up now; calls are placed only while it is.
        std::function<QCoro::Task<bool>()> tunnelConnected;
        std::function<bool()> conferenceOpen;
        // Who this device's user is, as the peer shows it.
        std::function<Identity()> identity;
        AudioPlayerFactory audio;
        // Hands a push to the account service; true when it was accepted.
        std::function<QCoro::Task<bool>(DevicePush)> sendPush;
        // The name chat pushes carry as their sender: the signed-in user's
        // name when there is one, else this device's description.
        std::function<QString()> senderName;
        // The camera, microphone and screens (not owned; must outlive the
        // service); null: calls have no local media.
        MediaProvider* media = nullptr;
        // The port of the peers' listeners.
        quint16 peerPort = SignalingService::kPort;
        std::chrono::milliseconds attemptTime{4000};
        std::chrono::milliseconds pause{2000};
        // How long the busy tone sounds before the call ends.
        std::chrono::milliseconds busyTime{10000};
        // How long an accepted chat's texts wait for the peer's channel
        // before they are given back to go by push.
        std::chrono::milliseconds channelTime{10000};
        // The waits above (tests make them short); null: real ones.
        WaitFunction wait;
    };

    explicit CallService(Environment environment, QObject* parent = nullptr);
    ~CallService() override;

    // The program's call service, on the GStreamer engine; made on first use.
    static CallService& instance();

    // --- The call's state, as the screens read it.
    QWebSocket* socket() const { return m_socket; }
    PeerConnection* peerConnection() const { return m_pc.get(); }
    DataChannel* dataChannel() const { return m_dataChannel; }
    // Media is up (a remote track arrived), or the local preview is shown.
    bool inCall() const override { return m_inCall; }
    // The current call is only the local preview of a call to this device.
    bool isLoopback() const { return m_isLoopback; }
    // An inbound call was accepted: its messages are applied as they come.
    bool pcReady() const { return m_pcReady; }
    // A video call is being placed from this device. The VPN panel sets it
    // before it opens the call screen; hangUp clears it.
    bool outgoingCall() const override { return m_outgoingCall; }
    void setOutgoingCall(bool placing) override;
    bool hangupRequested() const { return m_hangupRequested; }
    bool cancelRetry() const { return m_cancelRetry; }
    bool pendingVideoOffer() const { return m_pendingVideoOffer; }
    bool pendingTextOffer() const { return m_pendingTextOffer; }
    const QList<nlohmann::json>& pendingMessages() const { return m_pendingMessages; }
    const QList<IceCandidate>& pendingCandidates() const { return m_pendingCandidates; }
    bool remoteDescriptionSet() const { return m_remoteDescriptionSet; }
    // The last offer applied carried no video.
    bool textOnlyCall() const { return m_textOnlyCall; }
    // The chat channel is open: it follows the channel itself.
    bool dataChannelOpen() const { return m_dataChannelOpen; }
    // An accepted chat waits for the channel its peer opens: texts sent
    // meanwhile are held for it (until Environment::channelTime has passed,
    // the connection failed or the call ended).
    bool channelExpected() const { return m_channelExpected; }
    // The line under the peer's name while a call is being placed.
    QString statusText() const { return m_statusText; }
    // Why the peer's picture or sound is missing from the call (the peer
    // sends it in a format this side cannot decode), one line for each;
    // empty when nothing is missing for that reason.
    QString remoteMediaNote() const { return m_remoteMediaNote; }
    QString remoteName() const { return m_remoteName; }
    QString remoteEmail() const { return m_remoteEmail; }
    QString remoteAvatar() const { return m_remoteAvatar; }
    QString remoteDescription() const { return m_remoteDescription; }
    // The peer of the last chat: opened from here, or taken from a peer;
    // kept across calls.
    std::optional<QString> chatPeerHost() const { return m_chatPeerHost; }
    std::optional<QString> toDeviceId() const { return m_toDeviceId; }
    std::optional<QString> netId() const { return m_netId; }
    // --- Local media, as the call screen shows it.
    // The surface of the local presentation stream, and the peer's.
    VideoSurface* localRenderer() const { return m_local.renderer(); }
    VideoSurface* remoteRenderer() const { return m_remoteRenderer; }
    // The peer's stream (the first stream of its first track).
    const StreamPtr& remoteStream() const { return m_remoteStream; }
    // The camera and microphone, once taken.
    const StreamPtr& cameraStream() const { return m_local.cameraStream(); }
    // The screen capture while the screen is shared.
    const StreamPtr& screenStream() const { return m_local.screenStream(); }
    // What the user sees of themselves: the camera stream, or while sharing a
    // composite of its sound and the screen's picture.
    const StreamPtr& localPresentationStream() const { return m_local.presentationStream(); }
    bool localReady() const { return m_local.ready(); }
    bool renderersReady() const { return m_renderersReady; }
    bool renderingPaused() const { return m_local.renderingPaused(); }
    bool stoppingScreenShare() const { return m_local.stoppingScreenShare(); }
    bool isScreenSharing() const { return m_local.isScreenSharing(); }
    MediaProvider* media() const { return m_env.media; }
    // The call screen has applied the "start muted" preference to this
    // call's microphone; the end of the call forgets it.
    bool startMutedApplied() const { return m_startMutedApplied; }
    void setStartMutedApplied() { m_startMutedApplied = true; }

    // The device at the other end of the current signalling connection, as
    // far as it is known (a call placed from here knows its address only).
    const SignalingPeer& socketPeer() const { return m_socketPeer; }

    // --- Operations.
    // Takes an upgraded signalling connection from the listener (owned from
    // now on) and the peer it comes from.
    void onIncomingConnection(QWebSocket* socket, SignalingPeer peer);
    // Accepts the waiting inbound offer; nothing when none waits. Fails with
    // a text that begins "Call cancelled" when the call ended meanwhile.
    QCoro::Task<> acceptCall();
    // Places a video call to the peer at `host`. Fails with the connection's
    // error, with a text that begins "Call cancelled" when it was hung up
    // meanwhile, or when `host` is no peer of a connected network.
    QCoro::Task<> startCall(QString host) override;
    // Takes the camera, makes the peer connection and sets its offer, so
    // that ICE gathers while the peer is rung; startCall(host) then only
    // connects, sends the offer and starts the ring-back. Only while
    // outgoingCall is set; nothing when a call is under way or `host` is
    // this device's own address.
    void prepareCall(QString host) override;
    // Ends the call; always resets the state. Fails only, at the end, when
    // the farewell could not be sent.
    QCoro::Task<> hangUp(bool sendBye = true) override;
    // A farewell to `host` on a connection of its own; never fails.
    QCoro::Task<> trySendByeTo(QString host) override;
    // The program ends now: the peer of the open connection (a call, a chat
    // or an offer either way) gets its "bye" handed to the system at once,
    // which delivers it after the process has gone. Without it the peer's
    // call went on with a frozen picture. Does not wait.
    void farewellBeforeExit();

    // --- Local media.
    // Takes the camera and microphone once; callers at the same time share
    // one acquisition, and one after a failure tries again. Fails when they
    // are refused or missing.
    QCoro::Task<> initCamera();
    // Takes the camera again with the current preferences, keeping what is
    // muted and what is shared; a failure is only logged.
    QCoro::Task<> resetCamera();
    // Sends the first screen instead of the camera, and shows it.
    QCoro::Task<> startScreenShare();
    // Goes back to the camera.
    QCoro::Task<> stopScreenShare();
    // Detaches the surfaces (while a page covers the call) and attaches them
    // again; streams that arrive meanwhile are kept for then.
    void pauseRendering();
    void resumeRendering();

    // --- Chat.
    // Opens a chat to the peer at `host` (device `toDeviceId` of network
    // `netId`) and records it for pushes and reconnection. This device's own
    // address is no peer: that fails at once with kChatWithItself, and
    // nothing is recorded.
    QCoro::Task<> startDataCall(QString host, QString toDeviceId, QString netId) override;
    // Reopens the chat to the recorded peer when no signalling socket is open.
    QCoro::Task<> retryConnection();
    // Sends one chat text on the channel; nothing without one. While an
    // accepted chat expects its peer's channel, the text waits for it and
    // goes out in order once it opens; what becomes of it is not told.
    void sendMessage(const QString& text);
    // Sends one chat text as sendMessage does, and tells whether it went out
    // on the channel: at once while the channel is open, once it opens while
    // an accepted chat expects it. False when there is no open channel and
    // none expected, or the expected one did not come (the time ran out, the
    // connection failed or the call ended): then the text was not sent, and
    // the caller may push it.
    QCoro::Task<bool> sendWhenOpen(QString text);
    // Sends `text` to the recorded chat peer as a push; true when the account
    // service took it. Never fails.
    QCoro::Task<bool> pushTextMessage(QString text);

signals:
    // Any change of the fields above.
    void onStateChanged();
    // An inbound video offer waits for acceptCall.
    void onIncomingCall();
    // An inbound chat offer waits for acceptCall.
    void onIncomingTextChat();
    // A chat text arrived on the channel.
    void onMessage(const QString& text);
    // The call ended (every hangUp), or a waiting offer was withdrawn.
    void onCallEnded();
    // The call is ending for a reason the user is to read, `text`;
    // onCallEnded follows.
    void onCallLost(const QString& text);

private:
    class Tones;
    struct HeldText;

    void notify() override;
    // A call is offered, set up, placed or held, or a conference is open.
    bool engaged() const;
    // The peer of the current call dialled again: its side of that call is
    // gone (it restarted, or opened the chat anew), so the call ends and the
    // new connection takes its place.
    bool redialledBy(const SignalingPeer& peer) const;
    // `peer` is the one at the other end of the current socket.
    bool isSocketPeer(const SignalingPeer& peer) const;
    void replaceCall(QWebSocket* socket, SignalingPeer peer);
    QCoro::Task<> takeOver(QPointer<QWebSocket> socket, SignalingPeer peer, std::shared_ptr<QStringList> early,
                           QMetaObject::Connection buffering);
    void adopt(QWebSocket* socket, const SignalingPeer& peer);
    void listen(QWebSocket* socket);
    void received(QWebSocket* socket, const QString& frame);
    // An inbound message before the call is accepted.
    void hold(nlohmann::json message);
    // The waiting offer is gone: the peer said bye or left, or its
    // connection was refused.
    void withdrawOffer();
    void refuseAsBusy(QWebSocket* socket);
    void forgetSocket();
    void send(const QString& frame);
    void takeIdentity(const nlohmann::json& message);
    // A new signalling connection (one dialled from here, or another peer's):
    // the peer of the last one is no longer named (as after a hang-up) until
    // this one's identity comes.
    void forgetIdentity();
    void sendIdentity();
    QCoro::Task<> connectTo(QString host, int attempts);
    QCoro::Task<> handleMessage(nlohmann::json message);
    QCoro::Task<> busySignal();
    QCoro::Task<> drainCandidates();
    QCoro::Task<> createPeerConnection(bool dataOnly);
    void attachDataChannel(DataChannel* channel);
    // An accepted chat waits for its peer's channel, for a time.
    void expectChannel();
    QCoro::Task<> channelDeadline(quint64 call);
    std::shared_ptr<HeldText> holdText(const QString& text);
    // Sends the texts held for the chat channel, now open.
    void sendUnsentTexts();
    // The expected channel will not come: the held texts are given back unsent.
    void giveUpChannel(const char* why);
    QCoro::Task<> startRingback();
    void stopRingback();
    // This device's status record; fails while there is none.
    std::shared_ptr<const Message> currentStatus() const;
    // Where a call to `host` goes out from; fails when it cannot be placed.
    QCoro::Task<IceSettings> placementOf(QString host);
    // The steps of placing call `call` to `host` that the peer does not see:
    // where it goes out from and the camera; then the peer connection with
    // its chat channel and the offer, set as the local description (which
    // starts ICE), returned.
    QCoro::Task<> placeAndTakeCamera(QString host, quint64 call);
    QCoro::Task<QString> makeOffer(quint64 call);
    struct PreparedCall;
    QCoro::Task<> prepare(std::shared_ptr<PreparedCall> prepared);
    QCoro::Task<> doInitCamera();
    QList<QPointer<RtpSender>> outgoingSenders() const override;
    // The connection lives on while its senders are in use.
    std::shared_ptr<void> holdSenders() const override { return m_pc; }
    void remoteTrackArrived(const TrackPtr& track, const QList<StreamPtr>& streams);
    // Forgets the local streams and stops their tracks (the end of a call).
    void releaseMedia();
    QCoro::Task<> openChat(QString host, int attempts);

    Environment m_env;

    QPointer<QWebSocket> m_socket;
    // Whether the peer dialled this device, and who it is.
    bool m_socketInbound = false;
    SignalingPeer m_socketPeer;
    // A connection of the current call's peer that waits for that call to end.
    QPointer<QWebSocket> m_replacing;
    // Where ICE runs for the current call.
    IceSettings m_ice;
    std::shared_ptr<PeerConnection> m_pc;
    QPointer<DataChannel> m_dataChannel;
    bool m_inCall = false;
    bool m_isLoopback = false;
    bool m_pcReady = false;
    bool m_outgoingCall = false;
    bool m_hangupRequested = false;
    bool m_cancelRetry = false;
    // A chat is being connected (its connect loop runs).
    bool m_placingChat = false;
    bool m_pendingVideoOffer = false;
    bool m_pendingTextOffer = false;
    QList<nlohmann::json> m_pendingMessages;
    qint64 m_heldBytes = 0;
    // The current peer connection carries the chat channel only.
    bool m_dataOnly = false;
    QList<IceCandidate> m_pendingCandidates;
    // This side's candidates, held until the offer or answer has gone out.
    LocalCandidates m_localCandidates;
    bool m_remoteDescriptionSet = false;
    bool m_textOnlyCall = false;
    bool m_dataChannelOpen = false;
    bool m_channelExpected = false;
    // Texts of an accepted chat sent before its channel opened.
    QList<std::shared_ptr<HeldText>> m_heldTexts;
    QString m_statusText;
    QString m_remoteMediaNote;
    QString m_remoteName;
    QString m_remoteEmail;
    QString m_remoteAvatar;
    QString m_remoteDescription;
    std::optional<QString> m_chatPeerHost;
    std::optional<QString> m_toDeviceId;
    std::optional<QString> m_netId;
    // Counts the calls: a wait that began in one call (the busy tone's) does
    // not end a later one.
    quint64 m_generation = 0;
    std::unique_ptr<Tones> m_tones;

    // A hang-up invalidates it: media that arrive after one began are not kept.
    LocalMedia m_local;
    VideoSurface* m_remoteRenderer; // a child of this
    StreamPtr m_remoteStream;
    bool m_renderersReady = false;
    bool m_startMutedApplied = false;
    // The camera acquisition in flight; its callers wait for it to settle.
    struct CameraInit;
    std::shared_ptr<CameraInit> m_cameraInit;
    // The call prepareCall began, until startCall takes it or a hang-up.
    std::shared_ptr<PreparedCall> m_prepared;
};

} // namespace corvane
