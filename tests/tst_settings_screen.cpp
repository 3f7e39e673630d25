// The device settings screen against the stand-in with the demo device and
// the simulated tunnel: the server check, the save (rename, another
// server, a refused address, a failure, the device unknown to the account
// service), the delete teardown with a fake ending, and the view.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/main_window.h"
#include "fixtures/sign_in_window.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "api/device_name.h"
#include "api/vpn_api.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "platform/single_instance.h"
#include "screens/home/home_page_state.h"
#include "screens/home/shell_flags.h"
#include "screens/settings/settings_screen_state.h"
#include "utilities/http.h"
#include "widgets/theme.h"

#include <QFile>
#include <QQmlExtensionPlugin>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace corvane::standin;
using namespace std::chrono_literals;

class TstSettingsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;
    std::unique_ptr<fixtures::RecordingUi> recording;
    std::shared_ptr<SimulatedTunnelNativeSide> tunnel;
    int exits = 0;

    std::unique_ptr<SettingsScreenState> loaded() {
        auto state = std::make_unique<SettingsScreenState>();
        fixtures::await(state->load());
        return state;
    }

    // The settings file's text.
    static QByteArray settingsFile() {
        QFile file(api().settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return QByteArray();
        return platform::dataProtection().unprotect(file.readAll());
    }

    bool snackBarSays(const QString& start) const {
        for (const SnackBar& bar : recording->snackBars)
            if (bar.text.startsWith(start))
                return true;
        return false;
    }

    // The delete dialog answered: its boxes set as given, then "delete"
    // (or a tap beside it when `confirm` is false).
    void answerDeleteDialog(bool deleteDevice, bool deleteAccount, bool confirm = true) {
        recording->onScreen = [=](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            auto* dialog = qobject_cast<SettingsDeleteDialogState*>(request.properties.value("dialog").value<QObject*>());
            if (!dialog)
                co_return std::nullopt;
            dialog->screen()->setDeleteDeviceOnServer(deleteDevice);
            dialog->screen()->setDeleteAccountOnServer(deleteAccount);
            if (!confirm)
                co_return std::nullopt;
            dialog->confirm();
            co_return std::optional<QString>(QStringLiteral("delete"));
        };
    }

  private slots:
    void initTestCase() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        tunnel = fixtures::useSimulatedTunnel(10ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        recording = std::make_unique<fixtures::RecordingUi>();
        fixtures::ScriptedSignInWindow::install();
        firstLoad = false;
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        setExitZero([this] { ++exits; });
        SettingsScreenState::exitDelay = 10ms;
    }

    void cleanupTestCase() { setExitZero(nullptr); }

    void init() {
        seedDemo(*service, QStringLiteral("this-pc"));
        fixtures::signInDemoOwner(*service);
        unauthorized = false;
        message = api().saveSettings(fixtures::demoRecord(*service, true));
        service->clearOverrides();
        service->clearJournal();
        service->clearProtocolErrors();
        recording->forget();
        exits = 0;
    }

    void cleanup() { QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n'))); }

    // Device keys and sign-ins go to the server: only https, or http to
    // this computer, with a host and no user info.
    void serverCheck_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("accepted");
        QTest::addRow("https") << "https://api.example.org" << true;
        QTest::addRow("https with port and path") << "https://api.example.org:8443/base" << true;
        QTest::addRow("http to loopback") << "http://127.0.0.1:8080" << true;
        QTest::addRow("http to localhost") << "http://localhost" << true;
        QTest::addRow("http elsewhere") << "http://api.example.org" << false;
        QTest::addRow("user info") << "https://me:secret@api.example.org" << false;
        QTest::addRow("no host") << "https://" << false;
        QTest::addRow("file") << "file:///etc/passwd" << false;
        QTest::addRow("other scheme") << "ftp://api.example.org" << false;
        QTest::addRow("no scheme") << "api.example.org" << false;
        QTest::addRow("empty") << "" << false;
    }
    void serverCheck() {
        QFETCH(QString, server);
        QFETCH(bool, accepted);
        QCOMPARE(serverUrlError(server).isEmpty(), accepted);
    }

    // The load shows the device; a device without a name gets the default
    // name and description in memory only; the ez-code field goes with
    // the registration.
    void loadFillsFields() {
        auto state = loaded();
        QCOMPARE(state->property("deviceId").toString(), kDemoDeviceId);
        QCOMPARE(state->property("apiKey").toString(), kDemoDeviceKey);
        QCOMPARE(state->server(), service->baseUrl());
        QVERIFY(state->deviceRegistered());

        message->device->name = QString();
        message->device->registered = false;
        api().saveSettings(message);
        auto unnamed = loaded();
        const QString defaultName = fixtures::await(getDeviceName());
        QCOMPARE(unnamed->property("name").toString(), defaultName);
        QVERIFY(!unnamed->deviceRegistered());
        QVERIFY(settingsFile().contains(kDemoDeviceId.toUtf8()));
        QVERIFY(!settingsFile().contains(defaultName.toUtf8()));
    }

    // A new name: the device is updated with its key, the file saved, the
    // status fetched, and the progress and the screen close.
    void saveRenames() {
        auto state = loaded();
        state->setProperty("name", "renamed-pc");
        fixtures::await(state->saveSettings());
        QCOMPARE(service->device(kDemoDeviceId)->name, QStringLiteral("renamed-pc"));
        const QList<Request> patches = service->requests("PATCH", "/api/v1.0/device/" + kDemoDeviceId);
        QCOMPARE(patches.size(), 1);
        QCOMPARE(patches.first().header("X-API-KEY"), kDemoDeviceKey);
        QCOMPARE(service->requests("GET", "/api/v1.0/device/" + kDemoDeviceId + "/status").size(), 1);
        QCOMPARE(recording->progressDialogs.size(), 1);
        QVERIFY(!recording->progressDialogs.first()->isOpen());
        QVERIFY(!state->shown());
        QVERIFY(recording->snackBars.isEmpty());
        QVERIFY(settingsFile().contains("renamed-pc"));
        QCOMPARE(message->name, service->baseUrl().mid(QStringLiteral("http://").size()));
    }

    // Another server: the sign-in goes at once, and the device registers
    // there anew (here by its ez-code) without the old server's key.
    void saveAtAnotherServer() {
        StandIn other;
        QVERIFY(other.start());
        seedDemo(other, QStringLiteral("this-pc"));
        other.device(kDemoDeviceId)->registered = false;
        other.device(kDemoDeviceId)->ezCode = QStringLiteral("EZ-42");
        other.device(kDemoDeviceId)->apiKey = QStringLiteral("key-of-the-other-server");

        auto state = loaded();
        state->setServer(other.baseUrl());
        state->setProperty("ezCode", "EZ-42");
        fixtures::await(state->saveSettings());
        QVERIFY(!credentials);
        QVERIFY(other.device(kDemoDeviceId)->registered.value_or(false));
        for (const Request& request : other.journal())
            QVERIFY2(!request.header("X-API-KEY").contains(kDemoDeviceKey) && !request.body.contains(kDemoDeviceKey.toUtf8()),
                     qPrintable(request.line()));
        QVERIFY(service->journal().isEmpty());
        QCOMPARE(message->device->server, other.baseUrl());
        QVERIFY(!state->shown());

        // Without a code nobody can register it there: shown, still open,
        // and the device keeps its key and registration, in memory and on
        // disk, at the server it belongs to.
        message = api().saveSettings(fixtures::demoRecord(*service, true));
        fixtures::signInDemoOwner(*service);
        const QByteArray fileBefore = settingsFile();
        auto stuck = loaded();
        stuck->setServer(other.baseUrl());
        other.clearJournal();
        fixtures::await(stuck->saveSettings());
        QVERIFY(stuck->shown());
        QVERIFY(snackBarSays("failed to save settings: "));
        QVERIFY(!credentials);
        for (const Request& request : other.journal())
            QVERIFY(!request.header("X-API-KEY").contains(kDemoDeviceKey));
        QCOMPARE(message->device->apiKey, kDemoDeviceKey);
        QVERIFY(message->device->registered.value_or(false));
        QCOMPARE(message->device->server, service->baseUrl());
        QCOMPARE(settingsFile(), fileBefore);
    }

    // The server as typed again, with a trailing "/", capitals or blanks, is
    // the same server: the sign-in stays, the device is updated there with
    // its key, and the stored address stays as it was.
    void sameServerIsNoChange_data() {
        QTest::addColumn<QString>("typed");
        QTest::addRow("trailing slash") << "%1/";
        QTest::addRow("two trailing slashes") << "%1//";
        QTest::addRow("capital scheme") << "HTTP%1";
        QTest::addRow("blanks around") << "  %1 ";
    }
    void sameServerIsNoChange() {
        QFETCH(QString, typed);
        const QString base = service->baseUrl();
        const QString server =
            typed.startsWith("HTTP") ? typed.arg(base.mid(QStringLiteral("http").size())) : typed.arg(base);
        auto state = loaded();
        state->setServer(server);
        state->setProperty("name", "same-server-pc");
        fixtures::await(state->saveSettings());
        QVERIFY(credentials);
        QVERIFY(!state->shown());
        const QList<Request> patches = service->requests("PATCH", "/api/v1.0/device/" + kDemoDeviceId);
        QCOMPARE(patches.size(), 1);
        QCOMPARE(patches.first().header("X-API-KEY"), kDemoDeviceKey);
        QVERIFY(service->requests("POST", "/api/v1.0/device").isEmpty());
        QCOMPARE(message->device->server, base);
        QCOMPARE(message->device->apiKey, kDemoDeviceKey);
        QVERIFY(message->device->registered.value_or(false));
    }

    // Servers compare as URLs.
    void sameServerCompares_data() {
        QTest::addColumn<QString>("one");
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("same");
        QTest::addRow("equal") << "https://api.example.org" << "https://api.example.org" << true;
        QTest::addRow("host case") << "https://API.Example.org" << "https://api.example.org" << true;
        QTest::addRow("default port") << "https://api.example.org:443/" << "https://api.example.org" << true;
        QTest::addRow("path slash") << "https://api.example.org/base/" << "https://api.example.org/base" << true;
        QTest::addRow("other host") << "https://api.example.net" << "https://api.example.org" << false;
        QTest::addRow("other port") << "https://api.example.org:8443" << "https://api.example.org" << false;
        QTest::addRow("other scheme") << "http://127.0.0.1" << "https://127.0.0.1" << false;
        QTest::addRow("other path") << "https://api.example.org/a" << "https://api.example.org/b" << false;
        QTest::addRow("path case") << "https://api.example.org/Base" << "https://api.example.org/base" << false;
        QTest::addRow("not URLs") << "api" << "API" << false;
        QTest::addRow("empty and one") << "" << "https://api.example.org" << false;
    }
    void sameServerCompares() {
        QFETCH(QString, one);
        QFETCH(QString, other);
        QFETCH(bool, same);
        QCOMPARE(sameServer(one, other), same);
        QCOMPARE(sameServer(other, one), same);
    }

    // A refused address sends nothing and keeps the screen; so does a
    // failure of the account service, which leaves the record and the file
    // as they were.
    void saveFailuresStayOpen() {
        auto state = loaded();
        state->setServer("http://api.example.org");
        fixtures::await(state->saveSettings());
        QVERIFY(service->journal().isEmpty());
        QVERIFY(credentials);
        QVERIFY(state->shown());
        QVERIFY(snackBarSays("failed to save settings: the server must be"));

        recording->snackBars.clear();
        const QString nameBefore = message->device->name.value_or(QString());
        const QByteArray fileBefore = settingsFile();
        state->setServer(service->baseUrl());
        state->setProperty("name", "typed-name");
        service->override("PATCH", "/api/v1.0/device/*", [](const Request&) { return Response::error(500, "down"); });
        fixtures::await(state->saveSettings());
        QVERIFY(state->shown());
        QVERIFY(snackBarSays("failed to save settings: Exception: update device ("));
        QVERIFY(!recording->progressDialogs.last()->isOpen());
        QCOMPARE(message->device->name, nameBefore);
        QCOMPARE(settingsFile(), fileBefore);
    }

    // The account service does not know the device: it registers anew at
    // the server typed in the screen, under the default name.
    void saveReregistersAfter404() {
        loginServer = QStringLiteral("https://old-login.invalid");
        auto state = loaded();
        state->setProperty("name", "typed-name");
        service->override("PATCH", "/api/v1.0/device/*", [](const Request&) { return Response::error(404, "gone"); });
        fixtures::await(state->saveSettings());
        const QString defaultName = fixtures::await(getDeviceName());
        QCOMPARE(service->requests("POST", "/api/v1.0/device").size(), 1);
        QCOMPARE(message->device->server, service->baseUrl());
        QCOMPARE(message->device->name, defaultName);
        QVERIFY(message->device->registered.value_or(false));
        QVERIFY(snackBarSays("Created device " + defaultName));
        QVERIFY(!state->shown());
    }

    // Clearing "delete device" clears "delete account", which is taken
    // only while "delete device" is set.
    void deleteBoxes() {
        SettingsScreenState state;
        state.setDeleteAccountOnServer(true);
        QVERIFY(!state.deleteAccountOnServer());
        state.setDeleteDeviceOnServer(true);
        state.setDeleteAccountOnServer(true);
        QVERIFY(state.deleteAccountOnServer());
        state.setDeleteDeviceOnServer(false);
        QVERIFY(!state.deleteAccountOnServer());
    }

    // A tap beside the dialog changes nothing and ends nothing.
    void deleteCancelled() {
        auto state = loaded();
        answerDeleteDialog(true, true, false);
        fixtures::await(state->onDeleteDevice());
        QTest::qWait(50);
        QCOMPARE(exits, 0);
        QVERIFY(state->shown());
        QVERIFY(QFile::exists(api().settingsPath()));
        QVERIFY(service->journal().isEmpty());
        // The boxes keep their values for the next opening.
        QVERIFY(state->deleteAccountOnServer());
    }

    // The teardown: the tunnel down, the server-side deletions asked for,
    // then nothing of the device left on the computer, and the ending once,
    // whatever failed on the way.
    void deleteTearsDown_data() {
        QTest::addColumn<bool>("deleteDevice");
        QTest::addColumn<bool>("deleteAccount");
        QTest::addColumn<bool>("deviceDeleteFails");
        QTest::addRow("both clear") << false << false << false;
        QTest::addRow("both ticked, account refused") << true << true << false;
        QTest::addRow("device deletion fails") << true << false << true;
    }
    void deleteTearsDown() {
        QFETCH(bool, deleteDevice);
        QFETCH(bool, deleteAccount);
        QFETCH(bool, deviceDeleteFails);
        fixtures::await(saveConfig());
        const QString support = platform::folders().applicationSupport;
        QFile perfTier(support + "/perf_tier");
        QVERIFY(perfTier.open(QIODevice::WriteOnly));
        perfTier.write("high");
        perfTier.close();
        QVERIFY(!fixtures::await(platform::storage().readAll()).isEmpty());
        if (deviceDeleteFails)
            service->override("DELETE", "/api/v1.0/device/*", [](const Request&) { return Response::error(500, "no"); });

        QVERIFY(fixtures::await(vpnApi().start("home", message)));
        QVERIFY(tunnel->running());
        auto state = loaded();
        answerDeleteDialog(deleteDevice, deleteAccount);
        fixtures::await(state->onDeleteDevice());

        // The tunnel goes down first, and is forgotten before the keys go.
        QStringList plugin;
        for (const auto& call : tunnel->calls())
            plugin << call.method;
        const qsizetype down = plugin.lastIndexOf("disconnect");
        QVERIFY2(down >= 0 && plugin.indexOf("removeTunnel", down) > down, qPrintable(plugin.join(' ')));
        QTRY_VERIFY(!tunnel->running());
        QVERIFY(!tunnel->installed());
        QCOMPARE(service->requests("DELETE", "/api/v1.0/device/" + kDemoDeviceId).size(), deleteDevice ? 1 : 0);
        QCOMPARE(service->requests("DELETE", "/api/v1.0/accounts/*/soft").size(), deleteAccount ? 1 : 0);
        if (deleteAccount) {
            // The demo account still holds networks: refused and told.
            QCOMPARE(recording->alerts.size(), 1);
            QCOMPARE(recording->alerts.first().title, QStringLiteral("error deleting account"));
        } else {
            QVERIFY(recording->alerts.isEmpty());
        }
        QVERIFY(!credentials);
        QVERIFY(fixtures::await(platform::storage().readAll()).isEmpty());
        QVERIFY(!QFile::exists(api().settingsPath()));
        QVERIFY(!QFile::exists(configPath));
        QVERIFY(!QFile::exists(support + "/perf_tier"));
        QVERIFY(!state->shown());
        QTRY_COMPARE(exits, 1);
        QTest::qWait(50);
        QCOMPARE(exits, 1);
    }

    // The screen as the home page opens it, and its delete dialog; their
    // pictures go to the artifacts.
    void view() {
        recording.reset();
        fixtures::MainWindow main;
        QVERIFY(main.window);
        QVERIFY(main.openScreen("settings"));

        QObject* screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(screen = main.named("settingsScreen")), 5000);
        QObject* name = nullptr;
        QTRY_VERIFY(name = main.named("nameField"));
        QTRY_COMPARE(name->property("text").toString(), message->device->name.value_or(QString()));
        QVERIFY(!fixtures::visibleItem(main.named("ezCodeField")));
        main.picture(ARTIFACTS_DIR, "settings");
        // "cancel" reads as cancel beside "delete": on the neutral blue.
        QCOMPARE(main.named("deleteButton")->property("fill").value<QColor>(), Theme::refusal());
        QCOMPARE(main.named("cancelButton")->property("fill").value<QColor>(), Theme::brand());
        QCOMPARE(main.named("saveButton")->property("fill").value<QColor>(), Theme::confirm());

        QMetaObject::invokeMethod(main.named("deleteButton"), "clicked");
        QObject* dialog = nullptr;
        QTRY_VERIFY(dialog = main.named("settingsDeleteDialog"));
        main.picture(ARTIFACTS_DIR, "settings-delete");
        QCOMPARE(fixtures::findNamed(dialog, "confirmButton")->property("fill").value<QColor>(), Theme::refusal());
        QCOMPARE(fixtures::findNamed(dialog, "cancelButton")->property("fill").value<QColor>(), Theme::brand());
        QmlUi::instance()->dismissed(dialog->property("requestId").toInt());
        QTRY_VERIFY(!main.named("settingsDeleteDialog"));

        QMetaObject::invokeMethod(main.named("cancelButton"), "clicked");
        QTRY_VERIFY(!main.named("settingsScreen"));
        QCOMPARE(exits, 0);
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
        recording = std::make_unique<fixtures::RecordingUi>();
    }
};

QTEST_MAIN(TstSettingsScreen)
#include "tst_settings_screen.moc"
