#include "platform/single_instance.h"

#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/instance_line.h"
#include "platform/ui_service.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/environment.h"
#include "utilities/exceptions.h"
#include "utilities/net.h"
#include "utilities/settlement.h"

#include "helper_tunnel_native_side.h"
#include "tunnel_helper_protocol.h"
#include "tunnel_native_side.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroLocalSocket>
#include <QCoroProcess>
#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vector>

namespace corvane {

namespace platform {

namespace {

constexpr qsizetype kMaxLine = 4096;
constexpr auto kAnswerTimeout = std::chrono::seconds(2);
// An idle helper (no window connected, no tunnel) ends after this.
constexpr auto kHelperIdleExit = std::chrono::seconds(60);
// How long pkexec may take to begin running.
constexpr auto kPkexecStartTimeout = std::chrono::seconds(10);

// A start of the tunnel helper through pkexec. pkexec asks the polkit agent
// on behalf of its parent and refuses an orphan ("Refusing to render service
// to dead parents."), so it runs as this process's child; once authorised it
// becomes the helper itself. The QProcess is never deleted while it runs: it
// would kill the process (a root helper ignores that) and wait for it,
// holding up the window's exit; the helper outlives the window by design.
struct HelperStart {
    // pkexec's, and the helper's once authorised; 0 before it runs.
    qint64 pid = 0;
    bool ended = false;
    int exitCode = -1;
    bool crashed = false;
    // Sent SIGTERM: it is on its way out, and no later start waits on it.
    bool givenUp = false;
    // The end of what it wrote on its error output (pkexec's reasons).
    QByteArray errors;
};
std::shared_ptr<HelperStart>& runningStart() {
    static std::shared_ptr<HelperStart> start;
    return start;
}

// pkexec's reasons fit in a line or two; the helper it becomes logs on.
constexpr qsizetype kErrorsKept = 4096;

// Passes what pkexec (and then the helper) writes on its error output on to
// this process's own, as it did when it had this process's error output
// itself, and keeps its end for the failure text.
void keepErrors(HelperStart& start, const QByteArray& chunk) {
    if (chunk.isEmpty())
        return;
    std::fwrite(chunk.constData(), 1, std::size_t(chunk.size()), stderr);
    std::fflush(stderr);
    start.errors = (start.errors + chunk).right(kErrorsKept);
}

// Ends a pkexec that still asks. One that has become root's helper refuses
// the signal and stays the start that later ones wait on.
void endAsking(const std::shared_ptr<HelperStart>& start) {
    if (start && !start->ended && !start->givenUp && start->pid > 0 &&
        ::kill(pid_t(start->pid), SIGTERM) == 0)
        start->givenUp = true;
}

QString folder() { return folders().applicationSupport; }

// The snack bars of the helper's start: while pkexec asks (until the start
// ends), and its failure (until dismissed).
constexpr QRgb kFailureRgb = 0xFF993366;
constexpr int kAdviceLines = 8;
SnackBar askingSnackBar() {
    SnackBar bar;
    bar.text = QStringLiteral("Asking for an administrator's password");
    bar.subtitle =
        QStringLiteral("The tunnel helper, which brings the VPN's tunnel up, starts once it is given.");
    bar.background = QColor::fromRgba(kBrandRgb);
    bar.stays = true;
    return bar;
}
} // namespace

SnackBar helperFailureSnackBar(const QString& advice) {
    SnackBar bar;
    bar.text = QStringLiteral("The tunnel helper did not start");
    bar.subtitle = advice;
    bar.subtitleLines = kAdviceLines;
    bar.background = QColor::fromRgba(kFailureRgb);
    bar.stays = true;
    return bar;
}

namespace {

std::optional<qint64> pidFromSocketName(const QString& name) {
    static const QRegularExpression shape(QStringLiteral("^corvane_app\\.(\\d{1,10})\\.sock$"));
    const auto match = shape.match(name);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toLongLong();
}

QList<qint64> socketPids() {
    QList<qint64> pids;
    const QStringList names = QDir(folder()).entryList({QStringLiteral("corvane_app.*.sock")}, QDir::System | QDir::Files);
    for (const QString& name : names)
        if (const auto pid = pidFromSocketName(name))
            pids.append(*pid);
    return pids;
}

// Says `lines` to the instance listening at `path` and waits for an "ok" for
// each. False when it cannot be reached or does not answer in time.
QCoro::Task<bool> tell(QString path, QStringList lines) {
    QLocalSocket socket;
    auto coro = qCoro(socket);
    const std::chrono::milliseconds limit = kAnswerTimeout;
    auto connecting = coro.connectToServer(path, QIODevice::ReadWrite, limit);
    const bool connected = co_await std::move(connecting);
    if (!connected)
        co_return false;
    for (const QString& line : lines)
        socket.write(line.toUtf8() + '\n');
    socket.flush();
    int answered = 0;
    QByteArray buffer;
    while (answered < lines.size()) {
        auto reading = coro.readAll(limit);
        const QByteArray chunk = co_await std::move(reading);
        if (chunk.isEmpty())
            co_return false;
        buffer += chunk;
        answered = int(buffer.count("ok\n"));
    }
    socket.disconnectFromServer();
    co_return true;
}

} // namespace

InstanceLock::~InstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString lockFilePath() { return folder() + QStringLiteral("/corvane_app.lock"); }
QString pidFilePath() { return folder() + QStringLiteral("/corvane_app.pid"); }
QString instanceSocketPath(qint64 pid) {
    return folder() + QStringLiteral("/corvane_app.%1.sock").arg(pid);
}

QCoro::Task<std::unique_ptr<InstanceLock>> checkSingleInstance() {
    QDir().mkpath(folder());
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw Exception(QStringLiteral("Could not open the single-instance lock file"));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        auto held = std::make_unique<InstanceLock>(fd);
        otherInstancePid.reset();
        try {
            writeFileAtomically(pidFilePath(), QByteArray::number(QCoreApplication::applicationPid()));
        } catch (const std::exception& e) {
            qCWarning(lcShell) << "could not write the pid file:" << e.what();
        }
        co_return held;
    }
    ::close(fd);
    std::unique_ptr<InstanceLock> none;
    otherInstancePid.reset();
    QFile pidFile(pidFilePath());
    if (pidFile.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const qint64 pid = pidFile.readAll().trimmed().toLongLong(&ok);
        if (ok)
            otherInstancePid = pid;
    }
    co_return none;
}

QCoro::Task<bool> windowsSwitchToRunningApp(QUrl link) {
    QStringList lines{QStringLiteral("show")};
    if (link.isValid() && !link.isEmpty())
        lines.append(QStringLiteral("link ") + link.toString(QUrl::FullyEncoded));
    if (otherInstancePid) {
        const bool told = co_await tell(instanceSocketPath(*otherInstancePid), lines);
        if (told)
            co_return true;
    }
    co_await delay(std::chrono::milliseconds(500));
    const qint64 own = QCoreApplication::applicationPid();
    const QList<qint64> pids = socketPids();
    for (const qint64 pid : pids) {
        if (pid == own)
            continue;
        const bool told = co_await tell(instanceSocketPath(pid), lines);
        if (told)
            co_return true;
    }
    co_return false;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
    // A quit that returns from the event loop may leave this object to the
    // end of the process, or never delete it.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &InstanceServer::stopListening);
}

InstanceServer::~InstanceServer() { stopListening(); }

QString InstanceServer::path() const { return instanceSocketPath(QCoreApplication::applicationPid()); }

void InstanceServer::stopListening() {
    m_accepting.reset();
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    QFile::remove(path());
}

bool InstanceServer::listen() {
    stopListening();
    QDir().mkpath(folder());
    const qint64 own = QCoreApplication::applicationPid();
    for (const qint64 pid : socketPids())
        if (pid != own)
            QFile::remove(instanceSocketPath(pid));
    const QByteArray name = QFile::encodeName(path());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(name.size()) >= sizeof address.sun_path) {
        qCWarning(lcShell) << "the instance socket's path is too long";
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    ::unlink(name.constData());
    // Owned by this user alone from the moment it exists: the mode of the
    // unbound socket is the one its file gets.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::fchmod(fd, S_IRUSR | S_IWUSR) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(name.constData(), S_IRUSR | S_IWUSR) != 0 || ::listen(fd, 16) != 0) {
        const int error = errno;
        qCWarning(lcShell) << "the instance socket could not listen:" << std::strerror(error);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m_fd = fd;
    const auto take = [this](int connection) {
        auto* socket = new QLocalSocket(this);
        // A socket that refuses a descriptor has closed it already: closing
        // it here again could close another thread's file of that number.
        if (!socket->setSocketDescriptor(qintptr(connection))) {
            delete socket;
            return;
        }
        serve(socket);
    };
    m_accepting = std::make_unique<net::Acceptor>(fd, SOCK_CLOEXEC | SOCK_NONBLOCK, take, lcShell(),
                                                  "the instance socket could not take a connection:");
    return true;
}

void InstanceServer::serve(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        while (socket->canReadLine()) {
            const InstanceLine line = readInstanceLine(socket->readLine(kMaxLine));
            switch (line.kind) {
            case InstanceLine::Kind::Show:
                emit raiseRequested();
                break;
            case InstanceLine::Kind::Link:
                emit linkReceived(line.link);
                break;
            case InstanceLine::Kind::ForeignLink:
                qCWarning(lcShell) << "a link of another scheme was ignored";
                break;
            case InstanceLine::Kind::Other:
                break;
            }
            socket->write("ok\n");
        }
        if (socket->bytesAvailable() > kMaxLine)
            socket->abort();
    });
}

