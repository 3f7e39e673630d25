/*
 * Switches this device's VPNs on and off and keeps the tunnel, the settings file, the account
 * service and the key store in step. A switch comes in through start(), stop() or applySaved(),
 * passes enable() or disable(), which mark the records and save them first, and ends in
 * addTunnel(), startTunnel() and stopTunnel(), which drive the wireguard plugin and poll its
 * status. The flags inVpnEnable, inVpnDisable and addingTunnel keep a second run of the same
 * operation out while one is suspended. The private key lives in secure storage under its public
 * key, so a new pair has to be stored before records that name it are saved or sent.
 */
#include "api/vpn_api.h"

#include "api/api.h"
#include "api/wireguard_config.h"
#include "platform/secure_storage.h"
#include "platform/single_instance.h"
#include "utilities/async.h"
#include "utilities/debug.h"

#include <QElapsedTimer>
#include <QSet>
#include <QScopeGuard>

namespace corvane {

namespace {

const QString kConnected = connectionStatusText(ConnectionStatus::connected);
const QString kDisconnected = connectionStatusText(ConnectionStatus::disconnected);

void logFailure(const char* what, const std::exception& e) {
    qCWarning(lcTunnel).noquote().nospace() << what << ": " << ownFailureText(e);
}

// Marks this device's records with the id `id` in `status` switched off and
// saves the settings file at once (it never holds the switch from before
// while the tunnel goes down); answers the records marked.
RecordList<VPN> markOff(const QString& id, const Ptr<Message>& status) {
    // More than one record may carry the id, and all of them are marked. The file is saved even
    // when none matched, and the answer is then empty.
    RecordList<VPN> records;
    forEachOwnRecord(*status, [&](const Ptr<VPN>& record) {
        if (record->id.value_or(QString()) == id) {
            record->enable = false;
            records.append(record);
        }
    });
    api().saveSettings(status);
    return records;
}

// Tells the account service that `records` are switched off, without
// waiting; the replies are not used.
void sendDisables(const RecordList<VPN>& records) {
    // Each request gets its own copy, because the record can be switched again while the request
    // is still under way.
    for (const auto& record : records)
        detach(api().disableVPN(VPN::copy(*record)), QStringLiteral("Disable VPN"));
}

QString nameOf(const Ptr<VPN>& vpn) { return vpn ? vpn->netName.value_or(QString()) : QString(); }

// A new key pair replaces the old one of this device's VPN `vpnId`: the
// current record names the new public key, and the settings file with it, so
// that the next start finds the key in the store instead of making another
// pair.
void keepPublicKeyInUse(const QString& vpnId, const QString& publicKey) {
    // Without a current status record there is nothing to correct. Records that have no settings
    // are passed over, and the file is saved only when a record was changed.
    if (!message)
        return;
    bool found = false;
    forEachOwnRecord(*message, [&](const Ptr<VPN>& record) {
        if (record->id.value_or(QString()) != vpnId || !record->current)
            return;
        record->current->publicKey = publicKey;
        found = true;
    });
    if (found)
        api().saveSettings(message);
}

} // namespace

QString deviceIdOf(const Message& status) {
    return status.device ? status.device->id.value_or(QString()) : QString();
}

// Swaps the pointer in the first network with the same netid and leaves the old object alone, so
// whoever still holds the old pointer does not see the new values. Nothing happens when the
// network or the record is not found.
void replaceRecord(Message& status, const Ptr<VPN>& vpn) {
    for (const auto& network : status.config) {
        if (!network || network->netid != vpn->netid)
            continue;
        for (auto& record : network->vpns) {
            if (record && record->id == vpn->id) {
                record = vpn;
                break;
            }
        }
        break;
    }
}

void updateLastUpdate() { lastUpdate = DateTime::nowLocal(); }

VpnApi& vpnApi() {
    // The instance is never deleted, so the reference stays valid for calls that are still running
    // while the process ends.
    static VpnApi* instance = new VpnApi();
    return *instance;
}

// --- Plugin calls ------------------------------------------------------------

QCoro::Task<> VpnApi::callPlugin(QCoro::Task<> call, QString what) {
    // Bounds a plugin call by m_bounds.pluginCall, so that a plugin that does not answer cannot
    // hold an operation for good. The failure is thrown, and the callers turn it into a log line
    // and a result.
    co_await withTimeout(std::move(call), m_bounds.pluginCall, std::move(what));
}

// A failed or late answer is logged and becomes the text "error", so the polling loops below need
// no handling of their own for it.
QCoro::Task<QString> VpnApi::status() {
    try {
        auto asking = withTimeout(wireguard.status(), m_bounds.pluginCall, QStringLiteral("status"));
        const ConnectionStatus state = co_await std::move(asking);
        co_return connectionStatusText(state);
    } catch (const std::exception& e) {
        logFailure("Connection status", e);
    }
    co_return QStringLiteral("error");
}

QCoro::Task<bool> VpnApi::disconnect() {
    try {
        co_await callPlugin(wireguard.disconnect(), QStringLiteral("disconnect"));
        co_return true;
    } catch (const std::exception& e) {
        logFailure("Disconnect", e);
    }
    co_return false;
}

QCoro::Task<bool> VpnApi::removeTunnel() {
    try {
        co_await callPlugin(wireguard.removeTunnel(), QStringLiteral("removeTunnel"));
        co_return true;
    } catch (const std::exception& e) {
        logFailure("Remove tunnel", e);
    }
    co_return false;
}

// A failure gives an empty pair instead of an exception, so callers have to test isEmpty() before
// they store or send anything.
QCoro::Task<KeyPair> VpnApi::generateKeys() {
    KeyPair pair;
    try {
        auto making = withTimeout(wireguard.generateKeyPair(), m_bounds.pluginCall, QStringLiteral("generateKeyPair"));
        const PluginKeyPair made = co_await std::move(making);
        pair.publicKey = made.publicKey;
        pair.privateKey = made.privateKey;
    } catch (const std::exception& e) {
        logFailure("Generate key pair", e);
    }
    co_return pair;
}

// True means only that the state was left, not which state followed; a caller who needs a certain
// state has to read it again. The bound is tested after a read, so there is at least one read even
// with a bound of zero, and the last one can run past the bound.
QCoro::Task<bool> VpnApi::pollWhile(ConnectionStatus state, std::chrono::milliseconds bound) {
    const QString waitingText = connectionStatusText(state);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const QString now = co_await status();
        if (now != waitingText)
            co_return true;
        if (clock.elapsed() >= bound.count())
            co_return false;
        co_await delay(m_bounds.pollInterval);
    }
}

