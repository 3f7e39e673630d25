#include "api/signaling_service.h"

#include "utilities/debug.h"

#include <QWebSocket>
#include <QWebSocketServer>

namespace corvane {

SignalingService::SignalingService()
    : m_server(new QWebSocketServer(QStringLiteral("corvane"), QWebSocketServer::NonSecureMode, this)) {
    connect(m_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = m_server->nextPendingConnection()) {
            qCInfo(lcCalls) << "signalling connection from a peer; calls are not served yet";
            socket->close();
            socket->deleteLater();
        }
    });
}

SignalingService& SignalingService::instance() {
    static SignalingService* service = new SignalingService();
    return *service;
}

void SignalingService::setAddress(QHostAddress address, quint16 port) {
    m_address = std::move(address);
    m_port = port;
}

bool SignalingService::start() {
    if (m_server->isListening())
        return true;
    if (!m_server->listen(m_address, m_port)) {
        qCWarning(lcCalls) << "the signalling listener could not bind port" << m_port << ":" << m_server->errorString();
        return false;
    }
    qCInfo(lcCalls) << "signalling listener on port" << m_server->serverPort();
    return true;
}

bool SignalingService::isListening() const { return m_server->isListening(); }

quint16 SignalingService::port() const { return m_server->serverPort(); }

} // namespace corvane
