/*
 * Carries one call or chat at a time between this device and a peer, with JSON messages over a
 * WebSocket for signalling and a peer connection for media and the chat channel. A peer's socket
 * is adopted and its messages are held until acceptCall makes the connection and replays them. A
 * call or chat placed from here goes through connectTo, makes its offer and then handles the
 * replies as they come. These paths are coroutines that share m_generation: placing, hanging up or
 * withdrawing an offer raises it, and a coroutine that finds its own copy outdated after a wait
 * must stop. hangUp brings the shared state back to idle.
 */
#include "calls/call_service.h"

#include "api/api.h"
#include "api/config.h"
#include "api/vpn_api.h"
#include "calls/conference_service.h"
#include "calls/media_library.h"
#include "calls/local_media.h"
#include "calls/signaling_client.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/environment.h"
#include "utilities/exceptions.h"

#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace corvane {

namespace {

using namespace std::chrono_literals;

// A peer holds no more than this many messages or candidates here before
// its call is accepted or its remote description set.
constexpr qsizetype kMaxHeld = 256;
// What an offer and an identity with its picture take, with room to spare.
constexpr qint64 kMaxHeldBytes = 2 * SignalingService::kMaxMessageBytes;
// An ICE candidate's line is far shorter.
constexpr qsizetype kMaxCandidateLength = 512;
// A closed socket whose peer does not answer the close goes after this.
constexpr std::chrono::milliseconds kCloseTime = 2s;

const QString kRingback = QStringLiteral("sounds/ringback.mp3");
const QString kBusySignal = QStringLiteral("sounds/busysignal.mp3");

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The address/prefix entries of this device's enabled VPNs.
template <typename Visit> void forOwnAddresses(const Message& status, Visit visit) {
    const QString ownId = deviceIdOf(status);
    // Without an id of its own the device would match VPN entries whose deviceid is empty too, and
    // take another's addresses for its own.
    if (ownId.isEmpty())
        return;
    for (const auto& network : status.config) {
        if (!network)
            continue;
        for (const auto& vpn : network->vpns) {
            if (!vpn || vpn->deviceid != ownId || !isEnabled(*vpn) || !vpn->current || !vpn->current->address)
                continue;
            for (const QString& entry : *vpn->current->address)
                visit(entry.trimmed());
        }
    }
}

// Closes `socket` and lets it go once the peer has answered the close, or
// after kCloseTime: deleting it at once would drop a farewell still queued.
void retire(QWebSocket* socket) {
    if (!socket)
        return;
    // Drops every connection made from this socket, so that a retired socket no longer reaches the
    // service. It has to come before the connection to deleteLater below, which it would otherwise
    // remove as well.
    socket->disconnect();
    // A socket that is already unconnected emits no further disconnected signal, so it is let go
    // here instead of waiting for one.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context: if the peer answers the close first and the socket is
    // deleted, the timer goes with it and does not touch a dead object.
    QTimer::singleShot(kCloseTime, socket, &QObject::deleteLater);
    socket->close();
}

} // namespace

// Finds the pair of addresses a call's media use: this device's address in the first enabled VPN
// whose subnet holds the peer, and the peer itself. An entry with a /24 prefix covers the 256
// addresses that share its first three bytes. An IPv4 entry without a prefix parses as /32 and
// covers just this device's own address, which the comparison with the peer rules out. Failures
// are thrown with a text for the user.
IceSettings callPlacementOf(const Message& status, const QString& host, bool tunnelConnected) {
    const QHostAddress peer(host.trimmed());
    if (peer.isNull())
        throw Exception(QStringLiteral("Not an IP address to call: ") + host);
    if (!tunnelConnected)
        throw Exception(QStringLiteral("Cannot reach ") + host + QStringLiteral(": the VPN is not connected"));
    std::optional<IceSettings> placement;
    forOwnAddresses(status, [&](const QString& entry) {
        // The part before the slash is the device's own address; the whole entry gives the subnet.
        // parseSubnet reports a prefix length of -1 for text it cannot read, hence the check on
        // subnet.second.
        const QHostAddress local(entry.section(QLatin1Char('/'), 0, 0));
        const auto subnet = QHostAddress::parseSubnet(entry);
        if (!placement && !local.isNull() && subnet.second >= 0 && peer.isInSubnet(subnet) && peer != local)
            placement = IceSettings{local, peer};
    });
    if (!placement)
        throw Exception(QStringLiteral("Cannot reach ") + host +
                        QStringLiteral(": it is no address in a network of this device"));
    return *placement;
}

// Compares text, not parsed addresses: `host` must be written just as the status writes the part
// before the slash. A match turns a call into a local preview and makes startDataCall refuse the
// chat.
bool isOwnVpnAddress(const Message& status, const QString& host) {
    bool own = false;
    forOwnAddresses(status, [&](const QString& entry) {
        if (entry.section(QLatin1Char('/'), 0, 0) == host)
            own = true;
    });
    return own;
}

// True when the description has at least one media section and each of them is an "application"
// one. A lone "m=application 9 ..." line gives true, an "m=audio" line beside it gives false, and
// a text without "m=" lines gives false because `any` stays unset. A carriage return at a line's
// end does not matter, since just the start is compared.
bool isDataOnlyOffer(const QString& sdp) {
    bool any = false;
    for (const QStringView line : QStringView(sdp).split(QLatin1Char('\n'))) {
        if (!line.startsWith(u"m="))
            continue;
        if (!line.startsWith(u"m=application "))
            return false;
        any = true;
    }
    return any;
}

// The ring-back and the busy tone, each player made on first use and kept.
class CallService::Tones {
public:
    explicit Tones(AudioPlayerFactory factory) : m_factory(std::move(factory)) {}

    QCoro::Task<> ringback() { return play(m_ringback, kRingback, 0.2); }
    QCoro::Task<> busy() { return play(m_busy, kBusySignal, 1.0); }

    void stop() {
        for (AudioPlayer* player : {m_ringback.get(), m_busy.get()})
            if (player)
                player->stop();
    }

private:
    // Takes the slot by reference so that the player made here stays in its member for the next
    // use and for stop(). The sound's name is taken by value because a coroutine's reference to a
    // temporary would dangle after the first wait.
    QCoro::Task<> play(std::unique_ptr<AudioPlayer>& player, QString sound, double volume) {
        if (!player && m_factory)
            player = m_factory();
        // Reached without a factory and also when the factory makes no player. Both callers of the
        // tones log this and go on, so a machine without sound can still call.
        if (!player)
            throw Exception(QStringLiteral("No audio output for ") + sound);
        auto playing = player->play(sound, true, volume);
        co_await std::move(playing);
    }

    AudioPlayerFactory m_factory;
    std::unique_ptr<AudioPlayer> m_ringback;
    std::unique_ptr<AudioPlayer> m_busy;
};

// A text of an accepted chat that waits for the peer's channel; settled
// once it went out on the channel (`sent`) or was given back.
struct CallService::HeldText {
    QString text;
    Settlement done;
    bool sent = false;
};

// One taking of the camera, shared by the initCamera calls that overlap. The first does the work,
// the others wait for `done`; `failure` must be filled in before `done` is settled, since the
// waiters read it as soon as they wake.
struct CallService::CameraInit {
    Settlement done;
    std::exception_ptr failure;
};

// A call made ready before startCall asks for it. `call` is the generation it was prepared under,
// which tells startCall whether it is still current. `offer` and `failure` may be read once `done`
// is settled, and the offer counts when there is no failure.
struct CallService::PreparedCall {
    QString host;
    quint64 call = 0;
    QString offer;
    Settlement done;
    std::exception_ptr failure;
};

