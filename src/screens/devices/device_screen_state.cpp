/*
 * Loads the account's devices, the user's accounts, the people a device can go to and the VPN
 * memberships, turns them into row maps for the list, and carries out adding, editing, deleting
 * and joining on them. A user action looks its record up by id in `m_devices`, then runs as a
 * detached coroutine that shows a dialog or page, calls the account service and changes the shared
 * records. Emitting `rowsChanged` then rebuilds the rows of the model. The screen can be destroyed
 * while a coroutine waits, so code that goes on using it holds a QPointer and tests it after the
 * wait. Adding and updating share `m_formOpen`, which lets one form be open at a time.
 */
#include "screens/devices/device_screen_state.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "screens/devices/device_dialog_state.h"
#include "screens/home/vpn_panel/panel_screens.h"
#include "screens/join/join_network_screen.h"
#include "screens/kit/member_rows.h"
#include "screens/kit/record_text.h"
#include "utilities/async.h"
#include "utilities/background.h"
#include "utilities/debug.h"
#include "widgets/theme.h"

#include <QJSEngine>
#include <QScopeGuard>
#include <QScopedPointer>
#include <QVariantMap>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvane {

using namespace std::chrono_literals;

namespace {

const QString kService = QStringLiteral("Service");
// This text doubles as a marker: dismiss() stores it as the failure and confirmDismiss() compares
// against it to choose the warning colour, so both have to use this constant.
const QString kAdminOnly = QStringLiteral("you must be an admin to delete other people's devices");

// The empty check comes first because two empty ids would compare equal: without it, a record that
// has no id would pass for this device whenever this device has no id either.
bool isThisDevice(const Device& device) {
    const QString own = thisDeviceId();
    return !own.isEmpty() && text(device.id) == own;
}

// The roles are matched exactly, case included, so "admin" manages nothing. Both the join button
// and the choice of member lists in load() rest on this test.
bool manages(const Account& account) {
    const QString role = text(account.role);
    return role == QLatin1String("Admin") || role == QLatin1String("Owner");
}

// Ordinal order of the lower-cased texts.
bool lowerLess(const QString& a, const QString& b) {
    return a.toLower() < b.toLower();
}

// The sort is stable, so names that differ only in case, such as "Web" and "web", keep the order
// they came in. Each entry is dereferenced and must not be null.
void sortByName(RecordList<Device>& devices) {
    std::stable_sort(devices.begin(), devices.end(), [](const Ptr<Device>& a, const Ptr<Device>& b) {
        return lowerLess(text(a->name), text(b->name));
    });
}

// The state of a form dialog of this screen: the screen owns it, QML only
// borrows it, and it goes once the dialog's page has let go of it.
using DialogHandle = QScopedPointer<DeviceDialogState, QScopedPointerDeleteLater>;

ScreenRequest dialogRequest(DeviceDialogState* dialog) {
    // The dialog belongs to the DialogHandle in add() or updateDevice(). Marking it as owned by
    // C++ keeps the QML engine's garbage collector from deleting it as well.
    QJSEngine::setObjectOwnership(dialog, QJSEngine::CppOwnership);
    ScreenRequest request;
    request.name = QStringLiteral("DeviceDialog");
    request.page = kDeviceDialogPage;
    request.properties.insert(QStringLiteral("dialog"), QVariant::fromValue<QObject*>(dialog));
    return request;
}

} // namespace

ScreenRequest deviceScreenRequest() {
    ScreenRequest request;
    request.name = QStringLiteral("DeviceScreen");
    request.page = kDeviceScreenPage;
    return request;
}

DeviceScreenState::~DeviceScreenState() {
    // Moving the list out leaves nothing for this destructor to free. A record that a running
    // coroutine still holds lives on through that coroutine's own pointer.
    releaseInBackground(std::move(m_devices));
}

// The keys given to the model are those that rowMaps() writes, apart from `id`, which the maps
// carry in addition. A new key has to be added in both places to reach the model.
DeviceScreenState::DeviceScreenState(QObject* parent)
    : ScreenState(parent),
      m_rowModel(new RowModel({{QStringLiteral("key")},
                               {QStringLiteral("name")},
                               {QStringLiteral("description")},
                               {QStringLiteral("selected"), "rowSelected"},
                               {QStringLiteral("expanded"), "rowExpanded"},
                               {QStringLiteral("canJoin")},
                               {QStringLiteral("memberCount")},
                               {QStringLiteral("vpns")},
                               {QStringLiteral("state"), "screenState"}},
                              this)) {
    // Loading is on from construction, before start() is called, and load() turns it off at its
    // end, after a failure too.
    setLoading(true);
    // The model follows every change of the rows, and shows only what changed.
    connect(this, &DeviceScreenState::rowsChanged, this, [this] { m_rowModel->setRows(rowMaps(false)); });
}

