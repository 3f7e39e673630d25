/*
 * Lists the account's networks with their members and carries out what the user does with them:
 * join, delete, edit, add. Loading fills m_networks and m_allVpns; the rows are maps built from
 * them, and rowsChanged brings the row model up to date. The view names rows by key, and its calls
 * look up the record and start a coroutine with detach(). A coroutine may outlive the screen, so
 * it holds a QPointer and tests it after an await before it touches members. Changes that matter
 * elsewhere are passed on through refreshNeeded and lastEnabled, while m_changed makes this screen
 * close once a page over it has closed.
 */
#include "screens/networks/network_screen_state.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "screens/home/vpn_panel/panel_screens.h"
#include "screens/join/join_network_screen.h"
#include "screens/kit/member_rows.h"
#include "screens/kit/record_text.h"
#include "screens/networks/network_dialog_state.h"
#include "utilities/async.h"
#include "utilities/background.h"
#include "utilities/debug.h"
#include "widgets/theme.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

namespace corvane {

using namespace std::chrono_literals;

namespace {

// An unknown device id matches nothing; otherwise a membership without a device id would count as
// this device's.
bool isOwn(const VPN& vpn) {
    const QString own = thisDeviceId();
    return !own.isEmpty() && text(vpn.deviceid) == own;
}

// The identity of a network for the view, the open rows and the selection. It survives a reload,
// which replaces the record objects. Networks without an id are told apart by name alone.
QString networkKey(const Network& network) {
    const QString id = text(network.id);
    return id.isEmpty() ? text(network.netName) : id;
}

// `index` counts the members that are present, skipping null ones. memberRows() and vpnByKey()
// must count alike, or a tap on a member without an id would reach another one.
QString vpnKey(const VPN& vpn, qsizetype index) {
    const QString id = text(vpn.id);
    return id.isEmpty() ? QString::number(index) : id;
}

// The account's memberships, by network id.
void sortByNetwork(RecordList<VPN>& vpns) {
    // Stable, so memberships of one network keep the order in which they came.
    std::stable_sort(vpns.begin(), vpns.end(),
                     [](const Ptr<VPN>& a, const Ptr<VPN>& b) { return text(a->netid) < text(b->netid); });
}

// The networks' order: their names compared ordinally ("B" before "b").
bool byName(const Ptr<Network>& a, const Ptr<Network>& b) {
    return text(a->netName) < text(b->netName);
}

// A network's members, by name without regard to case.
void sortMembers(RecordList<VPN>& members) {
    std::stable_sort(members.begin(), members.end(), [](const Ptr<VPN>& a, const Ptr<VPN>& b) {
        return text(a->name).toLower() < text(b->name).toLower();
    });
}

// Every membership of the account, by netid, and each network's members by
// name, for the networks with `ids` in that order; the memberships without a
// network id are the members of every network without one. Pure: it runs on
// a worker, over records that nothing else reads yet.
struct Grouped {
    // Becomes m_allVpns. It shares its records with `members` rather than copying them.
    RecordList<VPN> all;
    // One list for each requested id, at the same position; handOut() relies on that pairing.
    QList<RecordList<VPN>> members;
};
Grouped groupByNetwork(RecordList<VPN> vpns, const QList<Opt<QString>>& ids) {
    sortByNetwork(vpns);
    // Each network takes its members, in the account's order, then sorts them.
    Grouped grouped;
    // Has to come before `vpns` is moved into the result below, which leaves it without its
    // records.
    grouped.members = groupBy(vpns, &VPN::netid, ids);
    for (RecordList<VPN>& members : grouped.members)
        sortMembers(members);
    grouped.all = std::move(vpns);
    return grouped;
}

QString signedInEmail() {
    return credentials ? credentials->user.email : QString();
}

bool passes(const Network& network, const QString& query) {
    if (query.isEmpty())
        return true;
    // Both sides are lowered: the query "FI" finds "Office". A network without a description can
    // match by name only.
    const QString lowered = query.toLower();
    if (text(network.netName).toLower().contains(lowered))
        return true;
    return network.description && network.description->toLower().contains(lowered);
}

// A WireGuard preshared key from the system's cryptographic source: 32
// random bytes in Base64, as the tunnel plugin makes them.
QString randomPresharedKey() {
    // Eight words of four bytes make the 32 bytes, which Base64 turns into 44 characters.
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words.data()), int(sizeof(words))).toBase64());
}


// The editor's and the join screen's callbacks reach the screen only while
// it exists; they are plain functions so that nothing they need lives in a
// lambda's closure.
QCoro::Task<> reportSavedVpn(QPointer<NetworkScreenState> screen, Ptr<VPN> vpn) {
    // The screen may have been closed while the editor was still saving; the saved record is then
    // dropped without a request.
    if (!screen)
        co_return;
    auto reporting = screen->updateVpnCallback(std::move(vpn));
    co_await std::move(reporting);
}

