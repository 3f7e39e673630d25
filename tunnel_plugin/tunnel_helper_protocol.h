#pragma once

// The line protocol between the window (running as the user) and the tunnel
// helper (running as root), over a local stream socket.
//
// Every message is one JSON object on one line, ending in "\n", of at most
// kMaxLineBytes bytes with the line end.
// - Request: {"id": <whole number 0..2^53>, "method": <text>} and, for
//   "addTunnel" only and then all three, "bundleId", "tunnelName" and "config"
//   (texts). No other key, no key twice, no other type.
// - Reply: {"id": <the request's id>, "value": <null, a text, or an object of
//   texts>} or {"id": <id or null>, "error": {"code": <text>, "message": <text>}}.
//   An error without id refuses the connection (a peer that is not allowed, a
//   request that could not be read); the helper closes it after that line.
// Methods: "hello" (answers {"unavailable": why WireGuard cannot run, "" when
// it can}), "addTunnel", "start", "stop", "disconnect", "status" and
// "removeTunnel" (the device's deletion removes the installed tunnel and its
// configuration), as on the tunnel plugin's channel. Key pairs are made by the window itself: no private
// key travels but inside the configuration text of "addTunnel".

#include "method_channel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <sys/types.h>

#include <optional>

namespace corvane::tunnel_helper {

inline constexpr qsizetype kMaxLineBytes = 64 * 1024;
// The socket where the installed helper listens.
QString defaultSocketPath();
// The configuration folder of a helper whose socket is `socketPath`: the
// "tunnel" folder beside it.
QString tunnelFolderFor(const QString& socketPath);

// The methods a helper serves.
bool isHelperMethod(const QString& method);

struct Request {
    qint64 id = -1;
    QString method;
    QVariantMap arguments;
};

// A request line as read: `refusal` is empty when it could be read; `id`
// holds the request's id whenever that much could be read (-1 otherwise).
struct RequestRead {
    Request request;
    QString refusal;
};

// Reads one line (without its "\n") strictly: see the header's comment.
RequestRead readRequest(const QByteArray& line);
QByteArray writeRequest(qint64 id, const QString& method, const QVariantMap& arguments = {});

struct Reply {
    // -1 for an error that refuses the connection.
    qint64 id = -1;
    MethodReply reply;
};

// Reads one reply line strictly; nullopt when it is not a reply.
std::optional<Reply> readReply(const QByteArray& line);
// `id` -1 writes a refusal of the connection (null id). A not-implemented
// reply is written as the error "not_implemented".
QByteArray writeReply(qint64 id, const MethodReply& reply);

// The credentials of the process at the other end of a connected local
// socket, as the kernel gives them: SO_PEERCRED, with the supplementary
// groups of SO_PEERGROUPS where the kernel has it.
struct PeerCredentials {
    uid_t uid = 0;
    gid_t gid = 0;
    pid_t pid = 0;
    QList<gid_t> groups;
    bool inGroup(gid_t group) const { return gid == group || groups.contains(group); }
};
std::optional<PeerCredentials> peerCredentials(qintptr socketDescriptor);

} // namespace corvane::tunnel_helper
