/*
 * Accepts local connections, checks who is calling, and passes requests on to a shared
 * TunnelNativeSide. accept() asks the kernel for the peer, then either sends it to refuse() or
 * gives the socket a Connection, which cuts the incoming bytes into lines and starts one serve()
 * coroutine per forwarded call. Lifetimes hang on the socket: it owns its Connection, and its
 * disconnection deletes both and lowers the connection count, while a serve() under way carries on
 * without them. The counters have no locks, so all of this must stay on one thread.
 */
#include "tunnel_helper_server.h"

#include "tunnel_helper_start.h"
#include "tunnel_plugin_log.h"

#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

using tunnel_helper::kMaxLineBytes;

// How long a refused client has to read the refusal and close.
constexpr std::chrono::milliseconds kRefusedLinger{2000};

class TunnelHelperServer::Connection : public QObject {
public:
    Connection(QLocalSocket* socket, TunnelHelperServer* server) : QObject(socket), socket(socket), server(server) {
        lineTimer.setSingleShot(true);
        lineTimer.setInterval(server->m_options.lineTimeout);
        connect(&lineTimer, &QTimer::timeout, this, [this] { close(QStringLiteral("too_slow"), QStringLiteral("the request line took too long")); });
        connect(socket, &QLocalSocket::readyRead, this, &Connection::read);
    }

    void read() {
        while (!closing && socket->bytesAvailable() > 0) {
            // One byte beyond the remaining room is asked for, which keeps the buffer bounded:
            // with 65000 bytes held, at most 537 more come in.
            buffer += socket->read(kMaxLineBytes - buffer.size() + 1);
            qsizetype end;
            // Tests closing each time, as handle() may close the connection and the lines behind a
            // refused one must not be served.
            while (!closing && (end = buffer.indexOf('\n')) >= 0) {
                const QByteArray line = buffer.left(end);
                buffer.remove(0, end + 1);
                handle(line);
            }
            // No line end within 65536 bytes means the line cannot fit; at 65535 the next byte may
            // still be the line end.
            if (buffer.size() >= kMaxLineBytes)
                close(QStringLiteral("too_large"), QStringLiteral("the request is too large"));
        }
        if (!closing) {
            // A running timer is left alone, so a client that trickles bytes gets no extra time
            // for its line.
            if (buffer.isEmpty())
                lineTimer.stop();
            else if (!lineTimer.isActive())
                lineTimer.start();
        }
    }

    void handle(const QByteArray& line) {
        const tunnel_helper::RequestRead read = tunnel_helper::readRequest(line);
        if (!read.refusal.isEmpty()) {
            qCWarning(lcTunnelPlugin).noquote() << "tunnel helper: refused a request:" << read.refusal;
            close(QStringLiteral("bad_request"), read.refusal);
            return;
        }
        // With a limit of 8, a ninth request while eight are unanswered ends the connection, even
        // if it is only a hello. Otherwise hello and unknown methods are answered on the spot and
        // not counted.
        if (outstanding >= server->m_options.maxOutstanding) {
            close(QStringLiteral("too_many"), QStringLiteral("too many requests at once"));
            return;
        }
        const tunnel_helper::Request& request = read.request;
        if (!tunnel_helper::isHelperMethod(request.method)) {
            write(tunnel_helper::writeReply(request.id, MethodReply::notImplemented()));
            return;
        }
        if (request.method == QLatin1String("hello")) {
            QVariantMap hello{{QStringLiteral("unavailable"), server->m_options.unavailable}};
            write(tunnel_helper::writeReply(request.id, MethodReply::success(hello)));
            return;
        }
        // Counted before serve(), which can finish and count down again before it returns.
        ++outstanding;
        serve(QPointer<Connection>(this), server->m_side, request);
    }

    // Static, with its parameters by value, because it can outlive the Connection: the coroutine
    // frame keeps its own request and a share of the side, and self turns null when the Connection
    // is deleted.
    static QCoro::Task<> serve(QPointer<Connection> self, std::shared_ptr<TunnelNativeSide> side,
                               tunnel_helper::Request request) {
        auto handling = side->handleMethodCall(request.method, request.arguments);
        const MethodReply reply = co_await std::move(handling);
        if (!self) {
            qCDebug(lcTunnelPlugin) << "tunnel helper:" << request.method << "ended after its client left";
            co_return;
        }
        // Replies go out as the calls finish, in whatever order; the id pairs them up. After
        // close() nothing is written, so that the refusal stays the last line.
        --self->outstanding;
        if (!self->closing)
            self->write(tunnel_helper::writeReply(request.id, reply));
    }

    void write(const QByteArray& line) { socket->write(line); }

    void close(const QString& code, const QString& message) {
        if (closing)
            return;
        closing = true;
        lineTimer.stop();
        buffer.clear();
        socket->write(tunnel_helper::writeReply(-1, MethodReply::error(code, message)));
        socket->disconnectFromServer();
    }

