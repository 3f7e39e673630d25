/*
 * Runs a WireGuard tunnel on this machine by writing configuration files and calling wg-quick, wg
 * and ip. addTunnel writes the installed file, start copies it to the running file and brings that
 * up, and takeDown undoes it for stop, removeTunnel, clean-up and a restart. These operations take
 * turns through one lock, and the first of them also takes down what an earlier run left. status
 * and generateKeyPair work without the lock. m_state follows the steps, and failures are thrown as
 * PlatformException.
 */
#include "wireguard_native_side.h"

#include "curve25519.h"
#include "tunnel_plugin_log.h"
#include "unavailable_tunnel_native_side.h"
#include "wireguard_text.h"

#include <QCoroProcess>
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStandardPaths>

#include <unistd.h>

namespace corvane {

namespace {

// The execute bit on a folder is what lets its owner enter it; the files below need only read and
// write.
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Linux keeps an interface name in 16 bytes including the ending zero, hence at most 15
// characters. The set has no slash because the name also becomes part of the configuration files'
// paths.
bool isInterfaceName(const QString& name) {
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_=+.-]{1,15}$"));
    return allowed.match(name).hasMatch();
}

[[noreturn]] void fail(const char* code, const QString& message) {
    throw PlatformException(QString::fromLatin1(code), message);
}

// A folder only this user can enter: made when missing, refused when it is a
// link or belongs to someone else.
void ensurePrivateFolder(const QString& path) {
    if (!QDir().mkpath(path))
        fail("io_error", QStringLiteral("Could not make the tunnel folder"));
    // mkpath also succeeds for a folder that was there before, so the owner has to be checked.
    // isDir follows links, which is why isSymLink is asked separately, and all this comes before
    // the permissions are changed.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isDir() || info.ownerId() != ::geteuid())
        fail("io_error", QStringLiteral("The tunnel folder is not ours"));
    if (!QFile::setPermissions(path, kOwnerOnlyFolder))
        fail("io_error", QStringLiteral("Could not protect the tunnel folder"));
}

// QSaveFile writes to a temporary file and renames it in commit, so a failure at any step leaves
// the old file whole. The permissions are set before the bytes go in, so the private key is not
// written to a file others may read.
void writePrivateFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnlyFile) || file.write(bytes) != bytes.size() ||
        !file.commit())
        fail("io_error", QStringLiteral("Could not write the tunnel configuration"));
}

// A file that cannot be opened reads as empty. start relies on this: an empty installed file means
// no tunnel, and a missing running file never equals an installed one.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

WireGuardNativeSide::WireGuardNativeSide(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options)) {
    // forThisMachine has already refused a bad name, so this fallback matters for objects
    // constructed directly.
    if (!isInterfaceName(m_options.interfaceName))
        m_options.interfaceName = Options{}.interfaceName;
    // wg-quick sets DNS servers through resolvconf. Unless the options decide it, its presence
    // tells addTunnel whether DNS can be kept in the configuration.
    m_dns = m_options.dnsSupported.value_or(!QStandardPaths::findExecutable(QStringLiteral("resolvconf")).isEmpty());
    m_environment = QProcessEnvironment::systemEnvironment();
    // wireguard-go keeps its output to itself unless asked; it must not hold
    // our pipes open once wg-quick is done.
    m_environment.remove(QStringLiteral("LOG_LEVEL"));
    // A value already set in the environment wins over wireguard-go.
    if (!m_environment.contains(QStringLiteral("WG_QUICK_USERSPACE_IMPLEMENTATION")))
        m_environment.insert(QStringLiteral("WG_QUICK_USERSPACE_IMPLEMENTATION"), QStringLiteral("wireguard-go"));
}

