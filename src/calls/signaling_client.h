#pragma once

// The dialling side of call signalling: the peer's endpoint, the connection
// with its retries, and the one-shot farewell. The call service owns the
// flags and the status text the loop reads and writes; it hands them in as
// a ConnectLoop.

#include "utilities/async.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QWebSocket;

namespace corvane {

// The signalling endpoint of a peer: "ws://" + its address + ":" + port, no
// path. Fails when `host` is not an IP address literal (a peer is dialled
// at its VPN address, never by a name).
QUrl signalingEndpoint(const QString& host, quint16 port);

// What the connect loop reads and writes of the call that dials.
struct ConnectLoop {
    int maxAttempts = 15;
    // The time one attempt has to open the connection, and the pause after
    // a failed attempt before the next.
    std::chrono::milliseconds attemptTime{4000};
    std::chrono::milliseconds pause{2000};
    quint16 port = 3000;
    // The user is hanging up now.
    std::function<bool()> hangupRequested;
    // A hang-up asked the loop to stop: answers the flag and clears it.
    std::function<bool()> takeCancelRetry;
    // The status line of each attempt; the call tells its listeners.
    std::function<void(QString)> setStatus;
    // The pause (tests make it short); null: a real one.
    WaitFunction wait;
};

// Opens a WebSocket to the peer at `host`, trying up to loop.maxAttempts
// times loop.pause apart, and answers it open. Fails with the last
// attempt's error, or with a text beginning "Call cancelled" when a hang-up
// stops it.
QCoro::Task<std::unique_ptr<QWebSocket>> connectWithRetry(QString host, ConnectLoop loop);

// Tells the peer at `host` that the call is over on a connection of its own:
// at most `limit` to connect, a "bye", 200 ms, and the close. Every failure
// is swallowed; an empty host does nothing.
QCoro::Task<> sendByeTo(QString host, quint16 port = 3000, std::chrono::milliseconds limit = std::chrono::seconds(3));

// One attempt: the open socket, or a failure after `limit`.
QCoro::Task<std::unique_ptr<QWebSocket>> openSignalingSocket(QUrl endpoint, std::chrono::milliseconds limit);

} // namespace corvane