// The later initialisers read m_env, not the parameter, which has been moved from. Members are
// initialised in the order the class declares them, so m_env must be declared ahead of m_tones and
// m_local.
CallService::CallService(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)), m_tones(std::make_unique<Tones>(m_env.audio)),
      m_local(*this, m_env.media, QStringLiteral("local-"), "[CallService]", QStringLiteral("The call ended")),
      m_remoteRenderer(new VideoSurface(this)) {}

CallService::~CallService() {
    // The socket is a child of this object and goes in QObject's destructor, after the members
    // here are gone. Cutting its signals first keeps a late disconnect from running a slot on
    // them.
    if (m_socket)
        m_socket->disconnect(this);
    // Wakes the coroutines that wait in sendWhenOpen, which then report their texts as not sent;
    // without it they would stay suspended for good.
    giveUpChannel("the call service ends");
}

CallService& CallService::instance() {
    // Made on the first use and kept through a plain pointer, so no static destructor ends the
    // service at exit. Whoever shuts the program down calls farewellBeforeExit to tell the peer.
    static CallService* service = [] {
        Environment env;
        // GStreamer starts with the first call. Without an engine calls fail
        // with "No WebRTC engine"; without devices they only receive.
        static GstWebRtcEngineOnFirstUse engine("[CallService]");
        env.engine = &engine;
        static GstMediaProviderOnFirstUse media("[CallService]");
        env.media = &media;
        env.status = [] { return std::shared_ptr<const Message>(message); };
        env.tunnelConnected = tunnelIsConnected;
        env.conferenceOpen = [] { return ConferenceService::instance().isOpen(); };
        env.identity = buildIdentity;
        env.audio = createSystemAudioPlayer;
        env.sendPush = [](DevicePush push) { return api().sendPush(std::move(push)); };
        env.senderName = pushSenderName;
        env.peerPort = quint16(environment().peerSignalingPort);
        return new CallService(std::move(env));
    }();
    return *service;
}

void CallService::notify() { emit onStateChanged(); }

// prepareCall does nothing while this flag is down, so it has to be raised before the call is
// prepared. While it is up, engaged() is true and other peers are refused as busy; hangUp lowers
// it.
void CallService::setOutgoingCall(bool placing) {
    m_outgoingCall = placing;
    notify();
}

// Whether a new peer must be refused. An inbound socket alone does not count, because its peer may
// have connected without offering anything yet; onIncomingConnection looks at waiting offers
// separately. m_replacing counts, so nobody slips in while an earlier call is being ended for a
// redial.
bool CallService::engaged() const {
    return m_replacing || m_inCall || m_pcReady || m_outgoingCall || m_placingChat || m_pc ||
           (m_socket && !m_socketInbound) || (m_env.conferenceOpen && m_env.conferenceOpen());
}

// --- Signalling sockets.

void CallService::onIncomingConnection(QWebSocket* socket, SignalingPeer peer) {
    // Sorts a peer's new socket three ways. The peer of the current call dialling again replaces
    // that call; a peer that comes while this side is engaged, or while another peer's offer
    // waits, hears that it is busy; any other socket is adopted. An inbound socket that has
    // offered nothing thus gives way to a newer one.
    if (!socket)
        return;
    socket->setParent(this);
    if (!m_replacing && redialledBy(peer) && (m_pc || m_pcReady || m_inCall)) {
        replaceCall(socket, std::move(peer));
        return;
    }
    const bool offerWaits = m_pendingVideoOffer || m_pendingTextOffer;
    if (engaged() || (offerWaits && m_socket && !isSocketPeer(peer))) {
        qCInfo(lcCalls) << "[CallService] engaged: a peer's call is refused as busy";
        refuseAsBusy(socket);
        return;
    }
    adopt(socket, peer);
}

// Whether `peer` is the one already connected, in a state where its new socket should take over. A
// call or chat being placed from here, a local preview and an open conference are left alone: the
// caller then finds this side engaged and answers busy.
bool CallService::redialledBy(const SignalingPeer& peer) const {
    return m_socket && isSocketPeer(peer) && !m_outgoingCall && !m_placingChat && !m_isLoopback &&
           !(m_env.conferenceOpen && m_env.conferenceOpen());
}

bool CallService::isSocketPeer(const SignalingPeer& peer) const {
    if (m_socketPeer.address != peer.address)
        return false;
    // A device id is compared when both sides have one. A call placed from here records no id, so
    // its peer is recognised by address alone; two known ids that differ are two devices even at
    // the same address.
    return m_socketPeer.deviceId.isEmpty() || peer.deviceId.isEmpty() || m_socketPeer.deviceId == peer.deviceId;
}

void CallService::replaceCall(QWebSocket* socket, SignalingPeer peer) {
    qCInfo(lcCalls) << "[CallService] the peer dialled again: its earlier call ends";
    // From here until takeOver clears it, engaged() is true and further connections are refused.
    m_replacing = socket;
    // What the peer sends while the earlier call ends waits for the new one.
    auto early = std::make_shared<QStringList>();
    const QMetaObject::Connection buffering =
        connect(socket, &QWebSocket::textMessageReceived, socket, [early, bytes = qint64(0)](const QString& frame) mutable {
            // The size is added even for a frame that is then dropped. Once the total passes
            // kMaxHeldBytes it stays above it, so no later, smaller frame gets in after a gap.
            bytes += frame.size();
            if (early->size() < kMaxHeld && bytes <= kMaxHeldBytes)
                early->append(frame);
        });
    detach(takeOver(QPointer<QWebSocket>(socket), std::move(peer), std::move(early), buffering),
           QStringLiteral("[CallService] the peer's new call"));
}

QCoro::Task<> CallService::takeOver(QPointer<QWebSocket> socket, SignalingPeer peer,
                                    std::shared_ptr<QStringList> early, QMetaObject::Connection buffering) {
    const QPointer<CallService> self(this);
    // No bye is sent: the peer has already left its earlier call by dialling again.
    auto ending = hangUp(false);
    co_await std::move(ending);
    if (!self)
        co_return;
    // Cleared ahead of the checks on the socket. If the new socket has gone meanwhile and this
    // were left set, engaged() would stay true and later callers would hear busy.
    m_replacing = nullptr;
    if (!socket)
        co_return;
    // The buffer is cut off before adopt connects the normal listener, with no wait between, so a
    // frame is neither lost nor handled twice.
    QObject::disconnect(buffering);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        retire(socket);
        co_return;
    }
    adopt(socket, peer);
    // The frames go the same way as fresh ones, so the limits and refusals of hold apply. If one
    // of them gets the connection refused, m_socket no longer matches and the rest are ignored.
    for (const QString& frame : *early)
        received(socket, frame);
}

void CallService::adopt(QWebSocket* socket, const SignalingPeer& peer) {
    // The same peer again, or a new call: the earlier socket goes, and with
    // it whom it named when this is another peer.
    if (!isSocketPeer(peer))
        forgetIdentity();
    // Has to follow the comparison above, since it clears m_socketPeer.
    forgetSocket();
    m_socket = socket;
    m_socketInbound = true;
    m_socketPeer = peer;
    // The address at which the peer reached this device becomes the local address for ICE, so the
    // media take the network the signalling came by.
    m_ice = IceSettings{socket->localAddress(), peer.address};
    // Makes received() hold what arrives on this socket until acceptCall has a peer connection for
    // it.
    m_pcReady = false;
    m_pendingMessages.clear();
    m_heldBytes = 0;
    listen(socket);
    // The loss of the signalling connection matters while an offer waits. acceptCall lowers both
    // flags, so an accepted call goes on when its socket closes. A socket closed from this side is
    // cut off in retire first and does not come here.
    connect(socket, &QWebSocket::disconnected, this, [this] {
        if (m_pendingVideoOffer || m_pendingTextOffer)
            withdrawOffer();
    });
}

