/*
 * Keeps this device in a conference in which it holds one WebRTC connection to each remote
 * participant, with a WebSocket to the server for the signalling. joinRoom opens the socket; its
 * text frames pass through handleRaw to handleMessage, which makes, updates and removes peers in
 * m_peers. Joins, offers, answers and candidates run in turn under the peer's id in m_queues,
 * while a departure goes past that queue. Much of the work is in coroutines, so state can change
 * at a co_await: m_generation tells whether the room was left meanwhile, and holds() whether a
 * peer is still the current one. The connections use m_ice, set by the join, and the tracks of
 * m_local.
 */
#include "calls/conference_service.h"

#include "calls/conference_messages.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "api/vpn_api.h"
#include "calls/media_library.h"
#include "calls/local_media.h"
#include "models/json_codec.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QSet>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>

namespace corvane {

namespace {

using namespace std::chrono_literals;

// What the server may send: a room's state with five pictures fits easily.
constexpr qint64 kMaxMessageBytes = 4 * 1024 * 1024;
// Compared with the length of the candidate text in handleCandidate: 512 characters still pass,
// 513 make it throw.
constexpr qsizetype kMaxCandidateLength = 512;
// Candidates held for one peer before its remote description is set.
constexpr qsizetype kMaxPendingCandidates = 256;
// A closed socket whose server does not answer the close goes after this.
constexpr std::chrono::milliseconds kCloseTime = 2s;

using conference::flagOf;
using conference::idOf;
using conference::nameOf;
using conference::pictureOf;
using conference::textOf;

QString flagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// Closes `socket` and lets it go once the server has answered the close, or
// after kCloseTime: deleting it at once would drop the "leave" still queued.
void retire(QWebSocket* socket) {
    // Callers hand over m_socket as it is, so null means that there was no connection.
    if (!socket)
        return;
    // Cuts the service's handlers off first, so that a close made on purpose is not reported as a
    // lost connection. It has to come before the connect below, which it would otherwise undo as
    // well.
    socket->disconnect();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        // A socket already unconnected emits no further disconnected signal to wait for. It is
        // deleted later and not at once because a leave can start inside one of the socket's own
        // signals, as with an "error" message.
        socket->deleteLater();
        return;
    }
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context object, so the timer does nothing once the socket has gone
    // by way of its disconnected signal.
    QTimer::singleShot(kCloseTime, socket, &QObject::deleteLater);
    // Comes last, so that a disconnected signal raised during the close already finds its handler.
    socket->close();
}

} // namespace

IceSettings conferencePlacementOf(const Message& status, const QString& host, const QString& roomId,
                                  bool tunnelConnected) {
    // QHostAddress reads numeric addresses and looks up no names, so a host name ends up null here
    // and is refused.
    const QHostAddress server(host);
    if (server.isNull())
        throw Exception(QStringLiteral("Not an IP address to join: ") + host);
    if (!tunnelConnected)
        throw Exception(QStringLiteral("Cannot reach ") + host + QStringLiteral(": the VPN is not connected"));
    const QString ownId = deviceIdOf(status);
    const VPNConfig* network = nullptr;
    // The room's id is the netid of a network. An empty roomId matches nothing, not even a network
    // with an empty netid, and among several matches the last one is kept.
    for (const auto& candidate : status.config) {
        if (candidate && text(candidate->netid) == roomId && !roomId.isEmpty())
            network = candidate.get();
    }
    if (!network || ownId.isEmpty())
        throw Exception(QStringLiteral("This device is in no network ") + roomId);
    // The loop gathers three results at once, and they are judged only after it, since the
    // server's entry may come before or after this device's own.
    std::optional<IceSettings> placement;
    bool conferencesAllowed = false;
    QList<QHostAddress> members;
    for (const auto& vpn : network->vpns) {
        if (!vpn || !vpn->current || !vpn->current->address)
            continue;
        const bool own = text(vpn->deviceid) == ownId;
        for (const QString& entry : *vpn->current->address) {
            const QHostAddress address(entry.trimmed().section(QLatin1Char('/'), 0, 0));
            if (address.isNull())
                continue;
            if (own && isEnabled(*vpn)) {
                // parseSubnet reports a prefix length of -1 for text it cannot read. The first own
                // address whose subnet holds the server wins, and later ones do not replace it.
                const auto subnet = QHostAddress::parseSubnet(entry.trimmed());
                if (!placement && subnet.second >= 0 && server.isInSubnet(subnet))
                    placement = IceSettings{address, {}, {}};
            } else if (!own && isEnabled(*vpn) && !members.contains(address)) {
                // Own addresses stay out of this list, and an address that several entries name is
                // listed once.
                members.append(address);
            }
            // Asked of own and other entries alike, so a server running on this very device counts
            // too. A device that says nothing of conferences counts as not allowing them.
            if (address.isEqual(server) && isEnabled(*vpn) && vpn->conferenceEnabled.value_or(false))
                conferencesAllowed = true;
        }
    }
    if (!placement)
        throw Exception(QStringLiteral("Cannot reach ") + host +
                        QStringLiteral(": it is no address in this device's network of the room"));
    if (!conferencesAllowed)
        throw Exception(QStringLiteral("Conferences are not enabled at ") + host);
    // Filled in here because the placement may have been made halfway through the loop, before the
    // list was complete.
    placement->memberAddresses = members;
    return *placement;
}

