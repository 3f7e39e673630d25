// The single instance with real processes (the instance probe), the
// instance socket out of descriptors or refusing a connection, and the
// relaunch command lines.

#include "fixtures/await.h"
#include "fixtures/descriptors.h"
#include "fixtures/standin_pkexec.h"

#include "platform/folders.h"
#include "platform/single_instance.h"
#include "utilities/exceptions.h"

#include "simulated_tunnel_native_side.h"
#include "tunnel_helper_protocol.h"
#include "tunnel_helper_server.h"
#include "tunnel_helper_start.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

using namespace corvane;

namespace refusal {
// Set, the F_SETFL of a socket bound at this path fails: the socket object
// taking a connection accepted there refuses its descriptor.
std::atomic<const char*> path{nullptr};
// The descriptor refused, and how often it was closed since.
std::atomic<int> refused{-1};
std::atomic<int> closes{0};
} // namespace refusal

// This program's fcntl and close, in place of the C library's (Qt's calls
// come here too).
extern "C" int fcntl(int fd, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    const long argument = va_arg(arguments, long);
    va_end(arguments);
    if (const char* path = refusal::path.load(); path && command == F_SETFL) {
        sockaddr_un own{};
        socklen_t length = sizeof own;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) == 0 && own.sun_family == AF_UNIX &&
            std::strncmp(own.sun_path, path, sizeof own.sun_path) == 0) {
            refusal::path = nullptr;
            refusal::closes = 0;
            refusal::refused = fd;
            errno = EINVAL;
            return -1;
        }
    }
    return int(::syscall(SYS_fcntl, fd, command, argument));
}

extern "C" int close(int fd) {
    if (fd >= 0 && fd == refusal::refused.load())
        ++refusal::closes;
    return int(::syscall(SYS_close, fd));
}

namespace {

// One probe process and what it has printed so far.
class Probe {
public:
    Probe(const QString& supportDir, const QStringList& arguments = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_APP_SUPPORT_DIR", supportDir);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(INSTANCE_PROBE_PATH), arguments);
    }
    ~Probe() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

    // Waits until the probe has printed `line`.
    bool saw(const QString& line, int timeoutMs = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!lines().contains(line)) {
            if (clock.elapsed() > timeoutMs || (process.state() == QProcess::NotRunning && !process.bytesAvailable()))
                return lines().contains(line);
            process.waitForReadyRead(100);
        }
        return true;
    }

    QStringList lines() {
        m_output += process.readAllStandardOutput();
        return QString::fromUtf8(m_output).split('\n', Qt::SkipEmptyParts);
    }

    // The exit code once it has ended; -1 when it is still running.
    int finished(int timeoutMs = 5000) {
        // saw() may already have seen it end; waitForFinished() then says false.
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs))
            return -1;
        lines();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QProcess process;

private:
    QByteArray m_output;
};