// Answers the last text read, wanted or not, so the caller has to compare it. The first read is
// not counted: reads = 10 allows up to 11 in all.
QCoro::Task<QString> VpnApi::waitForStatus(QStringList wanted, int reads) {
    QString last = co_await status();
    for (int read = 0; read < reads && !wanted.contains(last); ++read) {
        last = co_await status();
        co_await delay(m_bounds.pollInterval);
    }
    co_return last;
}

// --- Single-tunnel operations -----------------------------------------------

QCoro::Task<bool> VpnApi::addTunnel(Ptr<VPN> vpn, bool disable, Ptr<Message> status) {
    if (disable)
        co_return true;
    if (addingTunnel)
        co_return false;
    // The coroutine is suspended many times below, and a second call in between would work on the
    // same keys and tunnel; that call is answered with false. The guard clears the flag on every
    // way out.
    addingTunnel = true;
    const auto release = qScopeGuard([this] { addingTunnel = false; });

    try {
        if (!vpn || !vpn->current)
            throw Exception(QStringLiteral("The VPN has no settings"));
        const Ptr<Message> peers = status ? status : message;
        if (!peers)
            throw Exception(QStringLiteral("There is no status record"));
        const QString oldPublicKey = vpn->current->publicKey.value_or(QString());
        if (oldPublicKey.isEmpty())
            throw Exception(QStringLiteral("The VPN has no public key"));

        // w is the record the tunnel is installed from. It starts as the given one and may be
        // replaced below by the fuller record from the account service.
        Ptr<VPN> w = vpn;
        const std::optional<QString> stored = co_await platform::storage().read(oldPublicKey);
        // The usual case: the private key is found under the public key and goes into the record
        // for generateConfig(). Without it the old public key is of no use here, and a new pair
        // takes its place.
        if (stored) {
            vpn->current->privateKey = *stored;
        } else {
            qCInfo(lcTunnel).noquote() << "no stored key for" << nameOf(vpn) << "- making a new pair";
            co_await platform::storage().remove(oldPublicKey);
            const KeyPair pair = co_await generateKeys();
            // Without a pair nothing is stored or sent; the next installation
            // tries again.
            if (pair.isEmpty())
                throw Exception(QStringLiteral("No key pair could be made"));
            // The private key is left out of the record while it is saved and sent, and is put
            // back into w only after that.
            vpn->current->privateKey = QString();
            vpn->current->publicKey = pair.publicKey;
            // The store comes before the settings file. The other way round, a stop in between
            // would leave a file that names a key nobody can find.
            co_await platform::storage().write(pair.publicKey, pair.privateKey);
            keepPublicKeyInUse(vpn->id.value_or(QString()), pair.publicKey);

            // Tell the account service about the new public key. A failure
            // here leaves the tunnel to be installed with what we have.
            try {
                // When complete has no value, nothing is sent. When it is false, the full record
                // is read first and only the new key and the choices made on this device are laid
                // over it, so that the update does not overwrite the service's other fields with
                // gaps. When it is true, the given record is sent as it is.
                if (vpn->complete.has_value()) {
                    if (!*vpn->complete) {
                        const Ptr<VPN> fresh = co_await api().readVPN(vpn->id.value_or(QString()));
                        if (!fresh->current)
                            fresh->current = Settings::empty();
                        fresh->current->publicKey = pair.publicKey;
                        fresh->current->privateKey = QString();
                        fresh->enable = vpn->enable;
                        fresh->current->enableOnDemand = vpn->current->enableOnDemand;
                        fresh->current->onDemand = vpn->current->onDemand;
                        fresh->current->enableApps = vpn->current->enableApps;
                        fresh->current->includedApps = vpn->current->includedApps;
                        fresh->current->excludedApps = vpn->current->excludedApps;
                        w = fresh;
                    }
                    const Ptr<VPN> updated = co_await api().updateVPN(w);
                    if (updated)
                        w = updated;
                }
            } catch (const std::exception& e) {
                qCWarning(lcTunnel).noquote() << "sending the new public key failed:" << ownFailureText(e);
            }
            // The update may have answered a record without settings, and w may no longer be the
            // given object, so the private key has to be set on w itself.
            if (!w->current)
                w->current = Settings::empty();
            w->current->privateKey = pair.privateKey;
        }

        const QString text = generateConfig(*w, *peers);
        // An empty text means there is nothing to install, and that counts as success too.
        if (!text.isEmpty()) {
            auto installing = withTimeout(wireguard.addTunnel(text, w->netName.value_or(QString())), timeout,
                                          QStringLiteral("addTunnel"));
            co_await std::move(installing);
            qCInfo(lcTunnel).noquote() << "tunnel installed for" << nameOf(w);
        } else {
            qCInfo(lcTunnel).noquote() << "nothing to install for" << nameOf(w);
        }
        co_return true;
    } catch (const std::exception& e) {
        logFailure("Add tunnel", e);
    }
    co_return false;
}

