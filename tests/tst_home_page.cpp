// The home page's start sequence, with the simulated tunnel side, the
// program's own files in a temporary folder and, for the second-instance
// case, a real running instance (the instance probe).

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/helper_through_pkexec.h"
#include "fixtures/keys.h"
#include "fixtures/quick.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"
#include "fixtures/standin_pkexec.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/config.h"
#include "api/vpn_api.h"
#include "calls/signaling_service.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "platform/single_instance.h"
#include "screens/home/home_page_state.h"
#include "screens/home/performance.h"
#include "screens/home/shell_flags.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "screens/home/vpn_panel/vpn_switch.h"
#include "screens/wizards/wizard_steps.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_native_side.h"
#include "utilities/environment.h"
#include "widgets/theme.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace std::chrono_literals;

namespace {
QQuickItem* findText(QObject* root, const QString& text) {
    for (QQuickItem* item : root->findChildren<QQuickItem*>())
        if (item->property("text").toString() == text)
            return item;
    return nullptr;
}
} // namespace

class TstHomePage : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<standin::StandIn> service;
    std::shared_ptr<SimulatedTunnelNativeSide> side;
    int exits = 0;
    QStringList steps;

    HomePageState::Steps recordingSteps() {
        HomePageState::Steps s;
        s.initDeepLinks = [this] { steps << "deep links"; };
        s.setUpCallListeners = [this] { steps << "call listeners"; };
        s.initTray = [this] { steps << "tray"; };
        s.onRefresh = [this](Ptr<Message>) { steps << "refresh"; };
        s.showUpdates = [this] { steps << "updates"; };
        return s;
    }

    // A settings file whose VPN in "home" is enabled (or, with `enabled`
    // false, switched off), with its key stored.
    void writeSettingsWithEnabledHome(bool enabled = true) {
        Ptr<Message> status = parseMessage(encodeJson(service->statusOf(standin::kDemoDeviceId)->toJson()));
        for (const auto& config : status->config)
            for (const auto& vpn : config->vpns)
                if (vpn->deviceid == status->device->id && config->netName == "home") {
                    vpn->enable = enabled;
                    const auto held = service->vpn(*vpn->id);
                    fixtures::await(platform::storage().write(*vpn->current->publicKey, *held->current->privateKey));
                }
        api().saveSettings(status);
    }

    QByteArray settingsBytes() {
        QFile file(api().settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        platform::setFolders({dir->filePath("support"), dir->filePath("documents"), dir->filePath("tmp")});
        platform::setDataProtection(nullptr);
        service = std::make_unique<standin::StandIn>();
        QVERIFY(service->start());
        standin::seedDemo(*service, QStringLiteral("this-pc"));
        setEnvironment({service->baseUrl(), service->baseUrl()});
        message = defaultMessage();
        config = originalConfig();
        firstLoad = false;
        instanceLock.reset();
        side = std::make_shared<SimulatedTunnelNativeSide>();
        side->setConnectDelay(20ms);
        setTunnelNativeSide(side);
        vpnApi().addingTunnel = false;
        exits = 0;
        steps.clear();
        setExitZero([this] { ++exits; });
    }

    void cleanup() {
        setExitZero(nullptr);
        instanceLock.reset();
        service.reset();
    }

    // A first start runs every step in order and the tour once; the
    // enabled VPN's tunnel comes up.
    void firstStartRunsTheSequence() {
        writeSettingsWithEnabledHome();
        HomePageState page;
        page.setSteps(recordingSteps());
        int tours = 0;
        // The view reports the tour shown.
        connect(&page, &HomePageState::tourRequested, [&] {
            ++tours;
            page.tourShown();
        });
        fixtures::await(page.doHeavyLifting(), 30s);

        QVERIFY(instanceLock);
        QCOMPARE(steps, (QStringList{"deep links", "call listeners", "tray"}));
        QCOMPARE(tours, 1);
        QVERIFY(page.loaded());
        QCOMPARE(page.versionText(), appVersion);
        QCOMPARE(loginServer, message->device->server.value_or(QString()));
        QCOMPARE(side->running()->tunnelName, QStringLiteral("home"));
        QCOMPARE(side->state(), ConnectionStatus::connected);

        // The account client's listener runs a sync pass and rebuilds the tray.
        steps.clear();
        api().notifyListeners(message);
        QCOMPARE(steps, (QStringList{"refresh", "tray"}));

        // The next start has no tour.
        fixtures::await(loadConfig());
        QVERIFY(config.showcase.one && config.showcase.two);
        HomePageState again;
        // Its tray would read the settings file on into the next test.
        again.setSteps(recordingSteps());
        int laterTours = 0;
        connect(&again, &HomePageState::tourRequested, [&] { ++laterTours; });
        fixtures::await(again.doHeavyLifting(), 30s);
        QCOMPARE(laterTours, 0);
    }

    void noEnabledVpnLeavesTheTunnelAlone() {
        api().saveSettings(parseMessage(encodeJson(service->statusOf(standin::kDemoDeviceId)->toJson())));
        HomePageState page;
        page.setSteps(recordingSteps());
        fixtures::await(page.doHeavyLifting(), 30s);
        QVERIFY(side->calls().isEmpty());
        QVERIFY(steps.contains("tray"));
    }

    // A wizard run that ended with the program after it had paused "home":
    // the next start brings "home" back (enabled at the account service, its
    // tunnel up) and forgets the run's record.
    void startResumesAnUnfinishedWizardPause() {
        writeSettingsWithEnabledHome(false);
        service->vpn("vpn-home-this")->enable = false;
        platform::writeFileAtomically(pauseRecordPath(), "{\"id\": \"vpn-home-this\", \"netName\": \"home\"}");
        HomePageState page;
        page.setSteps(recordingSteps());
        fixtures::await(page.doHeavyLifting(), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(pauseRecordPath()), 10000);
        QVERIFY(side->running());
        QCOMPARE(side->running()->tunnelName, QStringLiteral("home"));
        QVERIFY(service->vpn("vpn-home-this")->enable.value_or(false));
        QVERIFY(steps.contains("refresh"));
    }

    // A start while every status request fails keeps the wizard's pause and
    // says so once; it stays through a sync run that still fails, and the
    // first sync run once the account service answers again brings "home"
    // back, enabled at the service with its tunnel up.
    void pauseWaitsUntilTheServiceAnswers() {
        writeSettingsWithEnabledHome(false);
        service->vpn("vpn-home-this")->enable = false;
        platform::writeFileAtomically(pauseRecordPath(), "{\"id\": \"vpn-home-this\", \"netName\": \"home\"}");
        const int failing = service->override(
            "GET", "/api/v1.0/device/*/status",
            [](const standin::Request&) { return standin::Response::error(503, "starting up"); },
            standin::StandIn::kAlways);
        fixtures::RecordingUi ui;
        HomePageState page;
        page.setSteps(recordingSteps());
        fixtures::await(page.doHeavyLifting(), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(!wizardRunning(), 20000);
        QCOMPARE(ui.snackBars.size(), 1);
        QCOMPARE(ui.snackBars.first().text, QStringLiteral("home"));
        QVERIFY(QFile::exists(pauseRecordPath()));
        QVERIFY(!side->running());

        fixtures::await(page.syncLoop().onRefresh(), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(!wizardRunning(), 20000);
        QVERIFY(QFile::exists(pauseRecordPath()));
        QCOMPARE(ui.snackBars.size(), 1);

        service->removeOverride(failing);
        fixtures::await(page.syncLoop().onRefresh(), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(pauseRecordPath()), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(service->vpn("vpn-home-this")->enable.value_or(false), 10000);
        QVERIFY(side->running());
        QCOMPARE(side->running()->tunnelName, QStringLiteral("home"));
        QCOMPARE(side->state(), ConnectionStatus::connected);
        QCOMPARE(ui.snackBars.size(), 1);
    }

    // A start whose resume reaches the tunnel but cannot bring it up keeps
    // the pause for the next start and says so once. The sync run that the
    // resume's fresh status starts, and the runs after it, do not try the
    // tunnel again: one enable in all, not one more per run.
    void pauseWithATunnelThatRefusesWaitsForTheNextStart() {
        writeSettingsWithEnabledHome(false);
        service->vpn("vpn-home-this")->enable = false;
        platform::writeFileAtomically(pauseRecordPath(), "{\"id\": \"vpn-home-this\", \"netName\": \"home\"}");
        side->failMethod("addTunnel", "refused", "no");
        service->clearJournal();
        const auto enables = [this] { return service->requests("PATCH", "/api/v1.0/vpn/*/enable").size(); };
        const auto quiet = [] { return !inRefresh && !wizardRunning(); };
        fixtures::RecordingUi ui;
        HomePageState page;
        // The account client's listener runs this page's own sync loop.
        HomePageState::Steps own = recordingSteps();
        own.onRefresh = nullptr;
        page.setSteps(own);
        fixtures::await(page.doHeavyLifting(), 30s);
        for (int run = 0; run <= 3; ++run) {
            if (run > 0)
                fixtures::await(page.syncLoop().onRefresh(), 30s);
            QTRY_VERIFY2_WITH_TIMEOUT(quiet(), qPrintable(QStringLiteral("%1 enables sent").arg(enables())), 30000);
        }
        QCOMPARE(enables(), 1);
        QVERIFY(QFile::exists(pauseRecordPath()));
        QVERIFY(!side->running());
        QCOMPARE(ui.snackBars.size(), 1);
        QVERIFY2(ui.snackBars.first().subtitle.contains("its tunnel did not come up"),
                 qPrintable(ui.snackBars.first().subtitle));
    }

    // The user's own switch of a VPN whose wizard's pause waits ends that
    // pause. With the pause waiting for the account service (answering 503)
    // or for the next start (the tunnel refused), the user switches "home"
    // on by hand and off again; once the service answers (the next sync run)
    // or the tunnel works (the next start), "home" stays off, at the account
    // service and in the tunnel, and the pause record is gone.
    void theUsersSwitchEndsAWaitingPause_data() {
        QTest::addColumn<bool>("tunnelRefused");
        QTest::addRow("service answering 503, then the next sync run") << false;
        QTest::addRow("tunnel refused, then the next start") << true;
    }
    void theUsersSwitchEndsAWaitingPause() {
        QFETCH(bool, tunnelRefused);
        writeSettingsWithEnabledHome(false);
        service->vpn("vpn-home-this")->enable = false;
        platform::writeFileAtomically(pauseRecordPath(),
                                      "{\"id\": \"vpn-home-this\", \"netName\": \"home\"}");
        int failing = -1;
        if (tunnelRefused)
            side->failMethod("addTunnel", "refused", "no");
        else
            failing = service->override(
                "GET", "/api/v1.0/device/*/status",
                [](const standin::Request&) { return standin::Response::error(503, "starting up"); },
                standin::StandIn::kAlways);
        const auto quiet = [] { return !inRefresh && !wizardRunning() && !api().vpnChangesRunning(); };
        fixtures::RecordingUi ui;
        auto page = std::make_unique<HomePageState>();
        page->setSteps(recordingSteps());
        fixtures::await(page->doHeavyLifting(), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 20000);
        QVERIFY(QFile::exists(pauseRecordPath()));

        service->clearJournal();
        fixtures::await(page->deepLinks().handleDeepLink(QUrl("corvane://agent/networks/home/start")), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 20000);
        fixtures::await(page->deepLinks().handleDeepLink(QUrl("corvane://agent/networks/home/stop")), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 20000);
        QVERIFY(!service->requests("PATCH", "/api/v1.0/vpn/vpn-home-this/enable").isEmpty());
        for (const auto& request : service->requests("PATCH", "/api/v1.0/vpn/*"))
            QVERIFY2(request.path.startsWith("/api/v1.0/vpn/vpn-home-this/"), qPrintable(request.line()));
        QVERIFY(!service->vpn("vpn-home-this")->enable.value_or(true));
        QVERIFY(!QFile::exists(pauseRecordPath()));

        if (tunnelRefused) {
            side->clearScript("addTunnel");
            page.reset();
            instanceLock.reset();
            page = std::make_unique<HomePageState>();
            page->setSteps(recordingSteps());
            fixtures::await(page->doHeavyLifting(), 30s);
        } else {
            service->removeOverride(failing);
            fixtures::await(page->syncLoop().onRefresh(), 30s);
        }
        QTRY_VERIFY_WITH_TIMEOUT(quiet(), 20000);
        QVERIFY(!QFile::exists(pauseRecordPath()));
        QVERIFY(!service->vpn("vpn-home-this")->enable.value_or(true));
        QVERIFY(!fixtures::ownVpn(*message, "home")->enable.value_or(true));
        QVERIFY(!side->running());
    }

    // A tunnel side that refuses the installation: the VPN is marked off in
    // memory and the settings file stays as it was.
    void failingInstallMarksTheVpnOffInMemory() {
        writeSettingsWithEnabledHome();
        const QByteArray before = settingsBytes();
        side->failMethod("addTunnel", "refused", "no");
        HomePageState page;
        // The tray's rebuild would read the file back into `message`.
        page.setSteps(recordingSteps());
        page.setInstallPause(10ms);
        fixtures::await(page.doHeavyLifting(), 30s);
        QVERIFY(!vpnApi().findOurEnabledVPN(*message));
        QCOMPARE(settingsBytes(), before);
        QCOMPARE(side->calls().size(), HomePageState::kInstallAttempts);
    }

    // Two starts in a row with the enabled VPN's key missing from the key
    // store: the first makes one new pair, tells the account service and
    // saves the public key in use; the second finds that key. A key that no
    // VPN of this device names is dropped; the keys in use stay.
    void restartsKeepOneKeyPairPerVpn() {
        writeSettingsWithEnabledHome();
        Ptr<Message> written = parseMessage(platform::dataProtection().unprotect(settingsBytes()));
        const QString oldHomeKey = *fixtures::ownVpn(*written, "home")->current->publicKey;
        fixtures::await(platform::storage().remove(oldHomeKey));
        const Ptr<VPN> office = fixtures::ownVpn(*written, "office");
        fixtures::await(platform::storage().write(*office->current->publicKey,
                                                  *service->vpn(*office->id)->current->privateKey));
        const KeyPair orphan = fixtures::await(vpnApi().generateKeys());
        fixtures::await(platform::storage().write(orphan.publicKey, orphan.privateKey));
        service->clearJournal();

        int pairsMade = 0;
        for (int start = 1; start <= 2; ++start) {
            message = defaultMessage();
            firstLoad = true;
            side = std::make_shared<SimulatedTunnelNativeSide>();
            side->setConnectDelay(20ms);
            setTunnelNativeSide(side);
            HomePageState page;
            page.setSteps(recordingSteps());
            fixtures::await(page.doHeavyLifting(), 30s);
            QCOMPARE(side->state(), ConnectionStatus::connected);
            for (const auto& call : side->calls())
                pairsMade += call.method == "generateKeyPair";
        }

        QCOMPARE(pairsMade, 1);
        QTRY_COMPARE(service->requests("PATCH", "/api/v1.0/vpn/vpn-home-this").size(), 1);
        const Ptr<Message> saved = parseMessage(platform::dataProtection().unprotect(settingsBytes()));
        const QString homeKey = *fixtures::ownVpn(*saved, "home")->current->publicKey;
        QVERIFY(homeKey != oldHomeKey);
        QCOMPARE(*service->vpn("vpn-home-this")->current->publicKey, homeKey);
        const auto stored = fixtures::await(platform::storage().readAll());
        QCOMPARE(fixtures::publicKeyOfText(stored.value(homeKey)), homeKey);
        QVERIFY(stored.contains(*office->current->publicKey));
        QVERIFY(!stored.contains(orphan.publicKey));
        QCOMPARE(stored.size(), 2);
    }

    // With no tunnel side named and WireGuard not usable here, the start says
    // so in a dialog, and the enabled VPN does not come up.
    void startSaysWhenWireGuardCannotBeUsed() {
        writeSettingsWithEnabledHome();
        QVERIFY(fixtures::installSideWithoutWireGuard());
        fixtures::RecordingUi ui;
        HomePageState page;
        page.setSteps(recordingSteps());
        page.setInstallPause(10ms);
        fixtures::await(page.doHeavyLifting(), 30s);
        QCOMPARE(ui.alerts.size(), 1);
        QVERIFY2(ui.alerts.first().text.startsWith("WireGuard cannot be used on this computer: "),
                 qPrintable(ui.alerts.first().text));
        QCOMPARE(ui.alerts.first().buttons, QStringList{"ok"});
        QVERIFY(!vpnApi().findOurEnabledVPN(*message));
        QCOMPARE(fixtures::await(vpnApi().status()), QStringLiteral("ConnectionStatus.disconnected"));
    }

    // A second start raises the running instance and exits before it loads
    // settings or touches the tunnel.
    void secondInstanceSwitchesAndExits() {
        QProcess running;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_APP_SUPPORT_DIR", dir->filePath("support"));
        running.setProcessEnvironment(env);
        running.start(QStringLiteral(INSTANCE_PROBE_PATH), {});
        QByteArray started;
        QTRY_VERIFY((started += running.readAllStandardOutput()).contains("held"));

        writeSettingsWithEnabledHome();
        HomePageState page;
        page.setSteps(recordingSteps());
        fixtures::await(page.doHeavyLifting(), 30s);
        QCOMPARE(exits, 1);
        QVERIFY(!instanceLock);
        QVERIFY(steps.isEmpty());
        QVERIFY(!page.loaded());
        QVERIFY(side->calls().isEmpty());
        QByteArray told;
        QTRY_VERIFY((told += running.readAllStandardOutput()).contains("raise"));
        running.kill();
        running.waitForFinished(2000);
    }


    // A later start hands a start link over the single-instance socket while
    // another network is connected. The window it raises comes back to the
    // foreground, which starts a sync run while the link's switch runs: that
    // run must not undo the switch.
    void laterStartsLinkOutlivesTheResumeRun() {
        using standin::Request;
        side->setConnectDelay(150ms);
        side->setDisconnectDelay(150ms);
        service->vpn(QStringLiteral("vpn-home-this"))->enable = true;
        for (const auto& vpn : service->vpnsOfDevice(standin::kDemoDeviceId))
            fixtures::await(platform::storage().write(*vpn->current->publicKey, *vpn->current->privateKey));
        writeSettingsWithEnabledHome();
        // The resume run's status fetch is answered while the switch runs.
        service->override(
            "GET", QStringLiteral("/api/v1.0/device/*/status"),
            [this](const Request& r) { return service->serve(r).after(300ms); }, standin::StandIn::kAlways);

        HomePageState page;
        int resumes = 0;
        connect(&page, &HomePageState::raiseRequested, &page, [&] {
            ++resumes;
            page.applicationStateChanged(Qt::ApplicationInactive);
            page.applicationStateChanged(Qt::ApplicationActive);
        });
        fixtures::await(page.doHeavyLifting(), 30s);
        QCOMPARE(side->running()->tunnelName, QStringLiteral("home"));
        QTRY_VERIFY(!inRefresh);

        QProcess later;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_APP_SUPPORT_DIR", dir->filePath("support"));
        later.setProcessEnvironment(env);
        later.start(QStringLiteral(INSTANCE_PROBE_PATH), {QStringLiteral("corvane://agent/networks/office/start")});
        QTRY_COMPARE_WITH_TIMEOUT(later.state(), QProcess::NotRunning, 10000);
        QCOMPARE(later.exitCode(), 0);
        QCOMPARE(resumes, 1);

        const auto settled = [&] {
            return !inRefresh && !inVpnEnable && !inVpnDisable && side->running() &&
                   side->state() == ConnectionStatus::connected;
        };
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        // The link's own sync run, and whatever follows it.
        QTest::qWait(1500);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 10000);
        QCOMPARE(side->running()->tunnelName, QStringLiteral("office"));
        const auto enabled = [](const Message& status) {
            QStringList nets;
            for (const auto& config : status.config)
                for (const auto& vpn : config->vpns)
                    if (vpn->deviceid == status.device->id && vpn->enable.value_or(false))
                        nets << *config->netName;
            return nets;
        };
        QCOMPARE(enabled(*message), QStringList{"office"});
        QCOMPARE(enabled(*fixtures::await(api().loadSettings())), QStringList{"office"});
        QCOMPARE(service->vpn(QStringLiteral("vpn-office-this"))->enable, true);
        QCOMPARE(service->vpn(QStringLiteral("vpn-home-this"))->enable, false);
    }


    // The root view waits for the performance tier behind a plain surface in
    // the system's brightness, then shows the home page.
    void rootViewShowsLoadingUntilTheTierIsKnown() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        Theme::instance().setDark(true);
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/qml/Main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        QObject* root = engine.rootObjects().first();
        QCOMPARE(root->property("title").toString(), QStringLiteral("corvane"));
        QQuickItem* loading = findText(root, "loading...");
        QVERIFY(loading);
        QCOMPARE(loading->isVisible(), !perf().ready());
        if (!perf().ready()) {
            QCOMPARE(loading->property("color").value<QColor>(), QColor(Qt::white));
            QCOMPARE(loading->parentItem()->property("color").value<QColor>(), QColor(Qt::black));
            Theme::instance().setDark(false);
            QCOMPARE(loading->parentItem()->property("color").value<QColor>(), QColor(Qt::white));
            // Frames of "loading..." do not start the home page's sequence.
            QTest::qWait(300);
            QVERIFY(!instanceLock);
            fixtures::await(perf().init());
        }
        QTRY_VERIFY(!loading->isVisible());
        QQuickItem* title = findText(root, "corvane agent");
        QVERIFY(title && title->isVisible());
        Theme::instance().setDark(false);
        // The start sequence ran after the first frame.
        QTRY_VERIFY(instanceLock);
    }

    // A window activated at once: its return to the foreground comes while
    // the settings file is still loading. The sync run it asks for waits
    // for the kept record: no tunnel status is read and no status fetched
    // with the defaults, the page first shows the kept networks, and the
    // run then fetches this device's status.
    void activationWhileTheSettingsLoadWaitsForThem() {
        writeSettingsWithEnabledHome(false);
        const qsizetype networks = fixtures::await(api().loadSettings())->config.size();
        QVERIFY(networks >= 2);
        message = defaultMessage();
        service->clearJournal();
        HomePageState page;
        HomePageState::Steps own = recordingSteps();
        own.onRefresh = nullptr;
        page.setSteps(own);
        const auto statusReads = [this] {
            return std::count_if(side->calls().begin(), side->calls().end(),
                                 [](const auto& call) { return call.method == "status"; });
        };
        qsizetype readsAtFirstShow = -1;
        qsizetype networksAtFirstShow = -1;
        connect(&page, &HomePageState::messageRefreshed, &page, [&] {
            if (readsAtFirstShow >= 0)
                return;
            readsAtFirstShow = statusReads();
            networksAtFirstShow = message->config.size();
        });
        auto starting = page.doHeavyLifting();
        page.applicationStateChanged(Qt::ApplicationInactive);
        page.applicationStateChanged(Qt::ApplicationActive);
        fixtures::await(std::move(starting), 30s);
        QCOMPARE(networksAtFirstShow, networks);
        QCOMPARE(readsAtFirstShow, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!service->requests("GET", "/api/v1.0/device/dev-this/status").isEmpty(),
                                 10000);
        QTRY_VERIFY(!inRefresh);
        QCOMPARE(message->config.size(), networks);
    }

    // The window of a user outside the helper's group, whose pkexec waits
    // for a password nobody gives, and which the window manager activates
    // as soon as it maps (while the settings file loads): every frame that
    // shows the page's body shows kept networks with their switches (the
    // first frame the first batch of rows at least), never the sign-in hint
    // over an empty panel, and the switches are as the settings file holds
    // them, while pkexec waits.
    void keptNetworksShowWhilePkexecWaits() {
        if (::geteuid() != 0)
            QSKIP("the window trusts only a helper that runs as root");
        writeSettingsWithEnabledHome();
        const Ptr<Message> kept = fixtures::await(api().loadSettings());
        const int networks = int(kept->config.size());
        const int home = networkIndex(*kept, QStringLiteral("home"));
        QVERIFY(networks >= 2 && home >= 0);
        message = defaultMessage();
        const fixtures::StandInPkexec pkexec(dir->path(), QStringLiteral("exec sleep 120"));
        auto ended = qScopeGuard([&pkexec] {
            if (pkexec.pid() > 0)
                ::kill(pid_t(pkexec.pid()), SIGKILL);
            platform::tunnelHelperStart().setStart(nullptr);
        });
        fixtures::startHelperThroughPkexec(dir->filePath("tunnel.sock"));

        QQuickStyle::setStyle(QStringLiteral("Material"));
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/qml/Main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
        QVERIFY(window);
        QQuickItem* root = window->contentItem();
        int bodyFrames = 0;
        QStringList wrongFrames;
        connect(window, &QQuickWindow::afterAnimating, this, [&] {
            if (!fixtures::findShown(root, "homeBody"))
                return;
            ++bodyFrames;
            const int switches = int(fixtures::findAllShown(root, "vpnSwitch").size());
            const bool hint = fixtures::findShown(root, "signInHint");
            if (hint || switches == 0)
                wrongFrames << QStringLiteral("frame %1: %2 switches%3")
                                   .arg(bodyFrames)
                                   .arg(switches)
                                   .arg(hint ? ", the sign-in hint" : "");
        });
        // The activation, once the start sequence holds the instance lock
        // (the settings file is read on a worker after it).
        QTimer activation;
        connect(&activation, &QTimer::timeout, this, [&] {
            if (!instanceLock)
                return;
            activation.stop();
            auto* page =
                fixtures::findNamed(window, "homePage")->property("homeState").value<HomePageState*>();
            page->applicationStateChanged(Qt::ApplicationInactive);
            page->applicationStateChanged(Qt::ApplicationActive);
        });
        activation.start(0);
        fixtures::await(perf().init());

        QTRY_VERIFY_WITH_TIMEOUT(pkexec.pid() > 0, 20000);
        QTRY_VERIFY(fixtures::findShown(root, "vpnExpansionPanel"));
        auto* panel = fixtures::findShown(root, "vpnExpansionPanel")
                          ->property("panelState")
                          .value<VpnExpansionPanelState*>();
        QVERIFY(panel);
        QTRY_COMPARE(int(panel->networks().size()), networks);
        QTRY_VERIFY(!inRefresh);
        QVERIFY(panel->inStep());
        QVERIFY(panel->switchAt(home) && panel->switchAt(home)->enabled());
        QVERIFY(!fixtures::findShown(root, "signInHint"));
        QCOMPARE(int(fixtures::findAllShown(root, "vpnSwitch").size()), networks);
        QVERIFY(bodyFrames > 0);
        QVERIFY2(wrongFrames.isEmpty(), qPrintable(wrongFrames.join("; ")));
        QVERIFY(platform::tunnelHelperStart().asking());
    }

    // The signalling listener holds its port alone.
    void signallingListenerBindsExclusively() {
        SignalingService& signalling = SignalingService::instance();
        QTcpServer holder;
        QVERIFY(holder.listen(QHostAddress::LocalHost, 0));
        signalling.setAddress(QHostAddress::LocalHost, holder.serverPort());
        QVERIFY(!signalling.start());
        holder.close();
        QVERIFY(signalling.start());
        QTcpServer second;
        QVERIFY(!second.listen(QHostAddress::LocalHost, signalling.port()));
    }
};

QTEST_MAIN(TstHomePage)
#include "tst_home_page.moc"