// The client itself as a user outside the helper's group meets it: run
// as nobody, where no helper answers, it starts one through pkexec.
struct Client {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    ~Client() {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    // Its instance socket, made right after the window's first frame.
    QString socket(const QString& home) const {
        return home + QStringLiteral("/support/corvane_app.%1.sock").arg(process->processId());
    }
    // Waits until its instance socket is there (its window has shown), or
    // it has ended; true when the socket is there. Says why not when not.
    bool listening(const QString& home, int timeoutMs) {
        QTest::qWaitFor(
            [&] { return QFileInfo::exists(socket(home)) || process->state() == QProcess::NotRunning; },
            timeoutMs);
        if (QFileInfo::exists(socket(home)))
            return true;
        qWarning().noquote() << "no instance socket:" << process->readAll();
        return false;
    }
    // The exit code once it has ended by itself; -1 when it is still
    // running or was ended by a signal.
    int finished(int timeoutMs) {
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(timeoutMs))
            return -1;
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
};
// The client as nobody, at home in `home`; every address it could reach
// is on loopback, and nothing answers there.
std::unique_ptr<Client> startClient(const QString& home, const fixtures::StandInPkexec& pkexec,
                                    const QStringList& arguments = {}) {
    QProcessEnvironment environment;
    const QStringList values{"PATH=" + pkexec.folder() + ":/usr/bin:/bin",
                             "HOME=" + home,
                             "XDG_RUNTIME_DIR=" + home + "/runtime",
                             "QT_QPA_PLATFORM=offscreen",
                             "QT_QUICK_CONTROLS_STYLE=Material",
                             "CORVANE_APP_SUPPORT_DIR=" + home + "/support",
                             "CORVANE_DOCUMENTS_DIR=" + home + "/documents",
                             "CORVANE_SERVER_URL=http://127.0.0.1:9",
                             "CORVANE_WEBSITE_URL=http://127.0.0.1:9",
                             "CORVANE_HELP_URL=http://127.0.0.1:9/help/",
                             "CORVANE_PUBLIC_ADDRESS_HOST=127.0.0.1",
                             "CORVANE_PUBLIC_ADDRESS_PORT=9",
                             "CORVANE_SIGNALING_ADDRESS=127.88.52.2",
                             "CORVANE_TUNNEL=wireguard"};
    for (const QString& value : values)
        environment.insert(value.section('=', 0, 0), value.section('=', 1));
    auto client = std::make_unique<Client>();
    client->process->setProcessEnvironment(environment);
    client->process->setProcessChannelMode(QProcess::MergedChannels);
    client->process->start(QStringLiteral("setpriv"),
                           QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                       QStringLiteral(CORVANE_PROGRAM_PATH)} +
                               arguments);
    return client;
}
// A home for nobody, and a way to it through the test's folder.
QString nobodysHome(const QTemporaryDir& dir) {
    QFile::setPermissions(dir.path(), QFile::Permissions(0x7711));
    const QString home = dir.filePath("home");
    QDir().mkpath(home + "/runtime");
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString& folder : {home, home + "/runtime"})
        if (::chown(QFile::encodeName(folder).constData(), 65534, 65534) != 0)
            return QString();
    return home;
}