QCoro::Task<> reportJoinedVpn(QPointer<NetworkScreenState> screen, Ptr<VPN> vpn) {
    if (screen)
        screen->addedVpnCallback(vpn);
    co_return;
}

// The dialog's state goes once the dialog's page had its chance to let go.
struct LaterDeleter {
    void operator()(QObject* object) const { object->deleteLater(); }
};
using DialogState = std::unique_ptr<NetworkDialogState, LaterDeleter>;

} // namespace

ScreenRequest networkScreenRequest() {
    ScreenRequest request;
    request.name = QStringLiteral("NetworkScreen");
    request.page = kNetworkScreenPage;
    return request;
}

NetworkScreenState::~NetworkScreenState() {
    // The lists can be long, so their records are released away from this thread.
    releaseInBackground(std::move(m_networks));
    releaseInBackground(std::move(m_allVpns));
}

NetworkScreenState::NetworkScreenState(QObject* parent)
    : ScreenState(parent),
      m_rowModel(new RowModel({{QStringLiteral("screen")},
                               {QStringLiteral("key")},
                               {QStringLiteral("netName")},
                               {QStringLiteral("description")},
                               {QStringLiteral("selected"), "rowSelected"},
                               {QStringLiteral("expanded"), "rowExpanded"},
                               {QStringLiteral("memberCount")},
                               {QStringLiteral("vpns")}},
                              this)) {
    // On from the start, before start() is called, so the view shows its spinner and not an empty
    // list; initializeSettings() turns it off.
    setLoading(true);
    // The model follows every change of the rows, and shows only what changed.
    connect(this, &NetworkScreenState::rowsChanged, this, [this] { m_rowModel->setRows(rowMaps(false)); });
}

// ---- Rows ---------------------------------------------------------------------------------

QVariantList NetworkScreenState::memberRows(const Network& network) const {
    // The view's delegates reach nothing outside them by id: each row
    // carries the screen's state.
    const QVariant screen = QVariant::fromValue<QObject*>(const_cast<NetworkScreenState*>(this));
    // Carried by each member row too, because swipeVpn() and openVpn() need the network's key
    // along with the member's.
    const QString key = networkKey(network);
    QVariantList vpns;
    if (!network.vpns)
        return vpns;
    vpns.reserve(network.vpns->size());
    // Advances for present members only, just as vpnByKey() counts them.
    qsizetype index = 0;
    for (const auto& vpn : *network.vpns) {
        if (!vpn)
            continue;
        const bool enabled = vpn->enable.value_or(false);
        vpns.append(QVariantMap{{QStringLiteral("screen"), screen},
                                {QStringLiteral("networkKey"), key},
                                {QStringLiteral("key"), vpnKey(*vpn, index++)},
                                {QStringLiteral("id"), text(vpn->id)},
                                {QStringLiteral("name"), text(vpn->name)},
                                {QStringLiteral("bold"), enabled},
                                {QStringLiteral("subtitle"), addressLine(*vpn)},
                                {QStringLiteral("enabled"), enabled}});
    }
    return vpns;
}

// The search filters here and leaves m_networks whole, so clearing the query brings the hidden
// rows back. With `allMembers` closed rows list their members as well, as rows() wants; the model
// asks without it.
QList<QVariantMap> NetworkScreenState::rowMaps(bool allMembers) const {
    const QVariant screen = QVariant::fromValue<QObject*>(const_cast<NetworkScreenState*>(this));
    QList<QVariantMap> rows;
    rows.reserve(m_networks.size());
    for (const auto& network : m_networks) {
        if (!network || !passes(*network, m_query))
            continue;
        const QString key = networkKey(*network);
        // A network with no entry counts as closed.
        const bool expanded = m_expanded.value(key, false);
        rows.append(QVariantMap{{QStringLiteral("screen"), screen},
                                {QStringLiteral("key"), key},
                                {QStringLiteral("id"), text(network->id)},
                                {QStringLiteral("netName"), text(network->netName)},
                                {QStringLiteral("description"), text(network->description)},
                                {QStringLiteral("selected"), !m_selectedKey.isEmpty() && key == m_selectedKey},
                                {QStringLiteral("expanded"), expanded},
                                {QStringLiteral("memberCount"), presentCount(network->vpns)},
                                // A closed row makes no member rows.
                                {QStringLiteral("vpns"),
                                 allMembers || expanded ? memberRows(*network) : QVariantList()}});
    }
    return rows;
}

QVariantList NetworkScreenState::rows() const {
    QVariantList rows;
    for (QVariantMap& row : rowMaps(true))
        rows.append(std::move(row));
    return rows;
}

