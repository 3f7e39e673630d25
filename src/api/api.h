#pragma once

#include "api/auth.h"
#include "api/key_pair.h"
#include "models/account.h"
#include "models/message.h"
#include "models/network.h"
#include "models/push.h"
#include "models/server.h"
#include "models/service.h"
#include "models/subscription.h"
#include "models/updates.h"
#include "utilities/async.h"
#include "utilities/exceptions.h"
#include "utilities/http.h"
#include "utilities/version.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace corvane {

// Process-wide state of the account client.

// The current status record of this computer. Whoever loads, fetches or
// resets it stores the new record here for everyone.
inline Ptr<Message> message;
// This computer's device id in `message`; empty when there is none.
inline QString thisDeviceId() {
    return message && message->device ? message->device->id.value_or(QString()) : QString();
}
// Raised by calls made for a signed-in user that got HTTP 401; the screen
// navigation reads and clears it, and a new sign-in clears it.
inline bool unauthorized = false;
// True until the first settings load has stamped the device.
inline bool firstLoad = true;
// This program's version and build number, joined by "+": the build's own.
inline QString appVersion = buildVersion();
// The push token of this installation; empty when there is none.
inline QString pushToken;
// Local changes were made that the next sync run must pick up.
inline bool refreshNeeded = false;
// The index in `message.config` of the network whose VPN this device enabled
// last; -1 for none. The home page's VPN panel owns it.
inline int lastEnabled = -1;

// The built-in defaults of the status record (a fresh record on every call).
Ptr<Message> defaultMessage();

// A failure for an answer with an unexpected status. Its text may end with
// the answer's body; the retry stop rule reads only `ownText`, which the body
// never reaches.
class StatusException : public Exception {
public:
    StatusException(int status, QString ownText, const QString& body = QString())
        : Exception(body.isNull() ? ownText : ownText + QLatin1Char(' ') + body), m_status(status),
          m_ownText(std::move(ownText)) {}
    int status() const { return m_status; }
    const QString& ownText() const { return m_ownText; }
    void raise() const override { throw *this; }
    StatusException* clone() const override { return new StatusException(*this); }

private:
    int m_status;
    QString m_ownText;
};

// The failure is the account service's refusal of the user's rights (HTTP
// 401 or 403), as opposed to any other failure.
bool refusesRights(const std::exception& e);

// The text of a failure without any answer body or address: what the stop
// rule of the retries reads, and what the log gets.
QString ownFailureText(const std::exception& e);

// The sender a push to a peer device names: the signed-in user's name,
// trimmed, when it is not blank; otherwise this device's description (which
// may be empty).
QString pushSenderName();

// The account-service client.
//
// Every request goes to a base URL + "/api/v1.0/" + a resource path. Ids,
// codes and e-mail addresses are put into the path as one percent-encoded
// segment each; an empty one fails before anything is sent. Credentials go
// only over https, or over http to a loopback host.
class Api : public QObject {
    Q_OBJECT

public:
    using Listener = std::function<void(Ptr<Message>)>;
    using Wait = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    using KeyGenerator = std::function<QCoro::Task<KeyPair>()>;

    Api();

    // Listeners, called in the order they were added.
    void addListener(Listener listener);
    void notifyListeners(Ptr<Message> msg);

    // Status and settings file. The status is asked for once the changes of
    // VPNs asked for before (enableVPN, disableVPN, updateVPN) have been
    // answered, or after kStatusWaitBound at most; a record that a change
    // still on its way (asked for before the answer came) switches reads
    // switched as that change will leave it. So an earlier change's answer
    // never shows over a later one, and a change that is tried again and
    // again does not hold the status for its whole ladder of tries.
    static constexpr std::chrono::milliseconds kStatusWaitBound{3000};
    QCoro::Task<Ptr<Message>> getStatus();
    QCoro::Task<Ptr<Message>> loadSettings();
    Ptr<Message> saveSettings(Ptr<Message> msg);
    Ptr<Message> resetSettings();
    QCoro::Task<> deleteSettings();
    bool isSettings() const;
    Ptr<Message> getSettings() const { return message; }
    QString settingsPath() const;
    QString formerSettingsPath() const;

