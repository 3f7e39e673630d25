#pragma once

// The system's side of the tunnel plugin's channel: the stateless facade
// `TunnelPlugin`, the interface `TunnelPluginPlatform` with its process-wide
// implementation `MethodChannelTunnelPlugin`, and the reply types `PluginKeyPair` (the tunnel
// controller keeps a `KeyPair` of its own) and
// `ConnectionStatus`. The bridge catches nothing: error replies,
// not-implemented replies and channel failures fail the returned task.

#include "method_channel.h"

#include <QCoroTask>
#include <QString>

namespace corvane {

// The tunnel's state as the native side reports it. The order is fixed: it is
// the order in which a status text is matched.
enum class ConnectionStatus {
    connecting,    // the tunnel is coming up
    connected,     // the tunnel is up
    disconnecting, // the tunnel is going down
    disconnected,  // the tunnel is down (also: nothing installed)
    unknown,       // the native side answered something else
};

// "connecting", "connected", ... — the name the native side uses.
QString connectionStatusName(ConnectionStatus status);
// "ConnectionStatus." followed by the name: what callers compare against.
QString connectionStatusText(ConnectionStatus status);
// The first value whose name equals `name` exactly (case matters); `unknown`
// for anything else, "" included.
ConnectionStatus connectionStatusFromString(const QString& name);

// A new WireGuard key pair made by the native side: Base64 of 32 bytes each.
// Deliberately without a text or debug form: the private key is never shown.
struct PluginKeyPair {
    QString publicKey;
    QString privateKey;
};

// The seven operations of the native tunnel service.
class TunnelPluginPlatform {
public:
    virtual ~TunnelPluginPlatform() = default;

    // Made on first use (a MethodChannelTunnelPlugin), never replaced.
    static TunnelPluginPlatform& instance();

    virtual QCoro::Task<PluginKeyPair> generateKeyPair() = 0;
    // Installs `config` under `tunnelName`, replacing whatever was installed.
    virtual QCoro::Task<> addTunnel(QString config, QString tunnelName) = 0;
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<ConnectionStatus> status() = 0;
    virtual QCoro::Task<> disconnect() = 0;
    // Takes the tunnel down and forgets the installed one.
    virtual QCoro::Task<> removeTunnel() = 0;
};

class MethodChannelTunnelPlugin : public TunnelPluginPlatform {
public:
    // The name of the tunnel plugin's channel.
    static constexpr const char* kChannelName = "com.corvane.agent/tunnel_plugin";
    // Sent with every "addTunnel".
    static constexpr const char* kBundleId = "com.corvane.agent.tun";

    MethodChannelTunnelPlugin();

    QCoro::Task<PluginKeyPair> generateKeyPair() override;
    QCoro::Task<> addTunnel(QString config, QString tunnelName) override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    QCoro::Task<ConnectionStatus> status() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> removeTunnel() override;

    const MethodChannel& channel() const { return m_channel; }

private:
    QCoro::Task<> send(QString method);

    MethodChannel m_channel;
};

// A facade without state: every operation forwards to
// TunnelPluginPlatform::instance() and hands back that task unchanged.
class TunnelPlugin {
public:
    QCoro::Task<PluginKeyPair> generateKeyPair() const { return TunnelPluginPlatform::instance().generateKeyPair(); }
    QCoro::Task<> addTunnel(QString config, QString tunnelName) const {
        return TunnelPluginPlatform::instance().addTunnel(std::move(config), std::move(tunnelName));
    }
    QCoro::Task<> start() const { return TunnelPluginPlatform::instance().start(); }
    QCoro::Task<> stop() const { return TunnelPluginPlatform::instance().stop(); }
    QCoro::Task<ConnectionStatus> status() const { return TunnelPluginPlatform::instance().status(); }
    QCoro::Task<> disconnect() const { return TunnelPluginPlatform::instance().disconnect(); }
    QCoro::Task<> removeTunnel() const { return TunnelPluginPlatform::instance().removeTunnel(); }
};

} // namespace corvane
