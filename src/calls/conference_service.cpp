#include "calls/conference_service.h"

#include <QWebSocket>

namespace corvane {

ConferenceService& ConferenceService::instance() {
    static ConferenceService* service = new ConferenceService();
    return *service;
}

void ConferenceService::setSocket(QWebSocket* socket) {
    leaveRoom();
    if (socket)
        socket->setParent(this);
    m_socket = socket;
}

void ConferenceService::leaveRoom() {
    if (QWebSocket* socket = m_socket) {
        m_socket = nullptr;
        socket->close();
        socket->deleteLater();
    }
}

} // namespace corvane
