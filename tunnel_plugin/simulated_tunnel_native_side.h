#pragma once

// A scripted tunnel native side, for tests and the demo. It makes real
// Curve25519 key pairs, keeps one installed tunnel (name and configuration
// text), and runs a small state machine:
//   start:            connecting --(connect delay)-->    connect result (connected)
//   stop, disconnect: disconnecting --(disconnect delay)--> disconnected
// The delays run on QTimer and never block. Any method can be scripted to
// answer an error or to never answer. Every call is recorded for tests.

#include "tunnel_native_side.h"

#include <QList>
#include <QObject>

#include <chrono>
#include <optional>

namespace corvane {

class SimulatedTunnelNativeSide : public QObject, public TunnelNativeSide {
    Q_OBJECT

public:
    struct InstalledTunnel {
        QString bundleId;
        QString tunnelName;
        QString config;
        bool operator==(const InstalledTunnel&) const = default;
    };
    struct Call {
        QString method;
        QVariantMap arguments; // what the typed operation received
    };

    explicit SimulatedTunnelNativeSide(QObject* parent = nullptr);

    QCoro::Task<PluginKeyPair> generateKeyPair() override;
    QCoro::Task<> addTunnel(QString bundleId, QString tunnelName, QString config) override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<ConnectionStatus> status() override;
    QCoro::Task<> removeTunnel() override;

    // Scripting. A scripted failure or hang of a method lasts until cleared.
    void setConnectDelay(std::chrono::milliseconds delay) { m_connectDelay = delay; }
    void setDisconnectDelay(std::chrono::milliseconds delay) { m_disconnectDelay = delay; }
    // The state that follows "connecting" (connected by default).
    void setConnectResult(ConnectionStatus result) { m_connectResult = result; }
    void failMethod(const QString& method, QString code, QString message);
    // Calls of `method` are recorded and then never answered.
    void hangMethod(const QString& method);
    void clearScript(const QString& method);

    // Inspection.
    std::optional<InstalledTunnel> installed() const { return m_installed; }
    // The tunnel that runs (or comes up / goes down); empty when disconnected.
    std::optional<InstalledTunnel> running() const { return m_running; }
    ConnectionStatus state() const { return m_state; }
    const QList<Call>& calls() const { return m_calls; }

signals:
    void stateChanged(corvane::ConnectionStatus state);

private:
    struct Failure {
        QString code;
        QString message;
    };

    // Records the call, then hangs or throws as scripted.
    QCoro::Task<> enter(QString method, QVariantMap arguments);
    void takeDown();
    void setState(ConnectionStatus state);

    std::chrono::milliseconds m_connectDelay{150};
    std::chrono::milliseconds m_disconnectDelay{100};
    ConnectionStatus m_connectResult = ConnectionStatus::connected;
    ConnectionStatus m_state = ConnectionStatus::disconnected;
    quint64 m_generation = 0; // bumped on every transition; stale timers do nothing
    std::optional<InstalledTunnel> m_installed;
    std::optional<InstalledTunnel> m_running;
    QHash<QString, Failure> m_failures;
    QSet<QString> m_hangs;
    QList<Call> m_calls;
};

} // namespace corvane
