#include "api/signaling_service.h"

#include "utilities/debug.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace corvane {

namespace {

// Closes every connection in the call that accepts it: nothing is queued as
// pending and nothing reaches a WebSocket handshake, so no connection stays
// open however many arrive.
class ClosingServer : public QTcpServer {
  public:
    using QTcpServer::QTcpServer;

  protected:
    void incomingConnection(qintptr handle) override {
        if (!m_told) {
            m_told = true;
            qCInfo(lcCalls) << "calls are not served yet: connections to the signalling port are closed";
        }
        QTcpSocket socket;
        socket.setSocketDescriptor(handle);
        socket.abort();
    }

  private:
    bool m_told = false;
};

} // namespace

SignalingService::SignalingService() : m_server(new ClosingServer(this)) {}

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
