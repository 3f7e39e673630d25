// corvane-tunnel-helper: the one part of the program that runs as root. It
// brings the WireGuard interface up and down for the window, which runs as
// the user, and serves only the user or group it was started for.
//
//   corvane-tunnel-helper (--user <name|uid> | --group <name|gid>)...
//       [--socket <path>] [--interface <name>] [--idle-exit <seconds>]
//
// It listens at --socket (its folder must belong to root and be writable by
// nobody else), or on the socket that systemd hands it. Configurations live in
// the root-only "tunnel" folder beside the socket. With --idle-exit it ends
// once no client has been connected for that long and no tunnel runs.
//
// Started through pkexec, it trusts nothing of the one who ran it but who
// they are: it serves that user at the default socket and interface, and
// refuses options that name others (tunnel_helper_start.h).

#include "tunnel_helper_protocol.h"
#include "tunnel_helper_server.h"
#include "tunnel_helper_start.h"
#include "tunnel_plugin_log.h"
#include "wireguard_native_side.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>

using namespace corvane;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

[[noreturn]] void quitWith(const QString& text) {
    std::fprintf(stderr, "corvane-tunnel-helper: %s\n", qPrintable(text));
    std::exit(1);
}

// The socket's folder: made when missing; otherwise it must be root's own and
// writable by nobody else, so that no one can put another socket in its place.
void checkSocketFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0) {
        if (::mkdir(path.constData(), 0755) != 0 || ::lstat(path.constData(), &info) != 0)
            quitWith(QStringLiteral("could not make the socket folder %1").arg(folder));
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != 0 || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        quitWith(QStringLiteral("the socket folder %1 must be a folder of root's that nobody else can write").arg(folder));
}

// The listening socket systemd passed, or -1.
int activatedSocket() {
    if (qEnvironmentVariableIntValue("LISTEN_PID") != ::getpid() || qEnvironmentVariableIntValue("LISTEN_FDS") != 1)
        return -1;
    qunsetenv("LISTEN_PID");
    qunsetenv("LISTEN_FDS");
    qunsetenv("LISTEN_FDNAMES");
    return 3; // SD_LISTEN_FDS_START
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-tunnel-helper"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Brings the program's WireGuard tunnel up and down for its window."));
    parser.addHelpOption();
    tunnel_helper::addStartOptions(parser);
    parser.process(app);
    if (!parser.positionalArguments().isEmpty())
        quitWith(QStringLiteral("takes no arguments but its options"));
    if (::geteuid() != 0)
        quitWith(QStringLiteral("must run as root"));

    const tunnel_helper::StartRequest request = tunnel_helper::startRequestFrom(parser);
    const std::optional<QString> pkexecUid =
        qEnvironmentVariableIsSet("PKEXEC_UID") ? std::optional<QString>(qEnvironmentVariable("PKEXEC_UID"))
                                                : std::nullopt;
    QString refusal;
    const auto plan = tunnel_helper::planStart(request, pkexecUid, &refusal);
    if (!plan)
        quitWith(refusal);

    TunnelHelperServer::Options serving;
    serving.user = plan->user;
    serving.group = plan->group;
    const int idleSeconds = plan->idleSeconds;

    const QString socketPath = plan->socketPath;
    WireGuardNativeSide::Options options;
    options.interfaceName = plan->interfaceName;
    options.folder = tunnel_helper::tunnelFolderFor(socketPath);

    const std::shared_ptr<TunnelNativeSide> side = WireGuardNativeSide::forThisMachine(options, &serving.unavailable);

    TunnelHelperServer server(side, serving);
    QString why;
    // pkexec passes no sockets: a helper it started makes its own.
    const int activated = plan->throughPkexec ? -1 : activatedSocket();
    if (activated >= 0) {
        if (!server.listenOn(activated, &why))
            quitWith(QStringLiteral("could not serve the socket systemd passed: ") + why);
    } else {
        checkSocketFolder(QFileInfo(socketPath).absolutePath());
        if (!server.listen(socketPath, &why))
            quitWith(QStringLiteral("could not listen at %1: %2").arg(socketPath, why));
    }
    // Only a helper that serves the socket takes down an interface left by an
    // earlier run: one that found another helper there has quit above.
    WireGuardNativeSide::startCleanUp(side);

    // SIGTERM and SIGINT end the event loop; the socket file goes with the server.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        quitWith(QStringLiteral("could not watch for signals"));
    QSocketNotifier signalWatch(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalWatch, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    QTimer idleTimer;
    idleTimer.setSingleShot(true);
    idleTimer.setInterval(std::chrono::seconds(idleSeconds));
    if (idleSeconds > 0) {
        QObject::connect(&server, &TunnelHelperServer::connectionCountChanged, &idleTimer, [&](int count) {
            if (count == 0)
                idleTimer.start();
            else
                idleTimer.stop();
        });
        QObject::connect(&idleTimer, &QTimer::timeout, &app, [&] {
            [](TunnelHelperServer* server, std::shared_ptr<TunnelNativeSide> side, QTimer* timer) -> QCoro::Task<> {
                const ConnectionStatus state = co_await side->status();
                if (server->connectionCount() > 0)
                    co_return;
                if (state == ConnectionStatus::disconnected) {
                    qCInfo(lcTunnelPlugin) << "tunnel helper: idle, ending";
                    QCoreApplication::quit();
                } else {
                    timer->start();
                }
            }(&server, side, &idleTimer);
        });
        idleTimer.start();
    }

    qCInfo(lcTunnelPlugin).noquote() << "tunnel helper: serving" << (activated >= 0 ? QStringLiteral("the socket systemd passed") : socketPath);
    return QCoreApplication::exec();
}