// The launch of the installed helper, answering at "tunnel.sock" in `dir`.
platform::HelperLaunch launchAt(const QTemporaryDir& dir) {
    platform::HelperLaunch launch;
    launch.program = QStringLiteral("/opt/corvane/corvane-tunnel-helper");
    launch.socketPath = dir.filePath("tunnel.sock");
    return launch;
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TstSingleInstance : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString support() const { return dir->filePath("support"); }

private slots:
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    // A second start raises the first, hands on its link and exits with 0;
    // a pid file with a line end is read all the same.
    void secondInstanceRaisesTheFirst() {
        Probe first(support());
        QVERIFY(first.saw("held"));
        const QString pid = QString::number(first.process.processId());
        QFile pidFile(support() + "/corvane_app.pid");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        QCOMPARE(pidFile.readAll(), pid.toLatin1());
        pidFile.close();
        writeFile(support() + "/corvane_app.pid", pid.toLatin1() + "\n");

        Probe second(support(), {"corvane://agent/devices"});
        QVERIFY(second.saw("other " + pid));
        QVERIFY(second.saw("raised"));
        QCOMPARE(second.finished(), 0);
        QVERIFY(first.saw("raise"));
        QVERIFY(first.saw("link corvane://agent/devices"));
    }

    // Without a usable pid file the later instance finds the running one by
    // its socket, after a short wait.
    void unreadablePidFileStillFindsTheRunningInstance() {
        Probe first(support());
        QVERIFY(first.saw("held"));
        writeFile(support() + "/corvane_app.pid", "not a pid");
        QElapsedTimer clock;
        clock.start();
        Probe second(support(), {"file:///etc/passwd"});
        QVERIFY(second.saw("other none"));
        QVERIFY(second.saw("raised"));
        QVERIFY(clock.elapsed() >= 500);
        QCOMPARE(second.finished(), 0);
        QVERIFY(first.saw("raise"));
        // A link of another scheme is not handed on.
        QTest::qWait(100);
        QVERIFY(!first.lines().join('\n').contains("link"));
    }

    // The orderly ending (the window's close, the tray's "Exit") releases
    // the lock and takes the instance socket with it.
    void exitReleasesTheLock() {
        Probe first(support());
        QVERIFY(first.saw("held"));
        const QString socket = support() + QStringLiteral("/corvane_app.%1.sock").arg(first.process.processId());
        QVERIFY(QFileInfo(socket).exists());
        first.process.write("exit\n");
        QCOMPARE(first.finished(), 0);
        QVERIFY2(!QFileInfo::exists(socket), "the instance socket stayed");
        QVERIFY(QFileInfo::exists(support() + "/corvane_app.lock"));
        Probe next(support());
        QVERIFY(next.saw("held"));
    }

    // SIGTERM and SIGINT leave through the same way out, on the event loop
    // and not inside the handler: the last word (a call's farewell) first,
    // then the ending.
    void signalsQuitOnTheEventLoop_data() {
        QTest::addColumn<int>("number");
        QTest::addRow("SIGTERM") << SIGTERM;
        QTest::addRow("SIGINT") << SIGINT;
    }
    void signalsQuitOnTheEventLoop() {
        QFETCH(int, number);
        QStringList steps;
        platform::quitOnTerminationSignals([&steps] {
            steps << "quit";
            exitZero();
        });
        setBeforeExit([&steps] { steps << "bye"; });
        setExitZero([&steps] { steps << "end"; });
        const auto restore = qScopeGuard([] {
            platform::quitOnTerminationSignals(nullptr);
            setBeforeExit(nullptr);
            setExitZero(nullptr);
        });
        QCOMPARE(::raise(number), 0);
        QVERIFY(steps.isEmpty());
        QTRY_COMPARE(steps, (QStringList{"quit", "bye", "end"}));
    }

    // The client itself ended by SIGTERM or SIGINT ends as on the tray's
    // "Exit": with exit code 0 and without its instance socket.
    void clientEndsOnSignalsAsOnExit_data() { signalsQuitOnTheEventLoop_data(); }
    void clientEndsOnSignalsAsOnExit() {
        QFETCH(int, number);
        if (::geteuid() != 0)
            QSKIP("runs the client as another user");
        const fixtures::StandInPkexec pkexec(dir->path(), QStringLiteral("exit 127"), true);
        const QString home = nobodysHome(*dir);
        QVERIFY(!home.isEmpty());
        auto client = startClient(home, pkexec);
        QVERIFY(client->listening(home, 150000));
        const QString socket = client->socket(home);
        QCOMPARE(::kill(pid_t(client->process->processId()), number), 0);
        QCOMPARE(client->finished(60000), 0);
        QVERIFY2(!QFileInfo::exists(socket), "the instance socket stayed");
    }

    // With no descriptor left the instance socket cannot take a connection;
    // once there are descriptors again it takes the one that waited and
    // later ones: a second start still reaches this instance.
    void serverServesAgainAfterAFailedAccept() {
        platform::setFolders({support(), dir->filePath("documents"), dir->filePath("tmp")});
        platform::InstanceServer server;
        QVERIFY(server.listen());
        QSignalSpy raised(&server, &platform::InstanceServer::raiseRequested);

        const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(waiting >= 0);
        const auto closeWaiting = qScopeGuard([&] { ::close(waiting); });
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(server.path());
        QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));

        QVERIFY(fixtures::connectWithoutDescriptors(waiting, reinterpret_cast<const sockaddr*>(&address),
                                                    sizeof address, QStringLiteral("could not take a connection")));

        // A server that gave up its socket has reset the waiting connection:
        // the write fails here (without the signal that would end the test).
        const ssize_t written = ::send(waiting, "show\n", 5, MSG_NOSIGNAL);
        QVERIFY2(written == 5, written < 0 ? std::strerror(errno) : "a short write");
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, 3000);
        QLocalSocket later;
        later.connectToServer(server.path());
        QVERIFY2(later.waitForConnected(2000), qPrintable(later.errorString()));
        later.write("show\n");
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 2, 3000);
    }

    // A connection whose socket object refuses its descriptor is closed once,
    // by that object: a second close could close another thread's file that
    // took the number meanwhile. The socket goes on serving.
    void refusedConnectionIsClosedOnce() {
        platform::setFolders({support(), dir->filePath("documents"), dir->filePath("tmp")});
        platform::InstanceServer server;
        QVERIFY(server.listen());
        QSignalSpy raised(&server, &platform::InstanceServer::raiseRequested);
        const QByteArray path = QFile::encodeName(server.path());
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));

        const int refusedClient = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        QVERIFY(refusedClient >= 0);
        const auto closeClient = qScopeGuard([&] {
            refusal::path = nullptr;
            refusal::refused = -1;
            ::close(refusedClient);
        });
        refusal::refused = -1;
        refusal::path = path.constData();
        QCOMPARE(::connect(refusedClient, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        QTRY_VERIFY(refusal::refused.load() >= 0);
        // Only the refusal's closes count; the number is free for others now.
        const int closes = refusal::closes;
        refusal::refused = -1;
        QCOMPARE(closes, 1);
        char byte = 0;
        QCOMPARE(::recv(refusedClient, &byte, 1, 0), ssize_t(0));

        QLocalSocket later;
        later.connectToServer(server.path());
        QVERIFY2(later.waitForConnected(2000), qPrintable(later.errorString()));
        later.write("show\n");
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, 3000);
    }

    void relaunchCommandLines() {
        QCOMPARE(platform::powerShellRelaunchCommand("C:\\Program Files\\O'Brien's\\corvane.exe"),
                 QStringLiteral("Start-Process -FilePath 'C:\\Program Files\\O''Brien''s\\corvane.exe' -Verb RunAs"));
        // The helper is started for this user, never the window, and at its
        // own socket: started through pkexec it serves no other.
        QCOMPARE(platform::helperPkexecArguments("/usr/libexec/corvane/corvane-tunnel-helper", 1000),
                 (QStringList{"/usr/libexec/corvane/corvane-tunnel-helper", "--user", "1000", "--idle-exit", "60"}));
        QVERIFY_THROWS_EXCEPTION(Exception, platform::helperPkexecArguments("corvane-tunnel-helper", 1000));
    }

    // What the client hands pkexec, the helper started through pkexec
    // takes: it serves that user alone, at the default socket and on the
    // default interface, and ends when idle.
    void helperTakesTheClientsPkexecArguments() {
        const QStringList arguments =
            platform::helperPkexecArguments("/usr/libexec/corvane/corvane-tunnel-helper", 1000);
        QCommandLineParser parser;
        tunnel_helper::addStartOptions(parser);
        QVERIFY2(parser.parse(arguments), qPrintable(parser.errorText()));
        QVERIFY(parser.positionalArguments().isEmpty());
        QString why;
        const auto plan =
            tunnel_helper::planStart(tunnel_helper::startRequestFrom(parser), QStringLiteral("1000"), &why);
        QVERIFY2(plan, qPrintable(why));
        QCOMPARE(plan->user, std::optional<uid_t>(1000));
        QVERIFY(!plan->group);
        QCOMPARE(plan->socketPath, tunnel_helper::defaultSocketPath());
        QVERIFY(plan->throughPkexec);
        QVERIFY(plan->idleSeconds > 0);
    }

    // pkexec runs as this process's child, so that the authentication agent
    // can ask for it (an orphan pkexec refuses before any prompt), and its
    // end tells the user what happened, as pkexec wrote it on its error
    // output. A stand-in pkexec on the PATH records its parent and arguments
    // and ends as pkexec would.
    void pkexecIsTheWindowsChild_data() {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QString>("told");
        QTest::addRow("no polkit on the system bus")
            << "echo 'Error getting authority: Error initializing authority: Could not connect: No such file or "
               "directory' >&2; exit 127"
            << "pkexec found no polkit service on the system bus to ask for an administrator's password, so the "
               "tunnel helper did not start";
        QTest::addRow("no agent")
            << "echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127"
            << "no authentication agent runs to ask for an administrator's password, so the tunnel helper did "
               "not start";
        QTest::addRow("dialog dismissed")
            << "echo 'Error executing command as another user: Request dismissed' >&2; exit 126"
            << "the request for an administrator's password was dismissed, so the tunnel helper did not start";
        QTest::addRow("password refused")
            << "printf 'Error executing command as another user: Not authorized\\n\\nThis incident has been "
               "reported.\\n' >&2; exit 127"
            << "the administrator's password was refused, so the tunnel helper did not start";
        QTest::addRow("another refusal")
            << "echo 'Refusing to render service to dead parents.' >&2; exit 127"
            << "pkexec did not start the tunnel helper (exit code 127): \"Refusing to render service to dead "
               "parents.\"";
        QTest::addRow("the helper stopped") << "exit 1" << "the tunnel helper stopped as it started (exit code 1)";
    }

    void pkexecIsTheWindowsChild() {
        QFETCH(QString, then);
        QFETCH(QString, told);
        const fixtures::StandInPkexec pkexec(dir->path(), then);
        platform::HelperLaunch launch = launchAt(*dir);
        launch.timeout = std::chrono::seconds(60);
        QString failure;
        try {
            fixtures::await(platform::startTunnelHelper(launch), std::chrono::seconds(90));
        } catch (const Exception& e) {
            failure = e.text();
        }
        QCOMPARE(pkexec.parent(), QCoreApplication::applicationPid());
        QCOMPARE(pkexec.arguments(), platform::helperPkexecArguments(launch.program, ::getuid()));
        QCOMPARE(failure, told);
    }

    // After what happened, what to do: what helps for that cause, and the
    // group whose members need no password. A member of that group has no
    // helper only because its service does not run: joining is no help.
    void adviceFollowsWhatHappened_data() {
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("member");
        QTest::addColumn<QString>("advice");
        const QString joining = " or ask an administrator to add you to the group corvane (it takes effect at "
                                "your next log-in): its members connect without a password.";
        QTest::addRow("dismissed")
            << platform::helperStartFailure(126) << false
            << "The request for an administrator's password was dismissed, so the tunnel helper did not start. "
               "To connect, switch the VPN on again and give the password," + joining;
        QTest::addRow("no polkit")
            << platform::helperStartFailure(127, "Error getting authority: Could not connect") << false
            << "pkexec found no polkit service on the system bus to ask for an administrator's password, so the "
               "tunnel helper did not start. To connect, ask an administrator to start polkit," + joining;
        QTest::addRow("no agent")
            << platform::helperStartFailure(127, "No authentication agent found.") << false
            << "No authentication agent runs to ask for an administrator's password, so the tunnel helper did not "
               "start. To connect, switch the VPN on again where an authentication agent runs (a desktop session "
               "starts one)," + joining;
        QTest::addRow("a member of the group")
            << platform::helperStartFailure(126) << true
            << "The request for an administrator's password was dismissed, so the tunnel helper did not start. "
               "You are in the group corvane, but its tunnel helper service is not running (nothing answers at "
               "/run/corvane/tunnel.sock). To connect, ask an administrator to start corvane-tunnel-helper.socket.";
    }

    void adviceFollowsWhatHappened() {
        QFETCH(QString, why);
        QFETCH(bool, member);
        QFETCH(QString, advice);
        QCOMPARE(platform::helperStartAdvice(why, member, "/run/corvane/tunnel.sock"), advice);
    }

    // A start that gives up waiting ends the pkexec that still asks: no
    // password dialog stays open while the user is told that it failed. A
    // start asked for while that pkexec is still on its way out asks anew
    // with a pkexec of its own, and is told what that one met.
    void startThatGivesUpEndsPkexec() {
        // Ended, it takes its time to go: until the test lets it.
        fixtures::StandInPkexec pkexec(
            dir->path(), QStringLiteral("trap 'kill $!; while [ ! -e \"$(dirname \"$0\")/release\" ]; do sleep "
                                        "0.05; done; echo ended > \"$(dirname \"$0\")/ended\"; exit 143' TERM\n"
                                        "sleep 120 &\nwait"));
        // Let go, the first ends by itself.
        auto end = qScopeGuard([&pkexec] { writeFile(pkexec.folder() + "/release", ""); });
        platform::HelperLaunch launch = launchAt(*dir);
        launch.timeout = std::chrono::seconds(2);
        QString failure;
        try {
            fixtures::await(platform::startTunnelHelper(launch), std::chrono::seconds(60));
        } catch (const Exception& e) {
            failure = e.text();
        }
        QCOMPARE(failure, QString("the tunnel helper did not answer in time"));
        QCOMPARE(::kill(pid_t(pkexec.pid()), 0), 0);

        pkexec.setThen(QStringLiteral("exit 126"));
        launch.timeout = std::chrono::seconds(60);
        try {
            fixtures::await(platform::startTunnelHelper(launch), std::chrono::seconds(90));
        } catch (const Exception& e) {
            failure = e.text();
        }
        QCOMPARE(pkexec.calls(), 2);
        QCOMPARE(failure, platform::helperStartFailure(126));

        writeFile(pkexec.folder() + "/release", "");
        QTRY_VERIFY_WITH_TIMEOUT(pkexec.ended(), 10000);
    }

    // Quitting while pkexec asks ends pkexec too: its password dialog does
    // not stay behind the window that asked for it.
    void quitWhilePkexecAsksEndsIt() {
        const fixtures::StandInPkexec pkexec(
            dir->path(), fixtures::kAsksUntilEnded);
        auto end = qScopeGuard([&pkexec] {
            if (pkexec.pid() > 0)
                ::kill(pid_t(pkexec.pid()), SIGKILL);
        });
        qputenv("CORVANE_PROBE_HELPER_SOCKET", QFile::encodeName(dir->filePath("tunnel.sock")));
        Probe probe(support());
        qunsetenv("CORVANE_PROBE_HELPER_SOCKET");
        QVERIFY(probe.saw("held"));
        QVERIFY(probe.saw("asking"));
        QTRY_VERIFY_WITH_TIMEOUT(pkexec.pid() > 0, 10000);
        QCOMPARE(pkexec.parent(), probe.process.processId());
        probe.process.write("exit\n");
        QCOMPARE(probe.finished(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(pkexec.ended(), 10000);
    }

    // The window comes first: its first frame while pkexec still waits (a
    // password dialog that nobody has answered yet), long before the start
    // of the helper would give up. pkexec is the window's own child.
    void windowShowsWhilePkexecWaits() {
        if (::geteuid() != 0)
            QSKIP("runs the client as another user");
        const fixtures::StandInPkexec pkexec(dir->path(), QStringLiteral("exec sleep 600"), true);
        const QString home = nobodysHome(*dir);
        QVERIFY(!home.isEmpty());
        auto client = startClient(home, pkexec);
        auto end = qScopeGuard([&pkexec] {
            if (pkexec.pid() > 0)
                ::kill(pid_t(pkexec.pid()), SIGKILL);
        });
        QTRY_VERIFY_WITH_TIMEOUT(pkexec.pid() > 0 || client->process->state() == QProcess::NotRunning, 60000);
        QVERIFY(client->listening(home, 90000));
        QCOMPARE(::kill(pid_t(pkexec.pid()), 0), 0);
        QCOMPARE(pkexec.calls(), 1);
        QCOMPARE(pkexec.parent(), client->process->processId());
    }

    // A second start and a link hand over to the running window and end,
    // without a pkexec (and its password) of their own: here the first
    // start's pkexec found no agent.
    void laterStartsHandOverWithoutPkexec() {
        if (::geteuid() != 0)
            QSKIP("runs the client as another user");
        const fixtures::StandInPkexec pkexec(dir->path(), QStringLiteral("exit 127"), true);
        const QString home = nobodysHome(*dir);
        QVERIFY(!home.isEmpty());
        auto first = startClient(home, pkexec);
        QVERIFY(first->listening(home, 150000));
        QTRY_COMPARE_WITH_TIMEOUT(pkexec.calls(), 1, 60000);
        const QStringList laterArguments[] = {{}, {"corvane://agent/about"}};
        for (const QStringList& arguments : laterArguments) {
            auto later = startClient(home, pkexec, arguments);
            QCOMPARE(later->finished(150000), 0);
            QVERIFY(later->process->readAll().contains("Another instance of Corvane is already running"));
            QCOMPARE(pkexec.calls(), 1);
        }
    }

    // Once authorised, pkexec is the helper: the window keeps it running,
    // its own child, after the helper answers.
    void pkexecStaysAsTheHelper() {
        if (::geteuid() != 0)
            QSKIP("the window trusts only a helper that runs as root");
        const fixtures::StandInPkexec pkexec(dir->path(), QStringLiteral("exec sleep 120"));
        auto side = std::make_shared<SimulatedTunnelNativeSide>();
        TunnelHelperServer::Options serving;
        serving.user = ::geteuid();
        TunnelHelperServer helper(side, serving);
        QString why;
        QVERIFY2(helper.listen(dir->filePath("tunnel.sock"), &why), qPrintable(why));

        platform::HelperLaunch launch = launchAt(*dir);
        fixtures::await(platform::startTunnelHelper(launch), std::chrono::seconds(60));
        QTRY_VERIFY_WITH_TIMEOUT(pkexec.pid() > 0, 10000);
        const pid_t running = pid_t(pkexec.pid());
        auto end = qScopeGuard([running] { ::kill(running, SIGTERM); });
        QCOMPARE(pkexec.parent(), QCoreApplication::applicationPid());
        // A QProcess let go of would have killed and reaped it by now.
        QCOMPARE(::kill(running, 0), 0);
        // Ended, it is let go of: the next start makes a new one. Once it
        // is reaped its number may be another process's.
        end.dismiss();
        ::kill(running, SIGTERM);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(running)), 10000);
    }
};

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_single_instance.moc"