void NetworkScreenState::setQuery(const QString& text) {
    if (text == m_query)
        return;
    m_query = text;
    emit rowsChanged();
}

// Looks through the whole list, hidden rows included. Null means that the network has gone since
// the view built its row, so callers have to expect it.
Ptr<Network> NetworkScreenState::networkByKey(const QString& key) const {
    for (const auto& network : m_networks)
        if (network && networkKey(*network) == key)
            return network;
    return nullptr;
}

// Repeats the numbering of memberRows(). An index key holds only as long as the member list keeps
// its order.
Ptr<VPN> NetworkScreenState::vpnByKey(const Network& network, const QString& key) const {
    if (!network.vpns)
        return nullptr;
    qsizetype index = 0;
    for (const auto& vpn : *network.vpns) {
        if (!vpn)
            continue;
        if (vpnKey(*vpn, index++) == key)
            return vpn;
    }
    return nullptr;
}



void NetworkScreenState::showFailure(const QString& text) {
    showSnackBar(screenSnackBar(text, Theme::refusal()));
}

// ---- The view's actions -------------------------------------------------------------------

void NetworkScreenState::start() {
    // The first call loads; later ones do nothing, so the view may call this more than once.
    if (std::exchange(m_started, true))
        return;
    detach(initializeSettings(), QStringLiteral("networks: load"));
}

void NetworkScreenState::refresh() {
    if (refreshing())
        return;
    setRefreshing(true);
    QPointer<NetworkScreenState> self(this);
    // Takes the screen as a parameter and captures nothing: the closure is gone when refresh()
    // returns, while a coroutine keeps its parameters in its own frame.
    auto refreshing = [](QPointer<NetworkScreenState> screen) -> QCoro::Task<> {
        // The load's own failure handling has run; what it passes on is a
        // refused sign-in, which has closed the screen already.
        std::exception_ptr failure;
        try {
            auto loading = screen->initializeSettings();
            co_await std::move(loading);
        } catch (...) {
            // Kept until the flag is cleared; rethrowing at once would leave the refresh indicator
            // turning.
            failure = std::current_exception();
        }
        if (screen)
            screen->setRefreshing(false);
        if (failure)
            std::rethrow_exception(failure);
    };
    detach(refreshing(self), QStringLiteral("networks: refresh"));
}

void NetworkScreenState::setExpanded(const QString& key, bool expanded) {
    // Remembered apart from the row, so the row stays open when rowsChanged rebuilds the maps. A
    // reload clears it.
    m_expanded.insert(key, expanded);
    const Ptr<Network> network = networkByKey(key);
    // Changes this one row in place instead of emitting rowsChanged. Member rows are built only
    // when the row opens.
    setRowOpen(*m_rowModel, key, expanded, expanded && network ? memberRows(*network) : QVariantList());
}

void NetworkScreenState::tapNetwork(const QString& key) {
    const Ptr<Network> network = networkByKey(key);
    // One join at a time: a second tap while one runs does nothing.
    if (!network || m_joiningByTap)
        return;
    // The row is marked before the join is known to succeed, so the tap shows at once.
    m_selectedKey = key;
    lastEnabled = -1;
    emit rowsChanged();
    // The coroutine runs up to its first suspension before this call returns, so m_joiningByTap is
    // already set when a second tap arrives.
    detach(joinNetwork(network), QStringLiteral("networks: join by tap"));
}

void NetworkScreenState::swipeNetwork(const QString& key) {
    // A network that is no longer listed is passed on as null: the swipe still needs its answer,
    // or the row would stay open.
    detach(answerNetworkSwipe(key, networkByKey(key)), QStringLiteral("networks: delete network"));
}

void NetworkScreenState::swipeVpn(const QString& networkKey, const QString& vpnKey) {
    // Both lookups happen at the swipe, and the coroutine holds the records; a reload behind the
    // open dialog cannot take them away.
    const Ptr<Network> network = networkByKey(networkKey);
    const Ptr<VPN> vpn = network ? vpnByKey(*network, vpnKey) : nullptr;
    detach(answerVpnSwipe(vpnKey, vpn, network), QStringLiteral("networks: delete vpn"));
}

void NetworkScreenState::openVpn(const QString& networkKey, const QString& vpnKey) {
    // Nothing opens when either record has gone.
    const Ptr<Network> network = networkByKey(networkKey);
    if (const Ptr<VPN> vpn = network ? vpnByKey(*network, vpnKey) : nullptr)
        detach(showVpnScreen(vpn), QStringLiteral("networks: VPN editor"));
}

void NetworkScreenState::addNetwork() {
    detach(addNetworkDialog(), QStringLiteral("networks: add network"));
}

void NetworkScreenState::joinNetworkScreen() {
    detach(showJoinNetwork(), QStringLiteral("networks: join screen"));
}