// One remote participant. It is shared because coroutines go on using it across their waits; it
// counts as current only as long as m_peers has this very object, which is what holds() checks.
struct ConferenceService::Peer {
    QString id;
    QString name;
    QString avatar;
    // Null while the peer waits for its turn in awaitConnectionTurn, and again after
    // closeConnection. Code that waits on the connection keeps a shared pointer of its own, since
    // closeConnection may take this one away meanwhile.
    std::shared_ptr<PeerConnection> peerConnection;
    StreamPtr remoteStream;
    QPointer<VideoSurface> renderer; // a child of the service
    // Decides whether handleCandidate applies a candidate at once or puts it into
    // pendingCandidates. closeConnection resets it together with that list.
    bool remoteDescriptionSet = false;
    QList<IceCandidate> pendingCandidates;
    // This side's candidates, held until the offer or answer has gone out.
    LocalCandidates localCandidates;
    // The three flags are what the peer last reported; a flag missing from a later media_state
    // keeps its value.
    bool audioMuted = false;
    bool videoOff = false;
    bool screenSharing = false;
    // What its tile says of missing media, in the order it was found.
    QStringList notes;
};

ConferenceService::ConferenceService(Environment environment, QObject* parent)
    : QObject(parent), m_env(std::move(environment)),
      m_local(*this, m_env.media, QStringLiteral("conference-local-"), "[Conference]",
              QStringLiteral("The room was left")) {
    // One firing serves all the notify() calls that came before it.
    m_notifyTimer.setSingleShot(true);
    connect(&m_notifyTimer, &QTimer::timeout, this, &ConferenceService::onStateChanged);
    connect(&m_speakerTimer, &QTimer::timeout, this, &ConferenceService::pollAudioLevels);
}

ConferenceService::~ConferenceService() {
    // The socket is a child of the service and is destroyed after this body, so its signals are
    // cut here to keep them from reaching a service that is being taken apart.
    if (m_socket)
        m_socket->disconnect(this);
}

// Builds the service on the first call, with the application's real engine, media, status and
// identity; the lambda runs once, as the initialiser of a function-local static. Other
// environments go through the constructor.
ConferenceService& ConferenceService::instance() {
    static ConferenceService* service = [] {
        Environment env;
        // GStreamer starts with the first conference or call.
        static GstWebRtcEngineOnFirstUse engine("[Conference]");
        env.engine = &engine;
        static GstMediaProviderOnFirstUse media("[Conference]");
        env.media = &media;
        // Handing out a shared pointer keeps the status alive through the waits in joinRoom, even
        // if the global one is replaced meanwhile.
        env.status = [] { return std::shared_ptr<const Message>(message); };
        env.tunnelConnected = tunnelIsConnected;
        env.identity = [] {
            const QString own = userName.trimmed();
            const Device* device = message && message->device ? message->device.get() : nullptr;
            // The user's trimmed name comes first, then the device's name; with neither, the name
            // stays empty.
            return Identity{own.isEmpty() && device ? text(device->name) : own, {}, {}, userPicture};
        };
        return new ConferenceService(std::move(env));
    }();
    return *service;
}

// Copies the peers' present values in the order in which they were added. A renderer still belongs
// to the service and goes with its peer, so the list is to be fetched anew after a state change.
QList<ConferenceParticipant> ConferenceService::participants() const {
    QList<ConferenceParticipant> all;
    for (const auto& [id, peer] : m_peers)
        all.append(ConferenceParticipant{peer->id, peer->name, peer->avatar, peer->renderer, peer->audioMuted,
                                         peer->videoOff, peer->screenSharing, peer->notes.join(QLatin1Char('\n'))});
    return all;
}

// Gathers bursts of changes into one onStateChanged: a call restarts the delay until the burst has
// lasted for notifyHold. With a delay of 50 ms, a hold of 200 ms and a call every 20 ms, the call
// at 180 ms sets the timer to 230 ms, the one at 200 ms leaves it alone, and the signal comes at
// 230 ms.
void ConferenceService::notify() {
    if (!m_notifyTimer.isActive())
        m_notifyWaits.start();
    else if (m_notifyWaits.elapsed() >= m_env.notifyHold.count())
        return; // it fires as it is: the burst does not hold the screen back
    m_notifyTimer.start(m_env.notifyDelay);
}

// Drops the message without a word when no connection is open, so callers such as leaveRoom need
// not check first. Texts have to be put in as UTF-8, as toStdString gives them, because dump()
// throws on anything else.
void ConferenceService::send(const nlohmann::json& message) {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    m_socket->sendTextMessage(QString::fromStdString(message.dump()));
}

// Gives null for an unknown id. The shared pointer keeps the peer usable after a removal, but
// after a wait the caller has to ask holds() whether it still counts.
ConferenceService::PeerPtr ConferenceService::peerOf(const QString& id) const {
    const auto found = std::find_if(m_peers.cbegin(), m_peers.cend(), [&](const auto& entry) { return entry.first == id; });
    return found != m_peers.cend() ? found->second : nullptr;
}

// --- Joining and leaving.