    // This device's registration.
    QCoro::Task<Ptr<Device>> updateDevice(Ptr<Device> device);
    QCoro::Task<Ptr<Device>> createDevice(Ptr<Device> device);
    // Registers this device anew for the signed-in user at `server` (empty:
    // at loginServer). `message` changes only once the service has taken it.
    QCoro::Task<Ptr<Device>> makeDevice(QPointer<QObject> context, QString server = QString());

    // VPNs. The switches and updates of one VPN go out one after another, in
    // the order they were asked for: each waits until the earlier ones of
    // that VPN have been answered (or have failed), so that the account
    // service applies them in that order and an earlier change never lands
    // after a later one. A change that a later change of its VPN waits
    // behind is not tried again after a failure: the later one stands.
    QCoro::Task<Ptr<VPN>> enableVPN(Ptr<VPN> vpn);
    QCoro::Task<Ptr<VPN>> disableVPN(Ptr<VPN> vpn);
    QCoro::Task<Ptr<VPN>> updateVPN(Ptr<VPN> vpn);
    // Whether a switch or an update of a VPN is still on its way (or waits
    // behind an earlier one of its VPN).
    bool vpnChangesRunning() const { return !m_vpnChanges.empty(); }
    QCoro::Task<Ptr<VPN>> readVPN(QString id);
    QCoro::Task<RecordList<VPN>> getVPNs();
    QCoro::Task<Ptr<VPN>> createVPN(Ptr<VPN> vpn);
    QCoro::Task<bool> deleteVPN(QString id);

    // Networks.
    QCoro::Task<RecordList<Network>> getNetworks();
    QCoro::Task<Ptr<Network>> addNetwork(Ptr<Network> network);
    QCoro::Task<Ptr<Network>> updateNetwork(Ptr<Network> network);
    QCoro::Task<bool> deleteNetwork(QString id);

    // Services, servers and subscriptions.
    QCoro::Task<RecordList<Service>> getServices();
    QCoro::Task<Ptr<Service>> createService(Ptr<Service> service);
    QCoro::Task<bool> deleteService(QString id);
    QCoro::Task<RecordList<Server>> getServers();
    QCoro::Task<RecordList<Subscription>> getSubscriptions();
    QCoro::Task<bool> deleteSubscription(QString id);

    // Accounts and members.
    QCoro::Task<RecordList<Account>> getAccounts();
    QCoro::Task<RecordList<Account>> getMembers(Ptr<Account> account);
    QCoro::Task<Ptr<Account>> createAccount(Ptr<Account> account);
    QCoro::Task<Ptr<Account>> updateAccount(Ptr<Account> account);
    QCoro::Task<bool> inviteAccount(Ptr<Account> account);
    QCoro::Task<bool> deleteAccount(QString id);
    QCoro::Task<bool> softDeleteAccount(QString server, QString id);

    // Devices of the account.
    QCoro::Task<Ptr<Device>> addDevice(Ptr<Device> device);
    QCoro::Task<Ptr<Device>> editDevice(Ptr<Device> device);
    QCoro::Task<Ptr<Device>> getDevice(QString id);
    QCoro::Task<RecordList<Device>> getDevices();
    QCoro::Task<bool> deleteDevice(QString id);

    // Push relay and update manifest.
    QCoro::Task<bool> sendPush(DevicePush push);
    QCoro::Task<UpdatesInfo> checkForUpdates();

    // Maps a public UDP port on the local router to the listen port of this
    // device's VPN and publishes the public address with the mapped port as
    // its endpoint. Changes `vpn` in place and answers it: unchanged when it
    // is another device's VPN, has no endpoint or port, or no router mapped
    // the port; `upnp` cleared after an unexpected failure. Never fails.
    QCoro::Task<Ptr<VPN>> enablePortForwarding(Ptr<VPN> vpn);

    // Seams: the waits between tries, and where new key pairs come from.
    void setWait(Wait wait) { m_wait = std::move(wait); }
    void setKeyGenerator(KeyGenerator generator) { m_generateKeys = std::move(generator); }

signals:
    // The settings file now holds `saved` (saveSettings wrote it): what
    // shows this device's switches follows it.
    void settingsSaved(corvane::Ptr<corvane::Message> saved);

private:
    // The access token (fails before sending when nobody's sign-in is held),
    // or this device's key; each with the JSON header when `json` is set.
    HttpHeaders tokenHeaders(bool json) const;
    HttpHeaders deviceKeyHeaders(bool json, const QString& key) const;
    HttpHeaders deviceKeyHeaders(bool json) const;
    bool isOwnVpn(const VPN& vpn) const;

