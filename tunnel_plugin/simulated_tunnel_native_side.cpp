/*
 * Plays the native side of a tunnel in memory, with timers in place of a network. Each operation
 * first awaits enter(), which records the call and applies a scripted hang or failure; only then
 * does it touch the state. start() and takeDown() set the passing state at once and leave the
 * final one to a timer, so a caller gets its answer before the tunnel is up or down and learns the
 * outcome from stateChanged or status(). The generation counter ties each timer to the transition
 * that set it.
 */
#include "simulated_tunnel_native_side.h"

#include "curve25519.h"
#include "tunnel_plugin_log.h"

#include <QTimer>

#include <coroutine>
#include <memory>

namespace corvane {

namespace {

// Suspends for good: the awaiting call is never answered.
struct Never {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

} // namespace

SimulatedTunnelNativeSide::SimulatedTunnelNativeSide(QObject* parent) : QObject(parent) {}

void SimulatedTunnelNativeSide::failMethod(const QString& method, QString code, QString message) {
    m_failures.insert(method, Failure{std::move(code), std::move(message)});
}

void SimulatedTunnelNativeSide::hangMethod(const QString& method) { m_hangs.insert(method); }

void SimulatedTunnelNativeSide::clearScript(const QString& method) {
    m_failures.remove(method);
    m_hangs.remove(method);
}

QCoro::Task<> SimulatedTunnelNativeSide::enter(QString method, QVariantMap arguments) {
    m_calls.append(Call{method, std::move(arguments)});
    // The hang is looked at first, so it wins when a method has both a hang and a failure
    // scripted.
    if (m_hangs.contains(method)) {
        qCDebug(lcTunnelPlugin).noquote() << "simulated" << method << "hangs";
        // The script is read once per call: clearScript() frees later calls, while one already
        // suspended here stays suspended.
        co_await Never{};
    }
    const auto failure = m_failures.constFind(method);
    if (failure != m_failures.constEnd()) {
        const Failure scripted = *failure;
        throw PlatformException(scripted.code, scripted.message);
    }
}

void SimulatedTunnelNativeSide::setState(ConnectionStatus state) {
    if (m_state == state)
        return;
    // Stored before the signal goes out, so a slot that asks state() gets the new value.
    m_state = state;
    qCDebug(lcTunnelPlugin).noquote() << "simulated tunnel" << connectionStatusName(state);
    emit stateChanged(state);
}

QCoro::Task<PluginKeyPair> SimulatedTunnelNativeSide::generateKeyPair() {
    const QString method = QStringLiteral("generateKeyPair");
    const QVariantMap none;
    auto gate = enter(method, none);
    co_await std::move(gate);
    PluginKeyPair pair = makeCurve25519KeyPair();
    co_return pair;
}

QCoro::Task<> SimulatedTunnelNativeSide::addTunnel(QString bundleId, QString tunnelName, QString config) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("bundleId"), bundleId);
    arguments.insert(QStringLiteral("tunnelName"), tunnelName);
    arguments.insert(QStringLiteral("config"), config);
    const QString method = QStringLiteral("addTunnel");
    auto gate = enter(method, std::move(arguments));
    co_await std::move(gate);
    // Comes after enter(), so a refused configuration is still in calls(). Only the configuration
    // is trimmed: a name of one space passes, a configuration of one space does not.
    if (tunnelName.isEmpty() || config.trimmed().isEmpty())
        throw PlatformException(QStringLiteral("bad_config"), QStringLiteral("The tunnel configuration was refused"));
    m_installed = InstalledTunnel{bundleId, tunnelName, config};
    qCDebug(lcTunnelPlugin).noquote() << "simulated tunnel installed:" << tunnelName;
}

QCoro::Task<> SimulatedTunnelNativeSide::start() {
    const QString method = QStringLiteral("start");
    const QVariantMap none;
    auto gate = enter(method, none);
    co_await std::move(gate);
    if (!m_installed)
        throw PlatformException(QStringLiteral("no_tunnel"), QStringLiteral("No tunnel is installed"));
    const bool up = m_state == ConnectionStatus::connecting || m_state == ConnectionStatus::connected;
    // All three fields are compared. If addTunnel() put in another configuration meanwhile,
    // start() goes on and moves a connected tunnel straight back to connecting.
    if (up && m_running == m_installed)
        co_return; // already running this very tunnel
    m_running = m_installed;
    // If start() takes generation 1 and a stop during the delay takes 2, the connect timer still
    // holds 1 and returns without touching the state.
    const quint64 generation = ++m_generation;
    setState(ConnectionStatus::connecting);
    QTimer::singleShot(m_connectDelay, this, [this, generation] {
        if (generation != m_generation)
            return;
        // A connect that ends disconnected has no running tunnel; clearing comes first so that
        // listeners find running() empty.
        if (m_connectResult == ConnectionStatus::disconnected)
            m_running.reset();
        setState(m_connectResult);
    });
}

void SimulatedTunnelNativeSide::takeDown() {
    if (m_state == ConnectionStatus::disconnected || m_state == ConnectionStatus::disconnecting)
        return;
    const quint64 generation = ++m_generation;
    setState(ConnectionStatus::disconnecting);
    QTimer::singleShot(m_disconnectDelay, this, [this, generation] {
        if (generation != m_generation)
            return;
        m_running.reset();
        setState(ConnectionStatus::disconnected);
    });
}

QCoro::Task<> SimulatedTunnelNativeSide::stop() {
    const QString method = QStringLiteral("stop");
    const QVariantMap none;
    auto gate = enter(method, none);
    co_await std::move(gate);
    takeDown();
}

QCoro::Task<> SimulatedTunnelNativeSide::disconnect() {
    const QString method = QStringLiteral("disconnect");
    const QVariantMap none;
    auto gate = enter(method, none);
    co_await std::move(gate);
    takeDown();
}

QCoro::Task<> SimulatedTunnelNativeSide::removeTunnel() {
    const QString method = QStringLiteral("removeTunnel");
    const QVariantMap none;
    auto gate = enter(method, none);
    co_await std::move(gate);
    // takeDown() only begins the way down: running() keeps its own copy until the timer fires,
    // while installed() is empty at once and a further start() throws no_tunnel.
    takeDown();
    m_installed.reset();
}

QCoro::Task<ConnectionStatus> SimulatedTunnelNativeSide::status() {
    const QString method = QStringLiteral("status");
    const QVariantMap none;
    auto gate = enter(method, none);
    co_await std::move(gate);
    const ConnectionStatus current = m_state;
    co_return current;
}

} // namespace corvane
