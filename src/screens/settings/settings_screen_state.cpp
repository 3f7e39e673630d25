/*
 * Loads the device record into editable fields, sends an edited copy of it to the account service
 * and stores the answer, or, after a confirmed delete, wipes the computer's local state and ends
 * the program. The QML entry points only detach coroutines. load(), saveSettings() and
 * onDeleteDevice() can outlive the screen, so they hold a QPointer to it and test that after
 * awaits before touching members. m_msg ties them together: it is null until load() has filled the
 * fields, then it is the base of the copy that a save sends, and an accepted save replaces it. The
 * delete choices are read only once askDelete() has its answer.
 */
#include "screens/settings/settings_screen_state.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "api/device_name.h"
#include "api/vpn_api.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "platform/single_instance.h"
#include "platform/ui_service.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/http.h"
#include "widgets/theme.h"

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>
#include <QScopeGuard>
#include <QScopedPointer>
#include <QTimer>

namespace corvane {

namespace {

// The settings file's name for a server: its address without the scheme.
QString serverName(const QString& server) {
    QString name = server;
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://")}) {
        const qsizetype at = name.indexOf(scheme);
        if (at >= 0)
            name.remove(at, scheme.size());
    }
    return name.trimmed();
}

// The marker file that an earlier installation left once it had asked about
// opening deep links.
constexpr auto kDeepLinkPromptMarker = "deep_link_prompted";

using DialogHandle = QScopedPointer<SettingsDeleteDialogState, QScopedPointerDeleteLater>;

// Everything on this computer that belongs to the device, gone: the local
// sign-in, the settings and preferences files, the installed tunnel, every
// private key in the key store and the cached files. Each failure is logged and the rest goes on.
QCoro::Task<> wipeLocalState(QPointer<SettingsScreenState> self) {
    // The steps below have try blocks of their own, so that a failed sign-out does not keep the
    // settings, keys and files from being removed. The sign-out needs a screen to work with and is
    // left out once this one is gone.
    try {
        if (credentials && stillShown(self)) {
            auto signingOut = logout(QPointer<QObject>(self.data()));
            co_await std::move(signingOut);
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error deleting corvane service:" << failureText(e);
    }
    try {
        auto deletingSettings = api().deleteSettings();
        co_await std::move(deletingSettings);
        auto deletingConfig = deleteConfig();
        co_await std::move(deletingConfig);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error deleting settings:" << failureText(e);
    }
    // The installed tunnel's configuration holds a private key too.
    auto removing = vpnApi().removeTunnel();
    co_await std::move(removing);
    // The key store holds nothing but this device's private keys.
    try {
        auto reading = platform::storage().readAll();
        // A local copy of the store's contents: the iterators stay valid across the awaits while
        // the store itself shrinks.
        const QMap<QString, QString> stored = co_await std::move(reading);
        for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
            auto removing = platform::storage().remove(it.key());
            co_await std::move(removing);
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error deleting keys:" << failureText(e);
    }
    // The update check remembers nothing, so only the cached files remain.
    try {
        const QString folder = platform::folders().applicationSupport;
        // With an empty folder the paths below would start at the file system's root
        // ("/perf_tier"), so this step stops before it builds them.
        if (folder.isEmpty())
            throw Exception(QStringLiteral("no application-support folder"));
        for (const QString& name : {QStringLiteral("perf_tier"), QString::fromLatin1(kDeepLinkPromptMarker)}) {
            QFile file(folder + QLatin1Char('/') + name);
            // A file that is not there counts as removed; only one that exists and stays is a
            // failure.
            if (file.exists() && !file.remove())
                throw Exception(QStringLiteral("cannot remove ") + name + QStringLiteral(": ") + file.errorString());
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error deleting corvane service:" << failureText(e);
    }
}

} // namespace

ScreenRequest settingsScreenRequest() {
    ScreenRequest request;
    request.name = QStringLiteral("SettingsScreen");
    request.page = kSettingsScreenPage;
    return request;
}

QString serverUrlError(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !isSecureOrLoopback(url))
        return QStringLiteral("an https address with a host and no user name");
    return QString();
}

// Loading shows from construction on, before start() runs; load() ends it.
SettingsScreenState::SettingsScreenState(QObject* parent) : ScreenState(parent) { setLoading(true); }

void SettingsScreenState::setServer(const QString& server) {
    // An unchanged value emits nothing, so a field bound both ways does not set off another round.
    if (m_server == server)
        return;
    m_server = server;
    emit fieldsChanged();
}

void SettingsScreenState::setDeleteDeviceOnServer(bool on) {
    if (m_deleteDeviceOnServer == on)
        return;
    m_deleteDeviceOnServer = on;
    // The account choice is never on without the device choice. Both flags change before the one
    // signal, so QML does not see a state between them.
    if (!on)
        m_deleteAccountOnServer = false;
    emit deleteChoicesChanged();
}

void SettingsScreenState::setDeleteAccountOnServer(bool on) {
    if (on && !m_deleteDeviceOnServer) {
        // The box springs back to what it shows.
        emit deleteChoicesChanged();
        return;
    }
    if (m_deleteAccountOnServer == on)
        return;
    m_deleteAccountOnServer = on;
    emit deleteChoicesChanged();
}

void SettingsScreenState::start() {
    if (m_started)
        return;
    m_started = true;
    detach(load(), QStringLiteral("settings load"));
}

void SettingsScreenState::save() { detach(saveSettings(), QStringLiteral("settings save")); }

void SettingsScreenState::cancel() { close(); }

void SettingsScreenState::deleteDevice() { detach(onDeleteDevice(), QStringLiteral("device delete")); }

// Until the screen is tested below, the code after each await touches only `msg`, which this
// coroutine keeps alive itself.
QCoro::Task<> SettingsScreenState::load() {
    QPointer<SettingsScreenState> self(this);
    auto loading = api().loadSettings();
    Ptr<Message> msg = co_await std::move(loading);
    // Settings without a device get an empty one, so the code here and in saveSettings() can
    // follow msg->device without a test.
    if (!msg->device)
        msg->device = std::make_shared<Device>();
    // A device without a name takes both texts from the computer, and a stored description is
    // replaced along with the name. Nothing is written to the settings file here; that waits for a
    // save.
    if (text(msg->device->name).isEmpty()) {
        auto naming = getDeviceName();
        msg->device->name = co_await std::move(naming);
        auto describing = getDeviceDescription();
        msg->device->description = co_await std::move(describing);
    }
    if (!self)
        co_return;
    const Device& device = *msg->device;
    m_deviceRegistered = device.registered.value_or(false);
    m_name = text(device.name);
    m_description = text(device.description);
    m_server = text(device.server);
    m_deviceId = text(device.id);
    m_apiKey = text(device.apiKey);
    m_ezCode = text(device.ezCode);
    // Must be set before loadedChanged() goes out, because loaded() is read from it. Until then
    // saveSettings() returns at once.
    m_msg = msg;
    setLoading(false);
    emit fieldsChanged();
    emit loadedChanged();
}

void SettingsScreenState::saveFailed(const QString& failure) {
    SnackBar bar;
    bar.text = QStringLiteral("failed to save settings: ") + failure;
    bar.background = Theme::refusal();
    bar.duration = getSnackDuration();
    showSnackBar(bar);
}

QCoro::Task<> SettingsScreenState::saveSettings() {
    // Ignores a save before the load has ended and a second tap while one is running.
    if (!m_msg || m_saving)
        co_return;
    const QString typedServer = m_server.trimmed();
    // The field shows this same check while the user types, but save() can be called all the same,
    // so it is repeated before anything is sent.
    const QString refusal = serverUrlError(typedServer);
    if (!refusal.isEmpty()) {
        saveFailed(QStringLiteral("the server must be ") + refusal);
        co_return;
    }
    // Set before the first await, so that a second call finds it. The guard below clears it on
    // every way out, exceptions included, provided the screen still exists.
    m_saving = true;
    QPointer<SettingsScreenState> self(this);
    const auto release = qScopeGuard([self] {
        if (self)
            self->m_saving = false;
    });

    // Another account service only when the address names another one: a
    // trailing "/" or capitals in the host are the same server, which keeps
    // the address as stored.
    const Ptr<Message> msg = m_msg;
    const QString storedServer = text(msg->device->server);
    const bool serverChanged = !sameServer(storedServer, typedServer);
    const QString server = serverChanged ? typedServer : storedServer;
    // Comes before the first request of this save; a save that then fails does not bring the
    // sign-in back.
    if (serverChanged)
        dropSignIn();

    // The typed values go to the account service on a copy: the record and
    // the settings file take them only from its answer, so a failed save
    // leaves this device's key and registration as they were.
    const Ptr<Device> typed = Device::copy(*msg->device);
    typed->name = m_name;
    typed->description = m_description;
    typed->server = server;
    typed->id = m_deviceId;
    typed->apiKey = m_apiKey;
    typed->ezCode = m_ezCode;
    if (serverChanged) {
        // Registered there anew: the key that the old server gave never goes
        // to the new one.
        typed->apiKey = QString();
        // Leads the branch below to createDevice() instead of updateDevice().
        typed->registered = false;
    }

    const std::shared_ptr<ProgressDialog> progress = showProgress(QStringLiteral("saving..."));
    // `accepted` is the service's answer, and `failure` stays empty while nothing has gone wrong.
    // `created` is set only where createDevice() succeeded here, and it alone decides on the
    // "created device" message; a device from makeDevice() leaves it false.
    Ptr<Device> accepted;
    bool created = false;
    QString failure;
    try {
        if (typed->registered.value_or(false)) {
            auto updating = api().updateDevice(typed);
            accepted = co_await std::move(updating);
        } else {
            auto creating = api().createDevice(typed);
            accepted = co_await std::move(creating);
            created = true;
        }
    } catch (const std::exception& e) {
        failure = failureText(e);
        qCWarning(lcShell).noquote() << "Error updating device:" << failure;
    }
    // The second attempt stands outside the catch block because C++ allows no co_await inside a
    // handler; the failure text carries the reason out. It follows a failed update as well as a
    // failed creation.
    if (failure.contains(QLatin1String("404"))) {
        // The account service does not know this device: a new registration
        // at the server typed here.
        typed->registered = false;
        failure.clear();
        try {
            // makeDevice() is given the screen, so it is used only while that is shown. Otherwise
            // the typed copy is registered directly.
            if (stillShown(self)) {
                auto making = api().makeDevice(QPointer<QObject>(self.data()), server);
                accepted = co_await std::move(making);
            } else {
                auto creating = api().createDevice(typed);
                accepted = co_await std::move(creating);
                created = true;
            }
        } catch (const std::exception& e) {
            failure = failureText(e);
            qCWarning(lcShell).noquote() << "Error registering device:" << failure;
        }
    }
    // Runs even if the screen has closed meanwhile: the service has accepted the device, so the
    // settings file must take its answer. Only the steps that touch `self` depend on the screen.
    if (failure.isEmpty() && accepted) {
        // The account client keeps what the service answered in `message`,
        // which is the record to save (a sync run may have replaced it).
        const Ptr<Message> current = message ? message : msg;
        current->device = accepted;
        current->name = serverName(server);
        api().saveSettings(current);
        if (self)
            self->m_msg = current;
        if (created && stillShown(self)) {
            SnackBar bar;
            bar.text = QStringLiteral("created device ") + text(accepted->name);
            bar.image = QStringLiteral("assets/corvane.png");
            bar.background = Theme::brand();
            bar.duration = std::chrono::milliseconds(4000);
            self->showSnackBar(bar);
        }
        // The settings are already stored at this point, so a failure here is only logged. It
        // leaves `failure` empty, and the screen still closes as after a good save.
        try {
            auto fetching = api().getStatus();
            Ptr<Message> fetched = co_await std::move(fetching);
            if (self && fetched)
                self->m_msg = fetched;
        } catch (const std::exception& e) {
            qCWarning(lcShell).noquote() << "Error getting status:" << failureText(e);
        }
    }
    // Closed before the test of the screen, so that the progress dialog does not stay behind when
    // the screen has gone.
    if (progress)
        progress->close();
    if (!stillShown(self))
        co_return;
    if (!failure.isEmpty()) {
        self->saveFailed(failure);
        co_return;
    }
    self->close();
}

QCoro::Task<bool> SettingsScreenState::askDelete() {
    // The dialog state has no parent, so this handle is its only owner. deleteLater() puts the
    // deletion off to the event loop, and the C++ ownership set below keeps the QML engine's
    // garbage collector from deleting it first.
    DialogHandle dialog(new SettingsDeleteDialogState(this));
    QJSEngine::setObjectOwnership(dialog.data(), QJSEngine::CppOwnership);
    ScreenRequest request;
    request.name = QStringLiteral("SettingsDeleteDialog");
    request.page = kSettingsDeleteDialogPage;
    request.properties.insert(QStringLiteral("dialog"), QVariant::fromValue<QObject*>(dialog.data()));
    auto showing = showDialog(std::move(request));
    const std::optional<QString> result = co_await std::move(showing);
    // An empty result compares unequal, so a dialog that ends without an answer counts as a no.
    co_return result == QLatin1String("delete");
}

QCoro::Task<> SettingsScreenState::onDeleteDevice() {
    if (m_deleting)
        co_return;
    // Set before the question is asked, so a second tap cannot open a second dialog.
    m_deleting = true;
    QPointer<SettingsScreenState> self(this);
    const auto release = qScopeGuard([self] {
        if (self)
            self->m_deleting = false;
    });
    auto asking = askDelete();
    const bool confirmed = co_await std::move(asking);
    if (!confirmed || !self)
        co_return;

    // From here on the program ends, whatever fails on the way.
    const auto ending = qScopeGuard([] {
        // Declared only after the confirmation, so a cancelled delete does not end the program.
        // The guard fires when the coroutine ends, so the delay (1000 ms unless changed) counts
        // from the end of the wipe. The timer hangs on the application, not on the screen, which
        // may be gone by then.
        QTimer::singleShot(exitDelay, QCoreApplication::instance(), [] { exitZero(); });
    });
    // Copied now, because the screen that holds the choices can disappear during the awaits below.
    const bool deleteDevice = m_deleteDeviceOnServer;
    const bool deleteAccount = m_deleteAccountOnServer;
    // A delete before the load has ended finds m_msg null and takes the shared record. With
    // neither, an empty device stands in, and the local wipe can still go on.
    const Ptr<Message> msg = m_msg ? m_msg : message;
    const Ptr<Device> device = msg && msg->device ? msg->device : std::make_shared<Device>();
    try {
        auto disconnecting = vpnApi().disconnect();
        co_await std::move(disconnecting);
        const QString accountId = text(device->accountid);
        const QString server = text(device->server);
        // The device goes before the account, which the service may refuse to delete while it
        // still holds devices. A failure here is logged and does not stop the steps after it.
        if (deleteDevice) {
            try {
                auto deleting = api().deleteDevice(text(device->id));
                co_await std::move(deleting);
            } catch (const std::exception& e) {
                qCWarning(lcShell).noquote() << "Error deleting device:" << failureText(e);
            }
        }
        if (deleteAccount) {
            // Carries the failure out of the handler, where the co_await on the message would not
            // compile. The wipe starts only after inform() has ended.
            bool refused = false;
            try {
                auto deleting = api().softDeleteAccount(server, accountId);
                co_await std::move(deleting);
            } catch (const std::exception& e) {
                qCWarning(lcShell).noquote() << "Error deleting account:" << failureText(e);
                refused = true;
            }
            if (refused && stillShown(self)) {
                auto telling = self->inform(
                    QStringLiteral("error deleting account"),
                    QStringLiteral("the account is not empty.  please ensure all devices, networks, and services "
                                   "have been removed"));
                co_await std::move(telling);
            }
        }
        // Comes after the requests to the server, since it takes away the sign-in, the settings
        // and the keys.
        auto wiping = wipeLocalState(self);
        co_await std::move(wiping);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error deleting device:" << failureText(e);
    }
    if (stillShown(self))
        self->close();
}

} // namespace corvane