QString tunnelHelperProgram() {
    const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/corvane-tunnel-helper");
    if (QFileInfo(beside).isExecutable())
        return beside;
    const QString installed = QStringLiteral(CORVANE_HELPER_PATH);
    return QFileInfo(installed).isExecutable() ? installed : QString();
}

QStringList helperPkexecArguments(const QString& helper, uid_t uid) {
    // pkexec runs only absolute paths; the helper takes options, never a
    // word that could be read as another program.
    if (!QDir::isAbsolutePath(helper))
        throw Exception(QStringLiteral("The tunnel helper's path cannot be handed to pkexec"));
    return {helper, QStringLiteral("--user"), QString::number(uid), QStringLiteral("--idle-exit"),
            QString::number(kHelperIdleExit.count())};
}

namespace {

// What pkexec met, as the user is told it. pkexec writes why it gave up on its
// error output and ends with 127 (126: the dialog was dismissed).
const QString kNoAuthority = QStringLiteral(
    "pkexec found no polkit service on the system bus to ask for an administrator's password, so the tunnel "
    "helper did not start");
const QString kNoAgent = QStringLiteral(
    "no authentication agent runs to ask for an administrator's password, so the tunnel helper did not start");
const QString kDismissed = QStringLiteral(
    "the request for an administrator's password was dismissed, so the tunnel helper did not start");
const QString kRefused =
    QStringLiteral("the administrator's password was refused, so the tunnel helper did not start");

// What to do after each of them, before the way in without a password.
QString remedyFor(const QString& why) {
    if (why == kDismissed || why == kRefused)
        return QStringLiteral("switch the VPN on again and give the password");
    if (why == kNoAgent)
        return QStringLiteral("switch the VPN on again where an authentication agent runs (a desktop session "
                              "starts one)");
    if (why == kNoAuthority)
        return QStringLiteral("ask an administrator to start polkit");
    return QStringLiteral("switch the VPN on again");
}

} // namespace