QCoro::Task<> ConferenceService::joinRoom(QString url, QString roomId) {
    // leaveRoom raises m_generation, so a difference found after a wait means that the user left
    // while this join was still under way.
    const quint64 room = m_generation;
    const QPointer<ConferenceService> self(this);
    const QUrl endpoint(url);
    IceSettings ice;
    try {
        // The scheme has to be exactly "ws", so a "wss" address is refused as well.
        if (endpoint.scheme() != QLatin1String("ws") || endpoint.host().isEmpty())
            throw Exception(QStringLiteral("Not a conference server address: ") + url);
        const std::shared_ptr<const Message> status = m_env.status ? m_env.status() : nullptr;
        if (!status)
            throw Exception(QStringLiteral("This device has no status yet"));
        // Stays false when the environment has no way to ask, and conferencePlacementOf then
        // refuses the join.
        bool up = false;
        if (m_env.tunnelConnected) {
            auto asking = m_env.tunnelConnected();
            up = co_await std::move(asking);
        }
        ice = conferencePlacementOf(*status, endpoint.host(), roomId, up);
        // Done before the socket opens: the server's first messages may already call for peer
        // connections, and a failure thrown here still ends the join with an error.
        if (m_env.engine) {
            auto preparing = m_env.engine->prepare();
            co_await std::move(preparing);
        }
    } catch (const std::exception& e) {
        // A join that was given up by a leave fails silently, since the user no longer waits for
        // it.
        if (self && room == m_generation)
            emit onError(QStringLiteral("Could not connect to conference server: ") + failureText(e));
        co_return;
    }
    if (!self || room != m_generation)
        co_return;
    // The server greets at once: the socket is listened to before it opens,
    // and what comes before the join is through waits for it.
    auto socket = std::make_unique<QWebSocket>();
    // A message can come in several frames, so the limit is set for the single frame and for the
    // whole message.
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    // Shared with the handler below, which stays connected after this coroutine has ended.
    auto early = std::make_shared<QStringList>();
    QWebSocket* raw = socket.get();
    connect(raw, &QWebSocket::textMessageReceived, this, [this, raw, early](const QString& text) {
        // Until the socket becomes m_socket, up to 16 messages are set aside and any beyond that
        // are dropped; afterwards they go straight to handleRaw.
        if (raw != m_socket) {
            if (early->size() < 16)
                early->append(text);
            return;
        }
        handleRaw(text);
    });
    // The connected signal, an error and the time limit all settle this one wait; which of them it
    // was is told afterwards from the socket's state and `failure`.
    auto done = std::make_shared<Settlement>();
    QString failure;
    const QMetaObject::Connection opened = connect(raw, &QWebSocket::connected, this, [done] { done->settle(); });
    // The handler writes to `failure` in this coroutine's frame, so it has to be disconnected
    // before the coroutine ends. If the service goes first, the connection goes with it.
    const QMetaObject::Connection failed =
        connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                [done, &failure, raw](QAbstractSocket::SocketError) {
                    if (failure.isEmpty())
                        failure = raw->errorString();
                    done->settle();
                });
    QTimer limiter;
    limiter.setSingleShot(true);
    connect(&limiter, &QTimer::timeout, this, [done, &failure, limit = m_env.connectTime] {
        // An error reported earlier says more than the time limit and is kept.
        if (failure.isEmpty())
            failure = QStringLiteral("No connection within %1 ms").arg(limit.count());
        done->settle();
    });
    limiter.start(m_env.connectTime);
    raw->open(endpoint);
    QFuture<void> settled = done->future();
    co_await settled;
    if (!self) {
        // The socket has no parent yet and so outlived the service. Nothing of the service may be
        // touched from here on.
        socket.release()->deleteLater();
        co_return;
    }
    limiter.stop();
    QObject::disconnect(opened);
    QObject::disconnect(failed);
    // Left while connecting: this join is over.
    if (room != m_generation) {
        // The socket may be connected by now, so it is closed in the orderly way; no "join" has
        // been sent on it.
        retire(socket.release());
        co_return;
    }
    // Asks the socket itself, which also covers a connection that opened and closed again before
    // this line ran.
    if (raw->state() != QAbstractSocket::ConnectedState) {
        // The handlers are cut before the abort, so that it raises no further signals here; the
        // unique_ptr then deletes the socket.
        socket->disconnect();
        socket->abort();
        emit onError(QStringLiteral("Could not connect to conference server: ") +
                     (failure.isEmpty() ? QStringLiteral("The connection closed") : failure));
        co_return;
    }
    // An earlier connection is given up only now, so a join that failed above leaves m_socket and
    // m_ice as they were.
    retire(m_socket);
    // Has to be set before the early messages are handled, because ensurePeer makes its
    // connections with it.
    m_ice = ice;
    socket->setParent(this);
    // From this assignment on, the message handler above no longer sets texts aside.
    m_socket = socket.release();
    // The handler for the connecting phase is gone, so an error from here on is reported as a lost
    // connection.
    connect(raw, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, raw](QAbstractSocket::SocketError) {
                qCDebug(lcCalls).noquote() << "[Conference] WS error:" << raw->errorString();
                emit onError(QStringLiteral("Lost connection to conference server: ") + raw->errorString());
            });
    connect(raw, &QWebSocket::disconnected, this, &ConferenceService::onEnded);
    const Identity identity = m_env.identity ? m_env.identity() : Identity{};
    // The picture goes out under both keys that pictureOf looks for on the receiving side.
    send({{"type", "join"},
          {"roomId", roomId.toStdString()},
          {"name", identity.name.toStdString()},
          {"avatar", identity.avatar.toStdString()},
          {"avatarBase64", identity.avatar.toStdString()}});
    startActiveSpeakerDetection();
    // Replayed in the order of arrival, after "join" has been sent, so that replies such as the
    // media state come behind it.
    for (const QString& text : *early)
        handleRaw(text);
    notify();
}

// The order matters: the raised generation stops coroutines still waiting for this room, "leave"
// has to go out while m_socket is set, and the peers are moved out of m_peers before the first
// wait, so that nothing running meanwhile finds them.
QCoro::Task<> ConferenceService::leaveRoom() {
    const QPointer<ConferenceService> self(this);
    ++m_generation;
    stopActiveSpeakerDetection();
    send({{"type", "leave"}});
    retire(std::exchange(m_socket, nullptr));
    const auto peers = std::exchange(m_peers, {});
    m_queues.clear();
    // Wakes the peers waiting in awaitConnectionTurn; holds() now fails for them and they stop at
    // once instead of sitting out their time.
    m_peerGone.wake();
    for (const auto& [id, peer] : peers) {
        auto disposing = disposePeer(peer);
        co_await std::move(disposing);
        if (!self)
            co_return;
    }
    auto stopping = stopLocal();
    co_await std::move(stopping);
    if (!self)
        co_return;
    m_myId.clear();
    notify();
}

// --- Messages.