void NetworkScreenState::editNetwork(const QString& key) {
    if (const Ptr<Network> network = networkByKey(key))
        detach(editNetworkDialog(network), QStringLiteral("networks: edit network"));
}

// ---- Load ---------------------------------------------------------------------------------

QCoro::Task<> NetworkScreenState::initializeSettings() {
    QPointer<NetworkScreenState> self(this);
    // A refused sign-in is held here until the screen has closed and stopped loading, and is then
    // passed on to the caller.
    std::exception_ptr refused;
    try {
        // Both lists go out at once; the networks are taken first.
        Started<RecordList<Network>> fetchingNetworks(api().getNetworks(), QStringLiteral("networks: networks"));
        Started<RecordList<VPN>> fetchingVpns(api().getVPNs(), QStringLiteral("networks: memberships"));
        auto takingNetworks = fetchingNetworks.result();
        RecordList<Network> networks = co_await std::move(takingNetworks);
        if (!self)
            co_return;
        // byName order is also what addNetworkDialog() needs to find the place of a new network.
        std::stable_sort(networks.begin(), networks.end(), byName);
        // The member takes a copy of the list and `networks` stays as it is: ids and member lists
        // are paired by position below, while m_networks may gain or lose entries during the
        // awaits.
        releaseInBackground(std::exchange(m_networks, networks));
        // A reload closes all rows.
        m_expanded.clear();
        for (const auto& network : m_networks)
            m_expanded.insert(networkKey(*network), false);

        // If this fails, the networks taken above stay and are shown without fresh memberships.
        auto takingVpns = fetchingVpns.result();
        RecordList<VPN> vpns = co_await std::move(takingVpns);
        if (!self)
            co_return;
        // Sorted and grouped on a worker; the networks take their members here.
        auto grouping = safeCompute(
            [ids = idsOf(networks)](const RecordList<VPN>& all) { return groupByNetwork(all, ids); },
            std::move(vpns));
        Grouped grouped = co_await std::move(grouping);
        // The worker ran meanwhile, so the screen may be gone although the grouping succeeded.
        if (!self)
            co_return;
        // What came inside the network records goes with the old list, in
        // one task on a worker.
        QList<Opt<RecordList<VPN>>> old = handOut(networks, std::move(grouped.members), &Network::vpns);
        // The new list is put in place first; what it replaces leaves in the pair, together with
        // the networks' former member lists.
        releaseInBackground(std::make_pair(std::exchange(m_allVpns, std::move(grouped.all)), std::move(old)));
    } catch (const AuthException& e) {
        qCDebug(lcShell).noquote() << "Error loading networks:" << failureText(e);
        // Only stored here: the steps after the catch have to run before it goes on.
        refused = std::current_exception();
    } catch (const std::exception& e) {
        // Not passed on. The screen stays open with whatever was loaded before the failure.
        qCDebug(lcShell).noquote() << "Error loading networks:" << failureText(e);
    }
    // Needed after the catch too, since the failure may have arrived when the screen was already
    // gone.
    if (!self)
        co_return;
    if (refused) {
        // The home page asks for a sign-in once this screen has closed.
        close();
    }
    // Reached on failure as well, so the spinner does not stay.
    setLoading(false);
    emit rowsChanged();
    if (refused)
        std::rethrow_exception(refused);
}

// ---- Join by tap --------------------------------------------------------------------------

