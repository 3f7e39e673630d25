/*
 * Carries tunnel calls to a helper process over a local socket and brings the answers back to
 * suspended coroutines. call() first awaits connectToHelper(), then puts a Settlement into
 * m_waiting under a new id and suspends. read() cuts the incoming bytes into lines, files each
 * awaited reply in m_replies and settles its call; lost() files an error for the calls that have
 * no reply yet. The woken call takes its reply by id and returns the result or throws a
 * PlatformException.
 */
#include "helper_tunnel_native_side.h"

#include "curve25519.h"
#include "tunnel_helper_protocol.h"
#include "tunnel_plugin_log.h"

#include <QCoroFuture>
#include <QTimer>

namespace corvane {

namespace {

using std::chrono::milliseconds;

[[noreturn]] void fail(const char* code, const QString& message) {
    throw PlatformException(QString::fromLatin1(code), message);
}

} // namespace

HelperTunnelNativeSide::HelperTunnelNativeSide(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    if (m_options.socketPath.isEmpty())
        m_options.socketPath = tunnel_helper::defaultSocketPath();
}

HelperTunnelNativeSide::~HelperTunnelNativeSide() {
    // Not through the socket's "disconnected": that would read from it and
    // answer the calls from an object that is going.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

QCoro::Task<> HelperTunnelNativeSide::connectToHelper() {
    if (!m_socket) {
        // Trust and buffered bytes belong to one connection: half a line left from an earlier
        // socket would spoil the first reply on this one.
        m_trusted = false;
        m_buffer.clear();
        auto* socket = new QLocalSocket(this);
        m_socket = socket;
        connect(socket, &QLocalSocket::readyRead, this, &HelperTunnelNativeSide::read);
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            // A socket that has already been given up must not fail the calls that wait on its
            // successor.
            if (socket != m_socket)
                return;
            // Replies sent just before the close may still be unread. Taking them first gives
            // their calls the real answer; only the rest get "helper_gone".
            read();
            lost(QStringLiteral("helper_gone"), QStringLiteral("the tunnel helper closed the connection"));
        });
        socket->connectToServer(m_options.socketPath);
    }
    // Several calls can wait here for the same socket, and one of them may delete it meanwhile.
    // The QPointer then reads as null, which the check after the wait handles.
    const QPointer<QLocalSocket> socket = m_socket;
    if (socket->state() == QLocalSocket::ConnectingState) {
        // Local sockets mostly connect at once; a full backlog makes them wait.
        auto connecting = std::make_shared<Settlement>();
        const auto settle = [connecting] { connecting->settle(); };
        // Owns the signal connection and the timer of this wait, so both end with the block. Any
        // change of state ends the wait early; the state itself is judged below.
        QObject guard;
        connect(socket, &QLocalSocket::stateChanged, &guard, settle);
        QTimer::singleShot(m_options.connectTimeout, &guard, settle);
        QFuture<void> settled = connecting->future();
        co_await settled;
    }
    if (!socket || socket->state() != QLocalSocket::ConnectedState) {
        // The socket's mode lets in only those the helper serves.
        const bool refused = socket && socket->error() == QLocalSocket::SocketAccessError;
        // Only the current socket is given up, as another call may have opened a new one. m_socket
        // is cleared before abort() so that the disconnected handler above ignores this socket.
        if (socket && socket == m_socket) {
            m_socket = nullptr;
            socket->abort();
            socket->deleteLater();
        }
        if (refused)
            fail("not_allowed", QStringLiteral("this user may not use the tunnel helper"));
        fail("helper_unavailable", QStringLiteral("the tunnel helper does not answer"));
    }
    if (!m_trusted) {
        // Only root's helper may read a configuration: a socket that someone
        // else put there gets nothing.
        const auto peer = tunnel_helper::peerCredentials(socket->socketDescriptor());
        // Unreadable credentials count as a refusal, just like a wrong uid. With the default
        // serverUid of 0, a socket served by uid 1000 ends here, before call() writes anything.
        if (!peer || peer->uid != m_options.serverUid) {
            qCWarning(lcTunnelPlugin) << "the tunnel socket is not served by the tunnel helper";
            m_socket = nullptr;
            socket->abort();
            socket->deleteLater();
            fail("not_helper", QStringLiteral("the tunnel socket does not belong to the tunnel helper"));
        }
        m_trusted = true;
    }
}

void HelperTunnelNativeSide::read() {
    if (!m_socket || m_socket->bytesAvailable() <= 0)
        return;
    m_buffer += m_socket->readAll();
    qsizetype end;
    // One read may bring several lines or part of one: from "A\nB\nC" the loop handles A and B and
    // leaves C in the buffer until its line break arrives.
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        const auto reply = tunnel_helper::readReply(line);
        if (!reply) {
            lost(QStringLiteral("bad_reply"), QStringLiteral("the tunnel helper's answer could not be read"));
            return;
        }
        // Ids of calls start at 1, so a negative one belongs to no single call and its error goes
        // to all that are waiting.
        if (reply->id < 0) {
            // The helper refused the connection.
            lost(reply->reply.errorCode(), reply->reply.errorMessage());
            return;
        }
        // A reply whose call has already timed out finds no entry and is dropped; nobody would
        // take it out of m_replies again.
        if (const auto waiting = m_waiting.value(reply->id)) {
            m_replies.insert(reply->id, reply->reply);
            waiting->settle();
        }
    }
    // What is left here is an unfinished line. The limit keeps a peer that never sends a line
    // break from growing the buffer without end.
    if (m_buffer.size() >= tunnel_helper::kMaxLineBytes)
        lost(QStringLiteral("bad_reply"), QStringLiteral("the tunnel helper's answer is too large"));
}