void ConferenceService::handleRaw(const QString& text) {
    // Cut to 200 characters, because a message may carry whole pictures.
    qCDebug(lcCalls).noquote() << "[Conference] \u2190" << text.left(200);
    std::optional<nlohmann::json> message = conference::decodeMessage(text);
    if (!message)
        return;
    // Shared, because queued steps read the message later and hold it for as long as they need it.
    auto shared = std::make_shared<const nlohmann::json>(std::move(*message));
    // Nothing waits for this task, so a message may start before an earlier one is done; order is
    // kept per peer by queued().
    detach(handleMessage(std::move(shared)), QStringLiteral("[Conference] message error:"));
}

// Runs `step` in its turn under `id` and waits until it has ended. The captures of a coroutine
// lambda live in the lambda object and not in the coroutine's frame, so that object has to outlive
// the run; this is why callers keep `step` in a variable and it is copied again below.
QCoro::Task<> ConferenceService::queued(QString id, std::function<QCoro::Task<>()> step) {
    // A leave drops the key: the steps queued before it belonged to the one
    // who left, and do not run.
    std::function<QCoro::Task<>(KeyedQueue::Turn)> inTurn = [step](KeyedQueue::Turn turn) -> QCoro::Task<> {
        if (turn.dropped())
            co_return;
        auto running = step();
        co_await std::move(running);
    };
    auto running = m_queues.run(std::move(id), std::move(inTurn));
    co_await std::move(running);
}

// Acts on one message by its "type"; an unknown or missing type matches no branch and is ignored.
// After a wait, the service and the generation are checked before any further change.
QCoro::Task<> ConferenceService::handleMessage(Incoming message) {
    const QPointer<ConferenceService> self(this);
    const quint64 room = m_generation;
    const QString type = textOf(*message, "type");
    if (type == QLatin1String("welcome")) {
        // The id by which this device recognises itself in room_state and peer_joined. Before
        // "welcome" it is empty and equals no peer, since empty ids are skipped.
        m_myId = idOf(*message, "id");
        qCDebug(lcCalls).noquote() << "[Conference] My ID:" << m_myId;
        sendMediaState();
        notify();
    } else if (type == QLatin1String("room_state")) {
        const auto list = message->find("peers");
        if (list != message->end() && list->is_array()) {
            // More others than the mesh takes: each of them holds its full
            // share of peers already and would never answer this one, so
            // the room is left before anything is made for it.
            QSet<QString> others;
            // A set, so an id listed twice counts once: the entries a, a, b and this device's own
            // id make two others.
            for (const nlohmann::json& entry : *list) {
                const QString id = entry.is_object() ? idOf(entry, "id") : QString();
                if (!id.isEmpty() && id != m_myId)
                    others.insert(id);
            }
            if (others.size() > kMaxRemotePeers) {
                qCDebug(lcCalls).noquote()
                    << "[Conference] Room full:" << others.size() << "others, at most" << kMaxRemotePeers;
                emit onError(QStringLiteral("The room is full: a conference takes at most %1 participants.")
                                 .arg(kMaxRemotePeers + 1));
                // Not awaited: leaving raises m_generation, and this handler has nothing left to
                // do.
                detach(leaveRoom(), QStringLiteral("[Conference] leaving a full room"));
                co_return;
            }
            for (const nlohmann::json& entry : *list) {
                if (!entry.is_object())
                    continue;
                const QString id = idOf(entry, "id");
                if (id.isEmpty() || id == m_myId)
                    continue;
                // The entry lives as long as the message the step holds.
                const nlohmann::json* held = &entry;
                // The device that joins makes the offers: it passes true here, while those already
                // in the room pass false on peer_joined and wait. So the two sides do not send
                // each other offers at the same time.
                auto step = [this, id, message, held]() -> QCoro::Task<> {
                    const nlohmann::json& peerEntry = *held;
                    auto ensuring = ensurePeer(id, pictureOf(peerEntry), true, nameOf(peerEntry));
                    const PeerPtr peer = co_await std::move(ensuring);
                    if (peer) {
                        peer->audioMuted = flagOf(peerEntry, "audioMuted", false);
                        peer->videoOff = flagOf(peerEntry, "videoOff", false);
                        peer->screenSharing = flagOf(peerEntry, "screenSharing", false);
                    }
                };
                auto running = queued(id, step);
                try {
                    // The peers are made one after another, and a failure is caught for each, so
                    // that one bad peer does not cost the others their connection.
                    co_await std::move(running);
                } catch (const std::exception& e) {
                    qCDebug(lcCalls).noquote() << "[Conference] message error:" << failureText(e);
                }
                if (!self || room != m_generation)
                    co_return;
            }
        }
        notify();
    } else if (type == QLatin1String("peer_joined")) {
        const QString id = idOf(*message, "id");
        if (id.isEmpty() || id == m_myId)
            co_return;
        auto step = [this, id, message]() -> QCoro::Task<> {
            // What ensurePeer finds before its first wait.
            const bool full = !peerOf(id) && m_peers.size() >= std::size_t(kMaxRemotePeers);
            const QString name = nameOf(*message);
            auto ensuring = ensurePeer(id, pictureOf(*message), false, name);
            const PeerPtr peer = co_await std::move(ensuring);
            if (peer) {
                peer->audioMuted = flagOf(*message, "audioMuted", false);
                peer->videoOff = flagOf(*message, "videoOff", false);
                peer->screenSharing = flagOf(*message, "screenSharing", false);
            } else if (full) {
                // ensurePeer also returns null when the peer or the room went away meanwhile;
                // `full` singles out the case the user should hear about.
                emit onNotice(QStringLiteral("The room is full: %1 joined, but a conference takes at most %2 "
                                             "participants, so this computer does not connect to them.")
                                  .arg(name.isEmpty() ? QStringLiteral("a participant") : name,
                                       QString::number(kMaxRemotePeers + 1)));
            }
        };
        auto running = queued(id, step);
        co_await std::move(running);
        if (!self || room != m_generation)
            co_return;
        // Sent again with each arrival, as the newcomer was not there for the earlier ones.
        sendMediaState();
        notify();
    } else if (type == QLatin1String("peer_left")) {
        // At once, past the queue: what is still queued for the one who left
        // is dropped, and a peer still being made stops at its next step.
        const QString id = idOf(*message, "id");
        // Besides the queued steps this concerns a peer that is still in ensurePeer's first wait:
        // it is not in m_peers yet, so removePeer cannot find it, and the changed departuresOf is
        // what stops it.
        m_queues.drop(id);
        auto removing = removePeer(id);
        co_await std::move(removing);
        if (self && room == m_generation)
            notify();
    } else if (type == QLatin1String("offer") || type == QLatin1String("answer") || type == QLatin1String("candidate")) {
        // All three kinds share the sender's queue with the making of the peer, so a candidate
        // that arrives right behind an offer is handled after it.
        const QString from = idOf(*message, "from");
        auto step = [this, type, message]() -> QCoro::Task<> {
            if (type == QLatin1String("offer")) {
                auto handling = handleOffer(message);
                co_await std::move(handling);
            } else if (type == QLatin1String("answer")) {
                auto handling = handleAnswer(message);
                co_await std::move(handling);
            } else {
                auto handling = handleCandidate(message);
                co_await std::move(handling);
            }
        };
        auto running = queued(from, step);
        co_await std::move(running);
    } else if (type == QLatin1String("media_state")) {
        const nlohmann::json& state = *message;
        const QString from = idOf(state, "from");
        const PeerPtr peer = peerOf(from);
        qCDebug(lcCalls).noquote() << "[Conference] media_state from" << from << "audioMuted"
                                   << flagText(flagOf(state, "audioMuted", false)) << "videoOff"
                                   << flagText(flagOf(state, "videoOff", false)) << "screenSharing"
                                   << flagText(flagOf(state, "screenSharing", false)) << "known"
                                   << flagText(bool(peer));
        if (!peer)
            co_return;
        // The present value is the fallback: {"audioMuted": true} alone mutes the peer and leaves
        // its other two flags as they were.
        peer->audioMuted = flagOf(state, "audioMuted", peer->audioMuted);
        peer->videoOff = flagOf(state, "videoOff", peer->videoOff);
        peer->screenSharing = flagOf(state, "screenSharing", peer->screenSharing);
        notify();
    } else if (type == QLatin1String("error")) {
        const QString text = conference::errorTextOf(*message);
        qCDebug(lcCalls).noquote() << "[Conference] Server error:" << text;
        emit onError(text);
        // An error from the server ends the conference here, after its text has been passed on.
        detach(leaveRoom(), QStringLiteral("[Conference] leaving after a server error"));
    }
}