// Answers whether this call started the tunnel, so an on-demand VPN gives false without anything
// having failed. turnOn() therefore judges by the status it reads afterwards.
QCoro::Task<bool> VpnApi::startTunnel(Ptr<VPN> vpn) {
    bool started = false;
    try {
        if (!vpn)
            throw Exception(QStringLiteral("No VPN"));
        if (!isOnDemand(*vpn)) {
            co_await callPlugin(wireguard.start(), QStringLiteral("start"));
            const bool settled = co_await pollWhile(ConnectionStatus::connecting, m_bounds.connecting);
            updateLastUpdate();
            if (!settled)
                throw Exception(QStringLiteral("The tunnel was still connecting after %1 ms")
                                    .arg(m_bounds.connecting.count()));
            // Set before the port mapping, so that a failure there is logged but does not turn a
            // started tunnel into a failed one.
            started = true;
        }
        const Ptr<Settings> settings = vpn->current;
        if (settings && settings->upnp.value_or(false) && !settings->endpoint.value_or(QString()).isEmpty()) {
            // The mapping changes the record in place, so the old endpoint is copied first;
            // compared with the record itself, it would always look unchanged. The account service
            // hears of it only when the endpoint differs.
            const QString remembered = *settings->endpoint;
            const Ptr<VPN> mapped = co_await api().enablePortForwarding(vpn);
            if (mapped->current && mapped->current->endpoint.value_or(QString()) != remembered)
                co_await api().updateVPN(mapped);
        }
    } catch (const std::exception& e) {
        logFailure("Start tunnel", e);
    }
    co_return started;
}

