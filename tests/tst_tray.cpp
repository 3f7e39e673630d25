// The tray menu against the stand-in account service, the demo account and
// the simulated tunnel side: what the menu shows for the settings file,
// switching networks from it, its commands and the window operations they
// reach, and the Linux tray on a desktop without a system tray.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/failure.h"
#include "fixtures/helper_through_pkexec.h"
#include "fixtures/panel.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"
#include "fixtures/standin_pkexec.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "platform/data_protection.h"
#include "platform/secure_storage.h"
#include "platform/single_instance.h"
#include "platform/tray.h"
#include "platform/window_control.h"
#include "screens/home/sync_loop.h"
#include "screens/home/tray_menu.h"
#include "screens/home/user_actions.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "screens/home/vpn_panel/vpn_switch.h"
#include "screens/wizards/wizard_steps.h"
#include "simulated_tunnel_native_side.h"
#include "utilities/net.h"
#include "utilities/settlement.h"

#include <QAction>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <csignal>
#include <optional>

using namespace corvane;
using namespace std::chrono_literals;
using platform::TrayItemType;
using platform::TrayMenuItem;
using standin::StandIn;

namespace {

// A tray that records what it is asked and fakes the user's clicks.
class FakeTray : public platform::Tray {
public:
    FakeTray() { platform::setTray(this); }
    ~FakeTray() override { platform::setTray(nullptr); }

    QCoro::Task<> setIcon(QString path) override {
        icons.append(path);
        if (failIcon)
            throw Exception(QStringLiteral("no icon"));
        co_return;
    }
    QCoro::Task<> setToolTip(QString text) override {
        toolTips.append(text);
        if (failToolTip)
            throw Exception(QStringLiteral("no tooltip"));
        co_return;
    }
    void popUpContextMenu() override { ++popUps; }
    QCoro::Task<> destroy() override {
        ++destroyed;
        co_return;
    }

    // The user picks the item with `key` in the menu it shows.
    void click(const QString& key) {
        for (const TrayMenuItem& item : contextMenu())
            if (item.key == key) {
                reportClick(item.id);
                return;
            }
        qFatal("the tray shows no item %s", qPrintable(key));
    }

    QStringList icons;
    QStringList toolTips;
    QList<QList<TrayMenuItem>> menus;
    int popUps = 0;
    int destroyed = 0;
    bool failIcon = false;
    bool failToolTip = false;

protected:
    QCoro::Task<> applyContextMenu(QList<TrayMenuItem> items) override {
        menus.append(items);
        co_return;
    }
};

// A menu as one line per item: "-" for a separator, "[x] name" and
// "[ ] name" for checkboxes, the trimmed label otherwise.
QStringList lines(const QList<TrayMenuItem>& items) {
    QStringList out;
    for (const TrayMenuItem& item : items) {
        switch (item.type) {
        case TrayItemType::Separator:
            out << "-";
            break;
        case TrayItemType::Checkbox:
            out << (item.checked ? "[x] " : "[ ] ") + item.label;
            break;
        case TrayItemType::Normal:
            out << item.label.trimmed();
            break;
        }
    }
    return out;
}

} // namespace