// Returns the peer for `id`, making it if needed: its tile first, then its entry in m_peers, its
// turn, its connection and, for the initiator, the offer. Must run in the queue of `id`, or two
// calls could both find no peer during the first wait and make it twice. Null means that the room
// is full or that the peer or the room went away, so callers have to check. An existing peer is
// returned as it is, with name and picture unchanged.
QCoro::Task<ConferenceService::PeerPtr> ConferenceService::ensurePeer(QString id, QString picture, bool initiator,
                                                                        QString name) {
    if (PeerPtr existing = peerOf(id))
        co_return existing;
    if (m_peers.size() >= std::size_t(kMaxRemotePeers)) {
        qCDebug(lcCalls).noquote() << "[Conference] Room full (max" << kMaxRemotePeers + 1
                                   << "participants), ignoring peer" << id;
        co_return PeerPtr();
    }
    if (!m_env.engine)
        throw Exception(QStringLiteral("No WebRTC engine"));
    const QPointer<ConferenceService> self(this);
    const quint64 room = m_generation;
    // Taken before the first wait, to be compared after it; until the peer is in m_peers, holds()
    // cannot tell of a departure.
    const quint64 departures = departuresOf(id);
    auto peer = std::make_shared<Peer>();
    peer->id = id;
    peer->name = name;
    peer->avatar = picture;
    peer->renderer = new VideoSurface(this);
    auto initialising = peer->renderer->initialize();
    co_await std::move(initialising);
    if (!self)
        co_return PeerPtr();
    if (room != m_generation || departuresOf(id) != departures) {
        // The peer is not in m_peers yet, so no removal will clean up its tile; that has to happen
        // here.
        peer->renderer->dispose();
        peer->renderer->deleteLater();
        co_return PeerPtr();
    }
    // Shown from here on, while it waits for its connection.
    m_peers.emplace_back(id, peer);
    // From now on removePeer or leaveRoom disposes of the tile, so the exits below simply return.
    auto waiting = awaitConnectionTurn(peer);
    if (!co_await std::move(waiting))
        co_return PeerPtr();
    peer->peerConnection = std::shared_ptr<PeerConnection>(m_env.engine->createPeerConnection(m_ice));
    PeerConnection* pc = peer->peerConnection.get();
    // The tracks have to be added before the offer or answer is made, so that it describes them.
    // Without a local stream the connection starts without outgoing tracks.
    if (const StreamPtr& local = m_local.presentationStream()) {
        for (const TrackPtr& track : local->tracks())
            pc->addTrack(track, local);
    }
    // Captures the id and not the peer: the peer owns this object, and a shared pointer back to it
    // would keep both alive for good. An empty candidate marks the end of gathering and is not
    // sent.
    peer->localCandidates = LocalCandidates([this, id](const IceCandidate& candidate) {
        if (candidate.candidate.isEmpty())
            return;
        send({{"type", "candidate"},
              {"to", id.toStdString()},
              {"candidate", candidate.candidate.toStdString()},
              {"sdpMid", candidate.sdpMid ? nlohmann::json(candidate.sdpMid->toStdString()) : nlohmann::json(nullptr)},
              {"sdpMLineIndex",
               candidate.sdpMLineIndex ? nlohmann::json(*candidate.sdpMLineIndex) : nlohmann::json(nullptr)}});
    });
    // The handlers belong to a connection that the peer owns, so they hold the peer weakly to
    // avoid a cycle.
    const std::weak_ptr<Peer> weak = peer;
    connect(pc, &PeerConnection::localCandidate, this, [weak](const IceCandidate& candidate) {
        if (const PeerPtr gathering = weak.lock())
            gathering->localCandidates.gathered(candidate);
    });
    // May come once for each track. While rendering is paused only the stream is kept, and
    // resumeRendering attaches it later.
    connect(pc, &PeerConnection::trackArrived, this, [this, weak](const TrackPtr&, const QList<StreamPtr>& streams) {
        const PeerPtr arrived = weak.lock();
        if (!arrived || streams.isEmpty())
            return;
        arrived->remoteStream = streams.first();
        if (!m_local.renderingPaused() && arrived->renderer)
            arrived->renderer->attach(arrived->remoteStream);
        notify();
    });
    connect(pc, &PeerConnection::mediaUnreadable, this, [this, weak](TrackKind kind) {
        if (const PeerPtr reading = weak.lock())
            addNote(*reading, unreadableMediaNote(kind));
    });
    // Only logged: a peer is not removed for a failed connection, but by "peer_left" or by leaving
    // the room.
    connect(pc, &PeerConnection::connectionStateChanged, this, [id](PeerConnectionState state) {
        qCDebug(lcCalls).noquote() << "[Conference] ICE" << id << ":" << int(state);
    });
    if (initiator) {
        // A peer that left meanwhile had its connection closed by its
        // removal: nothing more goes to it.
        const std::shared_ptr<PeerConnection> held = peer->peerConnection;
        auto offering = held->createOffer(false);
        const QString sdp = co_await std::move(offering);
        if (!self || !holds(peer))
            co_return PeerPtr();
        auto setting = held->setLocalDescription({SdpType::Offer, sdp});
        co_await std::move(setting);
        if (!self || !holds(peer))
            co_return PeerPtr();
        // The offer goes out before the held candidates are released, so that none of them
        // overtakes it.
        send({{"type", "offer"}, {"to", id.toStdString()}, {"sdp", sdp.toStdString()}});
        peer->localCandidates.descriptionSent();
    }
    co_return peer;
}