// The text is kept as typed, and rowMaps() lower-cases it when it filters. An unchanged text
// returns early and spares a rebuild of the rows.
void DeviceScreenState::setQuery(const QString& query) {
    if (m_query == query)
        return;
    m_query = query;
    emit rowsChanged();
}

// The user's account record must name the device's account as its parent and carry a managing
// role. For a device of account "a1", a record with parent "a1" and role "Admin" allows joining,
// while the same role under parent "a2" does not. Until load() has filled `m_accounts` the answer
// is false.
bool DeviceScreenState::canJoin(const Device& device) const {
    if (text(device.type) == kService)
        return false;
    return std::any_of(m_accounts.cbegin(), m_accounts.cend(), [&](const Ptr<Account>& account) {
        return account && account->parent == device.accountid && manages(*account);
    });
}

// Unlike the maps fed to the model, these carry the VPN rows of closed devices too.
QVariantList DeviceScreenState::rows() const {
    QVariantList rows;
    for (QVariantMap& row : rowMaps(true))
        rows.append(std::move(row));
    return rows;
}

// A device whose `vpns` is unset gives an empty list, the same as one without memberships.
QVariantList DeviceScreenState::memberRows(const Device& device) const {
    // Each row carries the state: a delegate reaches nothing outside it.
    const QVariant state = QVariant::fromValue<QObject*>(const_cast<DeviceScreenState*>(this));
    QVariantList vpns;
    if (!device.vpns)
        return vpns;
    vpns.reserve(device.vpns->size());
    for (int i = 0; i < device.vpns->size(); ++i) {
        // A null entry makes no row but still uses up its index: of three entries without ids
        // whose middle one is null, the rows get the keys "0" and "2".
        if (!device.vpns->at(i))
            continue;
        const VPN& vpn = *device.vpns->at(i);
        const QString id = text(vpn.id);
        // An unset flag counts as off. The one value sets both `bold` and `enabled`.
        const bool enabled = vpn.enable.value_or(false);
        QVariantMap row;
        // A VPN without an id is keyed by its position in the list. vpnOfRow() reads keys by the
        // same rule, so the two have to change together.
        row.insert(QStringLiteral("key"), id.isEmpty() ? QString::number(i) : id);
        row.insert(QStringLiteral("id"), id);
        row.insert(QStringLiteral("netName"), text(vpn.netName));
        row.insert(QStringLiteral("bold"), enabled);
        row.insert(QStringLiteral("subtitle"), addressLine(vpn));
        row.insert(QStringLiteral("enabled"), enabled);
        row.insert(QStringLiteral("deviceKey"), text(device.id));
        row.insert(QStringLiteral("state"), state);
        vpns.append(row);
    }
    return vpns;
}

// Builds one map for each device that passes the search, in the order of `m_devices`. The whole
// list is built anew on every call, and the model works out the differences.
QList<QVariantMap> DeviceScreenState::rowMaps(bool allMembers) const {
    const QString query = m_query.toLower();
    const QVariant state = QVariant::fromValue<QObject*>(const_cast<DeviceScreenState*>(this));
    QList<QVariantMap> rows;
    rows.reserve(m_devices.size());
    for (const auto& device : m_devices) {
        const QString name = text(device->name);
        const QString description = text(device->description);
        // The query may stand anywhere in the name or the description, in any case: "NAS" finds a
        // device called "nas-1" and one described as "old nas box". An empty query lets every
        // device through.
        if (!query.isEmpty() && !name.toLower().contains(query) && !description.toLower().contains(query))
            continue;
        const QString id = text(device->id);
        const bool expanded = isExpanded(id);
        QVariantMap row;
        row.insert(QStringLiteral("key"), id);
        row.insert(QStringLiteral("id"), id);
        row.insert(QStringLiteral("name"), name);
        row.insert(QStringLiteral("description"), description);
        // Ids are compared, not pointers, because tap() and load() put new records in the list for
        // the same device, and the mark should stay on its row.
        row.insert(QStringLiteral("selected"), m_selectedDevice && m_selectedDevice->id == device->id);
        row.insert(QStringLiteral("expanded"), expanded);
        row.insert(QStringLiteral("canJoin"), canJoin(*device));
        // The count is taken from the record and not from the `vpns` rows below, which are empty
        // in the model while the device is closed.
        row.insert(QStringLiteral("memberCount"), presentCount(device->vpns));
        // A closed row makes no rows of its VPNs.
        row.insert(QStringLiteral("vpns"), allMembers || expanded ? memberRows(*device) : QVariantList());
        row.insert(QStringLiteral("state"), state);
        rows.append(row);
    }
    return rows;
}

