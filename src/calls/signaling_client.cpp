/*
 * Dials a peer's signalling listener over WebSocket. connectWithRetry checks the address once,
 * then makes one openSignalingSocket attempt after another, asking about hang-ups and telling the
 * status in between. sendByeTo uses the same single attempt for a farewell. Failures travel as
 * exceptions, which connectWithRetry keeps for its last attempt and sendByeTo logs.
 */
#include "calls/signaling_client.h"

#include "calls/signaling_messages.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"
#include "utilities/settlement.h"

#include <QTimer>
#include <QWebSocket>

namespace corvane {

namespace {

using namespace std::chrono_literals;

const QString kEllipsis = QStringLiteral("\u2026");

// An unset callback counts as "no", so a loop without flags runs through its attempts.
bool asked(const std::function<bool()>& flag) {
    return flag && flag();
}

} // namespace

QUrl signalingEndpoint(const QString& host, quint16 port) {
    const QHostAddress address(host.trimmed());
    if (address.isNull())
        throw Exception(QStringLiteral("Not an IP address to call: ") + host);
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(address.toString());
    url.setPort(port);
    return url;
}

QCoro::Task<std::unique_ptr<QWebSocket>> openSignalingSocket(QUrl endpoint, std::chrono::milliseconds limit) {
    // No origin: the listener refuses upgrades that name one.
    auto socket = std::make_unique<QWebSocket>();
    auto done = std::make_shared<Settlement>();
    QString failure;
    QObject::connect(socket.get(), &QWebSocket::connected, socket.get(), [done] { done->settle(); });
    QObject::connect(socket.get(), qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket.get(),
                     [done, &failure, raw = socket.get()](QAbstractSocket::SocketError) {
                         // The first failure is kept: a timeout that follows an error does not
                         // replace its text.
                         if (failure.isEmpty())
                             failure = raw->errorString();
                         done->settle();
                     });
    QTimer limiter;
    limiter.setSingleShot(true);
    QObject::connect(&limiter, &QTimer::timeout, [done, &failure, limit] {
        if (failure.isEmpty())
            failure = QStringLiteral("No connection within %1 ms").arg(limit.count());
        done->settle();
    });
    limiter.start(limit);
    socket->open(endpoint);
    QFuture<void> settled = done->future();
    co_await settled;
    limiter.stop();
    // The state decides, not the signal that came first: a socket that is connected by now is used
    // even if the limit has just run out.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->disconnect();
        socket->abort();
        throw Exception(failure.isEmpty() ? QStringLiteral("The connection closed") : failure);
    }
    // The handlers refer to `failure` in this coroutine's frame, which ends with the return, so
    // they must be gone before the caller gets the socket.
    socket->disconnect();
    co_return socket;
}

QCoro::Task<std::unique_ptr<QWebSocket>> connectWithRetry(QString host, ConnectLoop loop) {
    // Resolved before the loop, so that a bad address fails at once instead of being retried.
    const QUrl endpoint = signalingEndpoint(host, loop.port);
    const QString first =
        QStringLiteral("Connecting to ") + host + QLatin1Char(':') + QString::number(loop.port) + kEllipsis;
    QString lastFailure;
    for (int attempt = 1; attempt <= loop.maxAttempts; ++attempt) {
        if (asked(loop.hangupRequested))
            throw Exception(QStringLiteral("Call cancelled hangup requested"));
        if (asked(loop.takeCancelRetry))
            throw Exception(QStringLiteral("Call cancelled retry attempt ") + QString::number(attempt));
        if (loop.setStatus)
            loop.setStatus(attempt == 1 ? first
                                        : first + QLatin1Char('\n') + QStringLiteral("Retrying") + kEllipsis +
                                              QStringLiteral(" (attempt %1 of %2)").arg(attempt).arg(loop.maxAttempts));
        std::exception_ptr failed;
        try {
            auto opening = openSignalingSocket(endpoint, loop.attemptTime);
            std::unique_ptr<QWebSocket> socket = co_await std::move(opening);
            co_return socket;
        } catch (const std::exception& e) {
            lastFailure = failureText(e);
            // A catch block cannot co_await, so the exception is kept and the pause comes after
            // the block.
            failed = std::current_exception();
        }
        qCInfo(lcCalls).noquote() << "[Signaling] attempt" << attempt << "of" << loop.maxAttempts
                                  << "failed:" << lastFailure;
        // The last attempt fails without a further pause. With the defaults that is at most about
        // 15 × 4 s + 14 × 2 s = 88 s.
        if (attempt == loop.maxAttempts)
            std::rethrow_exception(failed);
        auto pausing = waitWith(loop.wait, loop.pause);
        co_await std::move(pausing);
        // Asked again because a hang-up may have come during the pause; the "(2)" tells this place
        // from the check above.
        if (asked(loop.takeCancelRetry))
            throw Exception(QStringLiteral("Call cancelled retry attempt ") + QString::number(attempt) +
                            QStringLiteral(" (2)"));
    }
    // Reached when maxAttempts is below 1.
    throw Exception(QStringLiteral("No attempt to connect was made"));
}

QCoro::Task<> sendByeTo(QString host, quint16 port, std::chrono::milliseconds limit) {
    if (host.isEmpty())
        co_return;
    try {
        auto opening = openSignalingSocket(signalingEndpoint(host, port), limit);
        std::unique_ptr<QWebSocket> socket = co_await std::move(opening);
        socket->sendTextMessage(byeMessage());
        // Sending only queues the text; the pause lets the event loop write it before the close.
        auto waiting = delay(200ms);
        co_await std::move(waiting);
        socket->close();
    } catch (const std::exception& e) {
        qCInfo(lcCalls).noquote() << "[Signaling] the farewell did not reach the peer:" << failureText(e);
    }
}

} // namespace corvane