// Spaces out new connections but lets a first group through at once. Were kMaxRemotePeers 5 and
// the interval 1000 ms, then `ahead` would be 4000 ms: five peers arriving together are due at 0
// to 4000 ms and all pass, while a sixth is due at 5000 ms and waits 1000 ms. Returns false when
// the peer or the service went away meanwhile.
QCoro::Task<bool> ConferenceService::awaitConnectionTurn(PeerPtr peer) {
    const QPointer<ConferenceService> self(this);
    // A negative interval counts as zero, which lets every peer pass without a wait.
    const auto interval = std::max(m_env.peerInterval, std::chrono::milliseconds(0));
    const auto ahead = (kMaxRemotePeers - 1) * interval;
    bool told = false;
    for (;;) {
        // Worked out anew on each round, because a wait can end early when some other peer leaves,
        // and others may have taken turns meanwhile.
        const auto now = std::chrono::steady_clock::now();
        const auto due = std::max(m_nextConnection, now);
        if (due - now <= ahead) {
            m_nextConnection = due + interval;
            co_return true;
        }
        // Rounded up: a rest of 0.4 ms would otherwise become a wait of 0 ms and the loop would
        // spin.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - now - ahead);
        if (!std::exchange(told, true))
            qCDebug(lcCalls).noquote() << "[Conference] Peer connections come too fast:" << peer->id << "waits"
                                       << wait.count() << "ms for its own";
        auto waiting = m_peerGone.wait(wait);
        co_await std::move(waiting);
        if (!self || !holds(peer))
            co_return false;
    }
}

// Compares the object and not just the id: someone who left and came back under the same id has a
// new Peer, and work begun for the old one has to stop.
bool ConferenceService::holds(const PeerPtr& peer) const { return peerOf(peer->id) == peer; }

// A count rather than a flag, so that a departure between two looks shows even if the same id has
// joined again since.
quint64 ConferenceService::departuresOf(const QString& id) const {
    return m_queues.drops(id);
}

// Answers a peer's offer, making the peer first if the offer is what makes it known. The steps
// follow WebRTC's order: remote description, answer, local description, and then the sending. A
// failure on the first offer is thrown on to the message's log entry.
QCoro::Task<> ConferenceService::handleOffer(Incoming message) {
    const QPointer<ConferenceService> self(this);
    const QString from = idOf(*message, "from");
    if (from.isEmpty() || from == m_myId)
        co_return;
    auto ensuring = ensurePeer(from, pictureOf(*message), false, nameOf(*message));
    const PeerPtr peer = co_await std::move(ensuring);
    if (!peer || !self || !holds(peer))
        co_return;
    const std::shared_ptr<PeerConnection> pc = peer->peerConnection;
    // loseConnection leaves the peer in m_peers without a connection, so a further offer from it
    // ends here.
    if (!pc)
        throw Exception(QStringLiteral("An offer for a peer without a connection"));
    const QString offered = textOf(*message, "sdp");
    // An offer after the first that cannot be answered leaves the member
    // waiting for the answer for good: its connection ends instead, and the
    // user is told why. A first offer that fails is only this message's.
    const bool later = peer->remoteDescriptionSet;
    // C++ allows no co_await inside a catch block, so the reason is kept here and loseConnection
    // is awaited after the block.
    std::optional<QString> unanswered;
    QString sdp;
    try {
        auto applying = pc->setRemoteDescription({SdpType::Offer, offered});
        co_await std::move(applying);
        if (!self || !holds(peer))
            co_return;
        peer->remoteDescriptionSet = true;
        auto answering = pc->createAnswer();
        sdp = co_await std::move(answering);
        if (!self || !holds(peer))
            co_return;
        auto setting = pc->setLocalDescription({SdpType::Answer, sdp});
        co_await std::move(setting);
        if (!self || !holds(peer))
            co_return;
    } catch (const std::exception& e) {
        if (!later)
            throw;
        unanswered = failureText(e);
    }
    if (unanswered) {
        if (!self || !holds(peer) || peer->peerConnection != pc)
            co_return;
        auto losing = loseConnection(peer, *unanswered);
        co_await std::move(losing);
        co_return;
    }
    send({{"type", "answer"}, {"to", from.toStdString()}, {"sdp", sdp.toStdString()}});
    // Releases this side's own candidates now that the answer is on its way; the peer's held
    // candidates are applied next, which needs the remote description set above.
    peer->localCandidates.descriptionSent();
    auto draining = drainCandidates(peer);
    co_await std::move(draining);
}

