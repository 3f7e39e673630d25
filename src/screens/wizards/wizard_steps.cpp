#include "screens/wizards/wizard_steps.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "models/json_codec.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "screens/kit/screen_state.h"
#include "screens/networks/network_dialog_state.h"
#include "screens/wizards/wizard_flows.h"
#include "utilities/async.h"
#include "utilities/background.h"
#include "utilities/debug.h"
#include "widgets/theme.h"

#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <exception>

namespace corvane {

namespace {

bool runUnderWay = false;

WizardWait& waitSeam() {
    static WizardWait wait;
    return wait;
}

// This device's record with `id` in `status`; null when it has none.
Ptr<VPN> ownRecord(const Message& status, const QString& id) {
    Ptr<VPN> found;
    forEachOwnRecord(status, [&](const Ptr<VPN>& record) {
        if (!found && record->id.value_or(QString()) == id)
            found = record;
    });
    return found;
}

// The VPN whose waiting pause the user was told of (once per record).
QString toldWaitingFor;
// The VPN of the pause record whose tunnel was started in this process and
// did not come up: the sync runs leave it to the next start.
QString refusedTunnel;
// The pause record's path while this process knows that no record is there
// (it removed the last one or found none): the sync runs do not read it.
QString noRecordAt;

// Notes `vpn` as paused by the run under way.
void recordPause(const VPN& vpn) {
    OrderedJson record = OrderedJson::object();
    record["id"] = text(vpn.id).toStdString();
    record["netName"] = text(vpn.netName).toStdString();
    refusedTunnel.clear();
    noRecordAt.clear();
    platform::writeFileAtomically(pauseRecordPath(), encodeJson(record));
}

// Nothing paused is left to resume.
void forgetPause() {
    toldWaitingFor.clear();
    refusedTunnel.clear();
    const QString path = pauseRecordPath();
    if (QFile::exists(path) && !QFile::remove(path)) {
        qCWarning(lcShell) << "the wizard's pause record could not be removed";
        return;
    }
    noRecordAt = path;
}

// The run that holds a pause now: a wizard's run, or the resume of an
// unfinished pause (one at a time, see runUnderWay).
std::weak_ptr<WizardRun> pausingRun;

// A choice about `vpn` (switched on when `on`): see endPausesOnChoices.
void endPauseByChoice(const VPN& vpn, bool on) {
    const QString id = text(vpn.id);
    if (id.isEmpty())
        return;
    // Only one VPN of this device is on at a time: one switched on ends the
    // pause of any other.
    const bool ours = message && vpn.deviceid.value_or(QString()) == deviceIdOf(*message);
    const auto endsPauseOf = [&](const Ptr<VPN>& paused) {
        return paused && (text(paused->id) == id || (on && ours));
    };
    if (const std::shared_ptr<WizardRun> run = pausingRun.lock()) {
        const Ptr<VPN> held = run->paused ? run->paused : run->resuming;
        if (endsPauseOf(held)) {
            qCInfo(lcShell).noquote() << "The pause of" << text(held->netName) << "ends:" << text(vpn.netName)
                                      << "was switched" << (on ? "on" : "off");
            run->paused = nullptr;
            run->pauseOverridden = true;
        }
    }
    if (noRecordAt == pauseRecordPath())
        return;
    const Ptr<VPN> noted = unfinishedPause();
    if (!endsPauseOf(noted))
        return;
    qCInfo(lcShell).noquote() << "A wizard's pause of" << text(noted->netName)
                              << "is over:" << text(vpn.netName) << "was switched" << (on ? "on" : "off");
    forgetPause();
}

// Tells the user, once per record, that the pause of `paused` still waits:
// `tunnelRefused`, its tunnel was started and did not come up (tried again
// at the next start); otherwise the account service could not be asked
// (tried again at the next sync run).
void tellPauseWaits(const QPointer<QObject>& context, const VPN& paused, bool tunnelRefused) {
    const QString id = text(paused.id);
    if (!context || toldWaitingFor == id)
        return;
    toldWaitingFor = id;
    const QString why = tunnelRefused
                            ? QStringLiteral("its tunnel did not come up. It is tried again at the next start.")
                            : QStringLiteral("the account service could not be asked. It is tried again at the "
                                             "next refresh.");
    SnackBar bar;
    bar.text = text(paused.netName);
    bar.subtitle = QStringLiteral("paused by a wizard, not switched on again yet: ") + why;
    bar.image = QStringLiteral("assets/corvane.png");
    bar.background = Theme::warning();
    bar.duration = getSnackDuration();
    ui().showSnackBar(context, bar);
}

// The text at `key` of the object `value`; empty when it is none.
QString textAt(const OrderedJson& value, const char* key) {
    const auto it = value.find(key);
    return it != value.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

void writeRunNote(const RunNote& note) {
    OrderedJson record = OrderedJson::object();
    record["wizard"] = note.wizard.toStdString();
    record["netName"] = note.netName.toStdString();
    record["inputs"] = note.inputs;
    record["left"] = note.left.toStdString();
    record["todo"] = note.todo.toStdString();
    OrderedJson kept = OrderedJson::array();
    for (const QString& key : note.keptKeys)
        kept.push_back(key.toStdString());
    record["keptKeys"] = kept;
    platform::writeFileAtomically(runNotePath(), platform::dataProtection().protect(encodeJson(record)));
}

// The run has ended: its note goes, and the keys it kept aside with it.
void forgetRunNote(const RunNote& note) {
    for (const QString& key : note.keptKeys)
        detach(platform::storage().remove(key), QStringLiteral("forget a key a wizard kept aside"));
    const QString path = runNotePath();
    if (QFile::exists(path) && !QFile::remove(path))
        qCWarning(lcShell) << "the wizard's run note could not be removed";
}

std::shared_ptr<ProgressDialog> showRunProgress(const QPointer<QObject>& context, const QString& text) {
    if (auto* screen = qobject_cast<ScreenState*>(context.data()))
        return screen->showProgress(text, ProgressClosing::ByOwnerOnly);
    return ui().showProgress(context, text, ProgressClosing::ByOwnerOnly);
}

} // namespace

// ---- Pickers -------------------------------------------------------------

QList<RegionEntry> locationEntries(const RecordList<Server>& servers) {
    RecordList<Server> byName = servers;
    std::stable_sort(byName.begin(), byName.end(), [](const Ptr<Server>& a, const Ptr<Server>& b) {
        return (a ? text(a->name) : QString()) < (b ? text(b->name) : QString());
    });
    // serverItems orders by label, keeping the name order among equal labels.
    const QList<ServerItem> items = serverItems(byName);
    return regionList(items, continentsOf(items));
}

bool serviceInNetwork(const Service& service, const QString& netId) {
    return service.net && !netId.isEmpty() && text(service.net->id) == netId;
}

Ptr<Server> locationOfService(const Service& service, const RecordList<Server>& servers) {
    if (!service.serviceGroup)
        return nullptr;
    for (const auto& server : servers)
        if (server && server->serviceGroup == service.serviceGroup)
            return server;
    return nullptr;
}

QString wizardNameError(const QString& name) {
    if (name.isEmpty())
        return QStringLiteral("please enter a valid name");
    if (name.size() < 2 || !matchesNetworkName(name))
        return QStringLiteral("ascii chars a-z, 0-9, and (-), 2-15 chars");
    return QString();
}

void chooseNetworkDns(DnsChoices& choices, const Network& network) {
    const Settings* defaults = network.defaultSettings.get();
    choices.preselect(defaults ? defaults->dns.value_or(QStringList()) : QStringList());
}

Opt<QString> defaultPresharedKey(const Network& network) {
    return network.defaultSettings ? network.defaultSettings->presharedKey : std::nullopt;
}

QString locationServiceName(const Server& location, const QString& netName, const QString& sameNamePrefix) {
    const QString name = text(location.name);
    return (name == netName ? sameNamePrefix : name) + QLatin1Char('.') + netName;
}

// ---- Random choices ------------------------------------------------------

PortAndEndpoint portAndEndpoint(const Server& location, QRandomGenerator& random) {
    const std::int64_t port =
        servicePort(location, [&random](std::int64_t bound) { return std::int64_t(random.bounded(qint64(bound))); });
    return {port, text(location.ipAddress) + QLatin1Char(':') + QString::number(port)};
}

QCoro::Task<QString> newPresharedKey() {
    auto generating = vpnApi().generateKeys();
    const KeyPair pair = co_await std::move(generating);
    co_return pair.privateKey;
}

// ---- The run -------------------------------------------------------------

void WizardRun::checkSignedIn() {
    if (unauthorized || !isLoggedIn())
        throw AuthException(QStringLiteral("Not logged in"));
}

QString RunNote::told() const {
    return wizard + QStringLiteral(" did not finish: ") + left + QStringLiteral("; ") +
           (todo.isEmpty() ? QStringLiteral("run it again") : todo);
}

QString RunNote::input(const char* key) const {
    return textAt(inputs, key);
}

QStringList RunNote::inputList(const char* key) const {
    QStringList list;
    if (const auto it = inputs.find(key); it != inputs.end() && it->is_array())
        for (const auto& item : *it)
            if (item.is_string())
                list.append(QString::fromStdString(item.get<std::string>()));
    return list;
}

bool RunNote::inputFlag(const char* key) const {
    const auto it = inputs.find(key);
    return it != inputs.end() && it->is_boolean() && it->get<bool>();
}

void RunNote::setInput(const char* key, const QString& value) {
    inputs[key] = value.toStdString();
}

void RunNote::setInput(const char* key, const QStringList& value) {
    OrderedJson list = OrderedJson::array();
    for (const QString& item : value)
        list.push_back(item.toStdString());
    inputs[key] = list;
}

void RunNote::setInput(const char* key, bool value) {
    inputs[key] = value;
}

void noteRun(WizardRun& run, const QString& left, const QString& todo) {
    run.note.left = left;
    run.note.todo = todo;
    writeRunNote(run.note);
    run.noted = true;
}

QCoro::Task<> keepKeyAside(std::shared_ptr<WizardRun> run, QString publicKey, QString privateKey) {
    if (publicKey.isEmpty() || privateKey.isEmpty() || run->note.keptKeys.contains(publicKey))
        co_return;
    // A pair the store holds already is its owner's (a VPN of this device):
    // it stays, and goes with that owner.
    auto reading = platform::storage().read(publicKey);
    const std::optional<QString> stored = co_await std::move(reading);
    if (stored)
        co_return;
    // Named in the note before it is stored: a key stored is never left
    // behind by a note that does not name it.
    run->note.keptKeys.append(publicKey);
    writeRunNote(run->note);
    run->noted = true;
    auto storing = platform::storage().write(publicKey, privateKey);
    co_await std::move(storing);
}

QCoro::Task<QString> keyKeptAside(QString publicKey) {
    if (publicKey.isEmpty())
        co_return QString();
    auto reading = platform::storage().read(publicKey);
    const std::optional<QString> stored = co_await std::move(reading);
    co_return stored.value_or(QString());
}

QString runNotePath() {
    return platform::folders().applicationSupport + QStringLiteral("/corvane/wizard_run.json");
}

std::optional<RunNote> unfinishedRun() {
    try {
        const std::optional<QByteArray> stored = platform::readFileNoFollow(runNotePath());
        if (!stored)
            return std::nullopt;
        const OrderedJson record = decodeOrderedJson(platform::dataProtection().unprotect(*stored));
        if (!record.is_object())
            throw Exception(QStringLiteral("the note is no JSON object"));
        RunNote note;
        note.wizard = textAt(record, "wizard");
        note.netName = textAt(record, "netName");
        note.left = textAt(record, "left");
        note.todo = textAt(record, "todo");
        if (const auto inputs = record.find("inputs"); inputs != record.end() && inputs->is_object())
            note.inputs = *inputs;
        if (const auto kept = record.find("keptKeys"); kept != record.end() && kept->is_array())
            for (const auto& key : *kept)
                if (key.is_string())
                    note.keptKeys.append(QString::fromStdString(key.get<std::string>()));
        if (note.wizard.isEmpty())
            throw Exception(QStringLiteral("the note names no wizard"));
        return note;
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "the wizard's run note is unreadable:" << failureText(e);
    }
    return std::nullopt;
}

QStringList keysKeptAsideByRuns() {
    const std::optional<RunNote> note = QFile::exists(runNotePath()) ? unfinishedRun() : std::nullopt;
    return note ? note->keptKeys : QStringList();
}

void setWizardWait(WizardWait wait) {
    waitSeam() = std::move(wait);
}

QCoro::Task<> wizardWait(std::chrono::milliseconds duration) {
    if (duration.count() <= 0)
        co_return;
    if (const WizardWait& wait = waitSeam()) {
        auto waiting = wait(duration);
        co_await std::move(waiting);
    } else {
        auto waiting = delay(duration);
        co_await std::move(waiting);
    }
}

Ptr<VPN> ourEnabledVpn() {
    try {
        return message ? vpnApi().findOurEnabledVPN(*message) : nullptr;
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error finding enabled VPN:" << failureText(e);
    }
    return nullptr;
}

QString pauseRecordPath() {
    return platform::folders().applicationSupport + QStringLiteral("/corvane/wizard_pause.json");
}

Ptr<VPN> unfinishedPause() {
    try {
        const std::optional<QByteArray> stored = platform::readFileNoFollow(pauseRecordPath());
        if (!stored)
            return nullptr;
        const auto record = parseJson<nlohmann::json::object_t>(QString::fromUtf8(*stored));
        const auto textOf = [&record](const char* key) {
            const auto it = record.find(key);
            return it != record.end() && it->second.is_string() ? QString::fromStdString(it->second.get<std::string>())
                                                                : QString();
        };
        auto vpn = std::make_shared<VPN>();
        vpn->id = textOf("id");
        vpn->netName = textOf("netName");
        if (text(vpn->id).isEmpty())
            throw Exception(QStringLiteral("the record names no VPN"));
        return vpn;
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "the wizard's pause record is unreadable:" << failureText(e);
    }
    return nullptr;
}

void endPausesOnChoices() {
    vpnApi().choiceMade = &endPauseByChoice;
    vpnApi().keysKeptAside = &keysKeptAsideByRuns;
    afterSignIn = [](QPointer<QObject> context) {
        detach(finishUnfinishedRun(context), QStringLiteral("finish an unfinished wizard's run"));
    };
}

QCoro::Task<> resumeUnfinishedPause(QPointer<QObject> context, PauseResume when) {
    if (runUnderWay)
        co_return;
    endPausesOnChoices();
    const bool afterRun = when == PauseResume::AfterSyncRun;
    if (!afterRun) {
        auto finishing = finishUnfinishedRun(context);
        co_await std::move(finishing);
        if (runUnderWay)
            co_return;
    }
    if (afterRun && noRecordAt == pauseRecordPath())
        co_return;
    const Ptr<VPN> paused = unfinishedPause();
    if (!paused) {
        forgetPause();
        co_return;
    }
    // A VPN of this device switched on since the pause is the user's (or
    // the account service's) later choice: the pause is over. The paused one
    // read on again has nothing left to resume; another keeps it off.
    if (const Ptr<VPN> enabled = ourEnabledVpn()) {
        if (text(enabled->id) == text(paused->id))
            qCInfo(lcShell).noquote()
                << "The VPN paused by a wizard reads switched on again:" << text(enabled->netName);
        else
            qCInfo(lcShell).noquote() << "The VPN paused by a wizard stays off:" << text(enabled->netName)
                                      << "was switched on since";
        forgetPause();
        co_return;
    }
    // Its tunnel would not come up: trying again after every sync run would
    // start one more run (the resume's fresh status does) and so on without
    // end.
    if (afterRun && refusedTunnel == text(paused->id))
        co_return;
    runUnderWay = true;
    const auto release = qScopeGuard([] { runUnderWay = false; });
    qCInfo(lcShell).noquote() << "A wizard's pause of" << text(paused->netName) << "is not over; resuming it";
    auto run = std::make_shared<WizardRun>();
    run->paused = paused;
    pausingRun = run;
    try {
        auto resuming = resumeOurVpn(run);
        co_await std::move(resuming);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error resuming the paused VPN:" << failureText(e);
    }
    if (!run->resumeWaits || run->pauseOverridden) {
        forgetPause();
        co_return;
    }
    qCInfo(lcShell).noquote() << "The pause of" << text(paused->netName) << "stays noted for the next"
                              << (run->tunnelRefused ? "start" : "sync run and start");
    tellPauseWaits(context, *paused, run->tunnelRefused);
}

QCoro::Task<Ptr<VPN>> pauseOurVpn(std::shared_ptr<WizardRun> run, QString netId, PauseWaits waits) {
    if (netId.isEmpty() || !message)
        co_return Ptr<VPN>();
    const Ptr<VPN> vpn = ourEnabledVpn();
    if (!vpn || text(vpn->netid) != netId || !vpn->enable.value_or(false))
        co_return Ptr<VPN>();

    // Noted first: whatever ends this run from here on, the next start
    // brings the VPN back.
    recordPause(*vpn);
    run->notedPause = true;
    pausingRun = run;
    vpn->enable = false;
    // Paused from here on: a failure of the stop itself still resumes it.
    run->paused = vpn;
    // Through the controller, as the panel's switch does: the tunnel goes
    // down, the account service and the settings file learn of it.
    auto stopping = vpnApi().stop(text(vpn->netName), message, SwitchCause::Step);
    co_await std::move(stopping);
    auto settling = wizardWait(waits.afterStop);
    co_await std::move(settling);
    detach(vpnApi().notifyVpnListeners(vpn), QStringLiteral("VPN listeners"));
    auto fetching = api().getStatus();
    message = co_await std::move(fetching);
    api().saveSettings(message);
    auto saved = wizardWait(waits.afterSave);
    co_await std::move(saved);
    co_return vpn;
}

QCoro::Task<bool> resumeOurVpn(std::shared_ptr<WizardRun> run) {
    const Ptr<VPN> paused = std::exchange(run->paused, nullptr);
    if (!paused)
        co_return false;
    run->resuming = paused;
    const auto resumed = qScopeGuard([run] { run->resuming = nullptr; });
    // Until the VPN is back (or known to be gone), the pause record stays.
    run->resumeWaits = true;
    auto fetching = api().getStatus();
    message = co_await std::move(fetching);
    // Switched by the user (or elsewhere) meanwhile: that choice stands.
    if (run->pauseOverridden) {
        run->resumeWaits = false;
        qCInfo(lcShell).noquote() << "The VPN paused by a wizard is not resumed:" << text(paused->netName)
                                  << "was switched meanwhile";
        co_return false;
    }
    // The record of the fresh status, not the one paused: the enable walks
    // and sends what `message` holds now.
    const Ptr<VPN> record = ownRecord(*message, text(paused->id));
    if (!record) {
        run->resumeWaits = false;
        throw Exception(QStringLiteral("the paused VPN is gone: ") + text(paused->netName));
    }
    // The wizard's own resume: no choice that would end its pause.
    auto starting = vpnApi().start(text(record->netName), message, SwitchCause::Step);
    const bool up = co_await std::move(starting);
    // Up, the VPN is back: the pause is over whatever follows.
    run->resumeWaits = !up;
    run->tunnelRefused = !up;
    if (!up) {
        refusedTunnel = text(paused->id);
        qCWarning(lcShell).noquote() << "The resumed VPN did not come up:" << text(record->netName);
    }
    auto refreshing = api().getStatus();
    message = co_await std::move(refreshing);
    api().notifyListeners(message);
    co_return up;
}

QCoro::Task<Ptr<Service>> provisionService(std::shared_ptr<WizardRun> run, Server location, Ptr<Network> net,
                                           ServiceValues values) {
    WizardRun::checkSignedIn();
    if (!net)
        throw Exception(QStringLiteral("no network for the service"));
    const PortAndEndpoint at = portAndEndpoint(location);

    auto settings = values.current ? std::make_shared<Settings>(*values.current) : std::make_shared<Settings>();
    settings->listenPort = at.port;
    settings->endpoint = at.endpoint;

    auto vpn = std::make_shared<VPN>();
    vpn->id = QString();
    vpn->accountid = run->accountId;
    vpn->deviceid = QString();
    vpn->name = values.vpnName;
    vpn->netid = text(net->id);
    vpn->netName = text(net->netName);
    vpn->failover = 0;
    vpn->failCount = 0;
    vpn->enable = true;
    vpn->tags = QStringList();
    vpn->createdBy = vpn->updatedBy = run->email;
    vpn->current = settings;

    auto service = std::make_shared<Service>();
    service->id = QString();
    service->serviceGroup = location.serviceGroup;
    service->apikey = location.serviceApiKey;
    service->accountid = run->accountId;
    service->email = run->email;
    service->subscriptionid = QString();
    service->createdBy = service->updatedBy = run->email;
    service->server = QString();
    service->net = net;
    service->vpn = vpn;
    service->ipAddress = QString();
    service->name = values.name;
    service->description = values.description;
    service->serviceType = values.type;
    service->servicePort = at.port;
    service->defaultSubnet = values.subnet;

    auto creating = api().createService(service);
    const Ptr<Service> made = co_await std::move(creating);
    run->changed = true;
    if (!run->note.wizard.isEmpty())
        noteRun(*run, QStringLiteral("the new service of ") + text(net->netName) + QStringLiteral(" at ") +
                          text(location.name) + QStringLiteral(" is not named yet"));
    const QString deviceId = made && made->device ? text(made->device->id) : QString();
    const QString vpnId = made && made->vpn ? text(made->vpn->id) : QString();
    if (deviceId.isEmpty())
        throw Exception(QStringLiteral("the account service answered the new service without its device"));
    if (vpnId.isEmpty())
        throw Exception(QStringLiteral("the account service answered the new service without its VPN"));

    auto reading = api().getDevice(deviceId);
    const Ptr<Device> device = co_await std::move(reading);
    device->name = values.renameTo;
    auto editing = api().editDevice(device);
    co_await std::move(editing);

    auto readingVpn = api().readVPN(vpnId);
    const Ptr<VPN> ownVpn = co_await std::move(readingVpn);
    ownVpn->name = values.renameTo;
    auto updating = api().updateVPN(ownVpn);
    co_await std::move(updating);
    co_return made;
}

QCoro::Task<Ptr<VPN>> addOurVpn(std::shared_ptr<WizardRun> run, Ptr<Network> net, QString range, QStringList dns) {
    WizardRun::checkSignedIn();
    if (!net || !message || !message->device)
        throw Exception(QStringLiteral("this device has no record"));
    const QString netName = text(net->netName);

    auto settings = std::make_shared<Settings>();
    settings->presharedKey = defaultPresharedKey(*net);
    settings->allowedIPs = QStringList{range};
    settings->address = QStringList{range};
    settings->dns = dns;

    auto vpn = std::make_shared<VPN>();
    vpn->id = QString();
    vpn->accountid = run->accountId;
    vpn->deviceid = message->device->id;
    vpn->name = text(message->device->name) + QLatin1Char('.') + netName;
    vpn->netid = text(net->id);
    vpn->netName = netName;
    vpn->failover = 0;
    vpn->failCount = 0;
    vpn->enable = false;
    vpn->tags = QStringList();
    vpn->createdBy = vpn->updatedBy = run->email;
    vpn->current = settings;

    if (!run->note.wizard.isEmpty())
        noteRun(*run, QStringLiteral("this device has no VPN in ") + netName + QStringLiteral(" yet"));
    auto creating = api().createVPN(vpn);
    Ptr<VPN> made = co_await std::move(creating);
    run->changed = true;
    co_return made;
}

QCoro::Task<Ptr<Network>> addWizardNetwork(std::shared_ptr<WizardRun> run, QString name, QString description,
                                           QString range, QStringList dns) {
    WizardRun::checkSignedIn();
    auto making = newPresharedKey();
    const QString presharedKey = co_await std::move(making);
    auto fresh = std::make_shared<Network>();
    fresh->accountid = run->accountId;
    fresh->netName = name;
    fresh->description = description;
    fresh->defaultSettings = std::make_shared<Settings>();
    fresh->defaultSettings->presharedKey = presharedKey;
    fresh->defaultSettings->allowedIPs = QStringList{range};
    fresh->defaultSettings->address = QStringList{range};
    fresh->defaultSettings->dns = dns;
    auto adding = api().addNetwork(fresh);
    Ptr<Network> made = co_await std::move(adding);
    run->changed = true;
    if (!made)
        throw Exception(QStringLiteral("the account service answered no network"));
    co_return made;
}

QCoro::Task<Ptr<Network>> updateWizardNetwork(std::shared_ptr<WizardRun> run, Ptr<Network> network,
                                              QString description, Opt<QStringList> dns) {
    WizardRun::checkSignedIn();
    auto changed = std::make_shared<Network>(*network);
    changed->description = description;
    if (dns && changed->defaultSettings) {
        changed->defaultSettings = std::make_shared<Settings>(*changed->defaultSettings);
        changed->defaultSettings->dns = *dns;
    }
    auto updating = api().updateNetwork(changed);
    Ptr<Network> updated = co_await std::move(updating);
    run->changed = true;
    if (!updated)
        throw Exception(QStringLiteral("the account service answered no network"));
    co_return updated;
}

bool wizardRunning() {
    return runUnderWay;
}

QCoro::Task<> runWizardSteps(WizardBody body) {
    if (runUnderWay)
        throw Exception(QStringLiteral("A wizard run is under way"));
    runUnderWay = true;
    const auto release = qScopeGuard([] { runUnderWay = false; });

    auto run = std::make_shared<WizardRun>();
    pausingRun = run;
    endPausesOnChoices();
    // However the run ends, the pause it noted goes, unless resuming that
    // VPN failed: then the next sync run or start tries again.
    const auto forget = qScopeGuard([run] {
        if (run->notedPause && (!run->resumeWaits || run->pauseOverridden))
            forgetPause();
    });
    // Ended here, for better or worse: nothing is left for the next start.
    const auto forgetNote = qScopeGuard([run] {
        if (run->noted)
            forgetRunNote(run->note);
    });
    // No co_await in a handler: the failure is kept and raised again after
    // the paused VPN was resumed.
    std::exception_ptr failure;
    try {
        WizardRun::checkSignedIn();
        run->email = credentials->user.email;
        run->accountId = message && message->device ? text(message->device->accountid) : QString();
        auto running = body(run);
        co_await std::move(running);
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        refreshNeeded = true;
        co_return;
    }
    if (run->paused) {
        try {
            auto resuming = resumeOurVpn(run);
            co_await std::move(resuming);
        } catch (const std::exception& e) {
            qCWarning(lcShell).noquote() << "Error resuming the paused VPN:" << failureText(e);
        }
    }
    if (run->changed)
        refreshNeeded = true;
    std::rethrow_exception(failure);
}

QCoro::Task<bool> runWizard(QPointer<QObject> context, QString progressText, QString failurePrefix,
                            WizardBody body) {
    if (runUnderWay) {
        qCWarning(lcShell).noquote() << "A wizard run is under way; not starting another:" << progressText;
        co_return false;
    }
    // The progress dialog stays over the form until the run has ended, a
    // paused VPN resumed.
    const std::shared_ptr<ProgressDialog> progress = showRunProgress(context, progressText);
    QString failure;
    try {
        auto running = runWizardSteps(std::move(body));
        co_await std::move(running);
    } catch (const std::exception& e) {
        failure = failurePrefix + failureText(e);
    }
    progress->close();
    if (failure.isEmpty())
        co_return true;
    qCWarning(lcShell).noquote() << failure;
    showWizardFailure(context, failure);
    co_return false;
}

void showWizardFailure(const QPointer<QObject>& context, const QString& why) {
    const SnackBar bar = screenSnackBar(why, Theme::refusal(), QStringLiteral("error"));
    if (auto* screen = qobject_cast<ScreenState*>(context.data()))
        screen->showSnackBar(bar);
    else if (context)
        ui().showSnackBar(context, bar);
}

} // namespace corvane
