/*
 * Listens for call signalling and hands the call service WebSockets from other devices that share
 * a VPN network with this one. An accepted descriptor passes through take (peer, limits,
 * deadline), admit (tunnel) and readHead (HTTP head), then the upgrade server's handshake, and
 * reaches the handler in upgraded, which checks the peer once more. The connection counts span
 * that whole path and the life of the upgraded socket. Set the address before start(), which reads
 * it.
 */
#include "calls/signaling_service.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/net.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <chrono>

#include <sys/socket.h>

namespace corvane {

namespace {

// A request's head larger than this is no peer's.
constexpr qsizetype kMaxHeadBytes = 16 * 1024;
// Name of the dynamic property that marks a socket as given to the upgrade server; the deadline in
// take reads it.
const char* const kHandedOver = "corvaneHandedOver";

// Whether the head of an HTTP request asks for a WebSocket upgrade.
bool isUpgradeRequest(const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 to skip the request line. Trimming removes the '\r' left by the split, so
    // "Upgrade: WebSocket\r" matches in whatever letter case.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare("upgrade", Qt::CaseInsensitive) == 0 &&
            line.mid(colon + 1).trimmed().toLower().contains("websocket"))
            return true;
    }
    return false;
}

// Answers `socket` with `status` and closes it.
void refuse(QTcpSocket* socket, const char* status) {
    qCInfo(lcCalls).noquote() << "[Signaling] refused a request from" << socket->peerAddress().toString() << ":"
                              << status;
    socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    // Closes after the pending bytes are written, so the status still goes out.
    socket->disconnectFromHost();
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // If the socket is already down, its disconnected signal will not come again, so the deletion
    // is arranged here.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

// One peer's address, the same in either of its forms (IPv4 or IPv4 in IPv6).
QString peerKey(const QHostAddress& address) {
    bool v4 = false;
    const quint32 ipv4 = address.toIPv4Address(&v4);
    return v4 ? QHostAddress(ipv4).toString() : address.toString();
}

// Whether one of `vpn`'s addresses (address/prefix) is `address`.
bool holdsAddress(const VPN& vpn, const QHostAddress& address) {
    if (!vpn.current || !vpn.current->address)
        return false;
    for (const QString& entry : *vpn.current->address)
        if (QHostAddress(entry.section(QLatin1Char('/'), 0, 0).trimmed())
                .isEqual(address, QHostAddress::ConvertV4MappedToIPv4))
            return true;
    return false;
}

} // namespace

std::optional<SignalingPeer> signalingPeerOf(const Message& status, const QHostAddress& local,
                                             const QHostAddress& remote, bool tunnelConnected) {
    if (!tunnelConnected || local.isNull() || remote.isNull())
        return std::nullopt;
    const QString ownId = deviceIdOf(status);
    if (ownId.isEmpty())
        return std::nullopt;
    for (const auto& network : status.config) {
        if (!network)
            continue;
        // Both ends must be in the same network. If this device holds the local address in network
        // A and the remote address appears only in network B, there is no match, and the search
        // goes on with the next network.
        bool ours = false;
        for (const auto& vpn : network->vpns)
            if (vpn && vpn->deviceid == ownId && isEnabled(*vpn) && holdsAddress(*vpn, local))
                ours = true;
        if (!ours)
            continue;
        // Rows of this device are passed over, so a connection from its own address finds no peer.
        // Disabled rows do not count either.
        for (const auto& vpn : network->vpns)
            if (vpn && vpn->deviceid && *vpn->deviceid != ownId && isEnabled(*vpn) && holdsAddress(*vpn, remote))
                return SignalingPeer{*vpn->deviceid, network->netid.value_or(QString()), vpn->name.value_or(QString()),
                                     remote};
    }
    return std::nullopt;
}