    QCoro::Task<HttpResponse> send(QByteArray method, QUrl url, HttpHeaders headers,
                                   std::optional<QString> body = std::nullopt,
                                   std::chrono::milliseconds timeout = CorvaneHttp::kDefaultTimeout);

    // Runs `attempt` up to four times; stops early when a failure's text holds
    // `stopText`, or when `overtaken` (if given) answers true before a
    // further try; waits 1, 2 and 3 s between tries when `waits` is set. The
    // last failure is thrown as `name` + " failed : " + its text.
    template <typename T>
    QCoro::Task<T> withRetries(QString name, QString stopText, bool waits, std::function<QCoro::Task<T>()> attempt,
                               std::function<bool()> overtaken = {});

    // Runs `change` of `vpn` once the earlier changes of that VPN have ended
    // (at once for a record without an id); its turn tells it whether a
    // later change of the VPN waits behind it. Answers what it answers.
    // `enables`: the enable flag the change sets (none: it sets none).
    using VpnChange = std::function<QCoro::Task<Ptr<VPN>>(KeyedQueue::Turn)>;
    QCoro::Task<Ptr<VPN>> inVpnOrder(Ptr<VPN> vpn, Opt<bool> enables, VpnChange change);
    // Completes once every change of a VPN asked for so far has ended, or
    // after `bound`; true when they ended.
    QCoro::Task<bool> vpnChangesEnded(std::chrono::milliseconds bound);
    // Sets the enable flag of every record of `status` with the id of a VPN
    // in `flags` to the flag given there.
    static bool applyChangesOnTheirWay(Message& status, const QHash<QString, bool>& flags);
    QCoro::Task<Ptr<VPN>> sendUpdate(Ptr<VPN> vpn, KeyedQueue::Turn turn);

    QCoro::Task<Ptr<Device>> registerDevice(Ptr<Device> device, bool allowEzCode);
    // The first status record of an unregistered device, fetched at `server`
    // by its registration code `code`; null when the service has none for
    // it (logged). On success it becomes `message`, registered, and saved.
    QCoro::Task<Ptr<Message>> statusByCode(QString server, QString code);
    QCoro::Task<Ptr<Message>> statusTry(HttpHeaders headers);
    QCoro::Task<Ptr<VPN>> switchVPN(Ptr<VPN> vpn, bool enable, KeyedQueue::Turn turn);
    QCoro::Task<Ptr<VPN>> switchTry(Ptr<VPN> vpn, bool enable, HttpHeaders headers, bool signedIn,
                                    KeyedQueue::Turn turn);
    QCoro::Task<Ptr<VPN>> updateTry(Ptr<VPN> vpn, HttpHeaders headers, Opt<QString> privateKey);
    QCoro::Task<RecordList<Device>> devicesTry(HttpHeaders headers);
    QCoro::Task<QString> errorOf(const HttpResponse& response, bool background);

    // The changes of each VPN under way, by VPN id.
    KeyedQueue m_vpnChanges;
    // The changes of a VPN under way (or waiting), by VPN id: how many, and
    // the enable flag that the last one asked for that sets one leaves.
    struct OnTheirWay {
        int count = 0;
        Opt<bool> enable;
    };
    QHash<QString, OnTheirWay> m_onTheirWay;
    // The enable flags the changes on their way now leave, by VPN id.
    QHash<QString, bool> flagsOnTheirWay() const;
    // Whether the last change of each VPN that ended was answered (false:
    // it failed), by VPN id.
    QHash<QString, bool> m_endedWell;
    // The flags of `before` (on their way when a status was asked for) whose
    // changes were answered since or still go on, and those on their way now:
    // what a status answer that arrives now crossed.
    QHash<QString, bool> flagsCrossed(const QHash<QString, bool>& before) const;

    std::vector<Listener> m_listeners;
    Wait m_wait;
    KeyGenerator m_generateKeys;
};

// The one account-service client, made on first use.
Api& api();

// The body text of a request: the record's JSON, in which every membership
// of this device carries "" for its private keys, wherever it stands in the
// record. This device's private keys never leave the computer.
QString requestBody(OrderedJson json);

template <typename T> QString jsonBody(const T& record) { return requestBody(record.toJson()); }

} // namespace corvane
