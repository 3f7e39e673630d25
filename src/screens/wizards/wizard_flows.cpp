#include "screens/wizards/wizard_flows.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "platform/secure_storage.h"
#include "platform/ui_service.h"
#include "screens/networks/network_dialog_state.h"
#include "screens/wizards/wizard_forms.h"
#include "screens/wizards/wizard_runs.h"
#include "screens/wizards/wizard_steps.h"
#include "utilities/async.h"
#include "utilities/debug.h"

#include <QFile>
#include <QJSEngine>
#include <QScopedPointer>

#include <optional>

namespace corvane {

using namespace std::chrono_literals;

namespace {

// The wizards' titles, as a run's note names them.
const QString kConfigureTitle = wizardTitle(WizardFlow::ConfigureVpn);
const QString kMultiHopTitle = wizardTitle(WizardFlow::MultiHop);
const QString kSwitchTitle = wizardTitle(WizardFlow::SwitchLocations);
const QString kVacationTitle = wizardTitle(WizardFlow::VacationMode);

// The first of `networks` named exactly `name`; null for none.
Ptr<Network> networkNamed(const RecordList<Network>& networks, const QString& name) {
    for (const auto& network : networks)
        if (network && network->netName == name)
            return network;
    return nullptr;
}

// The DNS addresses a run sends: the chosen entry's, or the first preset's
// when none is chosen.
QStringList runDns(const std::shared_ptr<const DnsItem>& dns) {
    return dns ? dns->addresses : dnsItems().first()->addresses;
}

// Deletes, one after another, every one of `services` in the network
// `netId`; `left` is what the run's note says is left meanwhile.
QCoro::Task<> deleteServicesIn(std::shared_ptr<WizardRun> run, RecordList<Service> services, QString netId,
                               QString left) {
    for (const auto& service : services) {
        if (!service || !serviceInNetwork(*service, netId))
            continue;
        noteRun(*run, left);
        auto deleting = api().deleteService(text(service->id));
        co_await std::move(deleting);
        run->changed = true;
    }
}

// Updates `existing` with `description` (and `dns` with `updatesDns`), or
// adds the network `name` when there is none; answers the network as the
// account service returned it. The run's note says which, before.
QCoro::Task<Ptr<Network>> saveWizardNetwork(std::shared_ptr<WizardRun> run, Ptr<Network> existing,
                                            QString name, QString description, QString range, QStringList dns,
                                            bool updatesDns = true) {
    if (existing) {
        noteRun(*run, name + QStringLiteral(" has not got its new settings yet"));
        auto updating = updateWizardNetwork(run, existing, description,
                                            updatesDns ? Opt<QStringList>(dns) : std::nullopt);
        co_return co_await std::move(updating);
    }
    // Added by this run: a run that finishes it gives this device its VPN
    // there too.
    run->note.setInput("adding", true);
    noteRun(*run, name + QStringLiteral(" is not made yet"));
    auto adding = addWizardNetwork(run, name, description, range, dns);
    co_return co_await std::move(adding);
}

// The run added the network it changes: itself, or (finishing a run that
// never ended) the run before.
bool addedByRun(const WizardRun& run, const Ptr<Network>& found) {
    return !found || (run.again && run.note.inputFlag("adding"));
}

// This device's VPN in `net`, a network the run added. Finishing a run
// that never ended, a VPN that run made already is kept.
QCoro::Task<> joinAddedNetwork(std::shared_ptr<WizardRun> run, Ptr<Network> net, QString range,
                               QStringList dns) {
    if (run->again) {
        auto fetching = api().getStatus();
        message = co_await std::move(fetching);
        bool member = false;
        forEachOwnRecord(*message,
                         [&](const Ptr<VPN>& vpn) { member = member || text(vpn->netid) == text(net->id); });
        if (member)
            co_return;
    }
    auto joining = addOurVpn(run, net, range, dns);
    co_await std::move(joining);
}

// The start of a run's note: the wizard and the network it changes.
void beginNote(WizardRun& run, const QString& wizard, const QString& netName) {
    run.note.wizard = wizard;
    run.note.netName = netName;
    // Only the user who ran it finishes it.
    run.note.setInput("email", run.email);
}

QString idOf(const Ptr<Server>& location) {
    return location ? text(location->id) : QString();
}

QCoro::Task<> configureVpnBody(std::shared_ptr<WizardRun> run, QString name, QString description,
                               Ptr<Server> location, QString typeName, QStringList dns, QString range) {
    const Ptr<VPN> enabled = ourEnabledVpn();

    // The networks; when they cannot be read while a VPN of this device is
    // up, the tunnel may be what stands in the way: stop it and try once more.
    RecordList<Network> networks;
    bool read = false;
    try {
        auto reading = api().getNetworks();
        networks = co_await std::move(reading);
        read = true;
    } catch (const std::exception& e) {
        // A refused sign-in is no tunnel's fault: it ends the run.
        WizardRun::checkSignedIn();
        if (!enabled)
            throw;
        qCWarning(lcShell).noquote() << "Reading the networks failed, trying again without the tunnel:"
                                     << failureText(e);
    }
    if (!read) {
        enabled->enable = false;
        run->paused = enabled;
        auto stopping = vpnApi().stop(text(enabled->netName), message, SwitchCause::Step);
        co_await std::move(stopping);
        auto waiting = wizardWait(1s);
        co_await std::move(waiting);
        auto reading = api().getNetworks();
        networks = co_await std::move(reading);
    }

    Ptr<Network> network;
    for (const auto& candidate : networks)
        if (candidate && text(candidate->netName).compare(name, Qt::CaseInsensitive) == 0) {
            network = candidate;
            break;
        }

    if (!run->paused) {
        auto pausing = pauseOurVpn(run, network ? text(network->id) : QString());
        co_await std::move(pausing);
    }

    beginNote(*run, kConfigureTitle, name);
    run->note.setInput("name", name);
    run->note.setInput("description", description);
    run->note.setInput("location", idOf(location));
    run->note.setInput("type", typeName);
    run->note.setInput("dns", dns);
    run->note.setInput("range", range);
    const bool added = addedByRun(*run, network);
    auto saving = saveWizardNetwork(run, network, name, description, range, dns);
    network = co_await std::move(saving);
    const QString netName = text(network->netName);

    if (location) {
        auto listing = api().getServices();
        const RecordList<Service> services = co_await std::move(listing);
        const QString left =
            netName + QStringLiteral(" is not at ") + text(location->name) + QStringLiteral(" yet");
        auto deleting = deleteServicesIn(run, services, text(network->id), left);
        co_await std::move(deleting);
        ServiceValues values;
        values.name = locationServiceName(*location, netName, typeName);
        values.description = description;
        values.type = typeName;
        values.subnet = range;
        values.vpnName = values.name;
        values.renameTo = values.name;
        values.current = std::make_shared<Settings>();
        values.current->dns = dns;
        values.current->presharedKey = defaultPresharedKey(*network);
        auto provisioning = provisionService(run, *location, network, values);
        co_await std::move(provisioning);
    }

    if (added) {
        auto joining = joinAddedNetwork(run, network, range, dns);
        co_await std::move(joining);
    }
    if (run->paused) {
        auto resuming = resumeOurVpn(run);
        co_await std::move(resuming);
    }
}

QCoro::Task<> switchLocationsBody(std::shared_ptr<WizardRun> run, Ptr<Network> network, Ptr<Server> location) {
    if (!network)
        throw Exception(QStringLiteral("No network chosen"));
    if (!location)
        throw Exception(QStringLiteral("No location chosen"));
    const QString netId = text(network->id);
    const QString netName = text(network->netName);

    // The service to move, found before anything is paused: without one the
    // run changes nothing.
    auto listing = api().getServices();
    const RecordList<Service> services = co_await std::move(listing);
    Ptr<Service> old;
    for (const auto& service : services)
        if (service && serviceInNetwork(*service, netId)) {
            old = service;
            break;
        }
    // Finishing a run that never ended after it deleted the service: its
    // note holds what the new one keeps.
    const bool deletedBefore = !old && run->again && run->note.inputs.contains("serviceType");
    if (!old && !deletedBefore)
        throw Exception(QStringLiteral("No service found for network ") + netName);

    auto pausing = pauseOurVpn(run, netId, PauseWaits{2s, 0ms});
    co_await std::move(pausing);

    RunNote& note = run->note;
    auto kept = std::make_shared<Settings>();
    if (old) {
        if (old->vpn && old->vpn->current) {
            const Settings& current = *old->vpn->current;
            kept->privateKey = current.privateKey;
            kept->publicKey = current.publicKey;
            kept->presharedKey = current.presharedKey;
            kept->dns = current.dns;
        }
        beginNote(*run, kSwitchTitle, netName);
        note.setInput("network", netId);
        note.setInput("location", idOf(location));
        note.setInput("serviceType", text(old->serviceType));
        note.inputs.erase("subnet");
        if (old->defaultSubnet)
            note.setInput("subnet", *old->defaultSubnet);
        for (const char* key : {"publicKey", "presharedKey", "dns"})
            note.inputs.erase(key);
        if (kept->publicKey)
            note.setInput("publicKey", *kept->publicKey);
        if (kept->presharedKey)
            note.setInput("presharedKey", *kept->presharedKey);
        if (kept->dns)
            note.setInput("dns", *kept->dns);
        // The private key waits in the key store, not in the note, until
        // the new service has it.
        note.setInput("keepsPrivateKey", !text(kept->privateKey).isEmpty());
        auto keeping = keepKeyAside(run, text(kept->publicKey), text(kept->privateKey));
        co_await std::move(keeping);
        noteRun(*run,
                netName + QStringLiteral(" is not at ") + text(location->name) + QStringLiteral(" yet"));

        WizardRun::checkSignedIn();
        auto deleting = api().deleteService(text(old->id));
        co_await std::move(deleting);
        run->changed = true;
    } else {
        if (note.inputs.contains("publicKey"))
            kept->publicKey = note.input("publicKey");
        if (note.inputFlag("keepsPrivateKey")) {
            auto reading = keyKeptAside(note.input("publicKey"));
            const QString privateKey = co_await std::move(reading);
            if (privateKey.isEmpty())
                throw Exception(QStringLiteral("the private key of the service is not kept"));
            kept->privateKey = privateKey;
        }
        if (note.inputs.contains("presharedKey"))
            kept->presharedKey = note.input("presharedKey");
        if (note.inputs.contains("dns"))
            kept->dns = note.inputList("dns");
    }
    noteRun(*run, netName + QStringLiteral(" has no location"),
            QStringLiteral("give it one with ") + kConfigureTitle);

    const QString type = old ? text(old->serviceType) : note.input("serviceType");
    ServiceValues values;
    values.name = locationServiceName(*location, netName, type.toLower());
    values.description = text(network->description) + QStringLiteral(" (") + text(location->name) + QLatin1Char(')');
    values.type = type;
    values.subnet =
        old ? old->defaultSubnet
            : (note.inputs.contains("subnet") ? Opt<QString>(note.input("subnet")) : std::nullopt);
    values.vpnName = text(location->name) + QLatin1Char('.') + netName;
    values.renameTo = values.name;
    values.current = kept;
    auto provisioning = provisionService(run, *location, network, values);
    co_await std::move(provisioning);

    auto waiting = wizardWait(1s);
    co_await std::move(waiting);
    if (run->paused) {
        auto resuming = resumeOurVpn(run);
        co_await std::move(resuming);
    }
}

// What a wizard's loader fetched for its form.
struct Loaded {
    RecordList<Server> servers;
    RecordList<Network> networks;
    RecordList<Service> services;
};

// The lists a wizard's loader fetches, in the order it fetches them.
enum class Fetch { Servers, Networks, Services };

// The loader: a spinner that only the wizard closes while the lists are
// fetched in `order`; none when a fetch failed.
QCoro::Task<std::optional<Loaded>> load(QObject* context, QList<Fetch> order) {
    const std::shared_ptr<ProgressDialog> spinner =
        ui().showProgress(context, QString(), ProgressClosing::ByOwnerOnly);
    std::optional<Loaded> loaded(std::in_place);
    try {
        for (const Fetch fetch : std::as_const(order)) {
            switch (fetch) {
            case Fetch::Servers: {
                auto servers = api().getServers();
                loaded->servers = co_await std::move(servers);
                break;
            }
            case Fetch::Networks: {
                auto networks = api().getNetworks();
                loaded->networks = co_await std::move(networks);
                break;
            }
            case Fetch::Services: {
                auto services = api().getServices();
                loaded->services = co_await std::move(services);
                break;
            }
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error loading the wizard:" << failureText(e);
        loaded.reset();
    }
    spinner->close();
    co_return loaded;
}

// The form's action: the run over the form's values, then the form closes.
QCoro::Task<> configureAction(QPointer<ConfigureVpnDialogState> form) {
    if (!form)
        co_return;
    auto running = createSeamlessNetwork(QPointer<QObject>(form.data()), form->name(), form->description(),
                                         form->location(), form->serviceTypeName(), form->dns());
    const bool done = co_await std::move(running);
    // A failed run has said why; the form goes, the wizards screen stays.
    if (form)
        done ? form->finish() : form->close();
}

QCoro::Task<> switchAction(QPointer<SwitchLocationsDialogState> form) {
    if (!form)
        co_return;
    auto running = switchServer(QPointer<QObject>(form.data()), form->pickedNetwork(), form->location());
    const bool done = co_await std::move(running);
    if (form)
        done ? form->finish() : form->close();
}

// Shows `form` over the wizards screen `context` and answers whether it
// closed with a result; the form belongs to the wizard and goes after it
// closed.
template <class Form>
QCoro::Task<bool> showForm(QObject* context, Form* made) {
    const QScopedPointer<Form, QScopedPointerDeleteLater> form(made);
    QJSEngine::setObjectOwnership(form.data(), QJSEngine::CppOwnership);
    auto* screen = qobject_cast<ScreenState*>(context);
    if (!screen || !screen->shown())
        co_return false;
    auto showing = screen->showDialog(form->request());
    const std::optional<QString> result = co_await std::move(showing);
    co_return result.has_value();
}

// The same for a form whose button asks for `action`, which runs while the
// form stays open: answers whether the action ran.
template <class Form>
QCoro::Task<bool> showForm(QObject* context, Form* made, QCoro::Task<> (*action)(QPointer<Form>)) {
    const QPointer<Form> handle(made);
    QObject::connect(made, &Form::actionRequested, made,
                     [handle, action] { detach(action(handle), QStringLiteral("wizard run")); });
    return showForm(context, made);
}

// A wizard whose form is made from the loaded lists and asks for `action`:
// the loader fetches in `order`, then the form shows over the screen
// `context`. Answers whether the action ran.
template <class Form>
QCoro::Task<bool> loadAndShowForm(QObject* context, QList<Fetch> order, QCoro::Task<> (*action)(QPointer<Form>)) {
    QPointer<QObject> screen(context);
    auto loading = load(context, std::move(order));
    const std::optional<Loaded> loaded = co_await std::move(loading);
    if (!loaded || !screen)
        co_return false;
    auto showing = showForm<Form>(screen, new Form(loaded->servers, loaded->networks, loaded->services), action);
    co_return co_await std::move(showing);
}

} // namespace

QCoro::Task<bool> createSeamless(QObject* context) {
    auto running = loadAndShowForm<ConfigureVpnDialogState>(context, {Fetch::Servers, Fetch::Services, Fetch::Networks}, configureAction);
    co_return co_await std::move(running);
}

QCoro::Task<bool> switchSeamless(QObject* context) {
    auto running = loadAndShowForm<SwitchLocationsDialogState>(context, {Fetch::Networks, Fetch::Servers, Fetch::Services}, switchAction);
    co_return co_await std::move(running);
}

QCoro::Task<bool> createSeamlessNetwork(QPointer<QObject> context, QString name, QString description,
                                        Ptr<Server> location, QString typeName,
                                        std::shared_ptr<const DnsItem> dns) {
    const QString range = defaultSubnet();
    const QStringList addresses = runDns(dns);
    // Not a coroutine itself: the body takes everything by value.
    const WizardBody body = [=](std::shared_ptr<WizardRun> run) {
        return configureVpnBody(std::move(run), name, description, location, typeName, addresses, range);
    };
    auto running = runWizard(context, QStringLiteral("making it happen..."),
                             QStringLiteral("error creating seamless network: "), body);
    co_return co_await std::move(running);
}

QCoro::Task<bool> switchServer(QPointer<QObject> context, Ptr<Network> network, Ptr<Server> location) {
    const WizardBody body = [=](std::shared_ptr<WizardRun> run) {
        return switchLocationsBody(std::move(run), network, location);
    };
    auto running = runWizard(context, QStringLiteral("switching service..."),
                             QStringLiteral("Error creating service: "), body);
    co_return co_await std::move(running);
}

// ---- Vacation Mode ----

namespace {

const QString kVacation = QStringLiteral("vacation");

QCoro::Task<> vacationBody(std::shared_ptr<WizardRun> run, Ptr<Network> vacation,
                           RecordList<Service> services, Server location, QString range) {
    const QStringList dns = dnsItems().first()->addresses;

    beginNote(*run, kVacationTitle, kVacation);
    run->note.setInput("location", text(location.id));
    run->note.setInput("range", range);
    const bool added = addedByRun(*run, vacation);
    auto saving = saveWizardNetwork(run, vacation, kVacation, text(location.description), range, dns, false);
    const Ptr<Network> network = co_await std::move(saving);

    // The services of the network as the wizard loaded them.
    if (vacation) {
        const QString left =
            kVacation + QStringLiteral(" is not at ") + text(location.name) + QStringLiteral(" yet");
        auto deleting = deleteServicesIn(run, services, text(vacation->id), left);
        co_await std::move(deleting);
    }

    auto pausing = pauseOurVpn(run, text(network->id));
    co_await std::move(pausing);

    ServiceValues values;
    values.name = kVacation;
    values.description = text(location.description);
    values.type = QStringLiteral("Tunnel");
    values.subnet = range;
    values.vpnName = text(location.name) + QLatin1Char('.') + kVacation;
    values.renameTo = values.vpnName;
    values.current = std::make_shared<Settings>();
    values.current->dns = dns;
    values.current->presharedKey = defaultPresharedKey(*network);
    noteRun(*run,
            kVacation + QStringLiteral(" has no service at ") + text(location.name) + QStringLiteral(" yet"));
    auto provisioning = provisionService(run, location, network, values);
    co_await std::move(provisioning);

    if (added) {
        auto joining = joinAddedNetwork(run, network, range, dns);
        co_await std::move(joining);
    }
    if (run->paused) {
        auto resuming = resumeOurVpn(run);
        co_await std::move(resuming);
    }
}

} // namespace

QCoro::Task<bool> vacationModeWizard(QObject* context) {
    QPointer<QObject> screen(context);
    auto loading = load(context, {Fetch::Networks, Fetch::Servers, Fetch::Services});
    const std::optional<Loaded> loaded = co_await std::move(loading);
    if (!loaded || !screen)
        co_return false;
    auto* made = new VacationModeDialogState(loaded->servers);
    const QPointer<VacationModeDialogState> form(made);
    auto showing = showForm<VacationModeDialogState>(screen, made);
    const bool chosen = co_await std::move(showing);
    // The form goes only once control is back at the event loop.
    const Ptr<Server> location = chosen && form ? form->location() : nullptr;
    if (!location)
        co_return false;

    // No progress dialog and no failure handling here: a failure ends the
    // wizard with it, and the wizards screen shows it.
    auto running = vacationModeRun(networkNamed(loaded->networks, kVacation), loaded->services, *location);
    co_await std::move(running);
    co_return true;
}

QCoro::Task<> vacationModeRun(Ptr<Network> vacation, RecordList<Service> services, Server location) {
    const QString range = defaultSubnet();
    const WizardBody body = [=](std::shared_ptr<WizardRun> run) {
        return vacationBody(std::move(run), vacation, services, location, range);
    };
    auto running = runWizardSteps(body);
    co_await std::move(running);
}

// ---- Configure Multi-Hop VPN ----

namespace {

// Both locations stay where the network's services run and its DNS stays
// as it is: the run has nothing to do.
bool multiHopUnchanged(const Ptr<Server>& oldEntry, const Ptr<Server>& entry, const Ptr<Server>& oldExit,
                       const Ptr<Server>& exit, const QStringList& dns, const Opt<QStringList>& networkDns) {
    return oldEntry && entry && oldExit && exit && text(entry->id) == text(oldEntry->id) &&
           text(exit->id) == text(oldExit->id) && networkDns == dns;
}

// One hop of the network `net`: its service of `role` at `location`. With
// `old` at the same location the service stays (and must be there).
// Otherwise the service of that role is replaced: one found is deleted
// first (a failed deletion, or none where `old` says there is one, is
// logged and passed over), then the new one is provisioned.
QCoro::Task<> placeHop(std::shared_ptr<WizardRun> run, Ptr<Network> net, RecordList<Service> services, QString role,
                       Ptr<Server> old, Server location, ServiceValues values, QString deletionFailure) {
    const Ptr<Service> current = hopServiceOf(text(net->id), role, services);
    const QString missing = QStringLiteral("no ") + role + QStringLiteral(" service in ") + text(net->netName);
    if (old && text(old->id) == text(location.id)) {
        if (!current)
            throw Exception(missing);
        co_return;
    }
    // A service at a location the server list lacks has no old location,
    // and goes as well: a network keeps one service of each role.
    const QString left = text(net->netName) + QStringLiteral(" has no ") + role.toLower() +
                         QStringLiteral(" at ") + text(location.name) + QStringLiteral(" yet");
    if (current || old) {
        try {
            if (!current)
                throw Exception(missing);
            WizardRun::checkSignedIn();
            noteRun(*run, left);
            auto deleting = api().deleteService(text(current->id));
            co_await std::move(deleting);
            run->changed = true;
        } catch (const std::exception& e) {
            qCWarning(lcShell).noquote() << deletionFailure + failureText(e);
        }
    }
    noteRun(*run, left);
    auto provisioning = provisionService(run, location, net, values);
    co_await std::move(provisioning);
}

// The values of a hop's service at `location` in the network `netName`.
ServiceValues hopValues(const Server& location, const QString& netName, const QString& role, const QString& suffix,
                        const QString& range, const QStringList& dns) {
    ServiceValues values;
    values.name = netName;
    values.description = text(location.description) + suffix;
    values.type = role;
    values.subnet = range;
    values.vpnName = text(location.name) + QLatin1Char('.') + netName;
    values.renameTo = values.vpnName;
    values.current = std::make_shared<Settings>();
    values.current->dns = dns;
    return values;
}

QCoro::Task<> multiHopBody(std::shared_ptr<WizardRun> run, QString name, Ptr<Server> oldEntry, Ptr<Server> entry,
                           Ptr<Server> oldExit, Ptr<Server> exit, QStringList dns, QString range) {
    if (!entry)
        throw Exception(QStringLiteral("No entry point chosen"));
    if (!exit)
        throw Exception(QStringLiteral("No exit point chosen"));
    const QString description = text(entry->description) + QStringLiteral(" to ") + text(exit->description);

    auto reading = api().getNetworks();
    const RecordList<Network> networks = co_await std::move(reading);
    auto listing = api().getServices();
    const RecordList<Service> services = co_await std::move(listing);

    Ptr<Network> network = networkNamed(networks, name);

    auto pausing = pauseOurVpn(run, network ? text(network->id) : QString());
    co_await std::move(pausing);

    beginNote(*run, kMultiHopTitle, name);
    run->note.setInput("name", name);
    run->note.setInput("oldEntry", idOf(oldEntry));
    run->note.setInput("entry", idOf(entry));
    run->note.setInput("oldExit", idOf(oldExit));
    run->note.setInput("exit", idOf(exit));
    run->note.setInput("dns", dns);
    run->note.setInput("range", range);
    const bool added = addedByRun(*run, network);
    auto saving = saveWizardNetwork(run, network, name, description, range, dns);
    network = co_await std::move(saving);
    const QString netName = text(network->netName);

    auto entering = placeHop(run, network, services, kIngressRole, oldEntry, *entry,
                             hopValues(*entry, netName, kIngressRole, QStringLiteral(" (ingress)"), range, dns),
                             QStringLiteral("error deleting old ingress service: "));
    co_await std::move(entering);
    auto exiting = placeHop(run, network, services, kEgressRole, oldExit, *exit,
                            hopValues(*exit, netName, kEgressRole, QStringLiteral(" (egress)"), range, dns),
                            QStringLiteral("error deleting old egress service: "));
    co_await std::move(exiting);

    if (added) {
        auto joining = joinAddedNetwork(run, network, range, dns);
        co_await std::move(joining);
    }
    if (run->paused) {
        auto resuming = resumeOurVpn(run);
        co_await std::move(resuming);
    }
}

QCoro::Task<> multiHopAction(QPointer<MultiHopDialogState> form) {
    if (!form)
        co_return;
    const Ptr<Server> oldEntry = form->oldEntry();
    const Ptr<Server> entry = form->entry();
    const Ptr<Server> oldExit = form->oldExit();
    const Ptr<Server> exit = form->exit();
    const std::shared_ptr<const DnsItem> dns = form->dns();
    const Opt<QStringList> networkDns = form->networkDns();
    const bool unchanged = multiHopUnchanged(oldEntry, entry, oldExit, exit, runDns(dns), networkDns);
    auto running = createMultiHop(QPointer<QObject>(form.data()), form->name(), oldEntry, entry, oldExit, exit, dns,
                                  networkDns);
    const bool done = co_await std::move(running);
    // Nothing to change ends the wizard as a run does; a failed run has said
    // why, and the form goes while the wizards screen stays.
    if (form)
        done || unchanged ? form->finish() : form->close();
}

} // namespace

QCoro::Task<bool> multihopWizard(QObject* context) {
    auto running = loadAndShowForm<MultiHopDialogState>(context, {Fetch::Servers, Fetch::Networks, Fetch::Services}, multiHopAction);
    co_return co_await std::move(running);
}

QCoro::Task<bool> createMultiHop(QPointer<QObject> context, QString name, Ptr<Server> oldEntry, Ptr<Server> entry,
                                 Ptr<Server> oldExit, Ptr<Server> exit, std::shared_ptr<const DnsItem> dns,
                                 Opt<QStringList> networkDns) {
    const QStringList addresses = runDns(dns);
    if (multiHopUnchanged(oldEntry, entry, oldExit, exit, addresses, networkDns))
        co_return false;
    const QString range = defaultSubnet();
    // Not a coroutine itself: the body takes everything by value.
    const WizardBody body = [=](std::shared_ptr<WizardRun> run) {
        return multiHopBody(std::move(run), name, oldEntry, entry, oldExit, exit, addresses, range);
    };
    auto running = runWizard(context, QStringLiteral("multi-hopping it..."),
                             QStringLiteral("error creating multi-hop: "), body);
    co_return co_await std::move(running);
}

// ---- A run that never ended ----

namespace {

// The location `id` among `servers`; null for an empty id. A location the
// run needs that is no longer offered fails it.
Ptr<Server> notedLocation(const RecordList<Server>& servers, const QString& id, bool needed) {
    if (id.isEmpty())
        return nullptr;
    for (const auto& server : servers)
        if (server && text(server->id) == id)
            return server;
    if (needed)
        throw Exception(QStringLiteral("the location ") + id + QStringLiteral(" is no longer offered"));
    return nullptr;
}

// Runs the wizard of `note` again with the note's inputs, against the
// account as the run before left it.
QCoro::Task<> runAgain(std::shared_ptr<WizardRun> run, RunNote note) {
    run->note = note;
    run->noted = true;
    run->again = true;
    auto listingServers = api().getServers();
    const RecordList<Server> servers = co_await std::move(listingServers);
    const auto location = [&servers, &note](const char* key, bool needed) {
        return notedLocation(servers, note.input(key), needed);
    };
    if (note.wizard == kConfigureTitle) {
        auto running =
            configureVpnBody(run, note.input("name"), note.input("description"), location("location", true),
                             note.input("type"), note.inputList("dns"), note.input("range"));
        co_await std::move(running);
        co_return;
    }
    if (note.wizard == kMultiHopTitle) {
        auto running = multiHopBody(run, note.input("name"), location("oldEntry", false),
                                    location("entry", true), location("oldExit", false),
                                    location("exit", true), note.inputList("dns"), note.input("range"));
        co_await std::move(running);
        co_return;
    }
    if (note.wizard != kSwitchTitle && note.wizard != kVacationTitle)
        throw Exception(QStringLiteral("no wizard is named ") + note.wizard);
    const Ptr<Server> at = location("location", true);
    if (!at)
        throw Exception(QStringLiteral("the run names no location"));
    auto listingNetworks = api().getNetworks();
    const RecordList<Network> networks = co_await std::move(listingNetworks);
    if (note.wizard == kSwitchTitle) {
        Ptr<Network> network;
        for (const auto& candidate : networks)
            if (candidate && text(candidate->id) == note.input("network"))
                network = candidate;
        if (!network)
            throw Exception(QStringLiteral("the network ") + note.netName + QStringLiteral(" is gone"));
        auto running = switchLocationsBody(run, network, at);
        co_await std::move(running);
        co_return;
    }
    auto listingServices = api().getServices();
    const RecordList<Service> services = co_await std::move(listingServices);
    auto running = vacationBody(run, networkNamed(networks, kVacation), services, *at, note.input("range"));
    co_await std::move(running);
}

} // namespace

namespace {

// Tells the user over `context`, in a dialog, that a run did not finish.
void tellUnfinished(const QPointer<QObject>& context, const QString& told) {
    if (!context)
        return;
    Alert alert{QStringLiteral("wizards"), told, {QStringLiteral("ok")}};
    detach(ui().showAlert(context, std::move(alert)), QStringLiteral("unfinished wizard dialog"));
}

} // namespace

QCoro::Task<> finishUnfinishedRun(QPointer<QObject> context) {
    if (wizardRunning() || !QFile::exists(runNotePath()))
        co_return;
    const std::optional<RunNote> found = unfinishedRun();
    if (!found) {
        QFile::remove(runNotePath());
        co_return;
    }
    const RunNote note = *found;
    // Its changes need the user who ran it signed in: the note waits for
    // that sign-in (afterSignIn), and the user learns why meanwhile.
    const QString email = note.input("email");
    if (unauthorized || !isLoggedIn() || credentials->user.email != email) {
        RunNote waiting = note;
        waiting.todo = credentials ? QStringLiteral("sign in as ") + email + QStringLiteral(" to finish it")
                                   : QStringLiteral("sign in to finish it");
        qCInfo(lcShell).noquote() << "A wizard's run did not finish; it waits for its user's sign-in:"
                                  << waiting.told();
        tellUnfinished(context, waiting.told());
        co_return;
    }
    qCInfo(lcShell).noquote() << "A wizard's run did not finish; finishing it:" << note.told();
    // The run again, once it has begun: what it has left when it fails.
    auto again = std::make_shared<std::shared_ptr<WizardRun>>();
    const WizardBody body = [note, again](std::shared_ptr<WizardRun> run) {
        *again = run;
        return runAgain(std::move(run), note);
    };
    QString failure;
    try {
        auto running = runWizardSteps(body);
        co_await std::move(running);
    } catch (const std::exception& e) {
        failure = failureText(e);
    }
    // A run that could not begin leaves the note to this.
    if (QFile::exists(runNotePath()) && !*again) {
        for (const QString& key : note.keptKeys)
            detach(platform::storage().remove(key), QStringLiteral("forget a key a wizard kept aside"));
        QFile::remove(runNotePath());
    }
    if (failure.isEmpty()) {
        qCInfo(lcShell).noquote() << "The wizard's run is finished:" << note.wizard << note.netName;
        co_return;
    }
    const QString told = *again ? (*again)->note.told() : note.told();
    qCWarning(lcShell).noquote() << "Finishing the wizard's run failed:" << failure << "-" << told;
    tellUnfinished(context, told);
}

} // namespace corvane