// The plugin's stop takes no VPN, so the record serves the log line alone and may be null. True
// means that the tunnel has left the disconnecting state within the bound.
QCoro::Task<bool> VpnApi::stopTunnel(Ptr<VPN> vpn) {
    try {
        qCInfo(lcTunnel).noquote() << "stopping the tunnel of" << nameOf(vpn);
        co_await callPlugin(wireguard.stop(), QStringLiteral("stop"));
        const bool settled = co_await pollWhile(ConnectionStatus::disconnecting, m_bounds.disconnecting);
        updateLastUpdate();
        if (!settled)
            throw Exception(QStringLiteral("The tunnel was still disconnecting after %1 ms")
                                .arg(m_bounds.disconnecting.count()));
        co_return true;
    } catch (const std::exception& e) {
        logFailure("Stop tunnel", e);
    }
    co_return false;
}

// Throws when the device has no record in the list, so the result needs no null check.
// findOurEnabledVPN() answers null instead, because having none enabled is an ordinary state.
Ptr<VPN> VpnApi::findOurVPN(const QString& deviceId, const RecordList<VPN>& vpns) const {
    for (const auto& vpn : vpns)
        if (vpn && vpn->deviceid.value_or(QString()) == deviceId)
            return vpn;
    throw Exception(QStringLiteral("No VPN found for device ") + deviceId);
}

Ptr<VPN> VpnApi::findOurEnabledVPN(const Message& status) const {
    Ptr<VPN> found;
    forEachOwnRecord(status, [&](const Ptr<VPN>& record) {
        if (!found && isEnabled(*record))
            found = record;
    });
    return found;
}

// --- Enable and disable ------------------------------------------------------

QCoro::Task<bool> VpnApi::enable(Ptr<VPN> vpn, Ptr<Message> status, SwitchCause cause) {
    auto enabling = enableOutcome(std::move(vpn), std::move(status), cause);
    const EnableEnd end = co_await std::move(enabling);
    co_return end == EnableEnd::Up;
}

// A copy of the list is walked, so entries that are added or removed in the meantime do not
// disturb the loop. The list holds no ownership: a wait that has already ended is skipped.
void VpnApi::giveUpWaits(const std::function<bool(const QString& id)>& gives) {
    const auto waits = m_waits;
    for (const auto& [id, held] : waits)
        if (const auto wait = held.lock(); wait && gives(id))
            wait->giveUp();
}