SignalingService::SignalingService(std::function<std::shared_ptr<const Message>()> status, QObject* parent)
    : QObject(parent), m_status(std::move(status)), m_server(new QTcpServer(this)),
      m_upgrades(new QWebSocketServer(QStringLiteral("corvane"), QWebSocketServer::NonSecureMode, this)) {
    // The two servers split the work: m_server binds and listens, while m_upgrades never listens
    // and does the handshake on sockets that readHead gives it.
    m_upgrades->setHandshakeTimeout(kHandshakeTime);
    // A browser's page sends its Origin; a peer's call service sends none.
    connect(m_upgrades, &QWebSocketServer::originAuthenticationRequired, this,
            [](QWebSocketCorsAuthenticator* check) {
                if (!check->origin().isEmpty()) {
                    qCInfo(lcCalls).noquote() << "[Signaling] refused an upgrade from the origin" << check->origin();
                    check->setAllowed(false);
                }
            });
    connect(m_upgrades, &QWebSocketServer::serverError, this, [](QWebSocketProtocol::CloseCode code) {
        qCInfo(lcCalls) << "[Signaling] an upgrade failed:" << code;
    });
    connect(m_upgrades, &QWebSocketServer::newConnection, this, &SignalingService::upgraded);
}

SignalingService::~SignalingService() = default;

// Made at the first call and never deleted, so its destructor does not run at program exit.
SignalingService& SignalingService::instance() {
    static SignalingService* service = new SignalingService();
    return *service;
}

// Read by start(); a service that is already listening stays on its old address and port.
void SignalingService::setAddress(QHostAddress address, quint16 port) {
    m_address = std::move(address);
    m_port = port;
}

// Without this function admit takes the tunnel as down and closes each connection.
void SignalingService::setTunnelConnected(std::function<QCoro::Task<bool>()> connected) {
    m_tunnelConnected = std::move(connected);
}

void SignalingService::setHandler(Handler handler) {
    m_handler = std::move(handler);
}

std::optional<SignalingPeer> SignalingService::peerOf(const QHostAddress& local, const QHostAddress& remote) const {
    // Fetched anew at each call, so the second check in upgraded sees a changed status. Without a
    // source of its own the service uses the global `message`. The shared pointer keeps the status
    // alive during the check.
    const std::shared_ptr<const Message> status = m_status ? m_status() : message;
    if (!status)
        return std::nullopt;
    // The tunnel is asked once, when the connection is taken.
    return signalingPeerOf(*status, local, remote, true);
}

void SignalingService::take(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    // A socket that refuses a descriptor has closed it already.
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Checked before a byte is read. Nothing is connected to the socket yet, so the refusals here
    // can delete it directly, not through deleteLater.
    const std::optional<SignalingPeer> peer = peerOf(socket->localAddress(), socket->peerAddress());
    if (!peer) {
        qCDebug(lcCalls).noquote() << "[Signaling] closed a connection from" << socket->peerAddress().toString()
                                   << "to" << socket->localAddress().toString() << ": not a peer of this device";
        socket->abort();
        delete socket;
        return;
    }
    const QString from = peerKey(peer->address);
    // value() answers 0 for a peer without an entry and adds none, so refused connections leave no
    // trace in the map.
    if (m_open >= kMaxConnections || m_openByPeer.value(from) >= kMaxConnectionsPerPeer) {
        qCDebug(lcCalls).noquote() << "[Signaling] closed a connection from" << from << ": too many open";
        socket->abort();
        delete socket;
        return;
    }
    // Counted before the timer and admit start, so that whichever way the socket ends from here,
    // the counts go down again.
    count(socket, from);
    // The check of the tunnel, the request's head and the handshake have
    // kHandshakeTime together.
    QTimer::singleShot(kHandshakeTime, socket, [socket] {
        // After the hand-over the upgrade server's own handshake timeout applies, and the socket
        // may already carry a call. The timer has the socket as its context, so it does not fire
        // once that is deleted.
        if (socket->property(kHandedOver).toBool())
            return;
        qCInfo(lcCalls) << "[Signaling] a peer sent no request in time";
        socket->abort();
        socket->deleteLater();
    });
    detach(admit(socket), QStringLiteral("[Signaling] a peer's connection"));
}

