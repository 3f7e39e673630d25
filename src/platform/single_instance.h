#pragma once

// One running program per user: a lock file held for the life of the
// process, a pid file beside it, and a local socket on which the running
// instance hears from later ones ("show" raises its window, "link <url>"
// hands it a link the later one was started with). Also the tunnel helper's
// start through pkexec, and the one orderly way out, exitZero.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLocalSocket;

namespace corvane::net {
class Acceptor;
}

namespace corvane {
class Settlement;
struct SnackBar;
}

namespace corvane {

namespace platform {

// The single-instance lock: an open, exclusively locked file. Closing it
// (destroying the object) releases the lock.
class InstanceLock {
public:
    explicit InstanceLock(int fd) : m_fd(fd) {}
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    int m_fd;
};

} // namespace platform

// The held lock; null until the start sequence takes it.
inline std::unique_ptr<platform::InstanceLock> instanceLock;
// The process id in the pid file when another process holds the lock.
inline std::optional<qint64> otherInstancePid;

namespace platform {

// <applicationSupport>/corvane_app.lock and <applicationSupport>/corvane_app.pid
QString lockFilePath();
QString pidFilePath();
// The socket of the instance with process id `pid`:
// <applicationSupport>/corvane_app.<pid>.sock
QString instanceSocketPath(qint64 pid);

// Takes the lock without waiting. On success writes this process's id to the
// pid file (a failure there is only logged), clears otherInstancePid and
// answers the held lock. When another process holds it, reads the pid file
// into otherInstancePid (nothing when missing or not a number) and answers
// null. Throws Exception when the lock file cannot be opened.
QCoro::Task<std::unique_ptr<InstanceLock>> checkSingleInstance();

// Raises the running instance's window, and hands it `link` when one is
// given: asks the socket of otherInstancePid first, then, after 500 ms, any
// other instance's socket in the folder. False when none answered.
QCoro::Task<bool> windowsSwitchToRunningApp(QUrl link = QUrl());

// Where the running instance listens. Only this user can connect; a line
// "show" emits raiseRequested, "link <url>" emits linkReceived for a URL of
// the program's own forms (scheme "corvane", or "https"); anything else is
// ignored. Every line is answered "ok". A connection that cannot be taken
// (the process is out of descriptors) waits in the socket's queue and is
// taken on a later try: the socket listens for the life of the server.
class InstanceServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;
    // Listens on this process's socket; also removes the sockets that earlier
    // runs left behind (only call it while holding the lock).
    bool listen();
    QString path() const;

signals:
    void raiseRequested();
    void linkReceived(QUrl url);

private:
    void serve(QLocalSocket* socket);
    void stopListening();

    int m_fd = -1;
    std::unique_ptr<net::Acceptor> m_accepting;
};

// Starts the installed (or the build tree's) tunnel helper for this user
// through pkexec (the window itself is never run as root) and waits until it
// answers at the installed helper's socket, the only one a helper started
// through pkexec serves. Fails, with a text for the user, when there is no
// helper program, the environment names another socket, pkexec ends first
// (no polkit service, no authentication agent, the password dialog
// dismissed, the password refused) or the helper does not answer within two
// minutes.
QCoro::Task<> relaunchAsAdmin();

// One start of the tunnel helper through pkexec.
struct HelperLaunch {
    // The helper program (an absolute path).
    QString program;
    // Where the helper answers once it runs.
    QString socketPath;
    std::chrono::milliseconds timeout{std::chrono::minutes(2)};
};
// Runs pkexec with the helper as this process's own child, kept (it becomes
// the helper once authorised) until it ends: pkexec asks the authentication
// agent for its parent and refuses an orphan. Waits for the helper's answer
// at `launch.socketPath`; fails as relaunchAsAdmin does. A pkexec that an
// earlier start ended (it gave up, or its askers did) is never waited on
// again: this start runs a new one.
QCoro::Task<> startTunnelHelper(HelperLaunch launch);
// What the user is told when pkexec (or the helper it became) ended with
// `exitCode` before the helper answered, after writing `errors` on its error
// output: no polkit service on the system bus, no authentication agent, the
// dialog dismissed (126), the password refused (127).
QString helperStartFailure(int exitCode, const QByteArray& errors = {});

// What the user is told when the tunnel helper's start failed with `why`
// (one of the texts above, or another): what happened, and what to do. A
// member of the helper's group (`groupMember`) is told that the service that
// serves the group at `socket` is not running, not to join the group.
QString helperStartAdvice(const QString& why, bool groupMember = false, const QString& socket = QString());
// This process is in the group whose members the installed helper serves.
bool inHelperGroup();
// The snack bar that tells a failed start's `advice`: it stays until
// dismissed, and the advice wraps.
SnackBar helperFailureSnackBar(const QString& advice);

// One caller's wait on the tunnel helper's start that the caller may give
// up (an enable whose VPN was switched off while pkexec asks). Given up, the
// wait ends at once.
class HelperWait {
public:
    void giveUp();
    bool givenUp() const { return m_givenUp; }

private:
    friend class TunnelHelperStart;
    std::shared_ptr<Settlement> m_woken;
    bool m_givenUp = false;
};

// What a wait on the tunnel helper's start found.
struct HelperReadiness {
    // The registered tunnel side answers.
    bool answers = false;
    // The start it began or joined failed and has told the user why.
    bool told = false;
};

// The tunnel helper's start as the window meets it: begun once the window
// has shown (never before the single-instance hand-over), and again when the
// user switches a VPN on while no helper answers. One start at a time: a later
// ask waits on the one under way. While pkexec runs, a snack bar says that an
// administrator's password is asked for; a failed start says what happened
// and what to do, in that same bar: the start alone shows it. A window whose
// tunnel does not go through the helper (it runs as root, or the tunnel side
// is simulated) has nothing to start.
class TunnelHelperStart : public QObject {
    Q_OBJECT
public:
    static TunnelHelperStart& instance();