QCoro::Task<> NetworkScreenState::joinNetwork(Ptr<Network> network) {
    // Returns before the guard below exists; otherwise a refused call would clear the flag of the
    // join that is running.
    if (m_joiningByTap)
        co_return;
    m_joiningByTap = true;
    QPointer<NetworkScreenState> self(this);
    // Clears the flag on each way out, exceptions included. It holds a QPointer because the screen
    // may be destroyed while the request is under way.
    const auto release = qScopeGuard([self] {
        if (self)
            self->m_joiningByTap = false;
    });
    try {
        // Thrown so that the catch below reports it like a failed request.
        if (text(network->id).isEmpty())
            throw Exception(QStringLiteral("Network ID is null"));
        // Decided from the listed members, without asking the service. This is why a new
        // membership is entered in the list further down.
        const bool joined = network->vpns && std::any_of(network->vpns->cbegin(), network->vpns->cend(),
                                                         [&](const Ptr<VPN>& vpn) { return vpn && isOwn(*vpn); });
        if (joined) {
            SnackBar already = screenSnackBar(QStringLiteral("already joined ") + text(network->netName), Theme::warning());
            already.icon = QStringLiteral("warning");
            already.iconSize = 40;
            already.textSize = 18;
            showSnackBar(already);
            co_return;
        }
        // The membership is built from the device in the status record, so without one there is
        // nothing to join with.
        if (!message || !message->device)
            throw Exception(QStringLiteral("this device is not registered"));
        // Used only up to the request: the status record may be replaced during the await, and the
        // reference would not keep the device alive.
        const Device& device = *message->device;
        auto vpn = std::make_shared<VPN>();
        vpn->id = QString();
        vpn->accountid = device.accountid;
        vpn->deviceid = device.id;
        // Device "laptop" in network "office" becomes "laptop.office".
        vpn->name = text(device.name) + QLatin1Char('.') + text(network->netName);
        vpn->netid = network->id;
        vpn->netName = network->netName;
        vpn->failover = 0;
        vpn->failCount = 0;
        // Joining creates the membership switched off.
        vpn->enable = false;
        vpn->tags = QStringList{};
        vpn->createdBy = signedInEmail();
        vpn->updatedBy = signedInEmail();

        auto creating = api().createVPN(vpn);
        const Ptr<VPN> created = co_await std::move(creating);
        // Set before the screen is checked: the membership exists now, whether or not anyone still
        // looks at this list.
        refreshNeeded = true;
        if (!self)
            co_return;
        // The row shows the new membership at once, and a later tap on it
        // finds this device joined. By key: a reload meanwhile made new
        // records, which may hold it already.
        const QString key = networkKey(*network);
        if (created) {
            const QString id = text(created->id);
            // A record without an id never counts as held, as there is nothing to compare it by.
            const auto holds = [&id](const RecordList<VPN>& vpns) {
                return !id.isEmpty() && std::any_of(vpns.cbegin(), vpns.cend(), [&id](const Ptr<VPN>& listed) {
                           return listed && text(listed->id) == id;
                       });
            };
            // The two lists are tested separately, because a reload may have brought the record
            // into one of them and not yet into the other.
            if (!holds(m_allVpns)) {
                m_allVpns.append(created);
                sortByNetwork(m_allVpns);
            }
            if (const Ptr<Network> listed = networkByKey(key)) {
                // The network may have had no member list at all, so one is made before the
                // append.
                if (!listed->vpns)
                    listed->vpns = RecordList<VPN>();
                if (!holds(*listed->vpns)) {
                    listed->vpns->append(created);
                    sortMembers(*listed->vpns);
                }
            }
        }
        // The lists were brought up to date for a screen that merely exists; the selection and the
        // snack bar need one that is shown.
        if (!stillShown(self))
            co_return;
        m_selectedKey = key;
        emit rowsChanged();
        SnackBar done = screenSnackBar(QStringLiteral("joined ") + text(network->netName) + QStringLiteral(" network"),
                                 Theme::brand());
        done.image = QStringLiteral("assets/corvane.png");
        done.textSize = 18;
        showSnackBar(done);
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "Error joining network:" << failureText(e);
        // showFailure() reads the screen's state, so existence is tested first; whether it is
        // still shown is tested inside.
        if (self)
            showFailure(QStringLiteral("Failed to join network: ") + failureText(e));
    }
}

// ---- Deleting a network -------------------------------------------------------------------

QCoro::Task<> NetworkScreenState::answerNetworkSwipe(QString key, Ptr<Network> network) {
    QPointer<NetworkScreenState> self(this);
    // Stays false when the network was not found, which makes the row spring back.
    bool gone = false;
    if (network) {
        auto confirming = confirmDismiss(network);
        gone = co_await std::move(confirming);
    }
    if (!self)
        co_return;
    if (gone) {
        // By id: a reload while the dialog was open replaced the records.
        const QString id = networkKey(*network);
        m_networks.removeIf([&](const Ptr<Network>& listed) { return listed && networkKey(*listed) == id; });
        // A network that later gets the same key starts closed.
        m_expanded.remove(id);
        emit rowsChanged();
    }
    // Sent for a refusal and a failure too, and after the list has lost the record, so the row
    // leaves a list that no longer holds it.
    answerSwipe(key, gone);
}

QCoro::Task<bool> NetworkScreenState::confirmDismiss(Ptr<Network> network) {
    // Accounts with the role "User" may not delete networks: the row springs back without a
    // question.
    if (!currentAccount || currentAccount->role == QStringLiteral("User"))
        co_return false;
    QPointer<NetworkScreenState> self(this);
    try {
        // Compared by id, because a reload may have put another object for the same network in the
        // list.
        const bool listed = std::any_of(m_networks.cbegin(), m_networks.cend(),
                                        [&](const Ptr<Network>& n) { return n && n->id == network->id; });
        if (!listed)
            co_return false;
        auto asking = confirmDeletion(QStringLiteral("delete network"),
                                      QStringLiteral("are you sure you want to delete the ") +
                                          text(network->netName) + QStringLiteral(" network?"));
        const bool yes = co_await std::move(asking);
        // A closed screen, a "no" and a network without an id all end here, before any request.
        if (!self || !yes || text(network->id).isEmpty())
            co_return false;
        auto dismissing = dismiss(network);
        const bool gone = co_await std::move(dismissing);
        co_return gone;
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "Error confirming dismiss:" << failureText(e);
        co_return false;
    }
}

