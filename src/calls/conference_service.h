#pragma once

// The conference client: one connection to a network member's conference
// server and one peer connection per remote participant (a full mesh of at
// most five: this device and four others). The server hands out ids, tells
// who is in the room and relays offers, answers, candidates and media states
// by id. The screen keeps no room state of its own: it reads the fields here
// and listens to the signals (only the listeners connected at that moment get
// an event).
//
// A conference is open from the moment the connection to its server has
// been opened until the room is left; a connection the server has ended
// still counts until then (the call service answers "busy" meanwhile).
//
// Everything the server sends is untrusted text: ids, names, pictures and
// error texts are bounded and stripped of control characters before they are
// kept, and shown by the screen as plain text only.

#include "calls/local_media.h"
#include "calls/media.h"
#include "calls/signaling_messages.h"
#include "calls/webrtc_engine.h"
#include "utilities/async.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace corvane {

struct Message;

// One remote participant as the screen shows it: a snapshot, made afresh by
// every call of ConferenceService::participants(). The surface is the
// participant's own (owned by the service); it stays valid until that
// participant leaves or the room is left, and the QPointer tells when it went.
struct ConferenceParticipant {
    Q_GADGET
    Q_PROPERTY(QString id MEMBER id CONSTANT)
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString avatar MEMBER avatar CONSTANT)
    Q_PROPERTY(corvane::VideoSurface* renderer READ rendererObject CONSTANT)
    Q_PROPERTY(bool audioMuted MEMBER audioMuted CONSTANT)
    Q_PROPERTY(bool videoOff MEMBER videoOff CONSTANT)
    Q_PROPERTY(bool screenSharing MEMBER screenSharing CONSTANT)
    Q_PROPERTY(QString note MEMBER note CONSTANT)

public:
    QString id;
    // "" when the server gave none.
    QString name;
    // A Base64 picture, "" for none.
    QString avatar;
    QPointer<VideoSurface> renderer;
    bool audioMuted = false;
    bool videoOff = false;
    bool screenSharing = false;
    // Why the participant's picture or sound is missing, one reason a line
    // (its media in a format this computer cannot play, its connection
    // ended); "" when nothing is.
    QString note;

    VideoSurface* rendererObject() const { return renderer; }
};

// Where a conference at `host` in network `roomId` is held from: this
// device's address in that network and the member addresses of the network
// (the only ones remote candidates may name). The host must be an IP literal
// in the subnet of this device's enabled VPN of that network, the member VPN
// at that address must be enabled with conferences allowed, and the tunnel
// must be up; otherwise this fails with a text that says why.
IceSettings conferencePlacementOf(const Message& status, const QString& host, const QString& roomId,
                                  bool tunnelConnected);

class ConferenceService : public QObject, private LocalMedia::Owner {
    Q_OBJECT

public:
    // At most this many remote participants get a peer, and this many peer
    // connections are made at once (Environment::peerInterval).
    static constexpr int kMaxRemotePeers = 4;

    // What the service takes from its surroundings. The program's service
    // (instance()) reads the shared status, the tunnel, the signed-in user and
    // the GStreamer engine and devices; tests make their own.
    struct Environment {
        WebRtcEngine* engine = nullptr; // not owned; must outlive the service
        // The camera, microphone and screens (not owned; must outlive the
        // service); null: initLocal fails, the room only receives.
        MediaProvider* media = nullptr;
        // This device's status record (its networks, VPNs and device).
        std::function<std::shared_ptr<const Message>()> status;
        // Whether the tunnel is up now; rooms are joined only while it is.
        std::function<QCoro::Task<bool>()> tunnelConnected;
        // The name and picture this participant joins with (name and avatar
        // are read; the rest is ignored).
        std::function<Identity()> identity;
        // A connection to the server that is not open by then is given up.
        std::chrono::milliseconds connectTime{10000};
        // Changes reach onStateChanged once per burst, this long after the
        // last; a burst that goes on (a server that sends changes faster
        // than that) is passed on after notifyHold at most.
        std::chrono::milliseconds notifyDelay{60};
        std::chrono::milliseconds notifyHold{300};
        // How often the remote audio levels are read for the active speaker.
        std::chrono::milliseconds speakerInterval{300};
        // Peer connections are made kMaxRemotePeers at once, then one per
        // this long: a server that lets participants come and go as fast as
        // it likes makes this side build no more than that. A participant
        // beyond it is shown at once and gets its connection when its turn
        // comes, unless it left before.
        std::chrono::milliseconds peerInterval{250};
    };

    explicit ConferenceService(Environment environment, QObject* parent = nullptr);
    ~ConferenceService() override;

    // The program's conference client; made on first use.
    static ConferenceService& instance();

    // --- The room, as the screen reads it.
    // The connection to the conference server; null while no conference is open.
    QWebSocket* socket() const { return m_socket; }
    bool isOpen() const { return m_socket != nullptr; }
    // This participant's id from the server's welcome; "" before it and after leaving.
    QString myId() const { return m_myId; }
    // One snapshot per remote participant, in the order they came.
    QList<ConferenceParticipant> participants() const;
    // The id last reported on onActiveSpeaker; "" for nobody.
    QString activeSpeakerId() const { return m_activeSpeakerId; }