// --- Load --------------------------------------------------------------------

void DeviceScreenState::start() {
    // The exchange sets the flag and returns its old value, so the first call loads and later ones
    // do nothing. Loading again goes through refresh().
    if (std::exchange(m_started, true))
        return;
    detach(load(), QStringLiteral("devices load"));
}

void DeviceScreenState::refresh() {
    // A refresh asked for while another one runs is dropped, not queued.
    if (refreshing())
        return;
    detach(reload(), QStringLiteral("devices refresh"));
}

// load() catches standard exceptions itself, so the refreshing flag is cleared after a failed load
// as well.
QCoro::Task<> DeviceScreenState::reload() {
    QPointer<DeviceScreenState> self(this);
    setRefreshing(true);
    auto loading = load();
    co_await std::move(loading);
    if (self)
        setRefreshing(false);
}

QCoro::Task<> DeviceScreenState::load() {
    QPointer<DeviceScreenState> self(this);
    try {
        // The lists go out together with the settings load; their answers are
        // taken in the order of the load's steps, each applied as before.
        auto settingsLoad = api().loadSettings();
        Started<RecordList<Device>> devicesLoad(api().getDevices(), QStringLiteral("devices: devices"));
        Started<RecordList<Account>> accountsLoad(api().getAccounts(), QStringLiteral("devices: accounts"));
        Started<RecordList<VPN>> vpnsLoad(api().getVPNs(), QStringLiteral("devices: memberships"));
        Ptr<Message> loaded = co_await std::move(settingsLoad);
        message = loaded;
        // An unset `registered` counts as not registered. This step waits for the settings, as
        // they hold the device record it looks at.
        if (!message->device->registered.value_or(false) && stillShown(self)) {
            auto registering = api().makeDevice(QPointer<QObject>(this));
            Ptr<Device> registered = co_await std::move(registering);
            // The new record is stored and saved before the next test of the screen, so the
            // registration is kept even if the screen went away during the wait.
            message->device = registered;
            api().saveSettings(message);
            // The list asked for before this device was registered lacks it.
            devicesLoad = Started<RecordList<Device>>(api().getDevices(), QStringLiteral("devices: devices"));
        }
        if (!self)
            co_return;

        auto takingDevices = devicesLoad.result();
        RecordList<Device> devices = co_await std::move(takingDevices);
        if (!self)
            co_return;
        sortByName(devices);
        // `m_devices` and the local `devices` are two lists of the same records. The VPNs handed
        // out to `devices` further down therefore show up in the listed devices too.
        releaseInBackground(std::exchange(m_devices, devices));
        // The devices appear now, without waiting for the remaining answers. On a first load
        // `canJoin` is still false here, and the second signal at the end of the load corrects it.
        emit rowsChanged();

        auto takingAccounts = accountsLoad.result();
        RecordList<Account> accounts = co_await std::move(takingAccounts);
        if (!self)
            co_return;
        m_accounts = accounts;

        // The people a device can be given to: the members of every account
        // that the user manages, else the user's own account records. The
        // accounts' member lists go out together and are joined in order.
        RecordList<Account> members;
        // The inner try keeps a failed member list from ending the whole load: the devices and
        // their VPNs are still worth showing when the owner picker has fewer people to offer.
        try {
            std::vector<Started<RecordList<Account>>> memberLoads;
            for (const auto& account : accounts)
                if (account && manages(*account))
                    memberLoads.emplace_back(api().getMembers(account), QStringLiteral("devices: members"));
            for (auto& load : memberLoads) {
                auto takingMembers = load.result();
                RecordList<Account> ofAccount = co_await std::move(takingMembers);
                members.append(ofAccount);
            }
        } catch (const std::exception& e) {
            // One failure discards the lists already joined. If the first of two managed accounts
            // answers and the second fails, the picker offers the user's own records and not half
            // of the members.
            qCWarning(lcShell).noquote() << "Error loading members:" << failureText(e);
            members = accounts;
        }
        if (!self)
            co_return;
        // This covers a user who manages no account, where no member list was asked for, and
        // managed accounts that answered with no members.
        if (members.isEmpty())
            members = accounts;
        m_members = members;

        auto takingVpns = vpnsLoad.result();
        RecordList<VPN> vpns = co_await std::move(takingVpns);
        if (!self)
            co_return;
        // Grouped on a worker; the devices take their memberships here.
        auto grouping = safeCompute(
            [ids = idsOf(devices)](const RecordList<VPN>& all) { return groupBy(all, &VPN::deviceid, ids); },
            std::move(vpns));
        // The worker was given its own copy of the ids, and the VPN list was moved to it, so it
        // reads no list that this screen may change in the meantime.
        QList<RecordList<VPN>> grouped = co_await std::move(grouping);
        if (!self)
            co_return;
        // Whatever came inside the device records goes, in one task on a
        // worker.
        releaseInBackground(handOut(devices, std::move(grouped), &Device::vpns));
        // Every device starts closed after a load, so a refresh folds up the rows the user had
        // opened. Replacing the whole table also drops the entries of devices that are no longer
        // listed.
        QHash<QString, bool> closed;
        for (const auto& device : devices)
            closed.insert(text(device->id), false);
        m_expanded = closed;
        emit rowsChanged();
    } catch (const std::exception& e) {
        // Steps already applied stay in place: if the VPN request fails, for instance, the sorted
        // devices and the accounts remain.
        qCWarning(lcShell).noquote() << "Error loading devices:" << failureText(e);
        // A refused sign-in closes the screen: the home page then asks for
        // one and opens it again.
        if (self && (dynamic_cast<const AuthException*>(&e) || unauthorized))
            close();
    }
    // Success and failure both arrive here. The early exits above skip it, but they are taken when
    // the screen is gone.
    if (self)
        setLoading(false);
}