// Completes the exchange that ensurePeer began as the initiator. An answer from an unknown peer,
// or for one without a connection, is ignored. If the description is refused, the exception comes
// before the flag is set, so candidates keep being held.
QCoro::Task<> ConferenceService::handleAnswer(Incoming message) {
    const PeerPtr peer = peerOf(idOf(*message, "from"));
    if (!peer || !peer->peerConnection)
        co_return;
    const std::shared_ptr<PeerConnection> pc = peer->peerConnection;
    const QString answered = textOf(*message, "sdp");
    auto applying = pc->setRemoteDescription({SdpType::Answer, answered});
    co_await std::move(applying);
    peer->remoteDescriptionSet = true;
    auto draining = drainCandidates(peer);
    co_await std::move(draining);
}

QCoro::Task<> ConferenceService::handleCandidate(Incoming message) {
    const PeerPtr peer = peerOf(idOf(*message, "from"));
    if (!peer)
        co_return;
    IceCandidate candidate{textOf(*message, "candidate"), std::nullopt, std::nullopt};
    if (candidate.candidate.size() > kMaxCandidateLength)
        throw Exception(QStringLiteral("A peer's candidate is too long"));
    const auto mid = message->find("sdpMid");
    // A null or missing value leaves the field unset, which matches the nulls this side sends for
    // fields it does not have.
    if (mid != message->end() && mid->is_string())
        candidate.sdpMid = QString::fromStdString(mid->get<std::string>());
    const auto index = message->find("sdpMLineIndex");
    if (index != message->end() && index->is_number_integer())
        candidate.sdpMLineIndex = index->get<int>();
    const std::shared_ptr<PeerConnection> pc = peer->peerConnection;
    // A candidate can be applied only once the remote description is set. Earlier ones are held
    // for drainCandidates, and once kMaxPendingCandidates are held, further ones are dropped.
    if (peer->remoteDescriptionSet && pc) {
        auto adding = pc->addIceCandidate(std::move(candidate));
        co_await std::move(adding);
    } else if (peer->pendingCandidates.size() < kMaxPendingCandidates) {
        peer->pendingCandidates.append(std::move(candidate));
    }
}

QCoro::Task<> ConferenceService::drainCandidates(PeerPtr peer) {
    const std::shared_ptr<PeerConnection> pc = peer->peerConnection;
    // Emptied before the first wait, so that no candidate is applied twice.
    const QList<IceCandidate> queued = std::exchange(peer->pendingCandidates, {});
    if (!pc)
        co_return;
    for (const IceCandidate& candidate : queued) {
        // Caught for each candidate, so that one the connection refuses does not cost the rest.
        try {
            auto adding = pc->addIceCandidate(candidate);
            co_await std::move(adding);
        } catch (const std::exception& e) {
            qCDebug(lcCalls).noquote() << "[Conference] a peer's candidate:" << failureText(e);
        }
    }
}

// A repeated note is dropped, so a fault reported again and again neither fills the tile nor
// triggers updates.
void ConferenceService::addNote(Peer& peer, const QString& note) {
    if (peer.notes.contains(note))
        return;
    peer.notes.append(note);
    notify();
}

// Ends the peer's connection but keeps the peer in m_peers, so that its tile can show why; it goes
// when the peer or this device leaves.
QCoro::Task<> ConferenceService::loseConnection(PeerPtr peer, QString why) {
    qCWarning(lcCalls).noquote() << "[Conference] the later offer of" << peer->id << "cannot be answered:" << why;
    const QString who = peer->name.isEmpty() ? QStringLiteral("a participant") : peer->name;
    addNote(*peer, QStringLiteral("The connection ended: this participant changed the call in a way this "
                                  "computer cannot follow"));
    emit onNotice(QStringLiteral("The connection to %1 ended: they changed the call in a way this computer "
                                 "cannot follow.")
                      .arg(who));
    // The tile shows its placeholder and the note from now on.
    peer->remoteStream.reset();
    // While rendering is paused, pauseRendering has already detached the tile.
    if (peer->renderer && peer->renderer->initialized() && !m_local.renderingPaused())
        peer->renderer->detach();
    auto closing = closeConnection(peer);
    co_await std::move(closing);
}

QCoro::Task<> ConferenceService::removePeer(QString id) {
    const auto found = std::find_if(m_peers.begin(), m_peers.end(), [&](const auto& entry) { return entry.first == id; });
    if (found == m_peers.end())
        co_return;
    // Copied before the erase, which makes `found` invalid. Erasing before the disposal makes
    // holds() fail at once for work still under way on this peer.
    const PeerPtr peer = found->second;
    m_peers.erase(found);
    // If the peer was waiting for its turn to connect, this ends that wait at once.
    m_peerGone.wake();
    auto disposing = disposePeer(peer);
    co_await std::move(disposing);
}

