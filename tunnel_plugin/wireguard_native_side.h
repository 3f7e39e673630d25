#pragma once

// The Linux tunnel native side: one real WireGuard interface brought up and
// down with wg-quick (the kernel's WireGuard, or wireguard-go in user space
// when the kernel has none).
//
// - The interface has one fixed name (Options::interfaceName); the tunnel
//   name from the channel only labels the log.
// - addTunnel reads the configuration text with a whitelist (see
//   wireguard_text.h) and writes our own rendering, owner-only, to
//   <folder>/installed/<interface>.conf in a root-only folder. start copies it
//   to <folder>/running/ and runs "wg-quick up" on that copy; stop and
//   disconnect run "wg-quick down" on it. Keys reach WireGuard only through
//   these files, never a command line.
// - Commands run through QProcess with argument lists (no shell), each bounded
//   by Options::commandTimeout; their output is redacted before it is logged.
// - DNS servers are kept only when the system has resolvconf (wg-quick needs
//   it for DNS); otherwise they are left out with a log line and the tunnel
//   still comes up. The host's resolver is never edited by hand.
// - The state is kept here and is cheap to ask; while connected, whether the
//   interface still exists is checked at most every Options::statusRefresh.
// - Changes (install, start, stop, the clean-up at start) run one at a time.
// - Only a WireGuard interface is ever taken down: an interface of our name
//   that is not one (a misnamed option, someone else's link) stays.

#include "tunnel_native_side.h"
#include "utilities/settlement.h"

#include <QElapsedTimer>
#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace corvane {

class WireGuardNativeSide : public QObject, public TunnelNativeSide {
    Q_OBJECT

public:
    struct Options {
        // The one interface this program makes (1-15 of [A-Za-z0-9_=+.-]).
        QString interfaceName = QStringLiteral("corvane0");
        // The root-only folder for the configuration files.
        QString folder = QStringLiteral("/run/corvane/tunnel");
        QString wgQuick = QStringLiteral("wg-quick");
        // Tells which interfaces are WireGuard's, the kernel's and wireguard-go's.
        QString wg = QStringLiteral("wg");
        QString ip = QStringLiteral("ip");
        // Put before every command (tests run the side inside a network
        // namespace with {"ip", "netns", "exec", <name>}).
        QStringList commandPrefix;
        std::chrono::milliseconds commandTimeout{std::chrono::seconds(30)};
        std::chrono::milliseconds statusRefresh{std::chrono::seconds(2)};
        // Whether DNS lines are kept; unset: when resolvconf is installed.
        std::optional<bool> dnsSupported;
    };

    explicit WireGuardNativeSide(Options options, QObject* parent = nullptr);
    WireGuardNativeSide() : WireGuardNativeSide(Options{}) {}

    // Why this machine cannot run the side with `options` ("" when it can):
    // not root, no wg-quick, no WireGuard in the kernel and no wireguard-go,
    // or a bad interface name.
    static QString unavailableReason(const Options& options);
    // The side for `options` on this machine: a WireGuardNativeSide or, where
    // WireGuard cannot run here, an UnavailableTunnelNativeSide that refuses
    // every tunnel. `reason` gets why WireGuard cannot run ("" when it can).
    static std::shared_ptr<TunnelNativeSide> forThisMachine(Options options, QString* reason = nullptr);
    // When `side` is a WireGuardNativeSide: starts its cleanUp() without
    // waiting; a failure is logged.
    static void startCleanUp(const std::shared_ptr<TunnelNativeSide>& side);

    QCoro::Task<PluginKeyPair> generateKeyPair() override;
    QCoro::Task<> addTunnel(QString bundleId, QString tunnelName, QString config) override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<ConnectionStatus> status() override;
    QCoro::Task<> removeTunnel() override;

    // Takes down our interface when an earlier run left it up. Runs once, by
    // itself or before the first change, whichever comes first.
    QCoro::Task<> cleanUp();

    const Options& options() const { return m_options; }

private:
    struct Result {
        bool started = false;
        bool timedOut = false;
        int exitCode = -1;
        QByteArray output;
        bool ok() const { return started && !timedOut && exitCode == 0; }
    };

    // Runs `program` behind the command prefix. A failing `probe` (a
    // question such as "does the interface exist") is not logged as a fault.
    QCoro::Task<Result> run(QString program, QStringList arguments, bool probe = false);
    QCoro::Task<> lock();
    void unlock();
    QCoro::Task<bool> interfaceExists();
    // Whether the interface of our name is a WireGuard interface, as wg-quick
    // itself asks: a link of another kind (or a wireguard-go device's "tun")
    // says nothing by its kind alone. None when wg cannot be asked.
    QCoro::Task<std::optional<bool>> isWireGuardInterface();
    // Takes the interface down, when it is a WireGuard interface: a link of
    // another kind under our name is left as it is, and one that wg cannot
    // tell about fails the change. `knownWireGuard`: the caller found the
    // interface there and WireGuard's already. With the lock held.
    QCoro::Task<> takeDown(const char* what, bool knownWireGuard = false);
    // The failure text when wg cannot say whose the interface is.
    QString cannotTell(const char* what) const;
    QCoro::Task<> cleanUpLocked();
    void setState(ConnectionStatus state);

    QString installedFile() const;
    QString runningFile() const;

    Options m_options;
    bool m_dns = false;
    QProcessEnvironment m_environment;
    ConnectionStatus m_state = ConnectionStatus::disconnected;
    bool m_busy = false;
    QList<std::shared_ptr<Settlement>> m_lockWaiters;
    bool m_cleaned = false;
    QString m_installedName;
    QString m_runningName;
    QElapsedTimer m_lastCheck;
};

} // namespace corvane