// Deletes the network at the service and then forgets this device's keys for it. True means it is
// deleted there; the caller takes the row out of the list.
QCoro::Task<bool> NetworkScreenState::dismiss(Ptr<Network> network) {
    QPointer<NetworkScreenState> self(this);
    const QString id = text(network->id);
    // This device's memberships of the network: as listed, and as the
    // status record knows them.
    RecordList<VPN> own;
    // Collected before the request, because the member lists and the status record may change
    // while it runs.
    if (network->vpns)
        for (const auto& vpn : *network->vpns)
            if (vpn && isOwn(*vpn))
                own.append(vpn);
    if (message)
        for (const auto& config : message->config)
            if (config && config->netid == network->id)
                for (const auto& vpn : config->vpns)
                    if (vpn && isOwn(*vpn))
                        own.append(vpn);
    try {
        auto deleting = api().deleteNetwork(id);
        co_await std::move(deleting);
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "Error dismissing network:" << failureText(e);
        if (self)
            showFailure(QStringLiteral("Failed to delete network: ") + failureText(e));
        // False keeps the row, and the keys stay since the memberships still exist.
        co_return false;
    }
    // From here on nothing of the screen is touched, so this part runs to its end even if the
    // screen closed during the request.
    refreshNeeded = true;
    for (const auto& vpn : own)
        forgetKeyOf(*vpn);
    co_return true;
}

// ---- Deleting a VPN -----------------------------------------------------------------------

QCoro::Task<> NetworkScreenState::answerVpnSwipe(QString key, Ptr<VPN> vpn, Ptr<Network> network) {
    QPointer<NetworkScreenState> self(this);
    bool gone = false;
    if (vpn && network) {
        auto confirming = confirmDismissVpn(vpn, network);
        gone = co_await std::move(confirming);
    }
    // Answers under the member's key, not the network's: the swiped row is the member's.
    if (self)
        answerSwipe(key, gone);
}

QCoro::Task<bool> NetworkScreenState::confirmDismissVpn(Ptr<VPN> vpn, Ptr<Network> network) {
    QPointer<NetworkScreenState> self(this);
    auto asking = confirmDeletion(QStringLiteral("delete vpn"), QStringLiteral("are you sure you want to delete ") +
                                                                     text(vpn->name) +
                                                                     QStringLiteral("'s connection to \"") +
                                                                     text(network->netName) + QStringLiteral("\"?"));
    const bool yes = co_await std::move(asking);
    // A screen that went away while the question was open deletes nothing, whatever the answer.
    if (!self || !yes)
        co_return false;
    auto dismissing = dismissVpn(vpn, network);
    const bool gone = co_await std::move(dismissing);
    co_return gone;
}

QCoro::Task<bool> NetworkScreenState::dismissVpn(Ptr<VPN> vpn, Ptr<Network> network) {
    const QString id = text(vpn->id);
    // Without an id there is no membership the service could delete, so the row springs back.
    if (id.isEmpty())
        co_return false;
    QPointer<NetworkScreenState> self(this);
    try {
        auto deleting = api().deleteVPN(id);
        co_await std::move(deleting);
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "Error dismissing VPN:" << failureText(e);
        if (self)
            showFailure(QStringLiteral("Failed to delete vpn: ") + failureText(e));
        co_return false;
    }
    // Losing its own membership concerns the device itself: the key goes and the rest of the app
    // is told. Other devices' memberships change just this list.
    if (isOwn(*vpn)) {
        lastEnabled = -1;
        refreshNeeded = true;
        // Guarded as a member, while the shared flags above and the key below are dealt with even
        // when the screen is gone.
        if (self)
            m_changed = true;
        forgetKeyOf(*vpn);
    }
    // Still true: the deletion has happened, and only the update of the list is skipped.
    if (!stillShown(self))
        co_return true;
    // From the network as it is listed now: a reload may have replaced it.
    const auto dropFrom = [&](const Ptr<Network>& listed) {
        if (listed && listed->vpns)
            listed->vpns->removeIf([&](const Ptr<VPN>& member) { return member && text(member->id) == id; });
    };
    // The record held since the swipe and the one listed now can differ after a reload, so both
    // lose the member. The comparison with `network` below avoids doing the same record twice.
    dropFrom(network);
    for (const auto& listed : m_networks)
        if (listed && listed->id == network->id && listed != network)
            dropFrom(listed);
    emit rowsChanged();
    co_return true;
}

// ---- VPN editor ---------------------------------------------------------------------------