    // True while a start runs (pkexec asks for the password).
    bool asking() const { return bool(m_running); }
    // What the last failed start told the user (helperStartAdvice); "" when
    // none failed or one succeeded since.
    QString failure() const { return m_failure; }
    // Whether the registered tunnel side answers. A helper that does not
    // answer is started when `ask` is set; a start under way is waited on
    // either way, and without `ask` nothing new is started. A wait through
    // `handle` ends at once when it is given up; a start on which every wait
    // has been given up ends then, its pkexec with it, and tells nothing:
    // the password dialog goes with the choices that asked for it. A wait
    // without a handle cannot be given up and keeps the start it joins.
    QCoro::Task<HelperReadiness> wait(bool ask, std::shared_ptr<HelperWait> handle = nullptr);
    // wait(ask).answers, for a caller that does not give up.
    QCoro::Task<bool> ready(bool ask);
    // The start itself (tests); null puts relaunchAsAdmin back.
    void setStart(std::function<QCoro::Task<>()> start);
    // Ends a pkexec that is still asking (the program is ending): its
    // password dialog goes with it. A helper it has become is root's and
    // stays.
    void abandon();

signals:
    void askingChanged();

private:
    struct Run;
    TunnelHelperStart() = default;
    QCoro::Task<> run(std::shared_ptr<Run> running);
    // Every wait on `running` gave up: it ends, and tells nothing.
    void withdraw(const std::shared_ptr<Run>& running);

    std::function<QCoro::Task<>()> m_start;
    std::shared_ptr<Run> m_running;
    QString m_failure;
};
inline TunnelHelperStart& tunnelHelperStart() {
    return TunnelHelperStart::instance();
}

// The tunnel helper's program: the one beside this program (a build tree),
// else the installed one; "" when there is neither.
QString tunnelHelperProgram();
// pkexec's arguments that start `helper` for the user `uid`. Fails for a
// relative path.
QStringList helperPkexecArguments(const QString& helper, uid_t uid);
// The PowerShell command text that starts `executable` elevated on Windows:
// every "'" of the path doubled.
QString powerShellRelaunchCommand(const QString& executable);

} // namespace platform

namespace platform {
// Releases the single-instance lock when it is held, removes this process's
// instance socket, and ends the process with exit code 0 at once.
[[noreturn]] void endProcess();

// SIGTERM and SIGINT end the program through `quit` (the tray's "Exit"), so
// that they leave as it does: the call's farewell, the lock and the instance
// socket. The signal only wakes the event loop, and `quit` runs there, never
// inside the handler. Call it in main once the application object exists; a
// later call replaces `quit`, and null puts the signals' own ending back.
void quitOnTerminationSignals(std::function<void()> quit);
} // namespace platform

// The one orderly way out of the program: closing the window, the tray's
// "Exit", a suspended account at sign-in and deleting this device. Releases
// the single-instance lock and ends the process with exit code 0; tests
// replace the ending with setExitZero (null puts endProcess back), and then
// exitZero returns.
void exitZero();
void setExitZero(std::function<void()> ending);
// What exitZero does first, before the ending: a last word that leaves at
// once (a call's farewell to its peer). It must not wait; its failure is
// logged and the ending follows anyway. Null takes it away.
void setBeforeExit(std::function<void()> step);

} // namespace corvane