void CallService::listen(QWebSocket* socket) {
    // The lambda carries its own socket, which lets received() tell a frame of an earlier
    // connection from one of the current one.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& frame) { received(socket, frame); });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [socket](QAbstractSocket::SocketError) {
                qCDebug(lcCalls).noquote() << "[CallService] signalling connection:" << socket->errorString();
            });
}

void CallService::received(QWebSocket* socket, const QString& frame) {
    if (socket != m_socket) {
        qCDebug(lcCalls) << "[CallService] ignored a message of an earlier connection";
        return;
    }
    std::optional<nlohmann::json> message = decodeSignalingFrame(frame);
    if (!message)
        return;
    // A socket dialled from here is not inbound, so its messages are handled at once. An inbound
    // one is held until m_pcReady, because handling an offer without a connection throws.
    if (m_socketInbound && !m_pcReady)
        hold(std::move(*message));
    else
        detach(handleMessage(std::move(*message)), QStringLiteral("[CallService] a signalling message"));
}

// Stores what an inbound peer sends before its call is accepted, and raises the signal for the
// user when an offer comes. A bye is acted on and not stored. An identity is taken right away, so
// the caller can be named while it rings, and is held like the rest.
void CallService::hold(nlohmann::json message) {
    const QString type = messageText(message, "type");
    if (type == QLatin1String("identity"))
        takeIdentity(message);
    if (type == QLatin1String("bye")) {
        withdrawOffer();
        return;
    }
    const QString sdp = messageText(message, "sdp");
    const bool video = sdp.contains(QLatin1String("m=video"));
    const bool offer = type == QLatin1String("offer");
    // A chat carries the chat channel and nothing else, and a connection
    // offers one call.
    const bool offerHeld = std::any_of(m_pendingMessages.cbegin(), m_pendingMessages.cend(),
                                       [](const nlohmann::json& held) { return messageText(held, "type") == "offer"; });
    // Three kinds of offer are affected: one with video is a call, one with just application
    // sections is a chat, and anything else, such as sound alone, is refused. A second offer on
    // the same connection is refused too. For other message types `sdp` plays no part, since
    // `offer` is false.
    const bool refused = offer && ((!video && !isDataOnlyOffer(sdp)) || offerHeld);
    const qint64 size = qint64(message.dump().size());
    if (refused || m_pendingMessages.size() >= kMaxHeld || m_heldBytes + size > kMaxHeldBytes) {
        qCInfo(lcCalls) << "[CallService] refused a peer's call:"
                        << (refused ? "an offer this device does not take" : "too much held before acceptance");
        // The user has been told of a waiting offer, so its end is signalled before the connection
        // goes.
        if (m_pendingVideoOffer || m_pendingTextOffer)
            withdrawOffer();
        m_pendingMessages.clear();
        m_heldBytes = 0;
        QWebSocket* socket = m_socket;
        // The fields are cleared by hand, not by forgetSocket, which would close the socket before
        // the busy message was sent on it.
        m_socket = nullptr;
        m_socketInbound = false;
        m_socketPeer = {};
        refuseAsBusy(socket);
        return;
    }
    m_heldBytes += size;
    m_pendingMessages.append(message);
    if (!offer)
        return;
    if (message.contains("name"))
        takeIdentity(message);
    // It takes the place of an offer an earlier connection of the peer made.
    m_pendingVideoOffer = video;
    // One of the two flags is set and the other cleared, which is how acceptCall later tells a
    // chat from a call.
    m_pendingTextOffer = !video;
    if (video)
        emit onIncomingCall();
    else
        emit onIncomingTextChat();
}

void CallService::withdrawOffer() {
    // With both flags down acceptCall finds nothing to accept. The held messages are not touched
    // here; the next adopt, connectTo or hangUp clears them.
    m_pendingVideoOffer = m_pendingTextOffer = false;
    // An acceptance under way stops; a call this device places goes on.
    if (!m_outgoingCall && !m_placingChat)
        ++m_generation;
    emit onCallEnded();
}

void CallService::refuseAsBusy(QWebSocket* socket) {
    if (!socket)
        return;
    // The service stops listening first, so neither the close nor a further frame of the refused
    // peer reaches it. retire then lets the queued busy message go out before the socket is
    // deleted.
    socket->disconnect(this);
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->sendTextMessage(busyMessage());
    retire(socket);
}

void CallService::forgetSocket() {
    QWebSocket* socket = m_socket;
    m_socket = nullptr;
    m_socketInbound = false;
    m_socketPeer = {};
    retire(socket);
}

// A message without an open connection is dropped and the caller is not told. Code that must know,
// such as the bye in hangUp, writes to the socket itself and looks at the result.
void CallService::send(const QString& frame) {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        qCDebug(lcCalls) << "[CallService] no open connection: a message is dropped";
        return;
    }
    m_socket->sendTextMessage(frame);
}

void CallService::farewellBeforeExit() {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->sendTextMessage(byeMessage());
    // Into the system's buffer now: no event loop runs after this.
    m_socket->flush();
}

void CallService::takeIdentity(const nlohmann::json& message) {
    const Identity identity = identityOf(message);
    // The fields are overwritten even when the message leaves some empty, so parts of two messages
    // do not mix.
    m_remoteName = identity.name;
    m_remoteEmail = identity.email;
    m_remoteAvatar = identity.avatar;
    m_remoteDescription = identity.description;
}

void CallService::forgetIdentity() {
    m_remoteName.clear();
    m_remoteEmail.clear();
    m_remoteAvatar.clear();
}

void CallService::sendIdentity() {
    const Identity identity = m_env.identity ? m_env.identity() : Identity{};
    send(identityMessage(identity));
}

