#pragma once

// The call-signalling listener: peers reach this device for calls and chat
// on a WebSocket on TCP port 3000 of every IPv4 address. A connection is
// taken only from a peer: it must arrive on this device's VPN address in a
// network whose tunnel is up, from the VPN address of another device that
// is enabled in that same network. Anything else is closed before a byte is
// read, so a flood of connections holds no descriptor of this process. A
// peer holds at most a few connections at once and all peers together a few
// dozen (the rest of the process's descriptors stay for the rest of the
// program); a connection beyond either is closed at once. A peer's upgrade
// must carry no Origin (a web page on the peer must not drive calls); the
// handshake has 5 s, and a message at most a few MiB. A connection that
// cannot be taken (the process is out of descriptors) waits in the socket's
// queue and is taken on a later try: the listener never stops listening.

#include "models/message.h"

#include <QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QWebSocket;
class QWebSocketServer;

namespace corvane {

namespace net {
class Acceptor;
}

// The device at the other end of a signalling connection, as this device's
// status names it.
struct SignalingPeer {
    QString deviceId;
    QString netId;
    // The peer's VPN name in that network.
    QString name;
    QHostAddress address;
};

// The peer of a connection that arrived on `local` from `remote`, by
// `status`: `local` is the address of this device's enabled VPN in a
// network, `remote` that of an enabled VPN of another device in the same
// network. None otherwise, and none while the tunnel is down.
std::optional<SignalingPeer> signalingPeerOf(const Message& status, const QHostAddress& local,
                                             const QHostAddress& remote, bool tunnelConnected);

class SignalingService : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 kPort = 3000;
    // The largest message a peer may send: a picture of its user fits.
    static constexpr qint64 kMaxMessageBytes = 4 * 1024 * 1024;
    // The connections open at once from one peer (a call, its redial and a
    // chat need far fewer), and from all peers together.
    static constexpr int kMaxConnectionsPerPeer = 8;
    static constexpr int kMaxConnections = 64;
    // The time a request's head and the upgrade's handshake have together.
    static constexpr std::chrono::milliseconds kHandshakeTime{5000};

    // Takes an upgraded connection and the peer it comes from.
    using Handler = std::function<void(QWebSocket*, SignalingPeer)>;

    // A listener that judges peers by `status` (null: the shared status
    // record). The program has one, instance(); tests make one per device.
    explicit SignalingService(std::function<std::shared_ptr<const Message>()> status = {},
                              QObject* parent = nullptr);
    ~SignalingService() override;

    static SignalingService& instance();

    // Binds the listener (only this process may hold the port) and serves it
    // for the life of the process. A failure to bind goes to the debug log.
    // True when it listens.
    bool start();
    bool isListening() const;
    quint16 port() const;
    // The connections open now that the listener took (before and after
    // their upgrade), in all.
    int openConnections() const { return m_open; }

    // Where it binds (tests use loopback and port 0). Before start().
    void setAddress(QHostAddress address, quint16 port);
    // Whether this device's tunnel is up now, asked for each peer's
    // connection; null: never.
    void setTunnelConnected(std::function<QCoro::Task<bool>()> connected);
    // Where upgraded connections go (the call service); without one they
    // are closed.
    void setHandler(Handler handler);

private:
    void take(qintptr descriptor);
    // Counts `socket` against `peer` until its connection ends.
    void count(QTcpSocket* socket, const QString& peer);
    QCoro::Task<> admit(QPointer<QTcpSocket> socket);
    void readHead(QTcpSocket* socket);
    void upgraded();
    std::optional<SignalingPeer> peerOf(const QHostAddress& local, const QHostAddress& remote) const;

    std::function<std::shared_ptr<const Message>()> m_status;
    // Binds and listens; its connections are accepted here (m_accepting),
    // not by the server, which would stop accepting for good after a failed
    // accept.
    QTcpServer* m_server;
    std::unique_ptr<net::Acceptor> m_accepting;
    QWebSocketServer* m_upgrades;
    QHostAddress m_address{QHostAddress::AnyIPv4};
    quint16 m_port = kPort;
    std::function<QCoro::Task<bool>()> m_tunnelConnected;
    Handler m_handler;
    // The open connections by peer address, and in all.
    QHash<QString, int> m_openByPeer;
    int m_open = 0;
};

} // namespace corvane
