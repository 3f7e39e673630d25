#pragma once

// The tunnel controller: the one object through which this device's VPNs are
// turned on and off. The tunnel plugin runs one tunnel, so at most one of this
// device's VPNs is enabled at a time.
//
// "This device's records" are the VPN records in `message.config` (all
// networks) whose deviceid equals `message.device.id`.
//
// Everything runs on the event-loop thread. Every wait is bounded: each call
// into the tunnel plugin (except "addTunnel", bounded by `timeout`) by
// `Bounds::pluginCall`, and the state polls of startTunnel and stopTunnel by
// `Bounds::connecting` and `Bounds::disconnecting`. At a bound the operation
// ends as a failure and its busy flag or guard is released.

#include "api/key_pair.h"
#include "models/date_time.h"
#include "models/message.h"
#include "tunnel_plugin.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace corvane {

namespace platform {
class HelperWait;
}

// What "ConnectionStatus.connecting" and "ConnectionStatus.connected" begin
// with: a status that starts so is a tunnel that runs or comes up.
inline const QString kConnectPrefix = QStringLiteral("ConnectionStatus.connect");

// How long the tunnel plugin may take to install a tunnel (24 hours).
inline std::chrono::milliseconds timeout = std::chrono::hours(24);

// The local time of the last completed tunnel start or stop; before every
// update time of the account service until the first one.
inline DateTime lastUpdate = DateTime::parse("0000-01-01T00:00:00");
// lastUpdate := now (local time).
void updateLastUpdate();

// Busy guards: set for the length of one enable or disable.
inline bool inVpnEnable = false;
inline bool inVpnDisable = false;

// This device's id in `status` ("" without a device record).
QString deviceIdOf(const Message& status);
// `vpn` is switched on (its enable flag set).
inline bool isEnabled(const VPN& vpn) { return vpn.enable.value_or(false); }

// Whether the tunnel reads connected now.
QCoro::Task<bool> tunnelIsConnected();
// `vpn`'s tunnel comes up on demand (and goes by itself).
inline bool isOnDemand(const VPN& vpn) { return vpn.current && vpn.current->enableOnDemand.value_or(false); }
// Calls `visit` with every record of this device in `status`, network by network.
template <typename Visit> void forEachOwnRecord(const Message& status, Visit visit) {
    const QString deviceId = deviceIdOf(status);
    for (const auto& config : status.config) {
        if (!config)
            continue;
        for (const auto& record : config->vpns)
            if (record && record->deviceid.value_or(QString()) == deviceId)
                visit(record);
    }
}
// The index of the first network of `status` named `netName` exactly, or -1.
int networkIndex(const Message& status, const QString& netName);
// Puts `vpn` into `status` in place of the record with its id in the first
// network with its netid (nothing when there is none): a saved record takes
// the place of the one that an enable would otherwise walk and send.
void replaceRecord(Message& status, const Ptr<VPN>& vpn);

// Why an enable or disable runs.
enum class SwitchCause {
    // A choice about that VPN: the user's (the panel, the tray, the screens,
    // a link, a voice command, a wizard's form) or the account service's
    // report that it was switched on elsewhere.
    Choice,
    // The user's own switch in the panel or the tray: a choice that also
    // starts the tunnel helper again when none answers.
    UsersSwitch,
    // A step that is nobody's new choice: a wizard's pause of the VPN and
    // its own resume, the sync loop taking a VPN down or re-applying it.
    Step,
};

// How an enable ended.
enum class EnableEnd {
    // The tunnel is up; at once for an on-demand VPN and while another enable
    // runs.
    Up,
    // The tunnel did not come up, or this device has no record with that id.
    Down,
    // No tunnel helper answers, and the helper's start has told the user why.
    NoHelper,
    // A later choice (that VPN switched off, or another on) came while it
    // waited for the tunnel helper's start: it ended there.
    GaveWay,
};

class VpnApi {
public:
    using VpnListener = std::function<QCoro::Task<>(Ptr<VPN>)>;

