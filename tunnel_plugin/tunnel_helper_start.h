#pragma once

// What the tunnel helper serves, decided from its command line and from who
// started it, before it touches a file or an interface.
//
// - Run by root itself (by hand, or by systemd's socket unit): it serves the
//   user and/or group named, at the socket and on the interface named, or at
//   the defaults.
// - Started through pkexec (PKEXEC_UID set): whoever ran pkexec chose the
//   options, so it serves that user alone, at the default socket and on the
//   default interface. An option that names another user, any group, another
//   socket or another interface is refused; naming the defaults is allowed.

#include <QString>

#include <sys/types.h>

class QCommandLineParser;

#include <optional>

namespace corvane::tunnel_helper {

// The options as given; unset where the command line did not name them.
struct StartRequest {
    std::optional<QString> user;
    std::optional<QString> group;
    std::optional<QString> socket;
    std::optional<QString> interfaceName;
    QString idleExit = QStringLiteral("0");
};

// The helper's options (--user, --group, --socket, --interface,
// --idle-exit), added to `parser`; and the request of a command line that
// parser has read.
void addStartOptions(QCommandLineParser& parser);
StartRequest startRequestFrom(const QCommandLineParser& parser);

struct StartPlan {
    std::optional<uid_t> user;
    std::optional<gid_t> group;
    // Absolute.
    QString socketPath;
    QString interfaceName;
    int idleSeconds = 0;
    // Started through pkexec: a socket systemd would pass is not taken.
    bool throughPkexec = false;
};

// The plan, or nullopt with the reason in `why`. `pkexecUid` is the value
// of PKEXEC_UID when it is set.
std::optional<StartPlan> planStart(const StartRequest& request, const std::optional<QString>& pkexecUid,
                                   QString* why);

// Removes what is at `path` when it is a socket; nothing is there counts as
// removed. Any other kind of file stays, and the answer is false with the
// reason in `why`.
bool removeSocketFile(const QString& path, QString* why = nullptr);

} // namespace corvane::tunnel_helper
