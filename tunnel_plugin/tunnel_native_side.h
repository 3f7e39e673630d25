#pragma once

// The tunnel native side: the WireGuard tunnel service of the host behind the
// tunnel plugin's channel. This class decodes the channel's calls into typed
// operations and encodes their replies; concrete sides implement the typed
// operations.
//
// Contract of the typed operations (all called on the event loop thread,
// several may be outstanding at once):
// - generateKeyPair: a new Curve25519 key pair, both keys Base64 of 32 bytes.
// - addTunnel: installs `config` under `tunnelName`, replacing whatever was
//   installed before; completes once installed; fails (PlatformException) when
//   the configuration is refused. A running tunnel keeps running until the
//   next start.
// - start: brings the installed tunnel up, replacing a tunnel that runs. When
//   it completes, status reads "connecting" until the tunnel is up, then
//   "connected" (or another state when coming up fails).
// - stop, disconnect: take the running tunnel down. When they complete,
//   status reads "disconnecting" until it is down, then "disconnected".
//   disconnect is used where the process stops using the tunnel for good.
// - status: the current state's name ("connecting", "connected",
//   "disconnecting", "disconnected"), at any time, also with nothing installed.
// A failure is thrown as PlatformException and answered as an error reply;
// an operation may also never complete (the call then never gets a reply).
// Neither the keys nor the configuration text are ever logged.

#include "method_channel.h"
#include "tunnel_plugin.h"

#include <memory>

namespace corvane {

class TunnelNativeSide : public MethodCallHandler {
public:
    // Dispatches "generateKeyPair", "addTunnel" ("bundleId", "tunnelName",
    // "config", all text, in a map), "start", "stop", "disconnect", "status"
    // and "removeTunnel"; any
    // other method is answered "not implemented".
    QCoro::Task<MethodReply> handleMethodCall(QString method, QVariant argument) final;

    virtual QCoro::Task<PluginKeyPair> generateKeyPair() = 0;
    virtual QCoro::Task<> addTunnel(QString bundleId, QString tunnelName, QString config) = 0;
    virtual QCoro::Task<> start() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> disconnect() = 0;
    virtual QCoro::Task<ConnectionStatus> status() = 0;
    // Takes the tunnel down when it runs and forgets the installed one, its
    // configuration (and so its private key) included.
    virtual QCoro::Task<> removeTunnel() = 0;
};

// The native side registered on the tunnel plugin's channel; null before any
// is installed (every call then fails as a missing plugin).
std::shared_ptr<TunnelNativeSide> tunnelNativeSide();
// Registers `side` on the tunnel plugin's channel (tests; start-up
// configuration). Calls already outstanding finish on the side they reached.
void setTunnelNativeSide(std::shared_ptr<TunnelNativeSide> side);
// Registers the native side named `name` (the start-up's configuration):
// "simulated", the scripted state machine of tests and the demo, is only
// chosen by that name. "wireguard" and "" register, in a process that does not
// run as root, the client of the tunnel helper listening at `helperSocket`
// ("" for the installed helper's socket); as root, real WireGuard through
// wg-quick in this process (it first takes down an interface that an earlier
// run left up) when this machine can run it, and otherwise an
// UnavailableTunnelNativeSide that refuses every tunnel with the reason.
// False, with the reason in `why`, and nothing registered, for a name this
// build does not know.
bool installTunnelNativeSide(const QString& name, QString* why = nullptr, const QString& helperSocket = {});
// Why the registered side cannot run a tunnel: the reason of an
// UnavailableTunnelNativeSide, what the tunnel helper's client last heard
// (HelperTunnelNativeSide::hello), "" for any other side.
QString tunnelSideUnavailableReason();

} // namespace corvane