// The checks stop at the first obstacle, and an empty string means that none was found.
QString WireGuardNativeSide::unavailableReason(const Options& options) {
    if (::geteuid() != 0)
        return QStringLiteral("the program does not run as root");
    if (!isInterfaceName(options.interfaceName))
        return QStringLiteral("the interface name is not valid");
    // wgQuick may be a bare name, looked up in PATH, or a path to an executable; it is refused
    // only when both readings fail.
    if (QStandardPaths::findExecutable(options.wgQuick).isEmpty() && !QFileInfo(options.wgQuick).isExecutable())
        return QStringLiteral("wg-quick is not installed (package wireguard-tools)");
    // Either one is enough: WireGuard in the running kernel, or the userspace program that the
    // constructor names to wg-quick.
    if (!QFileInfo::exists(QStringLiteral("/sys/module/wireguard")) &&
        QStandardPaths::findExecutable(QStringLiteral("wireguard-go")).isEmpty())
        return QStringLiteral("the kernel has no WireGuard and wireguard-go is not installed");
    return QString();
}

std::shared_ptr<TunnelNativeSide> WireGuardNativeSide::forThisMachine(Options options, QString* reason) {
    const QString unavailable = unavailableReason(options);
    if (reason)
        *reason = unavailable;
    if (!unavailable.isEmpty()) {
        qCWarning(lcTunnelPlugin).noquote() << "WireGuard cannot be used:" << unavailable;
        return std::make_shared<UnavailableTunnelNativeSide>(unavailable);
    }
    return std::make_shared<WireGuardNativeSide>(std::move(options));
}

void WireGuardNativeSide::startCleanUp(const std::shared_ptr<TunnelNativeSide>& side) {
    auto wireGuard = std::dynamic_pointer_cast<WireGuardNativeSide>(side);
    if (!wireGuard)
        return;
    // The pointer is a parameter and not a capture: parameters live in the coroutine, while
    // captures would be gone with the temporary lambda at the first suspension. It also keeps the
    // object alive until clean-up ends. Nobody awaits this task, so exceptions are logged here.
    [](std::shared_ptr<WireGuardNativeSide> cleaning) -> QCoro::Task<> {
        try {
            co_await cleaning->cleanUp();
        } catch (const std::exception& e) {
            qCWarning(lcTunnelPlugin) << "clean-up of the tunnel interface failed:" << e.what();
        }
    }(std::move(wireGuard));
}

QString WireGuardNativeSide::installedFile() const {
    // wg-quick takes the interface's name from the file's base name, so this file and the running
    // one share a name and differ by folder.
    return m_options.folder + QStringLiteral("/installed/") + m_options.interfaceName + QStringLiteral(".conf");
}

QString WireGuardNativeSide::runningFile() const {
    return m_options.folder + QStringLiteral("/running/") + m_options.interfaceName + QStringLiteral(".conf");
}

void WireGuardNativeSide::setState(ConnectionStatus state) {
    // Restarting the timer makes status wait a full refresh interval after each change before it
    // looks at the interface again.
    m_state = state;
    m_lastCheck.start();
}

// --- Commands and the lock ---------------------------------------------------