    struct Bounds {
        // One call into the tunnel plugin (all but "addTunnel").
        std::chrono::milliseconds pluginCall{std::chrono::seconds(30)};
        // The state polls after start and stop.
        std::chrono::milliseconds connecting{std::chrono::seconds(30)};
        std::chrono::milliseconds disconnecting{std::chrono::seconds(30)};
        // Between two status reads of a poll.
        std::chrono::milliseconds pollInterval{100};
    };

    // The tunnel plugin.
    TunnelPlugin wireguard;
    // Called by notifyVpnListeners in the order they were added.
    std::vector<VpnListener> vpnListeners;
    // True while addTunnel installs a tunnel.
    bool addingTunnel = false;
    // Told of every enable (`on` set) and disable that is a choice, with the
    // VPN given, before anything is changed; a choice the busy guard turns
    // away is told too. The wizards install it: a choice about a VPN ends
    // their pause of it.
    std::function<void(const VPN& vpn, bool on)> choiceMade;
    // The public keys whose pairs a change not yet finished keeps in the key
    // store for a while (the wizards install it: the keys of a service that a
    // run deleted and makes anew); forgetUnusedKeys leaves them.
    std::function<QStringList()> keysKeptAside;

    // Installs the tunnel of one of this device's VPN records with its private
    // key from the secure key store; without a stored key a new pair is made,
    // stored, put into the current record `message` and its settings file,
    // and sent to the account service first. The peers come from
    // `status` (the current status record `message` when null). True when
    // installed, when the configuration text is empty (the network is not in
    // the status record) or when `disable` is set (nothing is done). False
    // while another installation runs, and when any step failed.
    QCoro::Task<bool> addTunnel(Ptr<VPN> vpn, bool disable = false, Ptr<Message> status = nullptr);
    // Starts the installed tunnel and waits while it is connecting; then maps
    // the listen port on the router when the settings ask for it. True when
    // the tunnel was started and came out of "connecting"; false for an
    // on-demand VPN (not started here) and on failure.
    QCoro::Task<bool> startTunnel(Ptr<VPN> vpn);
    // Stops the running tunnel and waits while it is disconnecting. True once
    // it is down; false on failure. `vpn` only names the tunnel in the log.
    QCoro::Task<bool> stopTunnel(Ptr<VPN> vpn);
    // "ConnectionStatus." followed by the state's name, or "error" when the
    // plugin could not be asked.
    QCoro::Task<QString> status();
    // True when the plugin took the tunnel down.
    QCoro::Task<bool> disconnect();
    // Takes the tunnel down and removes the installed one with its
    // configuration. True when the plugin did; false on failure (logged).
    QCoro::Task<bool> removeTunnel();
    // A new key pair from the plugin; both texts empty when it could make none.
    QCoro::Task<KeyPair> generateKeys();

    // The first record of `vpns` that belongs to `deviceId`. Throws Exception
    // "No VPN found for device <id>" when there is none.
    Ptr<VPN> findOurVPN(const QString& deviceId, const RecordList<VPN>& vpns) const;
    // The first of this device's records whose enable is true, or null.
    Ptr<VPN> findOurEnabledVPN(const Message& status) const;

