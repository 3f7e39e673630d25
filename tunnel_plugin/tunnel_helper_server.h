#pragma once

// The tunnel helper's listener: serves the tunnel side's calls to the one user
// (or the members of the one group) it was started for, over the line protocol
// of tunnel_helper_protocol.h.
//
// - Every connection's peer is checked with the kernel's credentials before a
//   line is read; any other peer gets one refusal line and is closed.
// - A request line is read with a size limit and a strict schema. A line that
//   cannot be read is refused and the connection closed; a method the helper
//   does not serve is answered "not_implemented" and the connection stays.
// - Connections, requests outstanding per connection and the time a partial
//   line may take are bounded (Options).
// - A client that goes away mid-request changes nothing: the call runs to
//   its end on the side, its reply is dropped.

#include "tunnel_helper_protocol.h"
#include "tunnel_native_side.h"

#include <QLocalServer>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

class TunnelHelperServer : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Who may connect: the user, the group's members, or both.
        std::optional<uid_t> user;
        std::optional<gid_t> group;
        // Why WireGuard cannot run here ("" when it can), for "hello".
        QString unavailable;
        int maxConnections = 8;
        int maxOutstanding = 8;
        std::chrono::milliseconds lineTimeout{std::chrono::seconds(10)};
    };

    TunnelHelperServer(std::shared_ptr<TunnelNativeSide> side, Options options, QObject* parent = nullptr);
    ~TunnelHelperServer() override;

    // Listens at `path`, replacing a socket left there by an earlier run (any
    // other kind of file there is left and refused). The
    // socket file belongs to root and to the group (0660), or to the user
    // (0600); the credentials check holds either way.
    bool listen(const QString& path, QString* why);
    // Serves an already listening socket (socket activation).
    bool listenOn(qintptr socketDescriptor, QString* why);

    int connectionCount() const { return m_connections; }
    static bool allows(const Options& options, const tunnel_helper::PeerCredentials& peer);

signals:
    void connectionCountChanged(int count);

private:
    class Connection;

    void accept();
    void refuse(QLocalSocket* socket, const QString& code, const QString& message);
    void closed();

    std::shared_ptr<TunnelNativeSide> m_side;
    Options m_options;
    QLocalServer m_server;
    QString m_path;
    int m_connections = 0;
};

} // namespace corvane