class TstTray : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;
    std::shared_ptr<SimulatedTunnelNativeSide> side;
    std::unique_ptr<fixtures::RecordingUi> ui;
    std::unique_ptr<FakeTray> fake;
    std::unique_ptr<TrayMenu> menu;
    int rebuilds = 0;
    int exits = 0;
    // The account service's answers to switches held back until it is
    // settled (holdSwitches); cleanup() lets go of it.
    std::shared_ptr<Settlement> held;

    Ptr<VPN> own(const QString& netName) const { return fixtures::ownVpn(*message, netName); }

    Ptr<Message> savedSettings() const {
        QFile file(api().settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return parseMessage(platform::dataProtection().unprotect(file.readAll()));
    }

    // The networks switched on in `status`, by name.
    static QStringList enabledIn(const Message& status) {
        QStringList names;
        for (const auto& config : status.config)
            if (fixtures::ownVpn(status, *config->netName)->enable.value_or(false))
                names << *config->netName;
        return names;
    }

    // Rebuilds the menu and waits for it.
    void rebuild() { fixtures::await(menu->initTray()); }

    // The networks that the tray shows checked, by name.
    QStringList shownOn() const {
        QStringList names;
        for (const TrayMenuItem& item : fake->contextMenu())
            if (item.type == TrayItemType::Checkbox && item.checked)
                names << item.key;
        return names;
    }

    // A new menu listening to the tray and to the saves, as the home page's.
    void newMenu() {
        menu.reset();
        TrayMenu::Hooks hooks;
        hooks.rebuildPage = [this] { ++rebuilds; };
        menu = std::make_unique<TrayMenu>(std::move(hooks));
        menu->listen();
    }

    // The account service refuses every switch once, and its next try
    // waits until `held` is settled: the switches stay on their way.
    void holdSwitches() {
        held = std::make_shared<Settlement>();
        service->override(
            "PATCH", "/api/v1.0/vpn/*/*", [](const standin::Request&) { return standin::Response::error(503, "busy"); },
            StandIn::kAlways);
        fixtures::holdRetriesUntil(held);
    }

    // Clicks `key`, waits until the click has rebuilt the page, then for a
    // rebuild of the menu after the one the click started.
    void clickNetwork(const QString& key) {
        const int before = rebuilds;
        fake->click(key);
        QTRY_COMPARE_WITH_TIMEOUT(rebuilds, before + 1, 10000);
        rebuild();
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);

        message = fixtures::demoRecord(*service, true);
        fixtures::signInDemoOwner(*service);
        firstLoad = false;
        lastEnabled = -1;
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        side = fixtures::useSimulatedTunnel(50ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        api().saveSettings(message);

        ui = std::make_unique<fixtures::RecordingUi>();
        fake = std::make_unique<FakeTray>();
        rebuilds = exits = 0;
        setExitZero([this] { ++exits; });
        newMenu();
    }

    void cleanup() {
        if (held) {
            service->clearOverrides();
            held->settle();
            held.reset();
            QVERIFY(fixtures::waitForVpnChanges());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!inVpnEnable && !inVpnDisable, 5000);
        QTest::qWait(50);
        QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n')));
        setExitZero(nullptr);
        platform::setMainWindow(nullptr);
        menu.reset();
        fake.reset();
        ui.reset();
        service.reset();
        credentials.reset();
    }

    // ---- The rebuild ----------------------------------------------------

    // The menu follows the settings file, and the rebuild puts the file's
    // record into `message` in place of the one in memory.
    void menuFollowsTheSettingsFile_data() {
        QTest::addColumn<QStringList>("enabled"); // networks switched on in the file
        QTest::addColumn<bool>("noNetworks");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("no networks") << QStringList{} << true << QStringList{"Open", "Hide", "-", "Exit"};
        QTest::addRow("all off") << QStringList{} << false
                                 << QStringList{"Open", "Hide", "-", "[ ] home", "[ ] office", "[ ] lab", "-", "Exit"};
        QTest::addRow("one on") << QStringList{"office"} << false
                                << QStringList{"Open", "Hide", "-", "[ ] home", "[x] office", "[ ] lab", "-", "Exit"};
    }

    void menuFollowsTheSettingsFile() {
        QFETCH(QStringList, enabled);
        QFETCH(bool, noNetworks);
        QFETCH(QStringList, expected);
        for (const QString& name : enabled)
            own(name)->enable = true;
        if (noNetworks)
            message->config.clear();
        api().saveSettings(message);
        // What a sync run stored without saving.
        Ptr<Message> inMemory = Message::copy(*message);
        inMemory->config.clear();
        if (noNetworks)
            inMemory->config.append(parseMessage(encodeJson(service->statusOf(standin::kDemoDeviceId)->toJson()))
                                        ->config.first());
        message = inMemory;

        rebuild();

        QCOMPARE(fake->icons, QStringList{"assets/corvane-logo-32.ico"});
        QCOMPARE(fake->toolTips, QStringList{"corvane app"});
        const QList<TrayMenuItem> shown = fake->contextMenu();
        QCOMPARE(fake->menus.last().first().id, shown.first().id);
        QCOMPARE(lines(shown), expected);
        QCOMPARE(lines(menu->trayMenu()), expected);
        QCOMPARE(message->config.size(), noNetworks ? 0 : 3);
        QCOMPARE(enabledIn(*message), enabled);

        QCOMPARE(shown.first().key, QStringLiteral("_open"));
        QCOMPARE(shown.first().label, QStringLiteral("Open") + QString(30, ' '));
        QCOMPARE(shown.first().label.size(), 34);
        QCOMPARE(shown[1].key, QStringLiteral("_hide"));
        QCOMPARE(shown.last().key, QStringLiteral("_exit"));
        QSet<int> ids;
        for (const TrayMenuItem& item : shown) {
            QCOMPARE(item.disabled, item.type == TrayItemType::Separator);
            if (item.type == TrayItemType::Checkbox)
                QCOMPARE(item.key, item.label);
            QVERIFY(item.id > 0);
            ids.insert(item.id);
        }
        QCOMPARE(ids.size(), shown.size());
    }

    // A failing icon or tooltip is only logged; a network without this
    // device's record stops the rebuild and the tray keeps its menu.
    void failuresOfTheRebuild() {
        fake->failIcon = fake->failToolTip = true;
        rebuild();
        QCOMPARE(fake->menus.size(), 1);
        const QList<TrayMenuItem> before = fake->contextMenu();

        auto& lab = message->config[2]->vpns;
        lab.erase(std::remove_if(lab.begin(), lab.end(),
                                 [](const Ptr<VPN>& vpn) { return vpn->deviceid == standin::kDemoDeviceId; }),
                  lab.end());
        api().saveSettings(message);
        QCOMPARE(fixtures::failureOf([this] { rebuild(); }),
                 QStringLiteral("Exception: No VPN found for device dev-this"));
        QCOMPARE(fake->menus.size(), 1);
        QCOMPARE(lines(fake->contextMenu()), lines(before));
        QCOMPARE(fake->contextMenu().first().id, before.first().id);
    }

    // ---- Switching networks -----------------------------------------------

    void clickingTheCheckedNetworkDisablesIt() {
        QVERIFY(fixtures::await(vpnApi().enable(own("office"), message)));
        rebuild();
        QCOMPARE(lines(fake->contextMenu()).filter("[x]"), QStringList{"[x] office"});

        clickNetwork("office");

        QVERIFY(lines(fake->contextMenu()).filter("[x]").isEmpty());
        QCOMPARE(lines(fake->contextMenu()).filter("[ ]").size(), 3);
        QVERIFY(enabledIn(*message).isEmpty());
        QVERIFY(enabledIn(*savedSettings()).isEmpty());
        QTRY_VERIFY(!side->running());
        QCOMPARE(rebuilds, 1);
        QCOMPARE(lastEnabled, -1);
        QVERIFY(ui->snackBars.isEmpty());
    }

    void clickingAnotherNetworkMovesTheCheck() {
        QVERIFY(fixtures::await(vpnApi().enable(own("home"), message)));
        rebuild();
        fake->click("lab");
        // The tray shows the move at once, while the enable runs.
        QCOMPARE(shownOn(), QStringList{"lab"});
        QCOMPARE(lines(fake->menus.last()).filter("[x]"), QStringList{"[x] lab"});
        QVERIFY(inVpnEnable);
        QTRY_COMPARE_WITH_TIMEOUT(rebuilds, 1, 10000);
        rebuild();

        QCOMPARE(lines(fake->contextMenu()).filter("[x]"), QStringList{"[x] lab"});
        QCOMPARE(enabledIn(*message), QStringList{"lab"});
        QCOMPARE(enabledIn(*savedSettings()), QStringList{"lab"});
        QVERIFY(side->running());
        QCOMPARE(side->running()->tunnelName, QStringLiteral("lab"));
        QCOMPARE(rebuilds, 1);
    }

    // A network whose tunnel cannot be made stays unchecked after its click,
    // and the one that ran before is off too: nothing runs.
    void clickingANetworkWhoseTunnelIsRefusedLeavesItUnchecked() {
        QVERIFY(fixtures::await(vpnApi().enable(own("home"), message)));
        rebuild();
        side->failMethod("addTunnel", "refused", "permission denied");

        clickNetwork("lab");

        QVERIFY(lines(fake->contextMenu()).filter("[x]").isEmpty());
        QVERIFY(enabledIn(*message).isEmpty());
        QVERIFY(enabledIn(*savedSettings()).isEmpty());
        QTRY_VERIFY(!service->vpn("vpn-lab-this")->enable.value_or(true));
        QVERIFY(!side->running());
    }

    // The VPN panel shows a switch made from the tray at once, as its own
    // switch's, and shows no snack bar for it; the tray leaves lastEnabled.
    void panelFollowsTheTray() {
        own("home")->enable = true;
        api().saveSettings(message);
        rebuild();
        panelListenersAdded = false;
        VpnExpansionPanelState panel;
        panel.firstShown();
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{"home"});

        clickNetwork("office");
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{"office"});
        QCOMPARE(enabledIn(*message), QStringList{"office"});
        clickNetwork("office");
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{});
        QVERIFY(ui->snackBars.isEmpty());
        QCOMPARE(lastEnabled, -1);
    }

    // A click, or the panel's own switch, while pkexec asks for the password
    // that the tunnel helper's start needs: the tray (and the panel, through
    // its own switch, when one is shown) shows the VPN on at once and all
    // through the wait. A click on the item then turns it off: it gives the
    // waiting enable up, the password dialog that only that enable asked for
    // goes, and nothing says that the helper did not start.
    void switchWhilePkexecAsks_data() {
        QTest::addColumn<bool>("withPanel");
        QTest::addColumn<bool>("panelFirst"); // switched on in the panel, not the tray
        QTest::addRow("a click, the panel is shown") << true << false;
        QTest::addRow("a click, no panel") << false << false;
        QTest::addRow("the panel's switch") << true << true;
    }

    void switchWhilePkexecAsks() {
        QFETCH(bool, withPanel);
        QFETCH(bool, panelFirst);
        if (::geteuid() != 0)
            QSKIP("the window trusts only a helper that runs as root");
        fixtures::StandInPkexec pkexec(dir->path(), fixtures::kAsksUntilEnded);
        auto ended = qScopeGuard([&pkexec] { pkexec.endIfRunning(); });
        fixtures::startHelperThroughPkexec(dir->filePath("tunnel.sock"));
        auto reset = qScopeGuard([] { platform::tunnelHelperStart().setStart(nullptr); });
        panelListenersAdded = false;
        std::unique_ptr<VpnExpansionPanelState> panel;
        if (withPanel) {
            panel = std::make_unique<VpnExpansionPanelState>();
            panel->firstShown();
            QTRY_VERIFY(panel->switchAt(0));
        }
        rebuild();
        QCOMPARE(shownOn(), QStringList{});
        service->clearJournal();

        std::optional<QCoro::Task<>> switching;
        if (panelFirst)
            switching.emplace(panel->switchAt(0)->change(true));
        else
            fake->click("home");
        // Before the event loop has turned.
        QCOMPARE(shownOn(), QStringList{"home"});
        if (panel)
            QCOMPARE(fixtures::switchedOn(*panel), QStringList{"home"});
        QTRY_VERIFY_WITH_TIMEOUT(pkexec.pid() > 0, 10000);
        const pid_t asking = pid_t(pkexec.pid());
        QVERIFY(platform::tunnelHelperStart().asking());
        QTest::qWait(50);
        QCOMPARE(shownOn(), QStringList{"home"});
        if (panel)
            QCOMPARE(fixtures::switchedOn(*panel), QStringList{"home"});
        QCOMPARE(rebuilds, 0);

        fake->click("home");
        QCOMPARE(shownOn(), QStringList{});
        // Both switches end.
        if (switching)
            fixtures::await(std::move(*switching), 30s);
        QTRY_COMPARE_WITH_TIMEOUT(rebuilds, panelFirst ? 1 : 2, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pkexec.ended(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(asking)), 10000);
        QVERIFY(!platform::tunnelHelperStart().asking());
        QCOMPARE(pkexec.calls(), 1);
        rebuild();
        QCOMPARE(shownOn(), QStringList{});
        if (panel)
            QTRY_COMPARE(fixtures::switchedOn(*panel), QStringList{});
        QVERIFY(enabledIn(*message).isEmpty());
        QVERIFY(enabledIn(*savedSettings()).isEmpty());
        QVERIFY(service->requests("PATCH", "/api/v1.0/vpn/*/enable").isEmpty());
        for (const SnackBar& bar : ui->snackBars)
            QVERIFY2(!bar.subtitle.contains("did not") && !bar.subtitle.contains("To connect") &&
                         bar.subtitle != panel_outcome::disconnected,
                     qPrintable(bar.text + " / " + bar.subtitle));
        QVERIFY(!ui->showing);
    }

    // Every switch saved to the settings file shows in the tray at the next
    // turn of the event loop, as it shows in the panel: a wizard's pause
    // and its resume, the panel's switch, a link's start. After each save,
    // a check queued behind the save finds the tray showing what was saved.
    void trayFollowsEverySwitch_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("on"); // what the tray and the panel show at the end
        QTest::addRow("a wizard's pause") << "pause" << QStringList{};
        QTest::addRow("the pause's resume") << "resume" << QStringList{"home"};
        QTest::addRow("the panel's switch") << "panel" << QStringList{"office"};
        QTest::addRow("a link's start") << "link" << QStringList{"lab"};
        // The run keeps the VPN that runs here and takes back the one
        // switched on elsewhere.
        QTest::addRow("a sync run") << "sync" << QStringList{"home"};
    }
    void trayFollowsEverySwitch() {
        QFETCH(QString, change);
        QFETCH(QStringList, on);
        QVERIFY(fixtures::await(vpnApi().enable(own("home"), message)));
        panelListenersAdded = false;
        VpnExpansionPanelState panel;
        panel.firstShown();
        rebuild();
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{"home"});
        endPausesOnChoices();
        auto run = std::make_shared<WizardRun>();
        if (change == "resume")
            QVERIFY(fixtures::await(pauseOurVpn(run, QStringLiteral("net-home"), {5ms, 5ms}), 30s));
        QTRY_VERIFY(shownOn() == fixtures::switchedOn(panel));

        QObject context;
        int saves = 0;
        QStringList faults;
        Ptr<Message> saved;
        connect(&api(), &Api::settingsSaved, &context, [&](Ptr<Message> record) {
            ++saves;
            saved = record;
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    if (shownOn() != enabledIn(*saved))
                        faults << QString("saved %1, the tray shows %2")
                                      .arg(enabledIn(*saved).join(','), shownOn().join(','));
                },
                Qt::QueuedConnection);
        });
        if (change == "pause") {
            QVERIFY(fixtures::await(pauseOurVpn(run, QStringLiteral("net-home"), {5ms, 5ms}), 30s));
        } else if (change == "resume") {
            QVERIFY(fixtures::await(resumeOurVpn(run), 30s));
        } else if (change == "panel") {
            QVERIFY(panel.switchAt(1));
            fixtures::await(panel.switchAt(1)->change(true), 30s);
        } else if (change == "link") {
            QVERIFY(fixtures::await(vpnApi().start(QStringLiteral("lab"), message), 30s));
        } else {
            // Switched elsewhere: the run saves the account service's record,
            // then its own decisions.
            service->vpn("vpn-home-this")->enable = false;
            service->vpn("vpn-office-this")->enable = true;
            SyncLoop loop;
            // As the home page has it.
            SyncLoop::Hooks hooks;
            hooks.initializePanel = [&panel] { panel.initialize(); };
            loop.setHooks(std::move(hooks));
            SyncLoop::Timing timing;
            timing.reconnectPoll = timing.reapplyPoll = 20ms;
            timing.reconnectSettle = 50ms;
            loop.setTiming(timing);
            fixtures::await(loop.onRefresh(), 30s);
        }
        QTRY_COMPARE(fixtures::switchedOn(panel), on);
        QCOMPARE(shownOn(), on);
        QVERIFY(saves > 0);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join('\n')));
        QVERIFY(fixtures::waitForVpnChanges());
    }

    // The user clicks the tray's check of a VPN that a wizard's pause has
    // just taken down, while the account service holds its answers: the
    // click comes in the turn of the event loop that saved the pause's
    // switch, so the tray still shows the VPN on. It turns the VPN off, as
    // the tray showed it, and ends the pause as the user's choice: once the
    // service answers again, nothing switches it back on.
    void trayClickDuringAHeldPauseTurnsTheVpnOff() {
        QVERIFY(fixtures::await(vpnApi().enable(own("home"), message)));
        panelListenersAdded = false;
        VpnExpansionPanelState panel;
        panel.firstShown();
        QObject context;
        bool clicked = false;
        bool shownOnWhenClicked = false;
        // Connected before the menu, so the click is queued ahead of the
        // menu's own update.
        connect(&api(), &Api::settingsSaved, &context, [&](Ptr<Message> saved) {
            if (clicked || fixtures::ownVpn(*saved, "home")->enable.value_or(false))
                return;
            clicked = true;
            QMetaObject::invokeMethod(
                &context,
                [&] {
                    shownOnWhenClicked = shownOn() == QStringList{"home"};
                    fake->click("home");
                },
                Qt::QueuedConnection);
        });
        newMenu();
        rebuild();
        QCOMPARE(shownOn(), QStringList{"home"});
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{"home"});

        holdSwitches();
        service->clearJournal();
        endPausesOnChoices();
        auto run = std::make_shared<WizardRun>();
        QVERIFY(fixtures::await(pauseOurVpn(run, QStringLiteral("net-home"), {5ms, 5ms}), 30s));
        QVERIFY(clicked);
        QVERIFY(shownOnWhenClicked);
        QVERIFY(run->pauseOverridden);
        QVERIFY(!QFile::exists(pauseRecordPath()));
        QVERIFY(!fixtures::await(resumeOurVpn(run), 30s));

        // The service answers again.
        service->clearOverrides();
        held->settle();
        QVERIFY(fixtures::waitForVpnChanges());
        QTRY_VERIFY(!inVpnEnable && !inVpnDisable);
        QTRY_VERIFY(!service->requests("PATCH", "/api/v1.0/vpn/vpn-home-this/disable").isEmpty());
        QCOMPARE(service->requests("PATCH", "/api/v1.0/vpn/*/enable").size(), 0);
        QVERIFY(!service->vpn("vpn-home-this")->enable.value_or(true));
        QVERIFY(enabledIn(*message).isEmpty());
        QVERIFY(enabledIn(*savedSettings()).isEmpty());
        QTRY_COMPARE(shownOn(), QStringList{});
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{});
        QVERIFY(!QFile::exists(pauseRecordPath()));
        QVERIFY(!side->running());
        QVERIFY(ui->snackBars.isEmpty());
    }

    // A rebuild that a user's switch overlapped leaves the current record,
    // which the switch works on, in place; it still shows the file.
    void rebuildDuringAUsersSwitchKeepsTheRecord() {
        own("lab")->enable = true;
        api().saveSettings(message);
        own("lab")->enable = false;
        const Ptr<Message> switching = message;
        {
            const UserAction action;
            rebuild();
        }
        QCOMPARE(message, switching);
        QCOMPARE(lines(fake->contextMenu()).filter("[x]"), QStringList{"[x] lab"});
        rebuild();
        QVERIFY(message != switching);
    }

    // A key that names no network of the current record, and a command key
    // the program does not know, change nothing.
    void unknownKeysOnlyLog() {
        rebuild();
        message->config.removeLast(); // "lab" is no longer a network of this device
        service->clearJournal();

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("tray click on \"?lab\"? which names no network"));
        fake->click("lab");
        QTest::qWait(200);
        QCOMPARE(fake->menus.size(), 1);
        QCOMPARE(rebuilds, 0);
        QVERIFY(side->calls().isEmpty());
        QVERIFY(service->journal().isEmpty());

        // An item the program does not know the command of.
        const QList<TrayMenuItem> unknown{TrayMenuItem::normal("_later", "Later")};
        fixtures::await(fake->setContextMenu(unknown));
        fake->click("_later");
        QTest::qWait(50);
        QCOMPARE(fake->menus.size(), 2);
        QCOMPARE(rebuilds, 0);
        QCOMPARE(exits, 0);
        QCOMPARE(fake->destroyed, 0);
    }

    // ---- Commands and the window ------------------------------------------

    void exitRemovesTheIconAndEnds() {
        rebuild();
        fake->click("_exit");
        QTRY_COMPARE(exits, 1);
        QCOMPARE(fake->destroyed, 1);
        QTest::qWait(50);
        QCOMPARE(fake->menus.size(), 1);
    }

    void openAndHideReachTheWindow() {
        rebuild();
        // Without a registered window both only log.
        fake->click("_open");
        fake->click("_hide");
        menu->bringWindowToFront();

        QWindow window;
        window.resize(200, 200);
        platform::setMainWindow(&window);
        window.showMinimized();
        QVERIFY(window.windowStates() & Qt::WindowMinimized);

        fake->click("_open");
        QTRY_VERIFY(window.isVisible());
        QVERIFY(!(window.windowStates() & Qt::WindowMinimized));
        QTRY_COMPARE(QGuiApplication::focusWindow(), &window);

        fake->click("_hide");
        QTRY_VERIFY(!window.isVisible());

        menu->bringWindowToFront();
        QTRY_VERIFY(window.isVisible());

        // A maximised window stays maximised when it is shown again.
        fixtures::await(menu->hideWindow());
        window.setWindowStates(Qt::WindowMaximized | Qt::WindowMinimized);
        fixtures::await(menu->showWindow());
        QVERIFY(window.isVisible());
        QCOMPARE(window.windowStates(), Qt::WindowStates(Qt::WindowMaximized));

        QCOMPARE(fake->menus.size(), 1);
        QCOMPARE(rebuilds, 0);
    }

    void iconPressPopsUpTheMenu() {
        fake->reportIconPress(platform::TrayButton::Left);
        fake->reportIconPress(platform::TrayButton::Right);
        QCOMPARE(fake->popUps, 2);
    }

    // ---- The Linux tray ---------------------------------------------------

    // Under the offscreen platform there is no system tray: the program runs
    // on, and the tray keeps its icon and menu, and reports clicks.
    void linuxTrayWithoutASystemTray() {
        fake.reset();
        platform::LinuxTray linuxTray;
        platform::setTray(&linuxTray);
        QVERIFY(!linuxTray.systemTrayAvailable());

        // The packaged icon reads; a missing one fails.
        fixtures::await(linuxTray.setIcon(TrayMenu::kIconPath));
        QCOMPARE(fixtures::failureOf([&] { fixtures::await(linuxTray.setIcon("assets/missing.ico")); }),
                 QStringLiteral("Exception: the tray icon cannot be read: assets/missing.ico"));

        TrayMenu trayMenu;
        trayMenu.listen();
        trayMenu.listen();
        fixtures::await(trayMenu.initTray());
        const QList<TrayMenuItem> kept = linuxTray.contextMenu();
        QCOMPARE(lines(kept), (QStringList{"Open", "Hide", "-", "[ ] home", "[ ] office", "[ ] lab", "-", "Exit"}));

        const QList<QAction*> actions = linuxTray.nativeMenu()->actions();
        QCOMPARE(actions.size(), kept.size());
        for (qsizetype i = 0; i < kept.size(); ++i) {
            QCOMPARE(actions[i]->isSeparator(), kept[i].type == TrayItemType::Separator);
            QCOMPARE(actions[i]->isCheckable(), kept[i].type == TrayItemType::Checkbox);
            if (!actions[i]->isSeparator())
                QCOMPARE(actions[i]->text(), kept[i].label);
        }

        linuxTray.popUpContextMenu();
        trayMenu.onTrayIconMouseDown();
        QVERIFY(!linuxTray.nativeMenu()->isVisible());

        // A picked action reaches the menu once, though listen() ran twice.
        QSignalSpy clicked(&linuxTray, &platform::Tray::menuItemClicked);
        actions.last()->trigger();
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.first().first().value<TrayMenuItem>().key, QStringLiteral("_exit"));
        QTRY_COMPARE(exits, 1);
        platform::setTray(nullptr);
    }
};

QTEST_MAIN(TstTray)
#include "tst_tray.moc"