QCoro::Task<> NetworkScreenState::showVpnScreen(Ptr<VPN> vpn) {
    // A membership without an id cannot be saved, so no editor opens for it.
    if (!vpn || text(vpn->id).isEmpty())
        co_return;
    QPointer<NetworkScreenState> self(this);
    // The editor lives in this coroutine's frame until its page has closed. Its callback holds a
    // QPointer, as a save may finish after the screen is gone.
    VpnScreen editor(vpn, [self](Ptr<VPN> saved) { return reportSavedVpn(self, std::move(saved)); });
    auto showing = showPage(editor.request());
    co_await std::move(showing);
    // Set by updateVpnCallback() when this device's own membership was saved. The screen then
    // closes; after other edits it stays.
    if (self && m_changed) {
        refreshNeeded = true;
        close();
    }
}

QCoro::Task<> NetworkScreenState::updateVpnCallback(Ptr<VPN> vpn) {
    QPointer<NetworkScreenState> self(this);
    try {
        auto updating = api().updateVPN(vpn);
        co_await std::move(updating);
        // Only this device's own membership has a tunnel here to adjust; for other devices the
        // list alone changes.
        if (isOwn(*vpn) && stillShown(self)) {
            lastEnabled = -1;
            refreshNeeded = true;
            // Read by showVpnScreen() once the editor's page has closed.
            m_changed = true;
            // The tunnel follows the saved switch, whether it runs or not.
            auto applying = vpnApi().applySaved(vpn, message);
            co_await std::move(applying);
        }
        // Asked again, because up to two awaits lie between the start and this point.
        if (!stillShown(self))
            co_return;
        for (const auto& network : m_networks) {
            if (!network || network->id != vpn->netid || !network->vpns)
                continue;
            for (auto& member : *network->vpns)
                if (member && member->id == vpn->id) {
                    // Replaced in place, so the member keeps its position and the loop can stop;
                    // at most one record in one network is exchanged.
                    member = vpn;
                    break;
                }
            break;
        }
        emit rowsChanged();
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "Error updating VPN:" << failureText(e);
        if (self)
            showFailure(QStringLiteral("failed to update vpn: ") + failureText(e));
    }
}

// ---- Join screen --------------------------------------------------------------------------

QCoro::Task<> NetworkScreenState::showJoinNetwork() {
    if (m_inJoinScreen)
        co_return;
    // Set before the sign-in, which also waits for the user; a second tap during it must not open
    // another page.
    m_inJoinScreen = true;
    QPointer<NetworkScreenState> self(this);
    if (!isLoggedIn()) {
        auto signingIn = login(QPointer<QObject>(this));
        co_await std::move(signingIn);
        if (!self)
            co_return;
        // The user left the sign-in without completing it. The flag is cleared so that the next
        // tap can try again.
        if (!isLoggedIn()) {
            m_inJoinScreen = false;
            co_return;
        }
    }
    // The device is null without a status record. `join` stays in this frame until its page has
    // closed.
    const JoinNetworkScreen join{message ? message->device : nullptr,
                                 [self](Ptr<VPN> vpn) { return reportJoinedVpn(self, std::move(vpn)); }};
    auto showing = showPage(join.request());
    co_await std::move(showing);
    if (!self)
        co_return;
    m_inJoinScreen = false;
    // A membership made on the join page is not entered in the rows; the screen closes instead.
    if (m_changed) {
        refreshNeeded = true;
        close();
    }
}

// The record itself is not used: the flags are enough for showJoinNetwork() to close this screen
// and ask for a refresh.
void NetworkScreenState::addedVpnCallback(const Ptr<VPN>&) {
    refreshNeeded = true;
    m_changed = true;
}

// ---- Add and edit -------------------------------------------------------------------------