// Waits for the tunnel helper before turnOn() touches any record, so an enable that gives way or
// finds no helper leaves the marks and the tunnel as they were.
QCoro::Task<EnableEnd> VpnApi::enableOutcome(Ptr<VPN> vpn, Ptr<Message> status, SwitchCause cause) {
    const bool usersSwitch = cause == SwitchCause::UsersSwitch;
    if (vpn && cause != SwitchCause::Step && choiceMade)
        choiceMade(*vpn, true);
    bool told = false;
    if (vpn) {
        const QString id = vpn->id.value_or(QString());
        // A later choice: the enables of other VPNs that wait give way.
        if (cause != SwitchCause::Step)
            giveUpWaits([&id](const QString& waiting) { return waiting != id; });
        const auto wait = std::make_shared<platform::HelperWait>();
        m_waits.append({id, wait});
        auto answering = platform::tunnelHelperStart().wait(usersSwitch, wait);
        const platform::HelperReadiness readiness = co_await std::move(answering);
        // The entry goes as soon as the wait is over, together with expired ones, so that later
        // choices meet only enables that still wait.
        m_waits.removeIf(
            [&wait](const auto& entry) { return entry.second.expired() || entry.second.lock() == wait; });
        if (wait->givenUp()) {
            qCInfo(lcTunnel).noquote() << "enable:" << nameOf(vpn)
                                       << "was switched off, or another VPN on, while the tunnel helper started";
            co_return EnableEnd::GaveWay;
        }
        // Only the user's own switch ends here. For other causes the attempt goes on even when the
        // helper does not answer.
        if (!readiness.answers && usersSwitch)
            co_return EnableEnd::NoHelper;
        told = readiness.told;
    }
    auto turningOn = turnOn(vpn, status);
    const bool up = co_await std::move(turningOn);
    if (up)
        co_return EnableEnd::Up;
    // When the wait has already told of the helper, a failed start is put down to it as well.
    co_return told ? EnableEnd::NoHelper : EnableEnd::Down;
}

