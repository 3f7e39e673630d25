/*
 * Runs the services screen: it loads the account's servers, services and subscriptions, shows them
 * as filtered rows, and lets the user activate, delete or add a service. start launches the
 * registration and the load; setLists fills the lists that the row getters, the taps and the
 * swipes read, and the region menu handed to the add-service dialog. The actions are coroutines,
 * so a QPointer to the screen is checked after a wait before its members are touched. Changes to
 * the account set the shared refreshNeeded flag, and this device's own networks are looked up in
 * the shared `message` record.
 */
#include "screens/services/services_screen_state.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "screens/home/home_screens.h"
#include "screens/services/add_service_dialog_state.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "widgets/theme.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QScopedPointer>
#include <QVariantMap>

#include <algorithm>

namespace corvane {

namespace {

// The entry of this device's networks with the id `netId`; none for an
// empty id.
Ptr<VPNConfig> configEntry(const QString& netId) {
    // The empty id is turned away first, because a service without a network yields one through
    // netIdOf and could otherwise match an entry whose netid is empty too.
    if (netId.isEmpty() || !message)
        return nullptr;
    for (const auto& entry : message->config)
        if (entry && text(entry->netid) == netId)
            return entry;
    return nullptr;
}

QString netIdOf(const Service& service) {
    return service.net ? text(service.net->id) : QString();
}

ServiceItem rowFor(const Ptr<Service>& service, QString name) {
    return ServiceItem{service, std::move(name), text(service->description)};
}

// Once the account service has let a membership go, its key goes too.
QCoro::Task<> deleteMembership(Ptr<VPN> vpn) {
    // The key is forgotten only after the wait has succeeded: a deletion that throws skips that
    // step, so a membership that still exists keeps its key. The record is taken by value to keep
    // it alive while the coroutine is suspended.
    auto deleting = api().deleteVPN(text(vpn->id));
    co_await std::move(deleting);
    forgetKeyOf(*vpn);
}

// Takes this device's membership in the network `netId` away once its
// service is gone: stops its tunnel, deletes it and forgets its key.
void leaveServiceNetwork(const QString& netId) {
    // A free function without access to the screen, so confirmDeleteService can call it even when
    // the screen has gone during the deletion. A device that never joined the network has no entry
    // and nothing to undo.
    const Ptr<VPNConfig> entry = configEntry(netId);
    if (!entry)
        return;
    // Catches what is thrown directly here, such as by the lookup. A failure inside
    // deleteMembership stays in its detached task and does not arrive in this handler.
    try {
        const Ptr<VPN> vpn = vpnApi().findOurVPN(thisDeviceId(), entry->vpns);
        if (vpn->enable.value_or(false))
            detach(vpnApi().stopTunnel(vpn), QStringLiteral("stop the tunnel of a deleted service"));
        detach(deleteMembership(vpn), QStringLiteral("delete this device's VPN of a deleted service"));
        lastEnabled = -1;
        refreshNeeded = true;
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error deleting VPN:" << failureText(e);
    }
}

// The state of the add-service dialog: the screen owns it, QML only borrows
// it, and it goes once the dialog's page has let go of it.
using DialogHandle = QScopedPointer<AddServiceDialogState, QScopedPointerDeleteLater>;

} // namespace

QString serviceRowKey(const ServiceItem& item) {
    // A record without an id is keyed by its texts: name "lab" and description "test" give
    // "labtest". Such a key changes when either text changes.
    const QString id = item.value ? text(item.value->id) : QString();
    return id.isEmpty() ? item.name + item.description : id;
}

ScreenRequest servicesScreenRequest() {
    ScreenRequest request;
    request.name = QStringLiteral("ServicesScreen");
    request.page = kServicesScreenPage;
    return request;
}

// The screen starts out as loading; the end of loadData clears this, so it lasts until start has
// been called and the load is over.
ServicesScreenState::ServicesScreenState(QObject* parent) : ScreenState(parent) { setLoading(true); }

void ServicesScreenState::setQuery(const QString& query) {
    if (m_query == query)
        return;
    m_query = query;
    emit rowsChanged();
}

QVariantList ServicesScreenState::subscriptionRows() const {
    // The getter is const but the variant needs a plain QObject pointer, hence the cast. Every row
    // carries this pointer to the screen's state.
    const QVariant state = QVariant::fromValue<QObject*>(const_cast<ServicesScreenState*>(this));
    QVariantList rows;
    for (const auto& subscription : m_subscriptions) {
        QVariantMap row;
        row.insert(QStringLiteral("key"), text(subscription->id));
        row.insert(QStringLiteral("name"), text(subscription->name));
        row.insert(QStringLiteral("description"), text(subscription->description));
        row.insert(QStringLiteral("status"), QStringLiteral("status: ") + text(subscription->status));
        row.insert(QStringLiteral("credits"),
                   QStringLiteral("credits: ") + QString::number(subscription->credits.value_or(0)));
        row.insert(QStringLiteral("state"), state);
        rows.append(row);
    }
    return rows;
}

QVariantList ServicesScreenState::serviceRows() const {
    const QString query = m_query.toLower();
    const QVariant state = QVariant::fromValue<QObject*>(const_cast<ServicesScreenState*>(this));
    QVariantList rows;
    for (const auto& item : m_rows) {
        // The query matches anywhere in the name or the description, ignoring case; an empty one
        // lets every row through. Rows are therefore addressed by key: with three services and
        // only the third matching, the visible position 0 is not position 0 in m_rows.
        if (!query.isEmpty() && !item.name.toLower().contains(query) &&
            !item.description.toLower().contains(query))
            continue;
        const QString key = serviceRowKey(item);
        QVariantMap row;
        row.insert(QStringLiteral("key"), key);
        row.insert(QStringLiteral("name"), item.name);
        row.insert(QStringLiteral("description"), item.description);
        row.insert(QStringLiteral("selected"), !m_selectedKey.isEmpty() && key == m_selectedKey);
        row.insert(QStringLiteral("state"), state);
        rows.append(row);
    }
    return rows;
}

// Searches the unfiltered rows, so a key stays valid when the query hides its row. With equal keys
// the first row is taken; -1 means the row has gone, for example after a reload.
qsizetype ServicesScreenState::rowOf(const QString& key) const {
    for (qsizetype i = 0; i < m_rows.size(); ++i)
        if (serviceRowKey(m_rows.at(i)) == key)
            return i;
    return -1;
}

// --- Registration and load ------------------------------------------------------

void ServicesScreenState::start() {
    // The exchange sets the flag and returns its old value, so the first call goes on and a later
    // one ends here. The two tasks below are detached separately: the load does not wait for the
    // registration, and a failed registration does not stop it.
    if (std::exchange(m_started, true))
        return;
    detach(initializeSettings(), QStringLiteral("services registration"));
    detach(loadData(), QStringLiteral("services load"));
}

QCoro::Task<> ServicesScreenState::initializeSettings() {
    QPointer<ServicesScreenState> self(this);
    try {
        // A device whose registered field is unset counts as not registered. A failure is only
        // logged, and the record in `message` is then left as it was.
        if (message && message->device && !message->device->registered.value_or(false) && stillShown(self)) {
            auto registering = api().makeDevice(QPointer<QObject>(this));
            Ptr<Device> registered = co_await std::move(registering);
            message->device = registered;
            api().saveSettings(message);
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error creating device:" << failureText(e);
    }
}

void ServicesScreenState::setLists(const RecordList<Server>& servers, RecordList<Service> services,
                                   RecordList<Subscription> subscriptions) {
    // The full lists are kept beside the rows because createService checks new names against
    // m_services, and the add-service dialog takes m_regions. Null services get no row but stay in
    // m_services, so code that walks that list has to test for them.
    m_services = std::move(services);
    m_subscriptions = std::move(subscriptions);
    const QList<ServerItem> items = serverItems(servers);
    m_regions = regionList(items, continentsOf(items));
    QList<ServiceItem> rows;
    for (const auto& service : m_services) {
        if (!service)
            continue;
        // A service without a network is listed under its own name.
        rows.append(rowFor(service, service->net ? text(service->net->netName) : text(service->name)));
    }
    m_rows = rows;
    emit rowsChanged();
    emit subscriptionsChanged();
}

QCoro::Task<> ServicesScreenState::loadData() {
    QPointer<ServicesScreenState> self(this);
    try {
        // The three reads run side by side.
        auto serversLoad = api().getServers();
        auto servicesLoad = api().getServices();
        auto subscriptionsLoad = api().getSubscriptions();
        RecordList<Server> servers = co_await std::move(serversLoad);
        RecordList<Service> services = co_await std::move(servicesLoad);
        RecordList<Subscription> subscriptions = co_await std::move(subscriptionsLoad);
        // The screen may have been destroyed during the waits, and setLists writes members, so
        // this check must come first.
        if (!self)
            co_return;
        setLists(servers, std::move(services), std::move(subscriptions));

        // An account without services is led straight to the dialog. The m_serviceDeleted test
        // stops that after a deletion: removing the last service reloads an empty list, and the
        // user should not be asked to add one at once.
        if (!m_serviceDeleted && m_services.isEmpty() && stillShown(self)) {
            auto dialog = showAddServiceDialog();
            const bool created = co_await std::move(dialog);
            if (created && stillShown(self))
                close();
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error loading services:" << failureText(e);
        // A refused sign-in closes the screen: the home page then asks for
        // one and opens it again.
        if (self && dynamic_cast<const AuthException*>(&e))
            close();
    }
    // Reached after a success, after a failure and after the add-service dialog has ended, so
    // loading does not stay on in a living screen.
    if (self)
        setLoading(false);
}

// --- Activation --------------------------------------------------------------

void ServicesScreenState::tapService(const QString& key) {
    // The key is looked up again at the tap, as a reload may have removed the row; then neither
    // the selection nor anything else changes.
    const qsizetype at = rowOf(key);
    if (at < 0)
        return;
    m_selectedKey = key;
    emit rowsChanged();
    detach(addOrActivateService(m_rows.at(at).value), QStringLiteral("service tap"));
}

QCoro::Task<> ServicesScreenState::addOrActivateService(Ptr<Service> service) {
    // One tap is worked on at a time. A second tap meanwhile still moves the selection in
    // tapService, but starts nothing.
    if (m_busy)
        co_return;
    m_busy = true;
    QPointer<ServicesScreenState> self(this);
    // The guard clears the flag on every way out, exceptions included; without it one failure
    // would block all later taps. It checks the pointer because the coroutine can outlive the
    // screen.
    const auto release = qScopeGuard([self] {
        if (self)
            self->m_busy = false;
    });
    if (text(service->id).isEmpty()) {
        auto adding = addService(service);
        co_await std::move(adding);
    } else {
        auto activating = activateService(service);
        co_await std::move(activating);
    }
}

QCoro::Task<> ServicesScreenState::activateService(Ptr<Service> service) {
    QPointer<ServicesScreenState> self(this);
    try {
        // The device's own configuration decides: if it already has the service's network, its
        // membership there is switched on; otherwise addService first creates one. In the first
        // case the screen closes even if the VPN did not come up, which is only logged.
        if (const Ptr<VPNConfig> entry = configEntry(netIdOf(*service))) {
            const Ptr<VPN> vpn = vpnApi().findOurVPN(thisDeviceId(), entry->vpns);
            auto enabling = vpnApi().enable(vpn, message);
            const bool enabled = co_await std::move(enabling);
            if (!enabled)
                qCWarning(lcShell).noquote() << "The service's VPN did not come up:" << text(vpn->netName);
            refreshNeeded = true;
            if (stillShown(self))
                close();
        } else {
            // addService closes the screen and handles its own errors, returning false instead of
            // throwing, so its result is not needed here and the refresh is asked for either way.
            auto adding = addService(service);
            co_await std::move(adding);
            refreshNeeded = true;
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error activating service:" << failureText(e);
    }
}

QCoro::Task<bool> ServicesScreenState::addService(Ptr<Service> service) {
    QPointer<ServicesScreenState> self(this);
    try {
        // Missing data is thrown so that it takes the same path as a refused request: the handler
        // below closes the screen, logs the text and the result is false.
        if (!service->net)
            throw Exception(QStringLiteral("the service has no network"));
        if (!message || !message->device)
            throw Exception(QStringLiteral("this device has no record"));
        const Ptr<VPN> vpn = thisDeviceVpn(*message->device, *service);
        auto creating = api().createVPN(vpn);
        co_await std::move(creating);
        refreshNeeded = true;
        if (stillShown(self))
            close();
        co_return true;
    } catch (const std::exception& e) {
        if (stillShown(self))
            close();
        qCWarning(lcShell).noquote() << "Error creating service:" << failureText(e);
    }
    co_return false;
}

// --- Deleting ----------------------------------------------------------------

void ServicesScreenState::swipeService(const QString& key) {
    detach(swipeServiceRow(key), QStringLiteral("delete service"));
}

QCoro::Task<> ServicesScreenState::swipeServiceRow(QString key) {
    QPointer<ServicesScreenState> self(this);
    auto asking = confirmDeleteService(key);
    // The row is answered only once the whole deletion is decided, with true when the service is
    // gone and false when the user declined or the request failed.
    const bool gone = co_await std::move(asking);
    if (self)
        answerSwipe(key, gone);
}

QCoro::Task<bool> ServicesScreenState::confirmDeleteService(QString key) {
    QPointer<ServicesScreenState> self(this);
    const qsizetype at = rowOf(key);
    if (!shown() || at < 0)
        co_return false;
    // Item and record are copied because a reload can replace m_rows during the waits below, which
    // would leave a reference or the index `at` pointing at the wrong row.
    const ServiceItem item = m_rows.at(at);
    const Ptr<Service> service = item.value;
    auto asking = confirmDeletion(QStringLiteral("delete service"),
                                  QStringLiteral("are you sure you want to delete the service \"") +
                                      text(service->name) + QStringLiteral("\"?"),
                                  QStringLiteral("delete"), QStringLiteral("cancel"));
    const bool yes = co_await std::move(asking);
    if (!yes || !self)
        co_return false;

    // C++ does not allow co_await inside a catch handler, so the handler only stores the text and
    // the message is shown after it. An empty string therefore means that the deletion succeeded.
    QString failure;
    try {
        auto deleting = api().deleteService(text(service->id));
        co_await std::move(deleting);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error deleting service:" << failureText(e);
        failure = refusesRights(e) ? QStringLiteral("you must be an admin to delete services")
                                   : QStringLiteral("failed to delete the service: ") + failureText(e);
    }
    if (!failure.isEmpty()) {
        if (stillShown(self)) {
            auto telling = inform(QStringLiteral("error"), failure);
            co_await std::move(telling);
        }
        co_return false;
    }

    // The service is gone; only now does this device leave its network.
    refreshNeeded = true;
    leaveServiceNetwork(netIdOf(*service));
    // The answer is true even without a screen, since the service has been deleted; only the work
    // on members is skipped.
    if (!self)
        co_return true;
    // Set before the reload starts, because loadData reads it to decide whether an empty list
    // opens the add-service dialog.
    m_serviceDeleted = true;
    detach(loadData(), QStringLiteral("services reload"));
    // The row of this service goes, once, wherever the reload left it.
    if (const qsizetype now = rowOf(key); now >= 0) {
        m_rows.removeAt(now);
        emit rowsChanged();
    }
    if (stillShown(self)) {
        SnackBar removed = screenSnackBar(item.name + QStringLiteral(" service removed"), Theme::brand());
        removed.image = QStringLiteral("assets/corvane.png");
        removed.textSize = 18;
        showSnackBar(removed);
    }
    co_return true;
}

void ServicesScreenState::swipeSubscription(const QString& key) {
    detach(swipeSubscriptionRow(key), QStringLiteral("delete subscription"));
}

QCoro::Task<> ServicesScreenState::swipeSubscriptionRow(QString key) {
    QPointer<ServicesScreenState> self(this);
    auto asking = confirmDeleteSubscription(key);
    const bool gone = co_await std::move(asking);
    if (!self)
        co_return;
    answerSwipe(key, gone);
    if (!gone)
        co_return;
    // Searched afresh by id, since a reload during the question may have replaced the list. There
    // is no new load after deleting a subscription; taking the entry out here is what updates the
    // rows.
    const auto at = std::find_if(m_subscriptions.begin(), m_subscriptions.end(),
                                 [&](const Ptr<Subscription>& s) { return text(s->id) == key; });
    if (at != m_subscriptions.end()) {
        m_subscriptions.erase(at);
        emit subscriptionsChanged();
    }
}

QCoro::Task<bool> ServicesScreenState::confirmDeleteSubscription(QString id) {
    QPointer<ServicesScreenState> self(this);
    Ptr<Subscription> subscription;
    for (const auto& candidate : m_subscriptions)
        if (text(candidate->id) == id)
            subscription = candidate;
    if (!shown() || !subscription)
        co_return false;
    const QString name = text(subscription->name);
    auto asking = confirmDeletion(QStringLiteral("delete subscription"),
                                  QStringLiteral("are you sure you want to delete the subscription \"") + name +
                                      QStringLiteral("\"?  this is an irreversible action"),
                                  QStringLiteral("delete"), QStringLiteral("cancel"));
    const bool yes = co_await std::move(asking);
    if (!yes || !self)
        co_return false;
    try {
        auto deleting = api().deleteSubscription(id);
        co_await std::move(deleting);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error deleting subscription:" << failureText(e);
        if (stillShown(self)) {
            const QString why =
                refusesRights(e)
                    ? QStringLiteral("failed to delete the subscription. you must be an admin to perform this action")
                    : QStringLiteral("failed to delete the subscription: ") + failureText(e);
            // A snack bar is not awaited, so unlike the dialog in confirmDeleteService it can be
            // shown from inside the handler.
            showSnackBar(screenSnackBar(why, Theme::refusal(), QStringLiteral("error")));
        }
        co_return false;
    }
    if (stillShown(self))
        showSnackBar(screenSnackBar(name + QStringLiteral(" subscription removed"), Theme::refusal(),
                                    QStringLiteral("check")));
    co_return true;
}

// --- Wizards ------------------------------------------------------------------

void ServicesScreenState::openWizards() {
    detach(showWizards(), QStringLiteral("wizards screen"));
}

QCoro::Task<> ServicesScreenState::showWizards() {
    if (!shown())
        co_return;
    QPointer<ServicesScreenState> self(this);
    auto showing = ui().showScreen(this, homeScreenRequest(HomeScreen::Wizards));
    // The wait lasts as long as the wizards screen's task; afterwards this screen closes as well,
    // unless it is no longer shown.
    co_await std::move(showing);
    if (stillShown(self))
        close();
}

// --- Adding a service -------------------------------------------------------------

QCoro::Task<bool> ServicesScreenState::showAddServiceDialog() {
    QPointer<ServicesScreenState> self(this);
    // No try block here: a failed read of the networks or memberships passes to loadData, whose
    // handler logs it and closes the screen on a refused sign-in.
    auto networksLoad = api().getNetworks();
    RecordList<Network> networks = co_await std::move(networksLoad);
    auto vpnsLoad = api().getVPNs();
    RecordList<VPN> vpns = co_await std::move(vpnsLoad);
    if (!stillShown(self))
        co_return false;
    RecordList<Network> candidates = serviceCandidates(networks, vpns);
    // All networks are kept, not only the candidates, because a new network's name must not clash
    // with one that already has a service.
    m_networks = networks;

    DialogHandle dialog(new AddServiceDialogState(m_regions, candidates));
    // The handle in this coroutine owns the dialog state, while a creation runs in its own
    // detached task and may outlast it. The lambda therefore holds only a QPointer, which turns
    // null when the state is deleted.
    const QPointer<AddServiceDialogState> form(dialog.data());
    connect(dialog.data(), &AddServiceDialogState::addRequested, this,
            [this, form] { detach(addFromDialog(form), QStringLiteral("add service")); });
    auto showing = showDialog(form->request());
    co_await std::move(showing);
    // Read after the wait, when finish has recorded the outcome; a cancelled dialog still has the
    // initial false.
    co_return dialog->created();
}

QCoro::Task<> ServicesScreenState::addFromDialog(QPointer<AddServiceDialogState> dialog) {
    if (!dialog)
        co_return;
    QPointer<ServicesScreenState> self(this);
    // While this is set, pressing "add" again asks for no second creation.
    dialog->setCreating(true);
    // Without "advanced settings", the first preset.
    std::shared_ptr<const DnsItem> dns = dialog->chosenDns();
    if (!dns)
        dns = dnsItems().first();
    auto creating = createService(dialog->chosenServiceType(), dialog->chosenServer(), dns, dialog->chosenNetwork());
    const Creation outcome = co_await std::move(creating);
    if (!dialog)
        co_return;
    // Refused leaves the dialog open for another choice. Created and Failed both close it, but
    // only Created reports true, so after a failure loadData leaves the services screen open.
    if (outcome == Creation::Refused)
        dialog->setCreating(false);
    else
        dialog->finish(outcome == Creation::Created);
}

QCoro::Task<ServicesScreenState::Creation> ServicesScreenState::createService(std::optional<ServiceType> type,
                                                                               Ptr<Server> server,
                                                                               std::shared_ptr<const DnsItem> dns,
                                                                               Ptr<Network> network) {
    if (!type || !server)
        co_return Creation::Refused;
    QPointer<ServicesScreenState> self(this);
    // The same rule as in buildServiceRecords, so the name checked here is the one that will be
    // sent.
    const QString name = network ? text(network->netName) : serviceNetworkName(text(server->name));

    // A name already taken is refused before anything is sent; a new
    // network's name names its tunnel on every member, so it must be free.
    QString taken;
    // Service names are compared exactly, network names without regard to case: for a new network
    // "Dallas", an existing network "dallas" is a clash but a service "dallas" is not. A chosen
    // network skips the second test, as its own name is in the list.
    if (std::any_of(m_services.cbegin(), m_services.cend(),
                    [&](const Ptr<Service>& s) { return s && text(s->name) == name; }))
        taken = QStringLiteral("service for ") + name + QStringLiteral(" already exists");
    else if (!network && std::any_of(m_networks.cbegin(), m_networks.cend(), [&](const Ptr<Network>& n) {
                 return n && text(n->netName).compare(name, Qt::CaseInsensitive) == 0;
             }))
        taken = QStringLiteral("network ") + name + QStringLiteral(" already exists");
    if (!taken.isEmpty()) {
        auto telling = inform(QStringLiteral("error"), taken);
        co_await std::move(telling);
        co_return Creation::Refused;
    }

    const std::shared_ptr<ProgressDialog> progress = showProgress(QStringLiteral("creating service..."));
    // Divides the try block in two: an error before it turns true means that no service was
    // recorded as made, a later one that only the joining failed. The handler words its message
    // accordingly.
    bool serviceCreated = false;
    QString failure;
    try {
        // Checked before credentials->user is read further down, and inside the try block so that
        // a missing sign-in is reported like other failures.
        if (!isLoggedIn())
            throw AuthException(QStringLiteral("Unauthorized"));
        if (!message || !message->device)
            throw Exception(QStringLiteral("this device has no record"));
        // servicePort calls this only with a bound above 0, which bounded() needs; its result is
        // at least 0 and below the bound.
        const std::int64_t port = servicePort(*server, [](std::int64_t bound) -> std::int64_t {
            return QRandomGenerator::global()->bounded(qint64(bound));
        });
        const Ptr<Service> service = buildServiceRecords(*type, *server, dns ? dns->addresses : QStringList(),
                                                         network, port, *message->device, credentials->user.email);
        auto sending = api().createService(service);
        const Ptr<Service> created = co_await std::move(sending);
        serviceCreated = true;
        refreshNeeded = true;
        if (self) {
            // The new service is added by hand instead of by a reload. Being in m_services, its
            // name also counts as taken for the next creation.
            m_services.append(created);
            m_rows.append(rowFor(created, text(created->name)));
            emit rowsChanged();
        }
        if (!network) {
            if (!created->net)
                throw Exception(QStringLiteral("the created service has no network"));
            // Built from the returned record, not the sent one, whose network id was still empty.
            // For a chosen network this step is left out and no membership for this device is
            // created here.
            const Ptr<VPN> vpn = thisDeviceVpn(*message->device, *created);
            auto joining = api().createVPN(vpn);
            co_await std::move(joining);
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error creating service:" << failureText(e);
        if (serviceCreated)
            failure = QStringLiteral("the service ") + name +
                      QStringLiteral(" was created, but this device could not join its network: ") + failureText(e);
        else
            failure = refusesRights(e) ? QStringLiteral("you must be an admin to create services") : failureText(e);
    }
    // Both the success and the failure path pass here, so the progress dialog is gone before an
    // error message appears.
    progress->close();
    if (failure.isEmpty())
        co_return Creation::Created;
    if (stillShown(self)) {
        auto telling = inform(QStringLiteral("Error"), failure);
        co_await std::move(telling);
    }
    // Also the result when the service was made but the joining failed; its row stays in the list
    // all the same.
    co_return Creation::Failed;
}

} // namespace corvane