QString helperStartFailure(int exitCode, const QByteArray& errors) {
    if (errors.contains("Error getting authority"))
        return kNoAuthority;
    if (errors.contains("No authentication agent found"))
        return kNoAgent;
    if (exitCode == 126 || errors.contains("Request dismissed"))
        return kDismissed;
    if (errors.contains("Not authorized"))
        return kRefused;
    // Its last line says why; nothing of it is read as more than a text.
    const QList<QByteArray> lines = errors.trimmed().split('\n');
    const QString said = redact::excerpt(QString::fromUtf8(lines.last().trimmed()));
    const QString told = said.isEmpty() ? QString() : QStringLiteral(": \"%1\"").arg(said);
    if (exitCode == 127)
        return QStringLiteral("pkexec did not start the tunnel helper (exit code 127)") + told;
    return QStringLiteral("the tunnel helper stopped as it started (exit code %1)").arg(exitCode) + told;
}

bool inHelperGroup() {
    const group* entry = ::getgrnam(CORVANE_HELPER_GROUP);
    if (!entry)
        return false;
    const gid_t wanted = entry->gr_gid;
    if (::getegid() == wanted)
        return true;
    const int count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(std::size_t(count), 0);
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, wanted) != groups.begin() + got;
}

QCoro::Task<> startTunnelHelper(HelperLaunch launch) {
    if (launch.program.isEmpty())
        throw Exception(QStringLiteral("the tunnel helper is not installed"));
    const QStringList arguments = helperPkexecArguments(launch.program, ::getuid());

    std::shared_ptr<HelperStart> start = runningStart();
    if (!start || start->ended || start->givenUp) {
        start = std::make_shared<HelperStart>();
        runningStart() = start;
        auto* process = new QProcess();
        // The terminal, when there is one, is pkexec's and the helper's too:
        // pkexec asks there (on the controlling terminal) when no agent runs.
        // Its error output says why it gave up; read on, it never fills.
        process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process->setInputChannelMode(QProcess::ForwardedInputChannel);
        QObject::connect(process, &QProcess::readyReadStandardError, process,
                         [start, process] { keepErrors(*start, process->readAllStandardError()); });
        QObject::connect(process, &QProcess::finished, process,
                         [start, process](int code, QProcess::ExitStatus status) {
                             keepErrors(*start, process->readAllStandardError());
                             start->ended = true;
                             start->exitCode = code;
                             start->crashed = status == QProcess::CrashExit;
                             process->deleteLater();
                         });
        process->start(QStringLiteral("pkexec"), arguments);
        const std::chrono::milliseconds limit = kPkexecStartTimeout;
        auto starting = qCoro(*process).waitForStarted(limit);
        const bool started = co_await std::move(starting);
        if (!started) {
            qCWarning(lcShell).noquote() << "pkexec could not be started:" << process->errorString();
            start->ended = true;
            process->deleteLater();
            throw Exception(QStringLiteral("pkexec could not be started (package pkexec), so the tunnel helper did "
                                           "not start"));
        }
        start->pid = process->processId();
    }

    HelperTunnelNativeSide::Options options;
    options.socketPath = launch.socketPath;
    HelperTunnelNativeSide side(options);
    QElapsedTimer waited;
    waited.start();
    // pkexec asks for the password first; give the user time to type it.
    while (waited.elapsed() < launch.timeout.count()) {
        auto asking = side.hello();
        const HelperTunnelNativeSide::Hello hello = co_await std::move(asking);
        if (hello.answered)
            co_return;
        if (start->givenUp)
            throw Exception(
                QStringLiteral("pkexec was ended while it asked, so the tunnel helper did not start"));
        if (start->ended) {
            if (start->crashed)
                throw Exception(QStringLiteral("pkexec ended by a signal, so the tunnel helper did not start"));
            throw Exception(helperStartFailure(start->exitCode, start->errors));
        }
        const std::chrono::milliseconds pause(500);
        co_await QCoro::sleepFor(pause);
    }
    // A pkexec that still asks goes with the start it served: its password
    // dialog would stay open while the user is told that the start failed,
    // and the next switch-on asks anew, with a pkexec of its own.
    endAsking(start);
    throw Exception(QStringLiteral("the tunnel helper did not answer in time"));
}