void SignalingService::count(QTcpSocket* socket, const QString& peer) {
    ++m_open;
    ++m_openByPeer[peer];
    // The connection ends with its socket's disconnection or its deletion,
    // whichever comes first; the upgraded WebSocket keeps this socket.
    const auto counted = std::make_shared<bool>(true);
    const auto release = [this, counted, peer] {
        // Both signals below usually come for one socket; the shared flag lets only the first one
        // count down.
        if (!std::exchange(*counted, false))
            return;
        --m_open;
        const auto found = m_openByPeer.find(peer);
        // With two connections open, the first to end takes the entry from 2 to 1 and the second
        // removes it, so the map holds only peers with open connections.
        if (found != m_openByPeer.end() && --*found <= 0)
            m_openByPeer.erase(found);
    };
    connect(socket, &QTcpSocket::disconnected, this, release);
    connect(socket, &QObject::destroyed, this, release);
}

QCoro::Task<> SignalingService::admit(QPointer<QTcpSocket> socket) {
    bool up = false;
    if (m_tunnelConnected) {
        auto asking = m_tunnelConnected();
        up = co_await std::move(asking);
    }
    // The deadline in take may have deleted the socket during the wait; the QPointer is then null.
    if (!socket)
        co_return;
    if (!up) {
        qCDebug(lcCalls) << "[Signaling] closed a peer's connection: the tunnel is down";
        socket->abort();
        socket->deleteLater();
        co_return;
    }
    readHead(socket);
}

void SignalingService::readHead(QTcpSocket* socket) {
    // The request's head is read here first: a request that is no WebSocket
    // upgrade gets an error status (the upgrade server would only close it).
    const auto reading = std::make_shared<QMetaObject::Connection>();
    *reading = connect(socket, &QTcpSocket::readyRead, this, [this, socket, reading] {
        // peek leaves the bytes in the socket, so the upgrade server can read the request from its
        // start. The extra byte tells a full head from an oversized one: 16384 bytes without a
        // blank line wait for more, 16385 are refused.
        const QByteArray head = socket->peek(kMaxHeadBytes + 1);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head.size() > kMaxHeadBytes) {
                disconnect(*reading);
                refuse(socket, "431 Request Header Fields Too Large");
            }
            return;
        }
        // The head is judged once; later bytes must not run this handler again while the socket is
        // being refused or upgraded.
        disconnect(*reading);
        if (!isUpgradeRequest(head.left(end))) {
            refuse(socket, "400 Bad Request");
            return;
        }
        // The upgrade server owns the socket from here on, and reads the
        // request itself.
        socket->setProperty(kHandedOver, true);
        m_upgrades->handleConnection(socket);
    });
    // Bytes that came while admit waited for the tunnel have already had their readyRead, so
    // without this a request that arrived whole would sit unread until the deadline.
    if (socket->bytesAvailable())
        emit socket->readyRead();
}

void SignalingService::upgraded() {
    // Takes what is pending until the server answers null, so one signal may serve several
    // sockets.
    while (QWebSocket* socket = m_upgrades->nextPendingConnection()) {
        socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
        socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
        // The status may have changed during the handshake.
        const std::optional<SignalingPeer> peer = peerOf(socket->localAddress(), socket->peerAddress());
        // A peer removed or disabled since take is turned away here, before the handler sees its
        // socket.
        if (!peer || !m_handler) {
            if (!m_handler)
                qCInfo(lcCalls) << "[Signaling] no call service: the connection is closed";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_handler(socket, *peer);
    }
}

bool SignalingService::start() {
    // A repeated start is harmless and answers true. After a failed bind the service is not
    // listening, so start can be tried again.
    if (m_server->isListening())
        return true;
    if (!m_server->listen(m_address, m_port)) {
        qCWarning(lcCalls).noquote() << "[Signaling] Failed to bind on port " + QString::number(m_port) + ": " +
                                            m_server->errorString();
        return false;
    }
    qCInfo(lcCalls) << "signalling listener on port" << m_server->serverPort();
    // Each connection is handed to the service as it is accepted, before a
    // byte is read: nothing waits in a queue of pending connections.
    m_server->pauseAccepting();
    m_accepting = std::make_unique<net::Acceptor>(
        int(m_server->socketDescriptor()), SOCK_CLOEXEC, [this](int connection) { take(qintptr(connection)); },
        lcCalls(), "[Signaling] could not take a connection:");
    return true;
}

bool SignalingService::isListening() const { return m_server->isListening(); }

// The port actually bound, which matters when m_port is 0 and the system chooses one; 0 while not
// listening.
quint16 SignalingService::port() const { return m_server->serverPort(); }

} // namespace corvane