// Drops the connection and wakes every waiting call; the next call then connects anew. Replies
// already filed are kept: if calls 4 and 5 wait and 4 has its answer, only 5 gets this error. The
// entries stay in m_waiting until each call removes its own.
void HelperTunnelNativeSide::lost(const QString& code, const QString& message) {
    if (QLocalSocket* socket = m_socket) {
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    m_trusted = false;
    m_buffer.clear();
    for (auto it = m_waiting.cbegin(); it != m_waiting.cend(); ++it) {
        if (!m_replies.contains(it.key()))
            m_replies.insert(it.key(), MethodReply::error(code, message));
        it.value()->settle();
    }
}

// The arguments are taken by value because the coroutine may suspend before it uses them. The
// timeout covers only the wait for the reply, so with the default options a call can take about 2
// s to connect plus 75 s.
QCoro::Task<QVariant> HelperTunnelNativeSide::call(QString method, QVariantMap arguments, milliseconds timeout) {
    co_await connectToHelper();
    const qint64 id = ++m_nextId;
    auto settlement = std::make_shared<Settlement>();
    // Registered before the write, so that a reply or a loss of the connection finds the call.
    m_waiting.insert(id, settlement);
    m_socket->write(tunnel_helper::writeRequest(id, method, arguments));
    // A reply does not cancel this timer. It holds its own share of the settlement, which
    // therefore outlives the call if need be.
    QTimer::singleShot(timeout, this, [settlement] { settlement->settle(); });
    QFuture<void> settled = settlement->future();
    co_await settled;
    m_waiting.remove(id);
    // The settlement only says that the wait is over. Without a filed reply it was the timer that
    // ended it, since read() and lost() file one before they settle.
    if (!m_replies.contains(id))
        fail("helper_unavailable", QStringLiteral("the tunnel helper did not answer %1 in time").arg(method));
    const MethodReply reply = m_replies.take(id);
    if (reply.kind() != MethodReply::Kind::Success)
        throw PlatformException(reply.errorCode(), reply.errorMessage());
    QVariant result = reply.result();
    co_return result;
}

// Turns a PlatformException into a reason instead of passing it on, so callers look at the
// answered flag.
QCoro::Task<HelperTunnelNativeSide::Hello> HelperTunnelNativeSide::hello(milliseconds timeout) {
    Hello hello;
    try {
        auto asking = call(QStringLiteral("hello"), QVariantMap(), timeout);
        const QVariant answer = co_await std::move(asking);
        hello.answered = true;
        hello.reason = answer.toMap().value(QStringLiteral("unavailable")).toString();
    } catch (const PlatformException& e) {
        // The start failure replaces only the message of a helper that did not answer. Others,
        // such as "not_allowed" or "not_helper", say more about the cause and are kept.
        const bool silent = e.code() == QLatin1String("helper_unavailable");
        hello.reason = silent && !m_startFailure.isEmpty() ? m_startFailure : e.message();
    }
    m_unavailable = hello.reason;
    co_return hello;
}

QCoro::Task<PluginKeyPair> HelperTunnelNativeSide::generateKeyPair() {
    PluginKeyPair pair = makeCurve25519KeyPair();
    co_return pair;
}

QCoro::Task<> HelperTunnelNativeSide::addTunnel(QString bundleId, QString tunnelName, QString config) {
    const QVariantMap arguments{{QStringLiteral("bundleId"), bundleId},
                                {QStringLiteral("tunnelName"), tunnelName},
                                {QStringLiteral("config"), config}};
    auto calling = call(QStringLiteral("addTunnel"), arguments, m_options.replyTimeout);
    co_await std::move(calling);
}

QCoro::Task<> HelperTunnelNativeSide::start() {
    auto calling = call(QStringLiteral("start"), QVariantMap(), m_options.replyTimeout);
    co_await std::move(calling);
}

QCoro::Task<> HelperTunnelNativeSide::stop() {
    auto calling = call(QStringLiteral("stop"), QVariantMap(), m_options.replyTimeout);
    co_await std::move(calling);
}

QCoro::Task<> HelperTunnelNativeSide::disconnect() {
    auto calling = call(QStringLiteral("disconnect"), QVariantMap(), m_options.replyTimeout);
    co_await std::move(calling);
}

QCoro::Task<> HelperTunnelNativeSide::removeTunnel() {
    auto calling = call(QStringLiteral("removeTunnel"), QVariantMap(), m_options.replyTimeout);
    co_await std::move(calling);
}

QCoro::Task<ConnectionStatus> HelperTunnelNativeSide::status() {
    // Caps the wait at 10 s: the default reply timeout of 75 s becomes 10 s, while a configured 3
    // s stays 3 s.
    const std::chrono::milliseconds limit = std::min(m_options.replyTimeout, milliseconds(10000));
    auto calling = call(QStringLiteral("status"), QVariantMap(), limit);
    const QVariant answer = co_await std::move(calling);
    co_return connectionStatusFromString(answer.toString());
}

} // namespace corvane