QCoro::Task<> relaunchAsAdmin() {
    const QString installed = tunnel_helper::defaultSocketPath();
    const QString socket = environment().tunnelSocket;
    if (!socket.isEmpty() && QDir::cleanPath(socket) != installed)
        throw Exception(QStringLiteral("no tunnel helper answers at %1, and one started through pkexec serves only %2")
                            .arg(socket, installed));
    HelperLaunch launch;
    launch.program = tunnelHelperProgram();
    launch.socketPath = installed;
    auto starting = startTunnelHelper(launch);
    co_await std::move(starting);
}

QString helperStartAdvice(const QString& why, bool groupMember, const QString& socket) {
    // A sentence; a command's name keeps its case.
    QString told = why;
    if (!told.isEmpty() && !told.startsWith(QLatin1String("pkexec")))
        told[0] = told[0].toUpper();
    const QString group = QStringLiteral(CORVANE_HELPER_GROUP);
    if (groupMember)
        return told + QStringLiteral(". You are in the group %1, but its tunnel helper service is not running "
                                     "(nothing answers at %2). To connect, ask an administrator to start "
                                     "corvane-tunnel-helper.socket.")
                          .arg(group, socket);
    return told + QStringLiteral(". To connect, %1, or ask an administrator to add you to the group %2 (it takes "
                                 "effect at your next log-in): its members connect without a password.")
                      .arg(remedyFor(why), group);
}

