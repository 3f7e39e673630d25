#pragma once

// The call-signalling listener: peers reach this device for calls and chat
// on a WebSocket on TCP port 3000 of every IPv4 address. The calls
// themselves come with the call service; until then every connection is
// closed as soon as it is accepted, before a byte is read, so that a flood of
// connections holds no descriptor of this process.

#include <QHostAddress>
#include <QObject>

class QTcpServer;

namespace corvane {

class SignalingService : public QObject {
    Q_OBJECT

public:
    static constexpr quint16 kPort = 3000;

    static SignalingService& instance();

    // Binds the listener (only this process may hold the port) and serves it
    // for the life of the process. A failure to bind goes to the debug log.
    // True when it listens.
    bool start();
    bool isListening() const;
    quint16 port() const;

    // Where it binds (tests use loopback and port 0). Before start().
    void setAddress(QHostAddress address, quint16 port);

private:
    SignalingService();

    QTcpServer* m_server;
    QHostAddress m_address{QHostAddress::AnyIPv4};
    quint16 m_port = kPort;
};

} // namespace corvane