QCoro::Task<> NetworkScreenState::addNetworkDialog() {
    // Shared with editNetworkDialog(), so an add and an edit dialog are never open together.
    if (m_inDialog)
        co_return;
    // Set before the keys are generated, since that is already an await in which a second tap
    // could arrive.
    m_inDialog = true;
    QPointer<NetworkScreenState> self(this);
    auto generating = vpnApi().generateKeys();
    const KeyPair keys = co_await std::move(generating);
    if (!self)
        co_return;
    // Never an empty key: without the plugin's pair, the system's source.
    const QString presharedKey = keys.privateKey.isEmpty() ? randomPresharedKey() : keys.privateKey;

    // Has no parent and belongs to this frame, so the entered values can still be read after the
    // dialog has closed.
    const DialogState dialog(NetworkDialogState::forAdding());
    auto showing = showDialog(dialog->request());
    const std::optional<QString> result = co_await std::move(showing);
    if (!self)
        co_return;
    // Cleared before the request goes out: another dialog may be opened while the service is still
    // working.
    m_inDialog = false;
    // Cancelling gives no result, which differs from any text, so only the confirming button leads
    // on.
    if (result != dialog->confirmText())
        co_return;

    try {
        auto network = std::make_shared<Network>();
        // Sent empty; the record that the service returns is the one listed below.
        network->id = QString();
        network->accountid = message && message->device ? message->device->accountid : std::nullopt;
        network->netName = dialog->name();
        network->description = dialog->description();
        network->tags = QStringList{};
        network->createdBy = signedInEmail();
        network->updatedBy = signedInEmail();
        // The record's form needs these; a new network has no policy set.
        network->forceUpdate = false;
        network->critical = false;
        network->policies = std::make_shared<Policies>(Policies{false, false});
        Ptr<Settings> defaults = Settings::empty();
        defaults->presharedKey = presharedKey;
        // One subnet text fills both the allowed addresses and the network's address.
        defaults->allowedIPs = dialog->subnetList();
        defaults->address = dialog->subnetList();
        defaults->dns = dialog->dnsServers();
        network->defaultSettings = defaults;

        auto adding = api().addNetwork(network);
        const Ptr<Network> added = co_await std::move(adding);
        if (!stillShown(self))
            co_return;
        m_expanded.insert(networkKey(*added), false);
        // In its place in the list's order, after any of the same name.
        const auto place = std::upper_bound(m_networks.begin(), m_networks.end(), added, byName);
        // upper_bound() needs the list in byName order, as the load left it. A new "b" in "a",
        // "b", "c" goes to index 2. Edits do not disturb this order, because they leave the name
        // alone.
        m_networks.insert(place, added);
        emit rowsChanged();
        SnackBar done = screenSnackBar(text(added->netName) + QStringLiteral(" network added"), Theme::brand());
        done.image = QStringLiteral("assets/corvane.png");
        done.textSize = 18;
        showSnackBar(done);
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "Error adding network:" << failureText(e);
        if (self)
            showFailure(QStringLiteral("Failed to add network: ") + failureText(e));
    }
}

QCoro::Task<> NetworkScreenState::editNetworkDialog(Ptr<Network> network) {
    // The caller's lookup may be out of date, hence the test for null along with the flag.
    if (m_inDialog || !network)
        co_return;
    m_inDialog = true;
    QPointer<NetworkScreenState> self(this);
    // Copies the network's values into fields of its own, so typing does not alter the listed
    // record.
    const DialogState dialog(NetworkDialogState::forEditing(*network));
    auto showing = showDialog(dialog->request());
    const std::optional<QString> result = co_await std::move(showing);
    if (!self)
        co_return;
    m_inDialog = false;
    if (result != dialog->confirmText())
        co_return;

    try {
        // The listed record changes only once the account service took the
        // edit: the values go into a copy. A network without default
        // settings gets empty ones to hold them.
        auto edited = std::make_shared<Network>(*network);
        // Copying the network copies only the pointer to its settings. They need a copy of their
        // own, or the assignments below would change the listed record before the service has
        // agreed.
        edited->defaultSettings = network->defaultSettings ? std::make_shared<Settings>(*network->defaultSettings)
                                                           : Settings::empty();
        edited->description = dialog->description();
        Settings& defaults = *edited->defaultSettings;
        defaults.allowedIPs = dialog->subnetList();
        defaults.address = dialog->subnetList();
        defaults.dns = dialog->dnsServers();
        defaults.mtu = dialog->mtu();
        // A new object for the same reason: the copied pointer still leads to the policies of the
        // listed record.
        auto policies = std::make_shared<Policies>();
        policies->userEndpoints = dialog->userEndpoints();
        policies->onlyEndpoints = dialog->onlyEndpoints();
        edited->policies = policies;

        auto updating = api().updateNetwork(edited);
        const Ptr<Network> updated = co_await std::move(updating);
        // A closed screen needs no update of its list; the edit itself has been taken by the
        // service.
        if (!stillShown(self))
            co_return;
        for (auto& listed : m_networks)
            if (listed && listed->id == updated->id) {
                // Replaced where it stands, so the order holds. If a reload has dropped the
                // network meanwhile, nothing matches and nothing is added.
                listed = updated;
                break;
            }
        emit rowsChanged();
        SnackBar done = screenSnackBar(text(updated->netName) + QStringLiteral(" network updated"), Theme::brand());
        done.icon = QStringLiteral("hub");
        done.iconSize = 40;
        done.textSize = 18;
        done.duration = 3s;
        showSnackBar(done);
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "Error updating network:" << failureText(e);
        // The listed record was never touched, so a failed edit needs no undoing, just the
        // message.
        if (self)
            showFailure(QStringLiteral("failed to update network: ") + failureText(e));
    }
}

} // namespace corvane