// Changes the one row in the model directly instead of emitting `rowsChanged`, which would rebuild
// them all. The VPN rows are made at this point because a closed row in the model has none.
void DeviceScreenState::setExpanded(const QString& deviceId, bool expanded) {
    m_expanded.insert(deviceId, expanded);
    const Ptr<Device> device = listed(deviceId);
    setRowOpen(*m_rowModel, deviceId, expanded, expanded && device ? memberRows(*device) : QVariantList());
}

// --- Adding and updating -----------------------------------------------------------

void DeviceScreenState::addDevice() {
    detach(add(), QStringLiteral("add device"));
}

QCoro::Task<> DeviceScreenState::add() {
    // updateDevice() sets the same flag, so a second tap on the button, or a tap on a device while
    // the form is up, opens nothing.
    if (m_formOpen)
        co_return;
    m_formOpen = true;
    QPointer<DeviceScreenState> self(this);
    // The guard runs on every way out, including a cancelled dialog and a refused request; without
    // it one early return would block both forms for good. The coroutine can outlive the screen,
    // hence the test.
    const auto release = qScopeGuard([self] {
        if (self)
            self->m_formOpen = false;
    });

    DialogHandle dialog(new DeviceDialogState(m_members, m_accounts));
    auto showing = showDialog(dialogRequest(dialog.data()));
    const std::optional<QString> result = co_await std::move(showing);
    // A dialog closed without a result gives an empty optional, which is unequal to any text, so
    // cancelling ends here. The values are read when the result is the confirm button's own text.
    if (!self || result != dialog->confirmText())
        co_return;

    try {
        const Ptr<Account> owner = dialog->selectedOwner();
        const Ptr<Device> own = message ? message->device : nullptr;
        auto device = std::make_shared<Device>();
        device->version = appVersion;
        device->id = QString();
        device->server = own ? own->server : std::nullopt;
        device->apiKey = QString();
        // The account follows the chosen owner: a member whose `parent` is "a2" puts the device in
        // "a2", even if this device is in "a1". Without a choice it is this device's account, or
        // unset when there is no device record.
        device->accountid = owner ? owner->parent : (own ? own->accountid : std::nullopt);
        if (owner)
            device->owner = owner->id;
        device->name = dialog->name();
        device->description = dialog->description();
        device->enable = false;
        device->tags = QStringList();
        device->platform = QStringLiteral("windows");
        device->os = QStringLiteral("windows");
        // A fixed text, whatever the processor of either machine.
        device->arch = QStringLiteral("arm");
        device->checkInterval = 10;
        device->logging = QString();
        device->registered = false;
        device->updateKeys = true;
        // Both fields get the same address. With nobody signed in they stay unset.
        if (credentials)
            device->createdBy = device->updatedBy = credentials->user.email;

        auto adding = api().addDevice(device);
        Ptr<Device> created = co_await std::move(adding);
        if (!self)
            co_return;
        // The service's answer is listed, not the record that was sent: that one has an empty id,
        // and the row actions find devices by id.
        m_devices.append(created);
        sortByName(m_devices);
        // Set before the signal, so that the rebuilt rows already mark the new device.
        m_selectedDevice = created;
        emit rowsChanged();
        if (stillShown(self)) {
            SnackBar done = screenSnackBar(QStringLiteral("device ") + text(created->name) + QStringLiteral(" added"),
                                  Theme::brand(), QStringLiteral("devices"));
            done.subtitle = text(created->description);
            showSnackBar(done);
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error adding device:" << failureText(e);
        if (stillShown(self))
            showSnackBar(screenSnackBar(QStringLiteral("failed to add device: ") + failureText(e), Theme::refusal()));
    }
}

// An id that is no longer listed is ignored.
void DeviceScreenState::tapDevice(const QString& deviceId) {
    if (const Ptr<Device> device = listed(deviceId))
        detach(tap(device), QStringLiteral("update device"));
}

// updateDevice() returns the very record it was given when the form was cancelled or the request
// failed, and putting that back in the list changes nothing.
QCoro::Task<> DeviceScreenState::tap(Ptr<Device> device) {
    QPointer<DeviceScreenState> self(this);
    auto updating = updateDevice(device);
    const Ptr<Device> answer = co_await std::move(updating);
    if (!self)
        co_return;
    // This looks for the same record, not the same id. If the device was deleted or a refresh
    // replaced the list while the dialog was open, the answer is dropped.
    const qsizetype at = m_devices.indexOf(device);
    if (at < 0)
        co_return;
    m_devices[at] = answer;
    emit rowsChanged();
}

// Hands back the record the caller should list from now on: the service's answer after a
// successful edit, otherwise `device` itself.
QCoro::Task<Ptr<Device>> DeviceScreenState::updateDevice(Ptr<Device> device) {
    if (m_formOpen)
        co_return device;
    m_formOpen = true;
    QPointer<DeviceScreenState> self(this);
    const auto release = qScopeGuard([self] {
        if (self)
            self->m_formOpen = false;
    });

    DialogHandle dialog(new DeviceDialogState(device, m_members, m_accounts));
    auto showing = showDialog(dialogRequest(dialog.data()));
    const std::optional<QString> result = co_await std::move(showing);
    // The screen is not tested here because the steps up to the snack bar use the dialog, the copy
    // and the service, not the screen. A confirmed edit is therefore still sent when the screen
    // has gone.
    if (result != dialog->confirmText())
        co_return device;

    // The dialog's values go into a copy: the listed record changes only
    // once the account service has taken them.
    const Ptr<Device> edited = Device::copy(*device);
    edited->name = dialog->name();
    edited->description = dialog->description();
    // A flag is written exactly when its box was shown.
    if (hasChatBoxes(*edited)) {
        // An untouched box gives back the device's own value, which may be unset, so saving the
        // form does not turn "unset" into "off".
        edited->textEnabled = dialog->textChoice();
        edited->videoEnabled = dialog->videoChoice();
    }
    if (hasConferenceBox(*edited))
        edited->conferenceEnabled = dialog->conferenceChoice();
    // The owner is replaced only when one was picked in this dialog. Otherwise the copy keeps the
    // owner it had.
    if (const Ptr<Account> owner = dialog->selectedOwner())
        edited->owner = owner->id;

    try {
        auto editing = api().editDevice(edited);
        Ptr<Device> stored = co_await std::move(editing);
        if (stillShown(self)) {
            SnackBar done = screenSnackBar(text(stored->name) + QStringLiteral(" updated"), Theme::brand(),
                                  QStringLiteral("devices"));
            done.subtitle = text(stored->description);
            self->showSnackBar(done);
        }
        co_return stored;
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error editing device:" << failureText(e);
        if (stillShown(self))
            self->showSnackBar(
                screenSnackBar(QStringLiteral("Failed to update device: ") + failureText(e), Theme::refusal()));
    }
    co_return device;
}

// --- Deleting ----------------------------------------------------------------

void DeviceScreenState::swipeDevice(const QString& deviceId) {
    detach(swipeDeviceRow(deviceId), QStringLiteral("delete device"));
}

// The key is taken by value: the coroutine goes on after swipeDevice() has returned, when a
// reference to the caller's text could dangle.
QCoro::Task<> DeviceScreenState::swipeDeviceRow(QString key) {
    QPointer<DeviceScreenState> self(this);
    bool gone = false;
    if (const Ptr<Device> device = listed(key)) {
        auto asking = confirmDismiss(device);
        gone = co_await std::move(asking);
    }
    if (!self)
        co_return;
    // Each swipe gets an answer while the screen exists. For an unknown key or a refused deletion
    // that answer is false.
    answerSwipe(key, gone);
    if (!gone)
        co_return;
    // Removal goes by id, so it also catches a new record that a refresh or an edit put in the
    // list during the question.
    m_devices.removeIf([&](const Ptr<Device>& device) { return text(device->id) == key; });
    m_expanded.remove(key);
    emit rowsChanged();
}

// Returns true only once the service has deleted the device. The two cases that cannot be deleted
// from here come first and end in a notice, without the question or any request.
QCoro::Task<bool> DeviceScreenState::confirmDismiss(Ptr<Device> device) {
    QPointer<DeviceScreenState> self(this);
    if (text(device->type) == kService) {
        auto telling =
            inform(QStringLiteral("service host"),
                   QStringLiteral("this is a service host. if you want to delete it, delete its service from "
                                  "the services screen."));
        co_await std::move(telling);
        co_return false;
    }
    if (isThisDevice(*device)) {
        auto telling =
            inform(QStringLiteral("delete device"), QStringLiteral("go to settings to delete this device."));
        co_await std::move(telling);
        co_return false;
    }
    auto asking =
        confirmDeletion(QStringLiteral("delete device"), QStringLiteral("are you sure you want to delete ") +
                                                             text(device->name) + QLatin1Char('?'));
    const bool yes = co_await std::move(asking);
    if (!yes || !self)
        co_return false;

    auto dismissing = dismiss(device);
    const Deletion outcome = co_await std::move(dismissing);
    // The screen is needed for the snack bar alone. The outcome is returned either way, since the
    // device may be gone by now.
    if (stillShown(self)) {
        if (outcome.done) {
            SnackBar done = screenSnackBar(text(device->name) + QStringLiteral(" deleted"), Theme::brand(),
                                  QStringLiteral("delete"));
            self->showSnackBar(done);
        } else {
            const QColor background = outcome.failure == kAdminOnly ? Theme::warning() : Theme::refusal();
            self->showSnackBar(screenSnackBar(outcome.failure, background, QStringLiteral("error")));
        }
    }
    co_return outcome.done;
}

// Turns an exception into a Deletion with a failure text, so the caller has a single result to
// look at. It uses nothing of the screen, which may disappear during the request.
QCoro::Task<DeviceScreenState::Deletion> DeviceScreenState::dismiss(Ptr<Device> device) {
    Deletion outcome;
    try {
        // An empty id fails in the client before anything is sent.
        auto deleting = api().deleteDevice(text(device->id));
        co_await std::move(deleting);
        refreshNeeded = true;
        outcome.done = true;
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "error dismissing device:" << failureText(e);
        // Only a refusal of the user's rights reads as one.
        outcome.failure = refusesRights(e) ? kAdminOnly : QStringLiteral("failed to delete device: ") + failureText(e);
    }
    co_return outcome;
}

void DeviceScreenState::swipeVpn(const QString& deviceId, const QString& vpnKey) {
    detach(swipeVpnRow(deviceId, vpnKey), QStringLiteral("delete vpn"));
}

// A VPN's record is not removed here, in contrast to swipeDeviceRow(): deleteVpn() has already
// done it through removeVpn() by the time the swipe is answered.
QCoro::Task<> DeviceScreenState::swipeVpnRow(QString deviceId, QString key) {
    QPointer<DeviceScreenState> self(this);
    bool gone = false;
    const Ptr<Device> device = listed(deviceId);
    if (const Ptr<VPN> vpn = device ? vpnOfRow(*device, key) : nullptr) {
        auto asking = confirmDismissVpn(vpn, device);
        gone = co_await std::move(asking);
    }
    if (self)
        answerSwipe(key, gone);
}

QCoro::Task<bool> DeviceScreenState::confirmDismissVpn(Ptr<VPN> vpn, Ptr<Device> device) {
    QPointer<DeviceScreenState> self(this);
    if (text(vpn->type) == kService) {
        auto telling = inform(
            QStringLiteral("service host"),
            QStringLiteral("this is a 'service host'. if you want to delete it, delete its service from "
                           "the 'services' screen."));
        co_await std::move(telling);
        co_return false;
    }
    auto asking =
        confirmDeletion(QStringLiteral("delete vpn connection"),
                        QStringLiteral("are you sure you want to delete the vpn \"") + text(vpn->name) +
                            QStringLiteral("\" from ") + text(device->name) + QLatin1Char('?'),
                        QStringLiteral("Yes"));
    const bool yes = co_await std::move(asking);
    if (!yes || !self)
        co_return false;

    auto deleting = deleteVpn(vpn, device);
    const Deletion outcome = co_await std::move(deleting);
    // With the screen gone there is nobody to tell, but the real outcome still goes back to the
    // caller.
    if (!stillShown(self))
        co_return outcome.done;
    // There are three endings: done, failed with a text, and not done with an empty text. The last
    // one, for example after an abandoned sign-in, shows nothing.
    if (outcome.done) {
        SnackBar deleted = screenSnackBar(QStringLiteral("vpn \"") + text(vpn->netName) +
                                     QStringLiteral("\" deleted from ") + text(device->name),
                                 Theme::refusal(), QStringLiteral("delete"));
        deleted.minTextSize = 12;
        self->showSnackBar(deleted);
        // This device's VPN is gone: back to the home page, whose sync loop
        // brings the tunnel into line.
        if (isThisDevice(*device))
            self->close();
    } else if (!outcome.failure.isEmpty()) {
        self->showSnackBar(screenSnackBar(outcome.failure, Theme::refusal(), QStringLiteral("error")));
    }
    co_return outcome.done;
}

QCoro::Task<DeviceScreenState::Deletion> DeviceScreenState::deleteVpn(Ptr<VPN> vpn, Ptr<Device> device) {
    QPointer<DeviceScreenState> self(this);
    const bool thisDevice = isThisDevice(*device);
    // Another device's VPN needs a signed-in user; this device's own goes
    // with its device key.
    if (!isLoggedIn() && !thisDevice) {
        auto signingIn = login(QPointer<QObject>(this));
        co_await std::move(signingIn);
        // login() can come back without a signed-in user, so the state is asked again before
        // anything is deleted.
        if (!self || !isLoggedIn())
            co_return Deletion{};
    }
    const QString id = text(vpn->id);
    // A row keyed by its position can be swiped too, but its VPN has no id to send, so it ends
    // here as not done and without a message.
    if (id.isEmpty())
        co_return Deletion{};
    try {
        // The service is asked before anything changes on this side. If it fails, the VPN's row
        // and its private key both remain.
        auto deleting = api().deleteVPN(id);
        co_await std::move(deleting);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error dismissing VPN:" << failureText(e);
        co_return Deletion{false, QStringLiteral("failed to delete vpn: ") + failureText(e)};
    }
    lastEnabled = -1;
    // The key store holds this device's private keys only; the account
    // service has let the VPN go, so its key goes too.
    if (vpn->deviceid == thisDeviceId() && !thisDeviceId().isEmpty())
        forgetKeyOf(*vpn);
    if (thisDevice)
        refreshNeeded = true;
    if (self)
        self->removeVpn(device, id);
    co_return Deletion{true, QString()};
}

// Takes the VPN out of the record that was swiped and out of the one listed now, then rebuilds the
// rows. Unset lists and null entries are left as they are.
void DeviceScreenState::removeVpn(const Ptr<Device>& device, const QString& vpnId) {
    const auto drop = [&](Device& record) {
        if (record.vpns)
            record.vpns->removeIf([&](const Ptr<VPN>& vpn) { return vpn && text(vpn->id) == vpnId; });
    };
    drop(*device);
    // A refresh or an edit during the wait may have put another record in the list for this
    // device. Without this second step the deleted VPN would stay visible in it.
    if (const Ptr<Device> current = listed(text(device->id)); current && current != device)
        drop(*current);
    emit rowsChanged();
}

// --- Join screen and VPN editor ------------------------------------------------------

void DeviceScreenState::joinDevice(const QString& deviceId) {
    if (const Ptr<Device> device = listed(deviceId))
        detach(showJoinNetworkScreen(device), QStringLiteral("join network screen"));
}

// A function with its arguments by value, not a coroutine lambda: captures live in the lambda
// object and would be lost with it, while these copies live in the coroutine. The VPN joins the
// record even if the screen is gone, as just the signal needs the screen.
QCoro::Task<> DeviceScreenState::joined(QPointer<DeviceScreenState> self, Ptr<Device> device, Ptr<VPN> vpn) {
    if (!device->vpns)
        device->vpns = RecordList<VPN>();
    device->vpns->append(vpn);
    std::stable_sort(device->vpns->begin(), device->vpns->end(), [](const Ptr<VPN>& a, const Ptr<VPN>& b) {
        return lowerLess(text(a->netName), text(b->netName));
    });
    if (self)
        emit self->rowsChanged();
    co_return;
}

QCoro::Task<> DeviceScreenState::showJoinNetworkScreen(Ptr<Device> device) {
    const QPointer<DeviceScreenState> self(this);
    // `join` is a local of the coroutine, so it lives until the page shown from it has closed.
    const JoinNetworkScreen join{
        device, [self, device](Ptr<VPN> vpn) { return joined(self, device, std::move(vpn)); }};
    auto showing = showPage(join.request());
    co_await std::move(showing);
}

void DeviceScreenState::openVpn(const QString& deviceId, const QString& vpnKey) {
    const Ptr<Device> device = listed(deviceId);
    if (const Ptr<VPN> vpn = device ? vpnOfRow(*device, vpnKey) : nullptr)
        detach(showVpnScreen(vpn), QStringLiteral("vpn editor"));
}

// Takes its arguments by value for the same reason as joined(). Nothing is sent to the service if
// the screen has gone before this runs.
QCoro::Task<> DeviceScreenState::savedInEditor(QPointer<DeviceScreenState> self, Ptr<VPN> vpn) {
    if (self)
        co_await self->updateVpnCallback(std::move(vpn));
}

QCoro::Task<> DeviceScreenState::showVpnScreen(Ptr<VPN> vpn) {
    // The editor saves a VPN by its id, so one without an id is not opened.
    if (text(vpn->id).isEmpty())
        co_return;
    QPointer<DeviceScreenState> self(this);
    VpnScreen editor(vpn, [self](Ptr<VPN> saved) { return savedInEditor(self, std::move(saved)); });
    auto showing = showPage(editor.request());
    co_await std::move(showing);
    // This device's VPN was saved: the home page's sync loop takes over.
    if (stillShown(self) && m_changed) {
        refreshNeeded = true;
        close();
    }
}

// Saves to the service first, then brings the tunnel into line if needed, and changes the list
// last. A refused save therefore leaves both the tunnel and the row as they were.
QCoro::Task<> DeviceScreenState::updateVpnCallback(Ptr<VPN> vpn) {
    QPointer<DeviceScreenState> self(this);
    try {
        auto updating = api().updateVPN(vpn);
        co_await std::move(updating);
        if (vpn->deviceid == thisDeviceId() && !thisDeviceId().isEmpty()) {
            refreshNeeded = true;
            if (self)
                m_changed = true;
            // Only the running VPN touches the tunnel.
            const Ptr<VPN> running = message ? vpnApi().findOurEnabledVPN(*message) : nullptr;
            // Saving a VPN of this device that is not the running one sets the flags above but
            // leaves the tunnel alone.
            if (running && running->id == vpn->id) {
                auto applying = vpnApi().applySaved(vpn, message);
                co_await std::move(applying);
            }
        }
        // The steps above run even when the screen is no longer shown. The rest concerns its rows.
        if (!stillShown(self))
            co_return;
        // The device is looked up again because the list may have been replaced during the waits.
        // The saved record takes the place of the one with the same id, and if there is none,
        // nothing is added.
        if (const Ptr<Device> device = listed(text(vpn->deviceid)); device && device->vpns) {
            for (auto& record : *device->vpns) {
                if (record && record->id == vpn->id) {
                    record = vpn;
                    break;
                }
            }
        }
        emit rowsChanged();
    } catch (const std::exception& e) {
        // A failure while applying the VPN to the tunnel also arrives here, before the row was
        // replaced.
        qCWarning(lcShell).noquote() << "error updating VPN:" << failureText(e);
        if (stillShown(self))
            showSnackBar(screenSnackBar(QStringLiteral("failed to update vpn: ") + failureText(e), Theme::refusal()));
    }
}

// --- Helpers -----------------------------------------------------------------

Ptr<Device> DeviceScreenState::listed(const QString& deviceId) const {
    // Returns a shared pointer, so a coroutine that holds it keeps the record alive even after the
    // list has dropped it. An unknown id gives null.
    for (const auto& device : m_devices)
        if (device && text(device->id) == deviceId)
            return device;
    return nullptr;
}

// Reverses the keys made by memberRows(): in a list whose first VPN has the id "v7" and whose
// second has none, "v7" finds the first and "1" the second. Positions count null entries, as they
// do there, and an unknown key gives null.
Ptr<VPN> DeviceScreenState::vpnOfRow(const Device& device, const QString& key) const {
    if (!device.vpns)
        return nullptr;
    for (int i = 0; i < device.vpns->size(); ++i) {
        const Ptr<VPN>& vpn = device.vpns->at(i);
        const QString id = vpn ? text(vpn->id) : QString();
        if (vpn && (id.isEmpty() ? QString::number(i) : id) == key)
            return vpn;
    }
    return nullptr;
}



} // namespace corvane