QCoro::Task<WireGuardNativeSide::Result> WireGuardNativeSide::run(QString program, QStringList arguments,
                                                                  bool probe) {
    // The prefix goes in front and the first word is what gets executed: prefix {a, b} with
    // program wg and argument show runs a with b, wg, show. With no prefix the program itself is
    // executed.
    QStringList command = m_options.commandPrefix;
    command.append(program);
    command.append(arguments);
    QProcess process;
    process.setProcessEnvironment(m_environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With the null device as input, a tool that asks a question reads end of file instead of
    // waiting for an answer.
    process.setStandardInputFile(QProcess::nullDevice());
    const QString executable = command.takeFirst();

    Result result;
    auto coro = qCoro(process);
    const QIODevice::OpenMode mode = QIODevice::ReadOnly;
    // The limit applies to starting and to finishing separately, so a call can take up to twice
    // this time.
    const std::chrono::milliseconds limit = m_options.commandTimeout;
    auto starting = coro.start(executable, command, mode, limit);
    result.started = co_await std::move(starting);
    if (!result.started) {
        qCWarning(lcTunnelPlugin) << "could not run" << program;
        co_return result;
    }
    auto finishing = coro.waitForFinished(limit);
    const bool finished = co_await std::move(finishing);
    result.output = process.readAll();
    if (!finished) {
        result.timedOut = true;
        // This wait blocks the thread for at most 1000 ms, to let the killed process end before
        // `process` is destroyed.
        process.kill();
        process.waitForFinished(1000);
        qCWarning(lcTunnelPlugin) << program << "timed out";
        co_return result;
    }
    // A process ended by a signal has no exit code of its own, so -1 keeps it from passing for
    // success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // For a probe a failure is an ordinary answer, so it goes to the debug log and not to the
    // warnings.
    if (result.exitCode != 0 && !probe)
        qCWarning(lcTunnelPlugin).noquote() << program << arguments.value(0) << "failed with" << result.exitCode << ":"
                                            << wireguard::redactToolOutput(result.output);
    else
        qCDebug(lcTunnelPlugin).noquote() << program << arguments.value(0) << ":"
                                          << wireguard::redactToolOutput(result.output);
    co_return result;
}

QCoro::Task<> WireGuardNativeSide::lock() {
    // The test is repeated after each wake-up because another waiter may have taken the lock
    // first. Nothing suspends between a passed test and setting m_busy. The lock cannot be taken
    // twice: code that holds it must not call lock again, or it waits for itself.
    while (m_busy) {
        auto turn = std::make_shared<Settlement>();
        m_lockWaiters.append(turn);
        QFuture<void> released = turn->future();
        co_await released;
    }
    m_busy = true;
}

void WireGuardNativeSide::unlock() {
    m_busy = false;
    // Every waiter tries again; the first to resume takes the lock.
    const auto waiters = std::exchange(m_lockWaiters, {});
    // The list was emptied before this loop, since a waiter that resumes and finds the lock taken
    // adds itself again. With three waiters, one gets the lock and two queue anew.
    for (const auto& waiter : waiters)
        waiter->settle();
}

QCoro::Task<bool> WireGuardNativeSide::interfaceExists() {
    // Without a prefix the commands see the same system as this process, so a look into /sys is
    // enough and starts no process. A prefix may lead elsewhere, such as into another network
    // namespace, so ip is asked through it.
    if (m_options.commandPrefix.isEmpty())
        co_return QFileInfo::exists(QStringLiteral("/sys/class/net/") + m_options.interfaceName);
    const QStringList arguments{QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("dev"),
                                m_options.interfaceName};
    const Result shown = co_await run(m_options.ip, arguments, true);
    co_return shown.ok();
}

QCoro::Task<std::optional<bool>> WireGuardNativeSide::isWireGuardInterface() {
    const QStringList arguments{QStringLiteral("show"), QStringLiteral("interfaces")};
    const Result shown = co_await run(m_options.wg, arguments, true);
    if (!shown.ok())
        co_return std::nullopt;
    // The output is names separated by white space, and whole names are compared: "wg0 wg1"
    // contains wg0, but "wg01" does not match it. A failed command gives nullopt, which callers
    // must keep apart from false.
    const QList<QByteArray> names = shown.output.simplified().split(' ');
    co_return names.contains(m_options.interfaceName.toUtf8());
}

QString WireGuardNativeSide::cannotTell(const char* what) const {
    return QStringLiteral("%1: wg cannot tell whether the interface %2 is WireGuard's")
        .arg(QLatin1String(what), m_options.interfaceName);
}

QCoro::Task<> WireGuardNativeSide::takeDown(const char* what, bool knownWireGuard) {
    // The caller must hold the lock. start passes true after its own check, which saves asking wg
    // again; otherwise an interface is touched only once wg lists it.
    bool ours = knownWireGuard;
    if (!ours && co_await interfaceExists()) {
        const std::optional<bool> wireGuard = co_await isWireGuardInterface();
        if (!wireGuard) {
            // Not knowing is not someone else's link: a tunnel left up must
            // not read as down.
            setState(ConnectionStatus::connected);
            fail("stop_failed", cannotTell(what));
        }
        ours = *wireGuard;
        if (!ours)
            qCWarning(lcTunnelPlugin).noquote() << QLatin1String(what) + QStringLiteral(": the interface")
                                                << m_options.interfaceName
                                                << "is not a WireGuard interface; it is left as it is";
    }
    if (ours) {
        Result down;
        // wg-quick needs the file that the tunnel was started with. Without it `down` keeps its
        // default value and the link is deleted directly.
        if (QFileInfo::exists(runningFile())) {
            const QStringList arguments{QStringLiteral("down"), runningFile()};
            down = co_await run(m_options.wgQuick, arguments);
        }
        if (!down.ok()) {
            // No file to read, or wg-quick refused it: deleting the link takes
            // the interface (and its routes) away all the same.
            const QStringList arguments{QStringLiteral("link"), QStringLiteral("delete"), QStringLiteral("dev"),
                                        m_options.interfaceName};
            co_await run(m_options.ip, arguments);
        }
        // What counts is whether the interface is gone, not how the commands ended, so the result
        // of the deletion above is not read.
        const bool stillThere = co_await interfaceExists();
        if (stillThere) {
            setState(ConnectionStatus::connected);
            fail("stop_failed", QStringLiteral("%1: the interface is still up").arg(QLatin1String(what)));
        }
    }
    // Reached only when nothing of ours is up. A failure throws before this, so the running file
    // is still there for another try.
    QFile::remove(runningFile());
    m_runningName.clear();
    setState(ConnectionStatus::disconnected);
}

QCoro::Task<> WireGuardNativeSide::cleanUpLocked() {
    if (m_cleaned)
        co_return;
    // Set before the first suspension, so clean-up is tried once per object. If it throws, the
    // operation that called it fails and later ones go on without it.
    m_cleaned = true;
    // Either trace is enough. After a reboot, for example, the interface is gone but the running
    // file is still there, and takeDown then only removes the file and resets the state.
    const bool exists = co_await interfaceExists();
    if (exists || QFileInfo::exists(runningFile())) {
        qCInfo(lcTunnelPlugin) << "taking down the tunnel interface left by an earlier run";
        co_await takeDown("clean-up");
    }
}

QCoro::Task<> WireGuardNativeSide::cleanUp() {
    co_await lock();
    // The guard is made only once the lock is held, and it releases it on each way out, exceptions
    // included.
    const auto release = qScopeGuard([this] { unlock(); });
    co_await cleanUpLocked();
}

// --- Operations --------------------------------------------------------------

QCoro::Task<PluginKeyPair> WireGuardNativeSide::generateKeyPair() {
    // Touches no file and no interface, so it needs no lock.
    PluginKeyPair pair = makeCurve25519KeyPair();
    co_return pair;
}

QCoro::Task<> WireGuardNativeSide::addTunnel(QString bundleId, QString tunnelName, QString config) {
    // The text is read before the lock is taken, so if this throws, the installed file is
    // unchanged and no other operation was held up.
    const wireguard::SafeConfig safe = wireguard::readConfigText(config, m_dns);
    if (safe.dnsLeftOut)
        qCInfo(lcTunnelPlugin) << "DNS servers left out of the tunnel: resolvconf is not installed";

    co_await lock();
    const auto release = qScopeGuard([this] { unlock(); });
    co_await cleanUpLocked();
    ensurePrivateFolder(m_options.folder);
    ensurePrivateFolder(m_options.folder + QStringLiteral("/installed"));
    // Only the installed file is replaced. A running tunnel has its own copy in the running file,
    // so it stays up and can still be taken down with the configuration it was started with.
    writePrivateFile(installedFile(), safe.text.toUtf8());
    m_installedName = tunnelName;
    qCInfo(lcTunnelPlugin) << "configuration installed for" << tunnelName << "(" << bundleId << ")";
}

QCoro::Task<> WireGuardNativeSide::start() {
    co_await lock();
    const auto release = qScopeGuard([this] { unlock(); });
    co_await cleanUpLocked();
    const QByteArray installed = readFile(installedFile());
    if (installed.isEmpty())
        fail("no_tunnel", QStringLiteral("No tunnel is installed"));

    const bool exists = co_await interfaceExists();
    // The files are compared byte by byte: a second start changes nothing, while a start after
    // addTunnel with a different configuration goes on to the restart below.
    if (exists && readFile(runningFile()) == installed && m_state == ConnectionStatus::connected)
        co_return; // this very configuration runs already

    if (exists) {
        // Both refusals come before the state is changed, so status goes on reporting what it did
        // before this call.
        const std::optional<bool> wireGuard = co_await isWireGuardInterface();
        if (!wireGuard)
            fail("start_failed", cannotTell("start"));
        if (!*wireGuard)
            fail("start_failed", QStringLiteral("the interface %1 is taken by a link that is not WireGuard's")
                                     .arg(m_options.interfaceName));
    }
    setState(ConnectionStatus::connecting);
    if (exists)
        co_await takeDown("start", true);
    // takeDown ends by setting disconnected, so connecting has to be set again.
    setState(ConnectionStatus::connecting);
    ensurePrivateFolder(m_options.folder + QStringLiteral("/running"));
    // Must be written before wg-quick runs, as this is the file it reads, and takeDown later gives
    // it the same one.
    writePrivateFile(runningFile(), installed);

    const QStringList arguments{QStringLiteral("up"), runningFile()};
    const Result up = co_await run(m_options.wgQuick, arguments);
    if (!up.ok()) {
        // wg-quick undoes a half-made interface itself; make sure of it.
        const bool left = co_await interfaceExists();
        // If this throws, its stop_failed reaches the caller instead of start_failed, and the
        // state stays connected because the interface is still up.
        if (left)
            co_await takeDown("start");
        // Needed when no interface was left and takeDown did not run: the file holds the private
        // key and would look like a running tunnel to a later clean-up.
        QFile::remove(runningFile());
        setState(ConnectionStatus::disconnected);
        fail("start_failed", up.timedOut ? QStringLiteral("wg-quick up timed out")
                                         : QStringLiteral("wg-quick up failed with exit code %1").arg(up.exitCode));
    }
    m_runningName = m_installedName;
    setState(ConnectionStatus::connected);
    qCInfo(lcTunnelPlugin) << "tunnel up for" << m_runningName << "on" << m_options.interfaceName;
}

QCoro::Task<> WireGuardNativeSide::stop() {
    co_await lock();
    const auto release = qScopeGuard([this] { unlock(); });
    co_await cleanUpLocked();
    // takeDown replaces this state, with disconnected when it succeeds and connected when it
    // fails. With no interface up it succeeds too, so stop can be called at any time.
    setState(ConnectionStatus::disconnecting);
    co_await takeDown("stop");
    qCInfo(lcTunnelPlugin) << "tunnel down";
}

QCoro::Task<> WireGuardNativeSide::disconnect() {
    // stop takes the lock itself, so it must not be held here.
    auto stopping = stop();
    co_await std::move(stopping);
}

QCoro::Task<> WireGuardNativeSide::removeTunnel() {
    co_await lock();
    const auto release = qScopeGuard([this] { unlock(); });
    co_await cleanUpLocked();
    const bool exists = co_await interfaceExists();
    // The tunnel goes down before its configuration is removed; if that fails, the installed file
    // stays and the call can be repeated.
    if (exists || QFileInfo::exists(runningFile())) {
        setState(ConnectionStatus::disconnecting);
        co_await takeDown("remove");
    }
    // A file that is already missing is no failure, so removing twice succeeds.
    if (QFileInfo::exists(installedFile()) && !QFile::remove(installedFile()))
        fail("remove_failed", QStringLiteral("the installed configuration could not be removed"));
    m_installedName.clear();
    qCInfo(lcTunnelPlugin) << "tunnel removed";
}

QCoro::Task<ConnectionStatus> WireGuardNativeSide::status() {
    // status does not wait for the lock, so it can answer connecting while wg-quick is still at
    // work. The interface is looked at only when the tunnel should be up, no operation runs and
    // the interval has passed: with 5000 ms, a call at 3000 ms gets the stored state.
    if (m_state == ConnectionStatus::connected && !m_busy && m_lastCheck.isValid() &&
        m_lastCheck.elapsed() >= m_options.statusRefresh.count()) {
        // Restarted before the suspension, so calls that arrive meanwhile do not each start a
        // check of their own.
        m_lastCheck.start();
        const bool exists = co_await interfaceExists();
        // State and lock are tested again because an operation may have begun during the wait, and
        // its state must not be overwritten with an older finding.
        if (!exists && m_state == ConnectionStatus::connected && !m_busy) {
            qCWarning(lcTunnelPlugin) << "the tunnel interface is gone";
            setState(ConnectionStatus::disconnected);
        }
    }
    const ConnectionStatus current = m_state;
    co_return current;
}

} // namespace corvane
