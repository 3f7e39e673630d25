#pragma once

// The conference client, as far as the rest of the program reads it: whether
// this device takes part in a conference. A conference is open from the
// moment the connection to its server has been opened until the room is
// left; a connection the server has ended still counts until then.

#include <QObject>
#include <QPointer>

class QWebSocket;

namespace corvane {

class ConferenceService : public QObject {
    Q_OBJECT
public:
    static ConferenceService& instance();

    // The connection to the conference server; null while no conference is open.
    QWebSocket* socket() const { return m_socket; }
    bool isOpen() const { return m_socket != nullptr; }

    // Joining a room hands its open connection over (owned from then on);
    // leaving it closes and forgets it.
    void setSocket(QWebSocket* socket);
    void leaveRoom();

private:
    ConferenceService() = default;

    QPointer<QWebSocket> m_socket;
};

} // namespace corvane