// Runs in a fixed order: mark and save, take the old tunnel down, tell the account service,
// install and start, then check. A call while another runs answers true and changes nothing.
QCoro::Task<bool> VpnApi::turnOn(Ptr<VPN> vpn, Ptr<Message> status) {
    if (inVpnEnable)
        co_return true;
    inVpnEnable = true;
    const auto release = qScopeGuard([] { inVpnEnable = false; });
    bool result = true;
    try {
        if (!vpn || !status)
            co_return false;
        const QString wantedId = vpn->id.value_or(QString());
        const bool textEnabled = status->device ? status->device->textEnabled.value_or(false) : false;
        const bool videoEnabled = status->device ? status->device->videoEnabled.value_or(false) : false;

        // Mark.
        RecordList<VPN> touched;
        // Holds plain pointers, which stay valid because touched keeps the same records alive. It
        // picks out records whose text or video switch differed from the device's, as these need a
        // full update instead of a plain enable.
        QSet<const VPN*> changed;
        bool dropped = false;
        bool launch = false;
        // With A on and B wanted, A is marked off and B on, touched becomes both of them, and
        // dropped and launch are true. Records that were already off are left out, so the service
        // gets no needless request.
        forEachOwnRecord(*status, [&](const Ptr<VPN>& record) {
            if (record->id.value_or(QString()) != wantedId) {
                if (isEnabled(*record)) {
                    record->enable = false;
                    touched.append(record);
                    dropped = true;
                }
                return;
            }
            record->enable = true;
            if (record->textEnabled.value_or(false) != textEnabled) {
                record->textEnabled = textEnabled;
                changed.insert(record.get());
            }
            if (record->videoEnabled.value_or(false) != videoEnabled) {
                record->videoEnabled = videoEnabled;
                changed.insert(record.get());
            }
            touched.append(record);
            launch = true;
        });
        // The settings file follows the marks at once: a read of it while the
        // old tunnel goes down (a screen that opens, the tray's rebuild) must
        // not find the switch from before and make that the current record.
        if (launch)
            api().saveSettings(status);

        if (dropped) {
            // The plugin has one stop for whatever runs, so one call is enough even when several
            // records were switched off. It is spared when the tunnel is down already.
            const QString now = co_await this->status();
            if (now != kDisconnected) {
                for (const auto& record : touched) {
                    if (!isEnabled(*record)) {
                        co_await stopTunnel(record);
                        break;
                    }
                }
            }
        }

        if (!launch) {
            qCWarning(lcTunnel).noquote() << "enable: this device has no VPN" << wantedId;
            result = false;
            co_return result;
        }

        if (dropped) {
            const QStringList down{kDisconnected, connectionStatusText(ConnectionStatus::unknown)};
            // The new tunnel is installed only after the old one has had time to go down, at most
            // 21 reads. The answer is not used: the attempt is made either way.
            co_await waitForStatus(down, 20);
        }

        // Tell the account service without waiting; the replies are not used.
        for (const auto& record : touched) {
            const Ptr<VPN> sent = VPN::copy(*record);
            if (!isEnabled(*record))
                detach(api().disableVPN(sent), QStringLiteral("Disable VPN"));
            else if (changed.contains(record.get()))
                detach(api().updateVPN(sent), QStringLiteral("Update VPN"));
            else
                detach(api().enableVPN(sent), QStringLiteral("Enable VPN"));
        }

        // Install and start: one attempt.
        try {
            // A failed installation leaves the start out but does not decide the result; the
            // status read below does.
            auto installing = withTimeout(addTunnel(vpn, false, status), timeout, QStringLiteral("addTunnel"));
            const bool installed = co_await std::move(installing);
            if (installed)
                co_await startTunnel(vpn);
        } catch (const std::exception& e) {
            logFailure("Add tunnel", e);
        }

        // An on-demand VPN is not started here, so no connection is awaited and the result stays
        // true. For the others the status must read connected within 11 reads, or the switch is
        // taken back.
        if (!isOnDemand(*vpn)) {
            const QStringList up{kConnected};
            const QString last = co_await waitForStatus(up, 10);
            result = last == kConnected;
            if (!result) {
                auto takingBack = takeBackEnable(vpn, status, last);
                co_await std::move(takingBack);
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcTunnel).noquote() << "enable stopped:" << ownFailureText(e);
    }
    co_return result;
}

QCoro::Task<> VpnApi::takeBackEnable(Ptr<VPN> vpn, Ptr<Message> status, QString last) {
    qCWarning(lcTunnel).noquote().nospace() << "enable: the tunnel of " << nameOf(vpn) << " did not come up ("
                                            << last << "); it is switched off again";
    // The given record need not be the object that status holds, so it is marked here and the ones
    // in status by markOff().
    vpn->enable = false;
    // Sent after the enable of the same VPN, which the account service has
    // taken first.
    sendDisables(markOff(vpn->id.value_or(QString()), status));
    // A tunnel that started without connecting does not run on under a VPN
    // that reads switched off.
    if (last.startsWith(kConnectPrefix)) {
        auto stopping = stopTunnel(vpn);
        co_await std::move(stopping);
    }
}

// Answers true on every path; failures go to the log. The records stay marked off even when the
// tunnel could not be stopped.
QCoro::Task<bool> VpnApi::disable(Ptr<VPN> vpn, Ptr<Message> status, SwitchCause cause) {
    if (vpn && cause != SwitchCause::Step) {
        const QString id = vpn->id.value_or(QString());
        // Comes before the test of inVpnDisable, so that an enable of this VPN that still waits
        // for the helper gives way even when another disable is running.
        giveUpWaits([&id](const QString& waiting) { return waiting == id; });
    }
    if (vpn && cause != SwitchCause::Step && choiceMade)
        choiceMade(*vpn, false);
    if (inVpnDisable)
        co_return true;
    inVpnDisable = true;
    const auto release = qScopeGuard([] { inVpnDisable = false; });
    try {
        if (!vpn || !status)
            co_return true;
        const RecordList<VPN> touched = markOff(vpn->id.value_or(QString()), status);
        // Every record with the id is off now: one still enabled is another.
        const bool otherEnabled = findOurEnabledVPN(*status) != nullptr;

        // When another VPN is enabled, the running tunnel is taken to be that one's and is left
        // alone. Otherwise the tunnel is installed from this VPN's record and then stopped; the
        // result of the installation is ignored, so the stop is tried in either case.
        if (!touched.isEmpty() && !otherEnabled) {
            try {
                auto installing = addTunnel(vpn, false, status);
                co_await std::move(installing);
                co_await stopTunnel(touched.first());
            } catch (const std::exception& e) {
                logFailure("Stop tunnel", e);
            }
        }
        sendDisables(touched);
    } catch (const std::exception& e) {
        qCWarning(lcTunnel).noquote() << "disable stopped:" << ownFailureText(e);
    }
    co_return true;
}

// The first match wins when two networks share a name. Null entries are skipped, and a network
// without a name matches an empty one.
int networkIndex(const Message& status, const QString& netName) {
    for (int i = 0; i < status.config.size(); ++i)
        if (status.config[i] && status.config[i]->netName.value_or(QString()) == netName)
            return i;
    return -1;
}

// Answers false for an unknown network or a missing status. A network in which this device has no
// record throws instead, before lastEnabled or any record is changed.
QCoro::Task<bool> VpnApi::start(QString netName, Ptr<Message> status, SwitchCause cause) {
    const int index = status ? networkIndex(*status, netName) : -1;
    if (index < 0)
        co_return false;
    const Ptr<VPN> record = findOurVPN(deviceIdOf(*status), status->config[index]->vpns);
    lastEnabled = index;
    record->enable = true;
    co_return co_await enable(record, status, cause);
}

QCoro::Task<bool> VpnApi::stop(QString netName, Ptr<Message> status, SwitchCause cause) {
    const int index = status ? networkIndex(*status, netName) : -1;
    if (index < 0)
        co_return false;
    const Ptr<VPN> record = findOurVPN(deviceIdOf(*status), status->config[index]->vpns);
    record->enable = false;
    co_return co_await disable(record, status, cause);
}

// The saved record goes into status first, because start() and stop() look it up there by the
// network's name and would otherwise switch the old one.
QCoro::Task<bool> VpnApi::applySaved(Ptr<VPN> saved, Ptr<Message> status) {
    if (status)
        replaceRecord(*status, saved);
    const QString netName = saved->netName.value_or(QString());
    if (saved->enable.value_or(false)) {
        auto starting = start(netName, status);
        co_return co_await std::move(starting);
    }
    auto stopping = stop(netName, status);
    co_return co_await std::move(stopping);
}

QCoro::Task<bool> tunnelIsConnected() {
    auto reading = vpnApi().status();
    const QString status = co_await std::move(reading);
    co_return status == kConnected;
}

QCoro::Task<> VpnApi::notifyVpnListeners(Ptr<VPN> vpn) {
    // A listener is free to suspend, and the list could change meanwhile. The loop therefore goes
    // by index, copies each listener before calling it, and throws as soon as the count differs
    // from the one at the start.
    const std::size_t count = vpnListeners.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (vpnListeners.size() != count)
            throw Exception(QStringLiteral("The VPN listeners changed while they were called"));
        const VpnListener listener = vpnListeners[i];
        co_await listener(vpn);
    }
    if (vpnListeners.size() != count)
        throw Exception(QStringLiteral("The VPN listeners changed while they were called"));
}