void HelperWait::giveUp() {
    m_givenUp = true;
    if (m_woken)
        m_woken->settle();
}

// One start as the window runs it, and the waits on it.
struct TunnelHelperStart::Run {
    // Settled when it ends: one for each wait.
    QList<std::shared_ptr<Settlement>> woken;
    int waiting = 0;
    // A wait that cannot be given up joined it (the window's own start).
    bool kept = false;
    // Every wait on it gave up: it tells nothing when it ends.
    bool withdrawn = false;
    bool ended = false;
    bool answered = false;
    bool told = false;
};

TunnelHelperStart& TunnelHelperStart::instance() {
    static TunnelHelperStart* start = new TunnelHelperStart();
    return *start;
}

void TunnelHelperStart::setStart(std::function<QCoro::Task<>()> start) {
    m_start = std::move(start);
}

QCoro::Task<bool> TunnelHelperStart::ready(bool ask) {
    auto waiting = wait(ask);
    const HelperReadiness readiness = co_await std::move(waiting);
    co_return readiness.answers;
}

QCoro::Task<HelperReadiness> TunnelHelperStart::wait(bool ask, std::shared_ptr<HelperWait> handle) {
    HelperReadiness readiness;
    const auto helper = std::dynamic_pointer_cast<HelperTunnelNativeSide>(tunnelNativeSide());
    if (!helper) {
        m_failure.clear();
        readiness.answers = true;
        co_return readiness;
    }
    if (handle && handle->givenUp())
        co_return readiness;
    std::shared_ptr<Run> running = m_running;
    if (running) {
        // Shown again: the switch that asks has just cleared the snack bars.
        if (ask)
            ui().showSnackBar(this, askingSnackBar());
    } else {
        auto asking = helper->hello();
        const HelperTunnelNativeSide::Hello hello = co_await std::move(asking);
        if (hello.answered) {
            m_failure.clear();
            readiness.answers = true;
            co_return readiness;
        }
        if (handle && handle->givenUp())
            co_return readiness;
        running = m_running;
        if (!running) {
            if (!ask)
                co_return readiness;
            running = std::make_shared<Run>();
            m_running = running;
            emit askingChanged();
            detach(run(running), QStringLiteral("the tunnel helper's start"));
        }
    }
    if (!running->ended) {
        auto woken = std::make_shared<Settlement>();
        if (handle)
            handle->m_woken = woken;
        else
            running->kept = true;
        running->woken.append(woken);
        ++running->waiting;
        QFuture<void> settled = woken->future();
        co_await settled;
        --running->waiting;
        if (handle && handle->givenUp() && !running->ended) {
            // Looked at from the event loop, after the choice that gave it
            // up: a VPN switched on in its place waits on the start by now.
            if (running->waiting == 0 && !running->kept)
                withdraw(running);
            co_return readiness;
        }
    }
    readiness.answers = running->answered;
    readiness.told = running->told;
    co_return readiness;
}

void TunnelHelperStart::withdraw(const std::shared_ptr<Run>& running) {
    qCInfo(lcShell) << "The tunnel helper's start was given up while pkexec asked";
    running->withdrawn = true;
    if (m_running == running) {
        m_running.reset();
        emit askingChanged();
    }
    ui().clearSnackBarOf(this);
    endAsking(runningStart());
}