    // --- Local media, as the screen shows it.
    VideoSurface* localRenderer() const { return m_local.renderer(); }
    // What every peer connection sends and the user sees: the camera stream,
    // or while sharing a composite of its sound and the screen's picture.
    const StreamPtr& localPresentationStream() const { return m_local.presentationStream(); }
    const StreamPtr& cameraStream() const { return m_local.cameraStream(); }
    const StreamPtr& screenStream() const { return m_local.screenStream(); }
    bool localReady() const { return m_local.ready(); }
    bool renderingPaused() const { return m_local.renderingPaused(); }
    bool stoppingScreenShare() const { return m_local.stoppingScreenShare(); }
    bool isScreenSharing() const { return m_local.isScreenSharing(); }
    MediaProvider* media() const { return m_env.media; }

    // --- Operations.
    // Takes the camera and microphone; fails with "Could not access
    // camera/microphone: " and the reason.
    QCoro::Task<> initLocal();
    // Releases the local media and puts a fresh local surface in place.
    QCoro::Task<> stopLocal();
    // Takes the camera again with the current preferences, keeping what is
    // muted and what is shared; a failure is only logged.
    QCoro::Task<> resetCamera();
    // Sends the first screen instead of the camera to every participant.
    QCoro::Task<> startScreenShare();
    QCoro::Task<> stopScreenShare();
    // Detaches the surfaces (while a page covers the room) and attaches them
    // again; streams that arrive meanwhile are kept for then.
    void pauseRendering();
    void resumeRendering();
    // Connects to `url` ("ws://" + a member's address + ":3001") and joins
    // room `roomId` (the network's id). Never fails: a refusal or a failed
    // connection is reported on onError.
    QCoro::Task<> joinRoom(QString url, QString roomId);
    // Leaves the room: "leave", the connection closed, every peer and the
    // local media released. Any number of times, at any time; a join still
    // connecting is given up.
    QCoro::Task<> leaveRoom();
    // Tells the others whether this participant's microphone and camera are
    // off and whether it shares its screen.
    void sendMediaState();

signals:
    // Something the screen shows changed (at most once per burst).
    void onStateChanged();
    // The server ended the connection.
    void onEnded();
    // A connection or server failure, as text for the user.
    void onError(const QString& message);
    // The loudest remote participant's id, "" for nobody; on a change only.
    void onActiveSpeaker(const QString& id);
    // Something the user is to read while the room goes on: a member turned
    // away because the room is full, a participant whose connection ended.
    void onNotice(const QString& text);

private:
    struct Peer;
    using PeerPtr = std::shared_ptr<Peer>;

    // A message from the server, shared by the steps that read it: it is
    // never copied (a copy of a tree recurses through every level).
    using Incoming = std::shared_ptr<const nlohmann::json>;

    void notify() override;
    void send(const nlohmann::json& message);
    void handleRaw(const QString& text);
    QCoro::Task<> handleMessage(Incoming message);
    // Runs `step` for the peer `id` after every earlier step queued for it.
    QCoro::Task<> queued(QString id, std::function<QCoro::Task<>()> step);
    QCoro::Task<PeerPtr> ensurePeer(QString id, QString picture, bool initiator, QString name);
    // Waits until `peer` may have its connection; false when it left, or the
    // room was left, meanwhile.
    QCoro::Task<bool> awaitConnectionTurn(PeerPtr peer);
    // Whether `peer` is still the one in the table under its id.
    bool holds(const PeerPtr& peer) const;
    // How often `id` left while steps for it were queued.
    quint64 departuresOf(const QString& id) const;
    QCoro::Task<> handleOffer(Incoming message);
    QCoro::Task<> handleAnswer(Incoming message);
    QCoro::Task<> handleCandidate(Incoming message);
    QCoro::Task<> drainCandidates(PeerPtr peer);
    // A later offer of `peer` that this side could not apply or answer
    // (`why`): the peer would wait for the answer for good, so its
    // connection ends, and the user and its tile are told.
    QCoro::Task<> loseConnection(PeerPtr peer, QString why);
    // Adds `note` to what the tile of `peer` says, once.
    void addNote(Peer& peer, const QString& note);
    QCoro::Task<> removePeer(QString id);
    // Closes the peer connection of `peer`, if it has one; the peer stays.
    QCoro::Task<> closeConnection(PeerPtr peer);
    QCoro::Task<> disposePeer(PeerPtr peer);
    PeerPtr peerOf(const QString& id) const;
    void startActiveSpeakerDetection();
    void stopActiveSpeakerDetection();
    void pollAudioLevels();

    QList<QPointer<RtpSender>> outgoingSenders() const override;
    // The others hear of it at once.
    void screenSharingChanged() override { sendMediaState(); }

    Environment m_env;

    // Leaving the room releases it and puts a fresh surface in place.
    LocalMedia m_local;

    QPointer<QWebSocket> m_socket;
    QString m_myId;
    // The remote participants in the order their peers were made.
    std::vector<std::pair<QString, PeerPtr>> m_peers;
    // Where ICE runs in the current room.
    IceSettings m_ice;
    // Counts the rooms: a join, a message or a peer set-up that began in one
    // room does nothing once it was left.
    quint64 m_generation = 0;
    // Each peer's queue of messages, by id; a leave drops the id.
    KeyedQueue m_queues;
    // When the next peer connection is due by the rate of peerInterval; up
    // to kMaxRemotePeers - 1 intervals ahead of now, a new one goes at once.
    std::chrono::steady_clock::time_point m_nextConnection;
    // Woken when a peer leaves or the room is left: a peer that waits for its
    // turn looks whether it is still wanted.
    Waker m_peerGone;
    QTimer m_notifyTimer;
    // Since when the change that m_notifyTimer passes on has waited.
    QElapsedTimer m_notifyWaits;
    QTimer m_speakerTimer;
    QString m_activeSpeakerId;
};

} // namespace corvane