// Takes the connection out of the peer before the wait, so a second call finds none and returns;
// the local pointer keeps it alive until it is closed. A failure to close is only logged, so that
// disposePeer still gets to the tile.
QCoro::Task<> ConferenceService::closeConnection(PeerPtr peer) {
    const std::shared_ptr<PeerConnection> pc = std::exchange(peer->peerConnection, nullptr);
    peer->remoteDescriptionSet = false;
    peer->pendingCandidates.clear();
    if (!pc)
        co_return;
    // Cut before closing, so that a late track or candidate no longer reaches the service's
    // handlers.
    pc->disconnect(this);
    try {
        auto closing = pc->close();
        co_await std::move(closing);
    } catch (const std::exception& e) {
        qCDebug(lcCalls).noquote() << "[Conference] closing a peer connection:" << failureText(e);
    }
}

QCoro::Task<> ConferenceService::disposePeer(PeerPtr peer) {
    auto closing = closeConnection(peer);
    co_await std::move(closing);
    // Null when the service was destroyed during the wait, because the surface is its child and
    // went with it; then nothing is left to do.
    if (VideoSurface* surface = peer->renderer) {
        peer->renderer = nullptr;
        surface->dispose();
        surface->deleteLater();
    }
}

// --- Media state and the active speaker.

void ConferenceService::sendMediaState() {
    const StreamPtr& local = m_local.presentationStream();
    // Without a local stream both flags go out as false.
    const bool audioMuted = local && !anyEnabled(local, TrackKind::Audio);
    const bool videoOff = local && !anyEnabled(local, TrackKind::Video);
    const bool sharing = m_local.isScreenSharing();
    qCDebug(lcCalls).noquote() << "[Conference] media_state sent: audioMuted" << flagText(audioMuted) << "videoOff"
                               << flagText(videoOff) << "screenSharing" << flagText(sharing);
    send({{"type", "media_state"}, {"audioMuted", audioMuted}, {"videoOff", videoOff}, {"screenSharing", sharing}});
}

void ConferenceService::startActiveSpeakerDetection() { m_speakerTimer.start(m_env.speakerInterval); }

void ConferenceService::stopActiveSpeakerDetection() {
    m_speakerTimer.stop();
    // Cleared without a signal, so the next room starts without a speaker left over from this one.
    m_activeSpeakerId.clear();
}

void ConferenceService::pollAudioLevels() {
    // The engine measures the peers' sound as it plays: reading the levels
    // takes no wait, so one poll never overlaps the next.
    if (m_peers.empty())
        return;
    // A level has to exceed 0.01 to count as speech. With a at 0.2 and b at 0.05 the speaker is a;
    // when all are at 0.01 or below, the id stays empty and that is reported as nobody speaking.
    // On equal levels the first one found stays.
    double best = 0.01;
    QString bestId;
    for (const auto& [id, peer] : m_peers) {
        if (!peer->peerConnection || !peer->remoteStream)
            continue;
        for (const TrackPtr& track : peer->remoteStream->audioTracks()) {
            if (track->audioLevel() > best) {
                best = track->audioLevel();
                bestId = id;
            }
        }
    }
    // The signal is given only on a change, not with each poll.
    if (bestId == m_activeSpeakerId)
        return;
    m_activeSpeakerId = bestId;
    emit onActiveSpeaker(bestId);
}

// --- Local media.

QCoro::Task<> ConferenceService::initLocal() {
    // Makes repeated calls harmless once the local media are there.
    if (m_local.ready())
        co_return;
    const QPointer<ConferenceService> self(this);
    auto initialising = m_local.renderer()->initialize();
    co_await std::move(initialising);
    if (!self)
        co_return;
    StreamPtr stream;
    try {
        auto taking = m_local.takeCamera();
        stream = co_await std::move(taking);
    } catch (const std::exception& e) {
        // Put in front of the cause so that the user sees which step failed; it reaches the caller
        // as an exception, not through onError.
        throw Exception(QStringLiteral("Could not access camera/microphone: ") + failureText(e));
    }
    // Released meanwhile (takeCamera gave the stream back), or gone.
    if (!self || !stream)
        co_return;
    m_local.useCamera(stream, config.startMuted);
}

QCoro::Task<> ConferenceService::stopLocal() {
    m_local.release(true);
    co_return;
}

// Collects the senders of all present connections. They are held as QPointer because a connection
// may close, and its senders go, while the list is in use.
QList<QPointer<RtpSender>> ConferenceService::outgoingSenders() const {
    QList<QPointer<RtpSender>> senders;
    for (const auto& [id, peer] : m_peers) {
        if (peer->peerConnection) {
            for (RtpSender* sender : peer->peerConnection->senders())
                senders.append(sender);
        }
    }
    return senders;
}

QCoro::Task<> ConferenceService::resetCamera() { return m_local.resetCamera(); }

QCoro::Task<> ConferenceService::startScreenShare() {
    // Passes initLocal along, so that sharing can bring up the local media through the same path
    // as the camera.
    return m_local.startScreenShare([this] { return initLocal(); });
}

QCoro::Task<> ConferenceService::stopScreenShare() { return m_local.stopScreenShare(); }

void ConferenceService::pauseRendering() {
    if (!m_local.pauseRendering())
        return;
    // Only the drawing stops: the streams stay in remoteStream, and those that arrive during the
    // pause are stored there as well.
    for (const auto& [id, peer] : m_peers) {
        if (peer->renderer && peer->renderer->initialized())
            peer->renderer->detach();
    }
    notify();
}

void ConferenceService::resumeRendering() {
    if (!m_local.resumeRendering())
        return;
    for (const auto& [id, peer] : m_peers) {
        // Attaches whatever stream the peer has now, which may be a newer one than before the
        // pause, or none.
        if (peer->renderer && peer->renderer->initialized())
            peer->renderer->attach(peer->remoteStream);
    }
    notify();
}

} // namespace corvane