QCoro::Task<> TunnelHelperStart::run(std::shared_ptr<Run> running) {
    // However the start ends, the enables that wait on it go on.
    const auto ended = qScopeGuard([this, running] {
        running->ended = true;
        if (m_running == running) {
            m_running.reset();
            emit askingChanged();
        }
        for (const auto& woken : running->woken)
            woken->settle();
    });
    ui().showSnackBar(this, askingSnackBar());
    QString why;
    try {
        const std::function<QCoro::Task<>()> start = m_start;
        if (start) {
            auto starting = start();
            co_await std::move(starting);
        } else {
            auto starting = relaunchAsAdmin();
            co_await std::move(starting);
        }
    } catch (const Exception& e) {
        why = e.text();
    } catch (const std::exception& e) {
        why = QString::fromUtf8(e.what());
    }
    // Those who asked went their way: nobody is told of its end.
    if (running->withdrawn)
        co_return;
    if (!why.isEmpty())
        qCWarning(lcShell).noquote() << "The tunnel helper did not start:" << why;
    const auto helper = std::dynamic_pointer_cast<HelperTunnelNativeSide>(tunnelNativeSide());
    const QString socket = helper ? helper->options().socketPath : tunnel_helper::defaultSocketPath();
    m_failure = why.isEmpty() ? QString() : helperStartAdvice(why, inHelperGroup(), socket);
    const QString failure = m_failure;
    running->answered = why.isEmpty();
    // The helper's client tells the start's failure as the reason why no
    // tunnel can run, and learns whether a helper that answers can run one.
    if (helper) {
        helper->setStartFailure(failure);
        auto asking = helper->hello();
        const HelperTunnelNativeSide::Hello hello = co_await std::move(asking);
        running->answered = hello.answered;
    }
    if (running->withdrawn)
        co_return;
    // Only its own bar goes: one shown since (a result, a call) stays.
    if (failure.isEmpty()) {
        ui().clearSnackBarOf(this);
    } else {
        ui().showSnackBar(this, helperFailureSnackBar(failure));
        running->told = true;
    }
}

void TunnelHelperStart::abandon() {
    // A pkexec that a start gave up on has been ended already.
    endAsking(runningStart());
}

QString powerShellRelaunchCommand(const QString& executable) {
    QString quoted = executable;
    quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QStringLiteral("Start-Process -FilePath '") + quoted + QStringLiteral("' -Verb RunAs");
}

void endProcess() {
    // The instance socket, which this process's InstanceServer would remove
    // in a teardown that the ending skips (none is there when it never
    // listened).
    QFile::remove(instanceSocketPath(QCoreApplication::applicationPid()));
    TunnelHelperStart::instance().abandon();
    instanceLock.reset();
    std::fflush(nullptr);
    // Every file is written whole when it changes, so nothing is pending;
    // leaving at once skips the teardown of objects that still run.
    std::_Exit(0);
}

namespace {

// The signals' way to the event loop: the handler writes the signal's number
// here, and the notifier on the other end reads it.
int signalPipe[2] = {-1, -1};

std::function<void()>& quitOnSignal() {
    static std::function<void()> quit;
    return quit;
}

void wakeForSignal(int signal) {
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // Never blocks: a full pipe already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

} // namespace

void quitOnTerminationSignals(std::function<void()> quit) {
    constexpr int kSignals[] = {SIGTERM, SIGINT};
    quitOnSignal() = std::move(quit);
    if (!quitOnSignal()) {
        for (const int number : kSignals)
            ::signal(number, SIG_DFL);
        return;
    }
    if (signalPipe[0] < 0) {
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            qCWarning(lcShell).noquote()
                << "SIGTERM and SIGINT will end the program at once:" << std::strerror(errno);
            return;
        }
        auto* notifier =
            new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            unsigned char numbers[16];
            ssize_t got = 0;
            int last = 0;
            while ((got = ::read(signalPipe[0], numbers, sizeof numbers)) > 0)
                last = numbers[got - 1];
            qCInfo(lcShell).noquote() << "signal" << last << "- the program ends";
            if (const auto quit = quitOnSignal())
                quit();
        });
    }
    struct sigaction action {};
    action.sa_handler = &wakeForSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        ::sigaction(number, &action, nullptr);
}

} // namespace platform

namespace {
std::function<void()>& ending() {
    static std::function<void()> handler = &platform::endProcess;
    return handler;
}

std::function<void()>& lastWord() {
    static std::function<void()> step;
    return step;
}
} // namespace

void exitZero() {
    if (const auto step = lastWord()) {
        try {
            step();
        } catch (const std::exception& e) {
            qCWarning(lcShell) << "before the end:" << e.what();
        }
    }
    const auto handler = ending();
    handler();
}

void setBeforeExit(std::function<void()> step) { lastWord() = std::move(step); }

void setExitZero(std::function<void()> handler) {
    ending() = handler ? std::move(handler) : std::function<void()>(&platform::endProcess);
}

} // namespace corvane