    // Makes `vpn` this device's only enabled VPN: marks the others disabled
    // and saves the settings file so at once, stops their tunnel, tells the
    // account service without waiting, installs and starts the tunnel. True when the
    // tunnel reads "ConnectionStatus.connected" at the end, at once for an
    // on-demand VPN and while another enable runs; false otherwise and when
    // `status` holds no record of this device with vpn.id. Never fails.
    // A tunnel that did not come up leaves the VPN switched off: its record
    // (and `vpn`) marked disabled, a tunnel that is still connecting
    // stopped, the account service told after the enable, and the settings
    // file saved so. The VPNs it turned off stay off.
    // First the tunnel's side must answer: a start of the tunnel helper under
    // way (pkexec asks for the password) is waited on, and the user's own
    // switch (SwitchCause::UsersSwitch) starts one when no helper answers. A helper that
    // still does not answer then fails the user's enable before anything is
    // marked or sent; a disable of the VPN that is a choice, or an enable
    // of another, while the enable waited, ends it there, false: a pkexec
    // that only such enables asked for ends with them.
    QCoro::Task<bool> enable(Ptr<VPN> vpn, Ptr<Message> status, SwitchCause cause = SwitchCause::Choice);
    // enable, telling how it ended.
    QCoro::Task<EnableEnd> enableOutcome(Ptr<VPN> vpn, Ptr<Message> status,
                                         SwitchCause cause = SwitchCause::Choice);
    // Marks `vpn` disabled and saves the settings file so at once, takes the
    // tunnel down when no other VPN of this device stays enabled, and tells
    // the account service. Always true.
    QCoro::Task<bool> disable(Ptr<VPN> vpn, Ptr<Message> status, SwitchCause cause = SwitchCause::Choice);
    // enable / disable of this device's VPN in the network named `netName`;
    // false when `status` has no such network. Fails only when this device
    // has no VPN there. start also sets lastEnabled.
    QCoro::Task<bool> start(QString netName, Ptr<Message> status, SwitchCause cause = SwitchCause::Choice);
    QCoro::Task<bool> stop(QString netName, Ptr<Message> status, SwitchCause cause = SwitchCause::Choice);
    // A VPN of this device as an editor saved it: it takes the place of its
    // record in `status` (so the tunnel comes up with the saved settings and
    // the enable sends them, not those from before the save), then start or
    // stop of its network by its saved switch.
    QCoro::Task<bool> applySaved(Ptr<VPN> saved, Ptr<Message> status);

    // Awaits every listener with `vpn`, one after another. A listener's
    // failure fails the call; so does a change of the list during the walk.
    QCoro::Task<> notifyVpnListeners(Ptr<VPN> vpn);

    const Bounds& bounds() const { return m_bounds; }
    void setBounds(Bounds bounds) { m_bounds = bounds; }

private:
    // Reads the status every pollInterval while it is `state`, for at most
    // `bound`. False when the bound was reached.
    QCoro::Task<bool> pollWhile(ConnectionStatus state, std::chrono::milliseconds bound);
    // Up to `reads` further status reads, pollInterval apart, until one is
    // among `wanted`. The last status read.
    QCoro::Task<QString> waitForStatus(QStringList wanted, int reads);
    QCoro::Task<> callPlugin(QCoro::Task<> call, QString what);
    // The end of an enable whose tunnel did not come up (`last` is the last
    // status read): see enable.
    QCoro::Task<> takeBackEnable(Ptr<VPN> vpn, Ptr<Message> status, QString last);
    // enable once the tunnel's side answers (or could not be waited on).
    QCoro::Task<bool> turnOn(Ptr<VPN> vpn, Ptr<Message> status);
    // Gives up the waits on the tunnel helper's start of the enables whose
    // VPN id `gives` picks.
    void giveUpWaits(const std::function<bool(const QString& id)>& gives);

    Bounds m_bounds;
    // The enables waiting for the tunnel helper's start, with their VPN's
    // id: the user's switch off of that VPN, or on of another, gives them up.
    QList<std::pair<QString, std::weak_ptr<platform::HelperWait>>> m_waits;
};

// The one tunnel controller, made on first use.
VpnApi& vpnApi();

// Repairs this device's keys after sign-in: every VPN of this device that has
// neither a private key in the record nor one in the key store gets a new key
// pair, stored and sent to the account service. Then answers the freshly
// fetched status record, or `status` when that fetch fails. A failure on the
// way (a network without a VPN of this device, no key pair, a store, read or
// update failure) fails the call; the networks before it keep their new keys.
QCoro::Task<Ptr<Message>> fixupAllSecrets(Ptr<Message> status);

// Removes every key-store entry whose public key no VPN of this device in
// `status` names: the keys of replaced pairs and of memberships that are
// gone. The keys of the VPNs in `status` always stay, and so do those that
// VpnApi::keysKeptAside names. Does nothing for a
// record without a device id (such as the defaults when no settings file
// could be read), which names no key at all.
QCoro::Task<> forgetUnusedKeys(Ptr<Message> status);

// Forgets the private key of `vpn`, one of this device's, kept under its
// public key, without waiting for the store: for a VPN that the account
// service has let go.
void forgetKeyOf(const VPN& vpn);

} // namespace corvane