// --- Key repair --------------------------------------------------------------

QCoro::Task<Ptr<Message>> fixupAllSecrets(Ptr<Message> status) {
    // Goes through the networks one after the other; an exception ends the repair, and the
    // networks before it keep their new keys.
    if (!status)
        throw Exception(QStringLiteral("There is no status record"));
    const QString deviceId = deviceIdOf(*status);
    for (const auto& config : status->config) {
        if (!config)
            continue;
        const Ptr<VPN> record = vpnApi().findOurVPN(deviceId, config->vpns);
        if (!record->current)
            throw Exception(QStringLiteral("The VPN of this device in %1 has no settings")
                                .arg(config->netName.value_or(QString())));
        const QString publicKey = record->current->publicKey.value_or(QString());
        const std::optional<QString> stored = co_await platform::storage().read(publicKey);
        // A private key in either place is enough. Only a record that has none in itself and none
        // in the store gets a new pair.
        if (!record->current->privateKey.value_or(QString()).isEmpty() || stored)
            continue;

        qCInfo(lcTunnel).noquote() << "repairing the key of this device in" << config->netName.value_or(QString());
        co_await platform::storage().remove(publicKey);
        const KeyPair pair = co_await vpnApi().generateKeys();
        if (pair.isEmpty())
            throw Exception(QStringLiteral("No key pair could be made"));
        // The full record is read and sent back with only the keys changed. The store is written
        // before the update, so the service never learns a public key whose private half was not
        // kept.
        const Ptr<VPN> fresh = co_await api().readVPN(record->id.value_or(QString()));
        if (!fresh->current)
            fresh->current = Settings::empty();
        fresh->current->publicKey = pair.publicKey;
        fresh->current->privateKey = QString();
        co_await platform::storage().write(pair.publicKey, pair.privateKey);
        // The record given is the answer when the status fetch below fails:
        // it names the key in use too.
        record->current->publicKey = pair.publicKey;
        co_await api().updateVPN(fresh);
    }
    // The repair is done by now, so a failed fetch is only logged and the given record is the
    // answer.
    try {
        const Ptr<Message> fetched = co_await api().getStatus();
        if (fetched)
            co_return fetched;
    } catch (const std::exception& e) {
        qCWarning(lcTunnel).noquote() << "status after the key repair:" << ownFailureText(e);
    }
    co_return status;
}