    QLocalSocket* socket;
    TunnelHelperServer* server;
    QByteArray buffer;
    QTimer lineTimer;
    int outstanding = 0;
    bool closing = false;
};

TunnelHelperServer::TunnelHelperServer(std::shared_ptr<TunnelNativeSide> side, Options options, QObject* parent)
    : QObject(parent), m_side(std::move(side)), m_options(std::move(options)) {
    m_server.setMaxPendingConnections(m_options.maxConnections);
    connect(&m_server, &QLocalServer::newConnection, this, &TunnelHelperServer::accept);
}

TunnelHelperServer::~TunnelHelperServer() {
    m_server.close();
    if (!m_path.isEmpty())
        tunnel_helper::removeSocketFile(m_path);
}

bool TunnelHelperServer::listen(const QString& path, QString* why) {
    // A socket that answers belongs to a helper that runs (one of systemd's,
    // say): it stays. Only a left-over socket is replaced; any other kind of
    // file at the path stays, and the helper does not listen.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500)) {
        probe.abort();
        if (why)
            *why = QStringLiteral("another tunnel helper serves this socket");
        return false;
    }
    if (!tunnel_helper::removeSocketFile(path, why))
        return false;
    // The socket is made owner-only and opened up to its peers below.
    const mode_t old = ::umask(077);
    const bool listening = m_server.listen(path);
    ::umask(old);
    if (!listening) {
        if (why)
            *why = m_server.errorString();
        return false;
    }
    m_path = m_server.fullServerName();
    const QByteArray file = QFile::encodeName(m_path);
    // User 1000 without a group gives a file owned by 1000 with mode 0600. Group 50 gives the
    // helper's own user, group 50 and 0660, even if a user is named as well.
    const uid_t owner = m_options.user && !m_options.group ? *m_options.user : ::geteuid();
    const gid_t group = m_options.group ? *m_options.group : ::getegid();
    const mode_t mode = m_options.group ? 0660 : 0600;
    // The owner changes first, so the group bits open only once the file has its final group.
    if (::chown(file.constData(), owner, group) != 0 || ::chmod(file.constData(), mode) != 0) {
        if (why)
            *why = QStringLiteral("could not hand the socket to its user");
        m_server.close();
        return false;
    }
    return true;
}

bool TunnelHelperServer::listenOn(qintptr socketDescriptor, QString* why) {
    if (!m_server.listen(socketDescriptor)) {
        if (why)
            *why = m_server.errorString();
        return false;
    }
    return true;
}

// Either match is enough. With neither option set everyone is refused, and uid 0 gets no
// exception.
bool TunnelHelperServer::allows(const Options& options, const tunnel_helper::PeerCredentials& peer) {
    if (options.user && peer.uid == *options.user)
        return true;
    return options.group && peer.inGroup(*options.group);
}

void TunnelHelperServer::refuse(QLocalSocket* socket, const QString& code, const QString& message) {
    socket->write(tunnel_helper::writeReply(-1, MethodReply::error(code, message)));
    socket->flush();
    // The client's first request may be here already. Closing on it unread
    // would reset the connection, and the client would lose the refusal
    // before reading it. So what the client sends is read and dropped, our
    // side is shut for writing (the client reads the refusal, then the end),
    // and the client closes; one that does not is cut off.
    connect(socket, &QLocalSocket::readyRead, socket, [socket] { socket->readAll(); });
    socket->readAll();
    ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    QTimer::singleShot(kRefusedLinger, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // The socket may have disconnected before the connect above, and then no signal would come to
    // delete it.
    if (socket->state() == QLocalSocket::UnconnectedState)
        socket->deleteLater();
}

void TunnelHelperServer::accept() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        const auto peer = tunnel_helper::peerCredentials(socket->socketDescriptor());
        if (!peer || !allows(m_options, *peer)) {
            qCWarning(lcTunnelPlugin).noquote()
                << "tunnel helper: refused a connection from uid" << (peer ? QString::number(peer->uid) : QStringLiteral("?"));
            refuse(socket, QStringLiteral("not_allowed"), QStringLiteral("this user may not use the tunnel helper"));
            continue;
        }
        if (m_connections >= m_options.maxConnections) {
            qCWarning(lcTunnelPlugin) << "tunnel helper: refused a connection beyond" << m_options.maxConnections;
            refuse(socket, QStringLiteral("too_many"), QStringLiteral("too many connections"));
            continue;
        }
        ++m_connections;
        emit connectionCountChanged(m_connections);
        new Connection(socket, this);
        connect(socket, &QLocalSocket::disconnected, this, &TunnelHelperServer::closed);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have come in before the Connection was listening, and a client waiting for its
        // answer sends no more to announce them. Queued, so that accept() is done first; read()
        // copes with a surplus signal by checking bytesAvailable().
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(socket, &QLocalSocket::readyRead, Qt::QueuedConnection);
    }
}

void TunnelHelperServer::closed() {
    // Only sockets counted in accept() are connected here; refused ones never touch the count.
    --m_connections;
    emit connectionCountChanged(m_connections);
}

} // namespace corvane