QCoro::Task<> CallService::connectTo(QString host, int attempts) {
    // The caller must have raised the generation for this call already and set m_ice, whose peer
    // address is recorded with the socket below.
    const quint64 call = m_generation;
    ConnectLoop loop;
    loop.maxAttempts = attempts;
    loop.attemptTime = m_env.attemptTime;
    loop.pause = m_env.pause;
    loop.port = m_env.peerPort;
    // A loop that outlives its call (hung up, and another placed) stops.
    loop.hangupRequested = [this, call] { return m_hangupRequested || call != m_generation; };
    // The cancel flag is used up by reading it, so one cancel stops one retry.
    loop.takeCancelRetry = [this, call] { return std::exchange(m_cancelRetry, false) || call != m_generation; };
    loop.setStatus = [this, call](QString status) {
        if (call != m_generation)
            return;
        m_statusText = std::move(status);
        notify();
    };
    loop.wait = m_env.wait;
    auto connecting = connectWithRetry(host, std::move(loop));
    std::unique_ptr<QWebSocket> socket = co_await std::move(connecting);
    // The loop succeeded for a call that has ended. The socket is still owned here, so it is
    // closed and let go, and m_socket, which may belong to a newer call, stays as it is.
    if (call != m_generation) {
        retire(socket.release());
        throw Exception(QStringLiteral("Call cancelled after the connection was made"));
    }
    // A call placed from here ends an offer that still waits.
    if (m_pendingVideoOffer || m_pendingTextOffer)
        withdrawOffer();
    m_pendingMessages.clear();
    m_heldBytes = 0;
    forgetSocket();
    forgetIdentity();
    // Ownership passes from the unique pointer to this object as the socket's parent. forgetSocket
    // has left m_socketInbound false, so received() handles this peer's messages at once and holds
    // none.
    m_socket = socket.release();
    m_socket->setParent(this);
    // The peer may send what it likes once connected; a larger message or frame is refused by the
    // socket before it is gathered in memory.
    m_socket->setMaxAllowedIncomingMessageSize(SignalingService::kMaxMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(SignalingService::kMaxMessageBytes);
    // Dialled at its address; its device is known for a chat.
    m_socketPeer = SignalingPeer{m_placingChat ? m_toDeviceId.value_or(QString()) : QString(),
                                 m_placingChat ? m_netId.value_or(QString()) : QString(), QString(), m_ice.peerAddress};
    listen(m_socket);
}

// --- Messages.

QCoro::Task<> CallService::handleMessage(nlohmann::json message) {
    // Applies one signalling message to the current connection. It is called for live messages
    // and, in acceptCall, for the held ones in order. Exceptions go to the caller: for a held
    // message they end the acceptance, for a live one they end in detach.
    const quint64 call = m_generation;
    // The connection lives on while this runs, even when the call ends.
    const std::shared_ptr<PeerConnection> pc = m_pc;
    const QString type = messageText(message, "type");
    if (type == QLatin1String("offer")) {
        if (!pc)
            throw Exception(QStringLiteral("An offer without a peer connection"));
        const QString sdp = messageText(message, "sdp");
        // An offer within the call that this side cannot answer leaves the
        // peer waiting for an answer for good: the call ends instead, and
        // the user is told why. A chat carries its channel and nothing else.
        const bool later = m_remoteDescriptionSet;
        // A coroutine may not wait inside a catch block, so the failure's text is kept here and
        // the call is ended below, outside the handler. A failed first offer is rethrown instead.
        std::optional<QString> unanswered;
        try {
            if (m_dataOnly && !isDataOnlyOffer(sdp))
                throw Exception(QStringLiteral("A chat's peer offered media: the offer is ignored"));
            m_textOnlyCall = !sdp.contains(QLatin1String("m=video"));
            try {
                // When the first offer cannot be applied the error is logged and createAnswer is
                // still tried; if that fails as well, its error is the one the caller sees. For a
                // later offer the failure goes to the outer handler at once.
                auto setting = pc->setRemoteDescription({SdpType::Offer, sdp});
                co_await std::move(setting);
            } catch (const std::exception& e) {
                if (later)
                    throw;
                qCDebug(lcCalls).noquote()
                    << "[CallService] the offer could not be applied:" << failureText(e);
            }
            // Each step may find the call ended meanwhile.
            if (call != m_generation)
                co_return;
            auto answering = pc->createAnswer();
            const QString answer = co_await std::move(answering);
            if (call != m_generation)
                co_return;
            auto setting = pc->setLocalDescription({SdpType::Answer, answer});
            co_await std::move(setting);
            if (call != m_generation)
                co_return;
            send(answerMessage(answer));
        } catch (const std::exception& e) {
            if (!later)
                throw;
            unanswered = failureText(e);
        }
        if (unanswered) {
            qCWarning(lcCalls).noquote()
                << "[CallService] the peer's offer within the call cannot be answered:" << *unanswered;
            // The failure may come from a hang-up during one of the waits. The call has then ended
            // already, and the user must not be told that the other side ended it.
            if (call != m_generation)
                co_return;
            emit onCallLost(m_dataOnly ? QStringLiteral("The chat ended: the other side changed the chat in a way "
                                                        "this computer cannot follow.")
                                       : QStringLiteral("The call ended: the other side changed the call in a way "
                                                        "this computer cannot follow."));
            auto ending = hangUp(true);
            co_await std::move(ending);
            co_return;
        }
        // Follows the sending of the answer, as it follows the sending of each offer elsewhere.
        // Moving it ahead would let candidates reach the peer before the description they belong
        // to.
        m_localCandidates.descriptionSent();
        auto draining = drainCandidates();
        co_await std::move(draining);
    } else if (type == QLatin1String("answer")) {
        stopRingback();
        if (!pc)
            throw Exception(QStringLiteral("An answer without a peer connection"));
        bool applied = true;
        try {
            auto setting = pc->setRemoteDescription({SdpType::Answer, messageText(message, "sdp")});
            co_await std::move(setting);
        } catch (const std::exception& e) {
            qCDebug(lcCalls).noquote() << "[CallService] the answer could not be applied:" << failureText(e);
            applied = false;
        }
        if (call != m_generation)
            co_return;
        // The call falls back to the local preview.
        if (!applied && m_local.presentationStream() && !m_inCall) {
            m_isLoopback = true;
            m_inCall = true;
        }
        auto draining = drainCandidates();
        co_await std::move(draining);
    } else if (type == QLatin1String("candidate")) {
        if (!pc)
            co_return;
        IceCandidate candidate{messageText(message, "candidate"), std::nullopt, std::nullopt};
        // One bad candidate is dropped, not the call: a held one is replayed
        // inside the acceptance, which a failure here would end.
        if (candidate.candidate.size() > kMaxCandidateLength) {
            qCInfo(lcCalls) << "[CallService] dropped a peer's candidate of" << candidate.candidate.size()
                            << "characters";
            co_return;
        }
        if (const auto mid = message.find("sdpMid"); mid != message.end() && mid->is_string())
            candidate.sdpMid = QString::fromStdString(mid->get<std::string>());
        if (const auto index = message.find("sdpMLineIndex"); index != message.end() && index->is_number_integer())
            candidate.sdpMLineIndex = index->get<int>();
        // Candidates can overtake the description, and the connection takes them once it has one.
        // Earlier ones wait in m_pendingCandidates for drainCandidates; when 256 are waiting,
        // further ones are dropped.
        if (m_remoteDescriptionSet) {
            auto adding = pc->addIceCandidate(std::move(candidate));
            co_await std::move(adding);
        } else if (m_pendingCandidates.size() < kMaxHeld) {
            m_pendingCandidates.append(std::move(candidate));
        }
    } else if (type == QLatin1String("identity")) {
        takeIdentity(message);
    } else if (type == QLatin1String("bye")) {
        // The peer has ended the call itself, so it is sent no bye in return.
        auto ending = hangUp(false);
        co_await std::move(ending);
    } else if (type == QLatin1String("busy")) {
        // The busy time outlasts this service when it goes meanwhile.
        QPointer<CallService> self(this);
        auto signalling = busySignal();
        co_await std::move(signalling);
        if (!self)
            co_return;
    }
    notify();
}

QCoro::Task<> CallService::busySignal() {
    QPointer<CallService> self(this);
    const quint64 call = m_generation;
    qCInfo(lcCalls) << "[CallService] the peer is busy: the call ends after the busy tone";
    stopRingback();
    m_statusText = QStringLiteral("callee is busy");
    notify();
    try {
        auto playing = m_tones->busy();
        co_await std::move(playing);
    } catch (const std::exception& e) {
        qCDebug(lcCalls).noquote() << "[CallService] the busy tone:" << failureText(e);
    }
    // Checked before m_env is read: the tone's wait may have outlasted the service, and its
    // members with it.
    if (!self)
        co_return;
    auto waiting = waitWith(m_env.wait, m_env.busyTime);
    co_await std::move(waiting);
    // The service may be gone, or the user hung up meanwhile and placed
    // another call.
    if (!self || call != m_generation)
        co_return;
    auto ending = hangUp(false);
    co_await std::move(ending);
}

QCoro::Task<> CallService::drainCandidates() {
    // Set before the first wait, so that a candidate arriving during the loop goes straight to the
    // connection. Otherwise it would join the queue that has just been emptied and stay there.
    m_remoteDescriptionSet = true;
    const std::shared_ptr<PeerConnection> pc = m_pc;
    // The list is taken out whole, because a hang-up during one of the waits clears the member.
    // Each failure is caught on its own, so one bad candidate does not cost the others.
    const QList<IceCandidate> queued = std::exchange(m_pendingCandidates, {});
    if (!pc)
        co_return;
    for (const IceCandidate& candidate : queued) {
        try {
            auto adding = pc->addIceCandidate(candidate);
            co_await std::move(adding);
        } catch (const std::exception& e) {
            qCDebug(lcCalls).noquote() << "[CallService] a peer's candidate:" << failureText(e);
        }
    }
}

// --- The peer connection.

QCoro::Task<> CallService::createPeerConnection(bool dataOnly) {
    // Replaces m_pc with a new connection wired to this service. m_ice has to be set before, and
    // the local stream too if media are to be sent. Two of the waits here can find the call ended,
    // and then it throws so that no connection is made for a call that is over.
    const quint64 call = m_generation;
    if (std::shared_ptr<PeerConnection> old = std::exchange(m_pc, nullptr)) {
        // The channel belongs to the connection that is being closed, so the pointer is dropped
        // before the wait, during which the channel may go.
        m_dataChannel = nullptr;
        try {
            auto closing = old->close();
            co_await std::move(closing);
        } catch (const std::exception& e) {
            qCDebug(lcCalls).noquote() << "[CallService] closing the earlier peer connection:" << failureText(e);
        }
        if (call != m_generation)
            throw Exception(QStringLiteral("Call cancelled while the peer connection was made"));
    }
    if (!m_env.engine)
        throw Exception(QStringLiteral("No WebRTC engine"));
    auto preparing = m_env.engine->prepare();
    co_await std::move(preparing);
    if (call != m_generation)
        throw Exception(QStringLiteral("Call cancelled while the peer connection was made"));
    // Media senders come with the local media; a data-only connection has none.
    m_dataOnly = dataOnly;
    std::unique_ptr<PeerConnection> made = m_env.engine->createPeerConnection(m_ice);
    PeerConnection* pc = made.get();
    // handleMessage keeps a copy of this pointer, so the last one may be released while the
    // connection is still emitting a signal. deleteLater puts the deletion off until the event
    // loop runs again.
    m_pc = std::shared_ptr<PeerConnection>(made.release(), [](PeerConnection* gone) { gone->deleteLater(); });
    // A new object for each connection, so candidates kept for the earlier one are not sent to the
    // new peer. A candidate that candidateMessage makes no frame of is skipped.
    m_localCandidates = LocalCandidates([this](const IceCandidate& candidate) {
        if (const std::optional<QString> frame = candidateMessage(candidate))
            send(*frame);
    });
    connect(pc, &PeerConnection::localCandidate, this, [this, pc](const IceCandidate& candidate) {
        // The comparison here and in the handlers below ignores signals of a connection that has
        // been replaced or closed meanwhile; `pc` is compared as a pointer and not followed.
        if (pc == m_pc.get())
            m_localCandidates.gathered(candidate);
    });
    connect(pc, &PeerConnection::connectionStateChanged, this, [this, pc](PeerConnectionState state) {
        qCDebug(lcCalls) << "[ICE] connection state" << static_cast<int>(state);
        if (pc != m_pc.get())
            return;
        if (state == PeerConnectionState::Connected && config.lowBandwidth)
            detach(m_local.applyBandwidthLimit(), QStringLiteral("[CallService] bit-rate cap"));
        // A failed connection carries no channel, open or still to come.
        if (state == PeerConnectionState::Failed && (m_dataChannelOpen || m_channelExpected)) {
            m_dataChannelOpen = false;
            giveUpChannel("the connection failed");
            notify();
        }
    });
    connect(pc, &PeerConnection::trackArrived, this,
            [this, pc](const TrackPtr& track, const QList<StreamPtr>& streams) {
                if (pc == m_pc.get())
                    remoteTrackArrived(track, streams);
            });
    m_remoteMediaNote.clear();
    connect(pc, &PeerConnection::mediaUnreadable, this, [this, pc](TrackKind kind) {
        if (pc != m_pc.get())
            return;
        const QString note = unreadableMediaNote(kind);
        // The same note is added once. Sound, pictures and sound again give two lines, not three.
        if (m_remoteMediaNote.contains(note))
            return;
        m_remoteMediaNote += (m_remoteMediaNote.isEmpty() ? QString() : QStringLiteral("\n")) + note;
        notify();
    });
    // Without a local stream no tracks are added and the call just receives. The camera must
    // therefore be taken before this runs; what comes later has to be put on the connection by
    // other means.
    if (!dataOnly && m_local.presentationStream()) {
        // Sound first, then pictures.
        const StreamPtr stream = m_local.presentationStream();
        for (const TrackPtr& track : stream->audioTracks() + stream->videoTracks())
            pc->addTrack(track, stream);
    }
    connect(pc, &PeerConnection::dataChannelArrived, this, [this, pc](DataChannel* channel) {
        if (pc == m_pc.get())
            attachDataChannel(channel);
    });
}

// Makes `channel` the chat channel, whether it was created here or came from the peer. Null just
// clears the pointer. The handlers compare their channel with the current one, so a late close of
// an earlier channel does not mark the new one shut.
void CallService::attachDataChannel(DataChannel* channel) {
    m_dataChannel = channel;
    if (!channel)
        return;
    connect(channel, &DataChannel::stateChanged, this, [this, channel](DataChannelState state) {
        if (channel != m_dataChannel)
            return;
        if (state == DataChannelState::Open) {
            m_dataChannelOpen = true;
            sendUnsentTexts();
        } else if (state == DataChannelState::Closing || state == DataChannelState::Closed) {
            m_dataChannelOpen = false;
            giveUpChannel("the channel closed");
        } else {
            return;
        }
        notify();
    });
    connect(channel, &DataChannel::messageReceived, this, [this, channel](const QString& text) {
        if (channel != m_dataChannel)
            return;
        // A message can come just over an open channel, so one that is seen before the change of
        // state serves as proof of it.
        if (!m_dataChannelOpen) {
            m_dataChannelOpen = true;
            notify();
        }
        emit onMessage(text);
    });
    // A channel may be open by the time it is handed over, and the change to Open may then not be
    // signalled again; texts held for it would wait in vain.
    if (channel->state() == DataChannelState::Open)
        sendUnsentTexts();
}

// From here on texts are held instead of being refused, until the channel opens, the time is up,
// the connection fails or the call ends. The deadline carries the generation, so it does not give
// up a later chat's channel.
void CallService::expectChannel() {
    if (m_dataChannel && m_dataChannel->state() == DataChannelState::Open)
        return;
    m_channelExpected = true;
    detach(channelDeadline(m_generation), QStringLiteral("[CallService] the chat channel's time"));
}

QCoro::Task<> CallService::channelDeadline(quint64 call) {
    QPointer<CallService> self(this);
    auto waiting = waitWith(m_env.wait, m_env.channelTime);
    co_await std::move(waiting);
    // The channel came, or the call ended meanwhile.
    if (!self || call != m_generation || !m_channelExpected)
        co_return;
    giveUpChannel("the channel did not open in time");
    notify();
}

// The entry is shared by the queue and the caller, so a waiting coroutine can still read `sent`
// after the queue, or the whole service, has gone.
std::shared_ptr<CallService::HeldText> CallService::holdText(const QString& text) {
    auto held = std::make_shared<HeldText>();
    held->text = text;
    m_heldTexts.append(held);
    return held;
}

void CallService::sendUnsentTexts() {
    m_channelExpected = false;
    // The queue is emptied before anything is sent, so a text that is held as a result of a
    // settlement does not disturb the loop. Texts go out in the order they were held.
    const QList<std::shared_ptr<HeldText>> held = std::exchange(m_heldTexts, {});
    for (const std::shared_ptr<HeldText>& text : held) {
        // `sent` is stored before the settlement, because the coroutine that wakes reads it as the
        // result of sendWhenOpen.
        text->sent = m_dataChannel && m_dataChannel->send(text->text);
        text->done.settle();
    }
}

// Gives the held texts back with `sent` still false, so their senders can take another way, such
// as pushTextMessage. Calling it again is harmless: the flag and the list are taken out on the
// first call, and later calls find nothing and log nothing.
void CallService::giveUpChannel(const char* why) {
    const bool expected = std::exchange(m_channelExpected, false);
    const QList<std::shared_ptr<HeldText>> held = std::exchange(m_heldTexts, {});
    if (expected)
        qCInfo(lcCalls).noquote() << "[CallService] no chat channel:" << why << "-" << held.size()
                                  << "texts held for it are given back";
    for (const std::shared_ptr<HeldText>& text : held)
        text->done.settle();
}

// --- Tones.

QCoro::Task<> CallService::startRingback() {
    try {
        auto playing = m_tones->ringback();
        co_await std::move(playing);
    } catch (const std::exception& e) {
        qCDebug(lcCalls).noquote() << "[CallService] the ring-back:" << failureText(e);
    }
}

void CallService::stopRingback() { m_tones->stop(); }

// --- Accepting and placing.

QCoro::Task<> CallService::acceptCall() {
    // Answers the waiting offer by making a connection and replaying the held messages through
    // handleMessage. The generation is read here and not raised, so a hang-up, or the peer
    // withdrawing while this waits, makes the check in the loop throw.
    if (!m_pendingTextOffer && !m_pendingVideoOffer)
        co_return;
    const bool chat = m_pendingTextOffer;
    m_pendingTextOffer = m_pendingVideoOffer = false;
    const quint64 call = m_generation;
    auto creating = createPeerConnection(chat);
    co_await std::move(creating);
    // Set before the replay, since received() uses it to stop holding: what arrives during the
    // waits below goes to handleMessage directly.
    m_pcReady = true;
    // A copy is walked, because a bye among the messages runs hangUp, which clears the member
    // during the loop.
    const QList<nlohmann::json> held = m_pendingMessages;
    for (const nlohmann::json& message : held) {
        auto applying = handleMessage(message);
        co_await std::move(applying);
        // A hang-up, or the peer's bye, ended the call meanwhile: nothing
        // was answered.
        if (call != m_generation)
            throw Exception(QStringLiteral("Call cancelled while it was answered"));
    }
    m_pendingMessages.clear();
    if (chat) {
        // Texts that go by push, and a reconnect, reach the peer of this
        // chat, not the one of a chat opened earlier from here.
        if (m_socketInbound && !m_socketPeer.deviceId.isEmpty() && !m_socketPeer.netId.isEmpty()) {
            m_toDeviceId = m_socketPeer.deviceId;
            m_netId = m_socketPeer.netId;
            m_chatPeerHost = m_socketPeer.address.toString();
        }
        // The channel itself comes from the peer once the transport is up.
        expectChannel();
        notify();
    }
    sendIdentity();
}

// Gets the camera and the offer ready while the user's call is still being set up, so startCall
// has little left to do but connect. Any reason not to prepare is passed over in silence, and
// startCall then does the same work itself.
void CallService::prepareCall(QString host) {
    // Only while the call is being placed: a hang-up meanwhile ended it.
    if (host.isEmpty() || !m_outgoingCall || m_inCall || m_hangupRequested || m_prepared || m_pc || !m_env.status)
        return;
    const std::shared_ptr<const Message> status = m_env.status();
    // The preview of a call to this device needs only the camera.
    if (!status || isOwnVpnAddress(*status, host))
        return;
    m_cancelRetry = false;
    auto prepared = std::make_shared<PreparedCall>();
    prepared->host = host;
    // The raised generation is kept in the prepared call. startCall goes on with this very number;
    // raising it again there would cancel the preparation.
    prepared->call = ++m_generation;
    m_prepared = prepared;
    detach(prepare(prepared), QStringLiteral("[CallService] preparing the call"));
}

QCoro::Task<> CallService::prepare(std::shared_ptr<PreparedCall> prepared) {
    try {
        auto placing = placeAndTakeCamera(prepared->host, prepared->call);
        co_await std::move(placing);
        auto offering = makeOffer(prepared->call);
        prepared->offer = co_await std::move(offering);
    } catch (...) {
        // Nobody waits for this detached task, so the exception is stored and startCall rethrows
        // it. `done` is settled after success and failure alike, or startCall would wait for good.
        prepared->failure = std::current_exception();
    }
    prepared->done.settle();
}

QCoro::Task<> CallService::placeAndTakeCamera(QString host, quint64 call) {
    auto placing = placementOf(host);
    // The host is checked before the camera is touched, so a call that cannot reach its peer fails
    // without turning the camera on.
    m_ice = co_await std::move(placing);
    auto camera = initCamera();
    co_await std::move(camera);
    // A hang-up may also have ended while the camera was taken.
    if (m_hangupRequested || call != m_generation)
        throw Exception(QStringLiteral("Call cancelled hangup requested startCall after initCamera"));
}

QCoro::Task<QString> CallService::makeOffer(quint64 call) {
    auto creating = createPeerConnection(false);
    co_await std::move(creating);
    // The user may hang up at any of the waits.
    const auto stillPlaced = [this, call](const char* step) {
        if (m_hangupRequested || !m_pc || call != m_generation)
            throw Exception(QStringLiteral("Call cancelled hangupRequested=") + flag(m_hangupRequested) +
                            QStringLiteral(" pc==null=") + flag(!m_pc) + QLatin1Char(' ') +
                            QLatin1String(step));
    };
    stillPlaced("after createPeerConnection");
    const std::shared_ptr<PeerConnection> pc = m_pc;
    // The channel is created before the offer, so the offer has the application section for it and
    // chat works within the call without a second negotiation.
    attachDataChannel(pc->createDataChannel(QStringLiteral("chat")));
    stillPlaced("after attachDataChannel");
    auto offering = pc->createOffer(false);
    const QString offer = co_await std::move(offering);
    stillPlaced("after createOffer");
    auto setting = pc->setLocalDescription({SdpType::Offer, offer});
    co_await std::move(setting);
    stillPlaced("after setLocalDescription");
    co_return offer;
}

// Places a call in one of two orders. With a matching prepared call it waits for that offer,
// connects and sends it. Otherwise it takes the camera, starts the ring-back, connects and then
// makes the offer. A call to this device's own address ends early as a local preview, with no
// connection.
QCoro::Task<> CallService::startCall(QString host) {
    if (host.isEmpty() || m_inCall)
        co_return;
    // hangUp raises this flag at its start and lowers it at its end, so a call placed while the
    // last one is still being taken down is refused.
    if (m_hangupRequested)
        throw Exception(QStringLiteral("Call cancelled hangup requested in startCall"));
    // What prepareCall began for this call, unless a hang-up or another
    // call came since.
    std::shared_ptr<PreparedCall> prepared = std::exchange(m_prepared, nullptr);
    // A preparation for another host or an older generation is let go. The generation raised below
    // is also what stops its coroutine if it is still running.
    if (prepared && (prepared->host != host || prepared->call != m_generation))
        prepared.reset();
    m_hangupRequested = false;
    m_cancelRetry = false;
    m_outgoingCall = true;
    const quint64 call = prepared ? prepared->call : ++m_generation;
    const std::shared_ptr<const Message> status = currentStatus();
    if (isOwnVpnAddress(*status, host)) {
        auto camera = initCamera();
        co_await std::move(camera);
        if (m_hangupRequested || call != m_generation)
            throw Exception(QStringLiteral("Call cancelled hangup requested startCall after initCamera"));
        m_isLoopback = true;
        m_inCall = true;
        notify();
        co_return;
    }
    QString offer;
    if (prepared) {
        QFuture<void> done = prepared->done.future();
        co_await done;
        if (prepared->failure)
            std::rethrow_exception(prepared->failure);
        offer = prepared->offer;
    } else {
        auto placing = placeAndTakeCamera(host, call);
        co_await std::move(placing);
    }
    if (!prepared)
        detach(startRingback(), QStringLiteral("[CallService] ring-back"));
    auto connecting = connectTo(host, 15);
    co_await std::move(connecting);
    m_statusText = QStringLiteral("Waiting for answer\u2026");
    notify();
    if (!prepared) {
        auto offering = makeOffer(call);
        offer = co_await std::move(offering);
    } else if (m_hangupRequested || !m_pc || call != m_generation) {
        throw Exception(QStringLiteral("Call cancelled hangupRequested=") + flag(m_hangupRequested) +
                        QStringLiteral(" pc==null=") + flag(!m_pc) + QStringLiteral(" after connecting"));
    }
    const Identity identity = m_env.identity ? m_env.identity() : Identity{};
    send(offerMessage(offer, identity));
    m_localCandidates.descriptionSent();
    // A prepared call's ring-back starts once the offer is out: starting a
    // tone holds this thread a while, and the offer need not wait for it
    // (the socket writes only when the event loop runs again, so it is
    // flushed first).
    if (prepared) {
        if (m_socket)
            m_socket->flush();
        detach(startRingback(), QStringLiteral("[CallService] ring-back"));
    }
}

// Throws in place of returning null, so callers may use the status without a check.
std::shared_ptr<const Message> CallService::currentStatus() const {
    std::shared_ptr<const Message> status = m_env.status ? m_env.status() : nullptr;
    if (!status)
        throw Exception(QStringLiteral("This device has no status yet"));
    return status;
}

QCoro::Task<IceSettings> CallService::placementOf(QString host) {
    const std::shared_ptr<const Message> status = currentStatus();
    // Stays false when the environment offers no way to ask, and callPlacementOf then refuses the
    // call as if the VPN were down.
    bool up = false;
    if (m_env.tunnelConnected) {
        auto asking = m_env.tunnelConnected();
        up = co_await std::move(asking);
    }
    co_return callPlacementOf(*status, host, up);
}

// --- Local media.

QCoro::Task<> CallService::initCamera() {
    if (m_local.ready())
        co_return;
    // Without a provider calls only receive: the surfaces are all there is.
    if (!m_env.media) {
        auto localSurface = m_local.renderer()->initialize();
        co_await std::move(localSurface);
        auto remoteSurface = m_remoteRenderer->initialize();
        co_await std::move(remoteSurface);
        m_renderersReady = true;
        co_return;
    }
    // Calls that overlap must not open the camera twice. The first to arrive stores its CameraInit
    // in the member; the rest find it there and wait for its end.
    std::shared_ptr<CameraInit> acquisition = m_cameraInit;
    if (!acquisition) {
        acquisition = m_cameraInit = std::make_shared<CameraInit>();
        try {
            auto taking = doInitCamera();
            co_await std::move(taking);
        } catch (...) {
            acquisition->failure = std::current_exception();
        }
        // Taken out of the member before the waiters wake, so one that tries again after a failure
        // starts a new attempt and does not find the finished one.
        if (m_cameraInit == acquisition)
            m_cameraInit.reset();
        acquisition->done.settle();
    } else {
        QFuture<void> done = acquisition->done.future();
        co_await done;
    }
    // Reached by the call that did the work and by those that waited, so each caller learns of the
    // same failure.
    if (acquisition->failure)
        std::rethrow_exception(acquisition->failure);
}

QCoro::Task<> CallService::doInitCamera() {
    if (m_local.ready())
        co_return;
    auto localSurface = m_local.renderer()->initialize();
    co_await std::move(localSurface);
    auto remoteSurface = m_remoteRenderer->initialize();
    co_await std::move(remoteSurface);
    m_renderersReady = true;
    StreamPtr stream;
    try {
        auto asking = m_local.takeCamera();
        stream = co_await std::move(asking);
    } catch (const std::exception& e) {
        const QString text = failureText(e);
        if (text.contains(QLatin1String("NotAllowedError")) || text.contains(QLatin1String("Permission")))
            throw Exception(QStringLiteral(
                "Camera/microphone access was denied by macOS. Open System Settings \u2192 Privacy & Security \u2192 "
                "Camera/Microphone and allow Corvane, or run: tccutil reset Camera com.corvane.agent && tccutil reset "
                "Microphone com.corvane.agent"));
        throw;
    }
    // A hang-up while the camera was asked for gave the stream back; one
    // still under way does not want it either.
    if (!stream)
        co_return;
    // The stream has been granted but the call is being ended, so it is stopped here; storing it
    // would leave the camera running with no call.
    if (m_hangupRequested) {
        endStream(stream);
        co_return;
    }
    m_local.useCamera(stream, false);
}

// Weak pointers, because the senders belong to the connection, and a caller that keeps the list
// across a wait may find them gone.
QList<QPointer<RtpSender>> CallService::outgoingSenders() const {
    QList<QPointer<RtpSender>> senders;
    if (m_pc) {
        for (RtpSender* sender : m_pc->senders())
            senders.append(sender);
    }
    return senders;
}

QCoro::Task<> CallService::resetCamera() { return m_local.resetCamera(); }

QCoro::Task<> CallService::startScreenShare() {
    return m_local.startScreenShare([this] { return initCamera(); });
}

QCoro::Task<> CallService::stopScreenShare() { return m_local.stopScreenShare(); }

void CallService::pauseRendering() {
    if (!m_local.pauseRendering())
        return;
    if (m_renderersReady)
        m_remoteRenderer->detach();
    notify();
}

void CallService::resumeRendering() {
    if (!m_local.resumeRendering())
        return;
    // A preview has no remote stream to show. For a call, this attaches the stream that
    // remoteTrackArrived recorded while rendering was paused.
    if (m_renderersReady && !m_isLoopback)
        m_remoteRenderer->attach(m_remoteStream);
    notify();
}

void CallService::remoteTrackArrived(const TrackPtr& track, const QList<StreamPtr>& streams) {
    // A track that comes without a stream is passed over, as there is nothing to attach to the
    // surface.
    if (m_isLoopback || streams.isEmpty() || !track)
        return;
    m_remoteStream = streams.first();
    if (!m_local.renderingPaused() && m_remoteRenderer->initialized())
        m_remoteRenderer->attach(m_remoteStream);
    // The first track to arrive is what makes a placed or accepted call count as running, which
    // ends the ring-back and the status text. The peer's second track runs through the same steps
    // with no further effect on them.
    m_inCall = true;
    stopRingback();
    m_statusText.clear();
    notify();
}

void CallService::releaseMedia() {
    if (m_renderersReady) {
        m_remoteRenderer->detach();
        m_renderersReady = false;
    }
    m_local.release();
    m_startMutedApplied = false;
}

// --- Ending.

QCoro::Task<> CallService::hangUp(bool sendBye) {
    m_local.invalidate();
    m_prepared.reset();
    m_hangupRequested = true;
    m_cancelRetry = true;
    ++m_generation;
    stopRingback();
    m_statusText.clear();
    m_remoteMediaNote.clear();
    m_outgoingCall = false;
    m_pendingVideoOffer = false;
    m_pendingTextOffer = false;
    bool byeFailed = false;
    // The bye is written before the connection is taken down, since the waits below may be long.
    // sendTextMessage gives the number of bytes it took, so zero or less counts as a failure.
    if (sendBye && m_socket && m_socket->state() == QAbstractSocket::ConnectedState)
        byeFailed = m_socket->sendTextMessage(byeMessage()) <= 0;
    if (DataChannel* channel = m_dataChannel)
        channel->close();
    m_dataChannel = nullptr;
    // The pointer is taken out of the member before any wait, so a second hangUp that runs
    // meanwhile finds no connection to close.
    if (std::shared_ptr<PeerConnection> pc = std::exchange(m_pc, nullptr)) {
        try {
            for (RtpSender* sender : pc->senders()) {
                auto removing = pc->removeTrack(sender);
                co_await std::move(removing);
            }
        } catch (const std::exception& e) {
            qCDebug(lcCalls).noquote() << "[CallService] removing the senders' tracks:" << failureText(e);
        }
        // A connection that cannot be closed still leaves the call ended here.
        try {
            auto closing = pc->close();
            co_await std::move(closing);
        } catch (const std::exception& e) {
            qCDebug(lcCalls).noquote() << "[CallService] closing the peer connection:" << failureText(e);
        }
    }
    forgetSocket();
    m_remoteDescriptionSet = false;
    m_pendingCandidates.clear();
    m_pcReady = false;
    m_textOnlyCall = false;
    m_dataChannelOpen = false;
    // What waited for this chat's channel goes to no later chat's.
    giveUpChannel("the call ended");
    m_isLoopback = false;
    m_remoteStream.reset();
    forgetIdentity();
    m_inCall = false;
    m_dataOnly = false;
    notify();
    emit onCallEnded();
    m_pendingMessages.clear();
    m_heldBytes = 0;
    releaseMedia();
    // New calls may be placed from here on. A coroutine still suspended from the ended call no
    // longer sees this flag, and is stopped by its outdated generation.
    m_hangupRequested = false;
    // Thrown last, so a caller that sees this exception can count on the call having been taken
    // down here.
    if (byeFailed)
        throw Exception(QStringLiteral("Call ended, but send bye failed -- reject next connection"));
}

QCoro::Task<> CallService::trySendByeTo(QString host) {
    if (host.isEmpty())
        co_return;
    try {
        // The placement is worked out just as a check and then discarded: no farewell goes to a
        // host outside the device's networks or while the VPN is down. m_ice is left as it is.
        auto placing = placementOf(host);
        co_await std::move(placing);
    } catch (const std::exception& e) {
        qCInfo(lcCalls).noquote() << "[CallService] no farewell:" << failureText(e);
        co_return;
    }
    auto saying = sendByeTo(host, m_env.peerPort);
    co_await std::move(saying);
}

// --- Chat.

QCoro::Task<> CallService::startDataCall(QString host, QString toDeviceId, QString netId) {
    if (host.isEmpty() || m_inCall)
        co_return;
    // Unlike a call, whose preview shows this device's camera, a chat with
    // itself has nothing to show: it is refused before it records a peer
    // that texts would be pushed to.
    const std::shared_ptr<const Message> status = m_env.status ? m_env.status() : nullptr;
    if (status && isOwnVpnAddress(*status, host))
        throw Exception(kChatWithItself);
    // Recorded before the chat is opened, so that when the opening fails pushTextMessage still has
    // a device to push to and retryConnection a host to dial.
    m_toDeviceId = toDeviceId;
    m_netId = netId;
    m_chatPeerHost = host;
    auto opening = openChat(host, 15);
    co_await std::move(opening);
}

QCoro::Task<> CallService::retryConnection() {
    // Does nothing without a recorded chat peer or while the connection is open. It makes 2
    // attempts where startDataCall makes 15, and keeps the device and network recorded earlier.
    if (!m_chatPeerHost || (m_socket && m_socket->state() == QAbstractSocket::ConnectedState))
        co_return;
    auto opening = openChat(*m_chatPeerHost, 2);
    co_await std::move(opening);
}

QCoro::Task<> CallService::openChat(QString host, int attempts) {
    m_hangupRequested = false;
    m_cancelRetry = false;
    const quint64 call = ++m_generation;
    // Makes engaged() true while connecting, and tells connectTo to record the peer's device and
    // network along with its address.
    m_placingChat = true;
    std::exception_ptr failed;
    try {
        auto placing = placementOf(host);
        m_ice = co_await std::move(placing);
        auto connecting = connectTo(host, attempts);
        co_await std::move(connecting);
    } catch (...) {
        // The exception is kept and rethrown further down, so m_placingChat is lowered on success
        // and failure alike. Left raised, it would have every later caller refused as busy.
        failed = std::current_exception();
    }
    m_placingChat = false;
    if (failed)
        std::rethrow_exception(failed);
    auto creating = createPeerConnection(true);
    co_await std::move(creating);
    const std::shared_ptr<PeerConnection> pc = m_pc;
    if (!pc || call != m_generation)
        throw Exception(QStringLiteral("Call cancelled while the chat was opened"));
    attachDataChannel(pc->createDataChannel(QStringLiteral("chat")));
    auto offering = pc->createOffer(true);
    const QString offer = co_await std::move(offering);
    auto setting = pc->setLocalDescription({SdpType::Offer, offer});
    co_await std::move(setting);
    if (call != m_generation)
        throw Exception(QStringLiteral("Call cancelled while the chat was opened"));
    // A chat's offer carries no identity, unlike a call's; it follows in a message of its own
    // below.
    send(offerMessage(offer, std::nullopt));
    m_localCandidates.descriptionSent();
    sendIdentity();
}

void CallService::sendMessage(const QString& text) {
    const bool channelOpen = m_dataChannel && m_dataChannel->state() == DataChannelState::Open;
    // While a channel is still expected the text is held for it. Otherwise it goes to the channel
    // if there is one, and is dropped if there is none. Nothing is reported either way; a caller
    // that needs the outcome uses sendWhenOpen.
    if (m_channelExpected && !channelOpen)
        holdText(text);
    else if (m_dataChannel)
        m_dataChannel->send(text);
}

QCoro::Task<bool> CallService::sendWhenOpen(QString text) {
    // Not on a channel whose connection failed, though it may not know yet.
    if (m_dataChannelOpen && m_dataChannel && m_dataChannel->state() == DataChannelState::Open) {
        const bool sent = m_dataChannel->send(text);
        co_return sent;
    }
    // No channel is open or on its way, so false comes back at once and the caller can send the
    // text another way.
    if (!m_channelExpected)
        co_return false;
    // Only the held text is touched after the wait: the service may be gone.
    const std::shared_ptr<HeldText> held = holdText(text);
    QFuture<void> done = held->done.future();
    co_await done;
    const bool sent = held->sent;
    co_return sent;
}

// Sends a chat text through the account service to the device recorded for the chat. The checks
// throw into the handler below, so a missing peer, status or service comes back as false with a
// line in the log, just like a failed request.
QCoro::Task<bool> CallService::pushTextMessage(QString text) {
    if (text.isEmpty())
        co_return false;
    try {
        if (!m_toDeviceId || !m_netId)
            throw Exception(QStringLiteral("no chat was opened from this device"));
        const std::shared_ptr<const Message> status = currentStatus();
        if (!status->device)
            throw Exception(QStringLiteral("This device has no status yet"));
        if (!m_env.sendPush)
            throw Exception(QStringLiteral("no account service"));
        const Device& device = *status->device;
        DevicePush push;
        push.accountid = device.accountid;
        push.deviceId = device.id;
        push.apiKey = device.apiKey;
        push.netid = *m_netId;
        push.toDeviceId = *m_toDeviceId;
        push.isVoIP = false;
        push.title = QStringLiteral("From: ") + (m_env.senderName ? m_env.senderName() : QString());
        push.message = text;
        auto sending = m_env.sendPush(std::move(push));
        const bool taken = co_await std::move(sending);
        co_return taken;
    } catch (const std::exception& e) {
        qCDebug(lcCalls).noquote() << "[CallService] the chat push failed:" << failureText(e);
    }
    co_return false;
}

} // namespace corvane