// --- Unused keys -------------------------------------------------------------

QCoro::Task<> forgetUnusedKeys(Ptr<Message> status) {
    // Without a device id the device's own records cannot be told from others, and keys still
    // needed could look unused.
    if (!status || deviceIdOf(*status).isEmpty())
        co_return;
    QSet<QString> inUse;
    forEachOwnRecord(*status, [&](const Ptr<VPN>& record) {
        if (record->current && record->current->publicKey)
            inUse.insert(*record->current->publicKey);
    });
    // keysKeptAside names further keys to spare. With A, B and C stored, A in a record and C kept
    // aside, only B is removed.
    if (vpnApi().keysKeptAside)
        for (const QString& key : vpnApi().keysKeptAside())
            inUse.insert(key);
    // The map is a copy of what is stored, so removing keys during the loop does not disturb it.
    const QMap<QString, QString> stored = co_await platform::storage().readAll();
    int forgotten = 0;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (inUse.contains(it.key()))
            continue;
        co_await platform::storage().remove(it.key());
        ++forgotten;
    }
    if (forgotten > 0)
        qCInfo(lcTunnel) << "removed" << forgotten << "keys that no VPN of this device uses";
}

// Does not wait for the removal, so the key may still be in the store when this returns. A VPN
// without settings or without a public key has nothing to forget.
void forgetKeyOf(const VPN& vpn) {
    const QString publicKey = vpn.current ? vpn.current->publicKey.value_or(QString()) : QString();
    if (!publicKey.isEmpty())
        detach(platform::storage().remove(publicKey), QStringLiteral("forget the key of a deleted VPN"));
}

} // namespace corvane
