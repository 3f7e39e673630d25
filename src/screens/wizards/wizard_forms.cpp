/*
 * Holds the values, presets and checks behind four wizard dialogs. Each state takes the loaded
 * records in its constructor and builds its menu lists once; every row index that the view sends
 * back is a position in those lists, which do not change afterwards. A pick resolves the index to
 * a record, copies what it implies into the fields and then emits fieldsChanged. Error texts are
 * worked out on each read from flags that confirm() or an edit turns on. In the three forms that
 * stay open during a run, confirm() sets m_acting, and the wizard has to call finish() to release
 * and close the form.
 */
#include "screens/wizards/wizard_forms.h"

#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QJSEngine>
#include <QVariantMap>

#include <algorithm>

namespace corvane {

namespace {

// SwitchLocationsDialogState passes this text to wizardNameError() in place of a name while no
// network is picked. Its wording must stay something that rule refuses, or confirm() could ask for
// a run with a null network.
const QString kNetworkHint = QStringLiteral("select net or create new one");
const QString kPresetFailed = QStringLiteral("error updating network/service info: ");

// Nulls go first because the comparator, networkRowsOf() and the forms' lookups dereference each
// entry unchecked. The stable sort leaves networks of equal name in their loaded order, so an
// exact-name lookup finds the one loaded first.
RecordList<Network> sortedByName(RecordList<Network> networks) {
    networks.removeAll(nullptr);
    // QString's operator< compares UTF-16 code units: no locale, no case folding.
    std::stable_sort(networks.begin(), networks.end(),
                     [](const Ptr<Network>& a, const Ptr<Network>& b) { return text(a->netName) < text(b->netName); });
    return networks;
}

QVariantList networkRowsOf(const RecordList<Network>& networks) {
    QVariantList rows;
    for (qsizetype i = 0; i < networks.size(); ++i) {
        QVariantMap row;
        // The position in the sorted list, not in the account's own order. It is the number
        // chooseNetwork() takes, so the rows have to be built from the very list that method
        // indexes.
        row.insert(QStringLiteral("index"), int(i));
        row.insert(QStringLiteral("netName"), text(networks.at(i)->netName));
        row.insert(QStringLiteral("description"), text(networks.at(i)->description));
        rows.append(row);
    }
    return rows;
}

QVariantList regionRowsOf(const QList<RegionEntry>& regions) {
    QVariantList rows;
    for (const auto& entry : regions) {
        QVariantMap row;
        row.insert(QStringLiteral("text"), entry.text());
        row.insert(QStringLiteral("heading"), entry.isHeading());
        rows.append(row);
    }
    return rows;
}

// Headings count as rows, so with a heading, server A, a heading and server B, the row of B is 3.
// The Ptr itself is compared, not a name or an id, so a server that is not held by these entries
// gives -1.
int regionIndexOf(const QList<RegionEntry>& regions, const Ptr<Server>& server) {
    if (!server)
        return -1;
    for (qsizetype i = 0; i < regions.size(); ++i)
        if (regions.at(i).server && regions.at(i).server->value == server)
            return int(i);
    return -1;
}

// The server of location row `index`; null for a heading or a row that is
// not there.
Ptr<Server> serverAt(const QList<RegionEntry>& regions, int index) {
    // The heading test comes before the dereference below because a heading row carries no server
    // to read.
    if (index < 0 || index >= regions.size() || regions.at(index).isHeading())
        return nullptr;
    return regions.at(index).server->value;
}

// The first of `services` in `network`.
Ptr<Service> firstServiceOf(const Network& network, const RecordList<Service>& services) {
    // The service lists keep their null entries, unlike the sorted network lists, so each is
    // tested here. When a network has several services, the order of the list decides which one
    // sets the presets.
    for (const auto& service : services)
        if (service && serviceInNetwork(*service, text(network.id)))
            return service;
    return nullptr;
}

// The UI service's request that shows the form dialog `name` at `page`
// over `state`.
ScreenRequest formRequest(QObject* state, const QString& name, const QUrl& page) {
    ScreenRequest request;
    request.name = name;
    request.page = page;
    request.dialog = true;
    // The request carries a plain pointer and takes no ownership, so the state has to outlive the
    // dialog that shows it.
    request.properties.insert(QStringLiteral("dialogState"), QVariant::fromValue<QObject*>(state));
    return request;
}

// A preset that cannot be worked out is only logged: the network stays picked and the user can
// still choose the value by hand.
void logPresetFailure(const QString& why) {
    qCWarning(lcShell).noquote() << kPresetFailed + why;
}

} // namespace

const QList<ServiceType>& wizardServiceTypes() {
    // Row numbers and m_typeIndex are positions in this list, and serviceTypeName() falls back to
    // position 0, so reordering the entries changes the default. The names are also matched
    // against the serviceType of loaded services. Being static, the list outlives the iterators
    // that presetFrom() takes into it.
    static const QList<ServiceType> types = {
        {QStringLiteral("Tunnel"), QStringLiteral("tunnel service (default)")},
        {QStringLiteral("Relay"), QStringLiteral("relay service")},
    };
    return types;
}

// ---- The DNS field ----

void WizardDnsForm::chooseDns(int index) {
    if (index < 0 || index >= m_dns.items().size())
        return;
    editDns([index](DnsChoices& dns) { dns.choose(index); });
}

void WizardDnsForm::typeDns(const QString& typed) {
    // Capturing by reference is enough, as editDns() calls the function before it returns and does
    // not store it.
    editDns([&typed](DnsChoices& dns) { dns.type(typed); });
}

void WizardDnsForm::editDns(const std::function<void(DnsChoices&)>& edit) {
    // The names are compared before and after so that the menu's list is announced only when an
    // edit really altered it. The text and error are announced every time, since an edit also
    // drops the old refusal.
    const QStringList namesBefore = m_dns.names();
    edit(m_dns);
    m_dnsError.clear();
    if (m_dns.names() != namesBefore)
        emit dnsChoicesChanged();
    emit dnsFieldChanged();
}

std::optional<std::shared_ptr<const DnsItem>> WizardDnsForm::checkDns() {
    // Only the outer optional tells success from refusal: it stays empty when normalizeDns()
    // throws an Exception. Callers therefore test has_value() and not the pointer inside. The
    // choices in m_dns are left as they are either way.
    std::optional<std::shared_ptr<const DnsItem>> named;
    m_dnsError.clear();
    try {
        named = normalizeDns(m_dns.text());
    } catch (const Exception& e) {
        m_dnsError = e.text();
    }
    emit dnsFieldChanged();
    return named;
}

void WizardDnsForm::clearDnsError() {
    if (m_dnsError.isEmpty())
        return;
    m_dnsError.clear();
    emit dnsFieldChanged();
}

// ---- Configure VPN ----

ConfigureVpnDialogState::ConfigureVpnDialogState(RecordList<Server> servers, RecordList<Network> networks,
                                                 RecordList<Service> services, QObject* parent)
    : WizardDnsForm(parent), m_servers(std::move(servers)), m_regions(locationEntries(m_servers)),
      m_networks(sortedByName(std::move(networks))), m_services(std::move(services)) {
    // The wizard that opens the form owns its state; QML only borrows it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

ScreenRequest ConfigureVpnDialogState::request() {
    return formRequest(this, QStringLiteral("ConfigureVpnDialog"), kConfigureVpnDialogPage);
}

QVariantList ConfigureVpnDialogState::networkRows() const {
    return networkRowsOf(m_networks);
}

void ConfigureVpnDialogState::setDescription(const QString& text) {
    // Writing back the same text emits nothing, which keeps a view that both shows and sets the
    // description from looping.
    if (m_description == text)
        return;
    m_description = text;
    emit fieldsChanged();
}

QVariantList ConfigureVpnDialogState::regionRows() const {
    return regionRowsOf(m_regions);
}

int ConfigureVpnDialogState::regionIndex() const {
    return regionIndexOf(m_regions, m_location);
}

QStringList ConfigureVpnDialogState::serviceTypeLabels() const {
    QStringList labels;
    for (const auto& type : wizardServiceTypes())
        labels.append(type.description);
    return labels;
}

// Nothing is stored: the rule runs on the current name at each read, so a corrected name loses its
// message with the next fieldsChanged.
QString ConfigureVpnDialogState::nameError() const {
    return m_nameChecked ? wizardNameError(m_name) : QString();
}

QString ConfigureVpnDialogState::serviceTypeName() const {
    // m_typeIndex stays -1 so that the picker can show its hint, while the type handed out is
    // already that of entry 0: max(-1, 0) gives "Tunnel".
    return wizardServiceTypes().at(std::max(m_typeIndex, 0)).name;
}

void ConfigureVpnDialogState::chooseNetwork(int index) {
    if (index < 0 || index >= m_networks.size())
        return;
    const Ptr<Network> network = m_networks.at(index);
    // Mode, network and name are set before presetFrom(), because the DNS edit in there emits its
    // own signals and a listener may read these fields at once. The closing fieldsChanged covers
    // the rest.
    m_nameChecked = true;
    m_mode = QStringLiteral("update");
    m_picked = network;
    m_name = text(network->netName);
    presetFrom(*network);
    emit fieldsChanged();
}

// DNS and description are overwritten in any case, while type and location change only as far as
// the network's first service can be resolved. Without a service, or with an unknown type, both
// keep their values; with a known type but no location found, the type is new and the location
// stays.
void ConfigureVpnDialogState::presetFrom(const Network& network) {
    editDns([&network](DnsChoices& dns) { chooseNetworkDns(dns, network); });
    m_description = text(network.description);

    const Ptr<Service> service = firstServiceOf(network, m_services);
    if (!service)
        return;
    const auto& types = wizardServiceTypes();
    // The names have to match exactly, case included. A service of type "Relay" gives index 1.
    const auto type = std::find_if(types.begin(), types.end(),
                                   [&](const ServiceType& t) { return t.name == text(service->serviceType); });
    if (type == types.end()) {
        logPresetFailure(QStringLiteral("no vpn type ") + text(service->serviceType));
        return;
    }
    m_typeIndex = int(type - types.begin());
    const Ptr<Server> location = locationOfService(*service, m_servers);
    if (!location) {
        logPresetFailure(QStringLiteral("no location of service group ") + text(service->serviceGroup));
        return;
    }
    m_location = location;
}

void ConfigureVpnDialogState::typeName(const QString& typed) {
    // Runs on the whole text at each edit. With a network "home", typing "home" picks it and loads
    // its presets; going on to "home2" returns to "create" but keeps those presets, and m_picked
    // as well, so pickedNetwork() can be non-null in that mode.
    const auto found = std::find_if(m_networks.begin(), m_networks.end(),
                                    [&](const Ptr<Network>& network) { return text(network->netName) == typed; });
    if (found != m_networks.end()) {
        chooseNetwork(int(found - m_networks.begin()));
        return;
    }
    m_nameChecked = true;
    m_name = typed;
    m_mode = QStringLiteral("create");
    emit fieldsChanged();
}

void ConfigureVpnDialogState::chooseRegion(int index) {
    const Ptr<Server> server = serverAt(m_regions, index);
    if (!server)
        return;
    m_location = server;
    // Only empty fields are filled, so what was typed or preset survives. After a first choice has
    // filled the name, choosing another location moves m_location but leaves that name.
    // m_nameChecked is not touched, so a filled-in name shows no message yet.
    if (m_name.isEmpty())
        m_name = text(server->name);
    if (m_description.isEmpty())
        m_description = text(server->description);
    emit fieldsChanged();
}

void ConfigureVpnDialogState::chooseServiceType(int index) {
    if (index < 0 || index >= wizardServiceTypes().size())
        return;
    m_typeIndex = index;
    emit fieldsChanged();
}

void ConfigureVpnDialogState::confirm() {
    if (m_acting)
        return;
    m_nameChecked = true;
    // The DNS text is checked only when the name passes. Clearing first keeps an earlier DNS
    // refusal from standing beside a name error when that check is skipped.
    clearDnsError();
    bool dnsNamed = true;
    if (wizardNameError(m_name).isEmpty()) {
        const auto checked = checkDns();
        dnsNamed = checked.has_value();
        if (checked)
            m_chosenDns = *checked;
    }
    emit fieldsChanged();
    if (!wizardNameError(m_name).isEmpty() || !dnsNamed)
        return;
    // Set before the signal: a slot may call finish() directly, and setting the flag afterwards
    // would lock the form again. It also makes a second press during the run return at the top.
    m_acting = true;
    emit actionRequested();
}

void ConfigureVpnDialogState::finish() {
    m_acting = false;
    close(m_mode);
}

// ---- Switch Locations ----

SwitchLocationsDialogState::SwitchLocationsDialogState(RecordList<Server> servers, RecordList<Network> networks,
                                                       RecordList<Service> services, QObject* parent)
    : ScreenState(parent), m_servers(std::move(servers)), m_regions(locationEntries(m_servers)),
      m_networks(sortedByName(std::move(networks))), m_services(std::move(services)) {
    // The wizard that opens the form owns its state; QML only borrows it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

ScreenRequest SwitchLocationsDialogState::request() {
    return formRequest(this, QStringLiteral("SwitchLocationsDialog"), kSwitchLocationsDialogPage);
}

QVariantList SwitchLocationsDialogState::networkRows() const {
    return networkRowsOf(m_networks);
}

int SwitchLocationsDialogState::networkIndex() const {
    // Gives -1 while nothing is picked, as a null m_picked cannot match: sortedByName() has
    // removed the nulls.
    return int(m_networks.indexOf(m_picked));
}

QVariantList SwitchLocationsDialogState::regionRows() const {
    return regionRowsOf(m_regions);
}

int SwitchLocationsDialogState::regionIndex() const {
    return regionIndexOf(m_regions, m_location);
}

QString SwitchLocationsDialogState::networkError() const {
    if (!m_checked)
        return QString();
    // Until a network is picked the field holds its hint, which the rule
    // refuses.
    return wizardNameError(m_picked ? text(m_picked->netName) : kNetworkHint);
}

QString SwitchLocationsDialogState::locationError() const {
    return m_checked && !m_location ? QStringLiteral("select a location") : QString();
}

void SwitchLocationsDialogState::chooseNetwork(int index) {
    if (index < 0 || index >= m_networks.size())
        return;
    m_picked = m_networks.at(index);
    // The location follows the network only when its first service leads to a known server. A
    // network without services, or with an unresolved location, leaves the earlier choice in
    // place.
    if (const Ptr<Service> service = firstServiceOf(*m_picked, m_services)) {
        if (const Ptr<Server> location = locationOfService(*service, m_servers))
            m_location = location;
        else
            logPresetFailure(QStringLiteral("no location of service group ") + text(service->serviceGroup));
    }
    emit fieldsChanged();
}

void SwitchLocationsDialogState::chooseRegion(int index) {
    const Ptr<Server> server = serverAt(m_regions, index);
    if (!server)
        return;
    m_location = server;
    emit fieldsChanged();
}

void SwitchLocationsDialogState::confirm() {
    if (m_acting)
        return;
    // Must come before the tests below: networkError() and locationError() return empty texts
    // while m_checked is false, so an unfilled form would pass.
    m_checked = true;
    emit fieldsChanged();
    if (!networkError().isEmpty() || !locationError().isEmpty())
        return;
    m_acting = true;
    emit actionRequested();
}

void SwitchLocationsDialogState::finish() {
    m_acting = false;
    close(QStringLiteral("switch"));
}

// ---- Vacation Mode ----

VacationModeDialogState::VacationModeDialogState(RecordList<Server> servers, QObject* parent)
    : ScreenState(parent), m_servers(std::move(servers)), m_regions(locationEntries(m_servers)) {
    // The wizard that opens the form owns its state; QML only borrows it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
}

ScreenRequest VacationModeDialogState::request() {
    return formRequest(this, QStringLiteral("VacationModeDialog"), kVacationModeDialogPage);
}

QVariantList VacationModeDialogState::regionRows() const {
    return regionRowsOf(m_regions);
}

int VacationModeDialogState::regionIndex() const {
    return regionIndexOf(m_regions, m_location);
}

// Needs both the pressed button and a missing location, so choosing a location removes the message
// without resetting m_checked.
QString VacationModeDialogState::locationError() const {
    return m_checked && !m_location ? QStringLiteral("what's the first stop?") : QString();
}

void VacationModeDialogState::chooseRegion(int index) {
    const Ptr<Server> server = serverAt(m_regions, index);
    if (!server)
        return;
    m_location = server;
    emit fieldsChanged();
}

void VacationModeDialogState::confirm() {
    // Set before the signal, so that a view re-reading locationError() at once gets the message.
    // There is no m_acting here because no run takes place while this form is open.
    m_checked = true;
    emit fieldsChanged();
    if (m_location)
        close(QStringLiteral("vacation"));
}

// ---- Configure Multi-Hop VPN ----

namespace {

// A role that is absent equals neither constant, so such a service does not make its network a
// multi-hop one.
bool isHopRole(const Opt<QString>& role) {
    return role == kIngressRole || role == kEgressRole;
}

// The networks that have an ingress or an egress service, each once, by
// their names in lower case.
RecordList<Network> multiHopNetworks(const RecordList<Network>& networks, const RecordList<Service>& services) {
    // The outer loop goes over networks, not services, so a network with both an ingress and an
    // egress service is added once. One of the two roles is enough to be offered. A network
    // without an id is skipped, as services are matched by that id.
    RecordList<Network> offered;
    for (const auto& network : networks) {
        if (!network || !network->id)
            continue;
        const bool hop = std::any_of(services.begin(), services.end(), [&](const Ptr<Service>& service) {
            return service && serviceInNetwork(*service, text(network->id)) && service->vpn &&
                   isHopRole(service->vpn->role);
        });
        if (hop)
            offered.append(network);
    }
    // Case is ignored here, unlike in sortedByName(): "alpha" comes before "Beta" in this list,
    // while there "Beta" comes first because capitals have lower code units.
    std::stable_sort(offered.begin(), offered.end(), [](const Ptr<Network>& a, const Ptr<Network>& b) {
        return text(a->netName).toLower() < text(b->netName).toLower();
    });
    return offered;
}

} // namespace

Ptr<Service> hopServiceOf(const QString& netId, const QString& role, const RecordList<Service>& services) {
    for (const auto& service : services)
        if (service && serviceInNetwork(*service, netId) && service->vpn && service->vpn->role == role)
            return service;
    return nullptr;
}

// Members are initialised in the order the class declares them, whatever the order written here.
// m_regions and m_offered read m_servers and m_networks after those are filled, and m_offered
// reads the services parameter before m_services moves it away. Reordering the declarations would
// leave them reading unfilled or emptied lists.
MultiHopDialogState::MultiHopDialogState(RecordList<Server> servers, RecordList<Network> networks,
                                         RecordList<Service> services, QObject* parent)
    : WizardDnsForm(parent), m_servers(std::move(servers)), m_regions(locationEntries(m_servers)),
      m_networks(std::move(networks)), m_offered(multiHopNetworks(m_networks, services)),
      m_services(std::move(services)) {
    // The wizard that opens the form owns its state; QML only borrows it.
    QJSEngine::setObjectOwnership(this, QJSEngine::CppOwnership);
    // nameError() and its search dereference every network. multiHopNetworks() has already run by
    // now and skips nulls itself.
    m_networks.removeAll(nullptr);
    chooseDns(0);
}

ScreenRequest MultiHopDialogState::request() {
    return formRequest(this, QStringLiteral("MultiHopDialog"), kMultiHopDialogPage);
}

QVariantList MultiHopDialogState::networkRows() const {
    return networkRowsOf(m_offered);
}

QVariantList MultiHopDialogState::regionRows() const {
    return regionRowsOf(m_regions);
}

int MultiHopDialogState::entryIndex() const {
    return regionIndexOf(m_regions, m_entry);
}

int MultiHopDialogState::exitIndex() const {
    return regionIndexOf(m_regions, m_exit);
}

// m_networks keeps all the account's networks just for the last test here. If "home" has no hop
// service, typing it picks nothing and gets the refusal, whereas the name of an offered network is
// picked by typeName() and needs to pass only the general rule.
QString MultiHopDialogState::nameError() const {
    if (!m_nameChecked)
        return QString();
    const QString ruled = wizardNameError(m_name);
    if (!ruled.isEmpty() || m_picked)
        return ruled;
    // An ordinary network of the account cannot become a multi-hop one.
    const bool ordinary = std::any_of(m_networks.begin(), m_networks.end(),
                                      [&](const Ptr<Network>& network) { return network->netName == m_name; });
    return ordinary ? m_name + QStringLiteral(" is not a multi-hop network") : QString();
}

QString MultiHopDialogState::entryError() const {
    return m_checked && !m_entry ? QStringLiteral("Select an entry point") : QString();
}

QString MultiHopDialogState::exitError() const {
    return m_checked && !m_exit ? QStringLiteral("Select an exit point") : QString();
}

void MultiHopDialogState::chooseNetwork(int index) {
    if (index < 0 || index >= m_offered.size())
        return;
    const Ptr<Network> network = m_offered.at(index);
    m_nameChecked = true;
    m_mode = QStringLiteral("update");
    m_picked = network;
    m_name = text(network->netName);
    presetFrom(*network);
    emit fieldsChanged();
}

void MultiHopDialogState::presetFrom(const Network& network) {
    editDns([&network](DnsChoices& dns) { chooseNetworkDns(dns, network); });
    const Settings* defaults = network.defaultSettings.get();
    m_networkDns = defaults ? defaults->dns.value_or(QStringList()) : QStringList();

    // The old locations are this network's own: a role it lacks has none,
    // so that nothing of a network picked before reaches the run.
    const auto locationOf = [&](const QString& role) -> Ptr<Server> {
        // Null has two causes: the network has no service of this role, or its service's location
        // is not among the servers. Only the second is logged.
        const Ptr<Service> service = hopServiceOf(text(network.id), role, m_services);
        if (!service)
            return nullptr;
        const Ptr<Server> location = locationOfService(*service, m_servers);
        if (!location)
            logPresetFailure(QStringLiteral("no location of service group ") + text(service->serviceGroup));
        return location;
    };
    // The old locations are replaced even by null, the chosen ones only by a location that was
    // found. Say B is chosen as exit and the picked network has just an ingress service at A:
    // entry and old entry become A, the old exit is null and the exit stays B.
    m_oldEntry = locationOf(kIngressRole);
    m_oldExit = locationOf(kEgressRole);
    if (m_oldEntry)
        m_entry = m_oldEntry;
    if (m_oldExit)
        m_exit = m_oldExit;
}

void MultiHopDialogState::typeName(const QString& typed) {
    // Searches the offered networks only. An ordinary network's name falls through to "create",
    // where nameError() refuses it.
    const auto found = std::find_if(m_offered.begin(), m_offered.end(),
                                    [&](const Ptr<Network>& network) { return text(network->netName) == typed; });
    if (found != m_offered.end()) {
        chooseNetwork(int(found - m_offered.begin()));
        return;
    }
    // A new network: no service of it stays or goes, whatever was picked.
    m_nameChecked = true;
    m_name = typed;
    m_mode = QStringLiteral("create");
    // Has to be cleared, since nameError() skips the ordinary-network test while a network is
    // picked.
    m_picked.reset();
    m_oldEntry.reset();
    m_oldExit.reset();
    m_networkDns.reset();
    emit fieldsChanged();
}

void MultiHopDialogState::chooseEntry(int index) {
    // Only the chosen entry moves. m_oldEntry keeps the picked network's own location, so that the
    // two can be compared later.
    if (const Ptr<Server> server = serverAt(m_regions, index)) {
        m_entry = server;
        emit fieldsChanged();
    }
}

void MultiHopDialogState::chooseExit(int index) {
    if (const Ptr<Server> server = serverAt(m_regions, index)) {
        m_exit = server;
        emit fieldsChanged();
    }
}

void MultiHopDialogState::confirm() {
    if (m_acting)
        return;
    m_nameChecked = true;
    m_checked = true;
    // Checked even when other fields are missing, so a DNS refusal appears in the same press. Only
    // the outcome is used here: dns() hands out the selected choice, not the value read by this
    // check.
    const bool dnsNamed = checkDns().has_value();
    emit fieldsChanged();
    // Missing fields come before the name and DNS refusals and are told in a message of their own.
    // This path leaves before m_acting is set, so the button keeps working.
    if (m_name.isEmpty() || !m_entry || !m_exit) {
        detach(inform(QStringLiteral("missing fields"), QStringLiteral("all fields are required except dns provider")),
               QStringLiteral("missing fields"));
        return;
    }
    if (!nameError().isEmpty() || !dnsNamed)
        return;
    // As in the other forms, the lock precedes the signal so that a finish() called from within
    // the slot is not undone.
    m_acting = true;
    emit actionRequested();
}

void MultiHopDialogState::finish() {
    // Released before closing. The result is the mode at this moment, "create" or "update".
    m_acting = false;
    close(m_mode);
}

} // namespace corvane
