// Deep links and the app channels against the stand-in account service with
// the demo account and the simulated tunnel native side: which screen each
// link form opens, start and stop links (and the wait for the settings file),
// the deep-link and voice-assistant channels, and the link source.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/link_source.h"
#include "fixtures/panel.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "method_channel.h"
#include "platform/data_protection.h"
#include "platform/link_source.h"
#include "platform/secure_storage.h"
#include "screens/home/deep_links.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "screens/home/vpn_panel/vpn_switch.h"
#include "simulated_tunnel_native_side.h"
#include "utilities/async.h"
#include "utilities/environment.h"
#include "utilities/net.h"
#include "widgets/appbar.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;
using standin::StandIn;

namespace {

// Every record handed to the account client's listeners.
QList<Ptr<Message>> notified;

// A finished task for hooks whose screen closes at once. The co_return makes this a coroutine, so
// it answers the Task that a DeepLinks::Screen has to return.
QCoro::Task<> opened() {
    co_return;
}

// Runs `run` and answers its failure text; empty when it does not fail.
template <typename T> QString failureOfTask(QCoro::Task<T> task) {
    // await rethrows what the task threw, so the failure reaches this catch as an ordinary
    // exception. Anything not derived from std::exception passes through to the test itself.
    try {
        fixtures::await(std::move(task));
    } catch (const std::exception& e) {
        return failureText(e);
    }
    return QString();
}

} // namespace

// Every test works on process-wide state, such as `message`, `lastEnabled` and the installed
// channel handlers, besides the members here. init() sets that state afresh and cleanup() takes
// the objects apart, so a test may change the record freely but must leave no command running that
// outlives it.
class TstDeepLinks : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;
    std::shared_ptr<SimulatedTunnelNativeSide> side;
    std::unique_ptr<fixtures::FakeLinkSource> source;
    std::unique_ptr<DeepLinks> links;
    // Link names of the opened screens, in the order of opening. A screen is added when it opens,
    // not when it closes.
    QStringList screens;
    int rebuilds = 0;
    // What the pageShown hook answers. The about link opens its dialog while this is true and does
    // nothing while it is false.
    bool pageShown = true;
    // The wizards screen stays open until this wakes.
    std::unique_ptr<Waker> wizardsClosed;

    Ptr<VPN> own(const QString& netName) const { return fixtures::ownVpn(*message, netName); }
    // Answers -1 for a name that is not there. Callers use the result as an index without checking
    // it, so they must pass a name that is in `message` at that moment, such as "Office" after a
    // rename.
    int networkIndex(const QString& netName) const {
        for (int i = 0; i < message->config.size(); ++i)
            if (message->config[i]->netName == netName)
                return i;
        return -1;
    }
    // This device's enabled VPNs, by network name.
    QStringList enabledNets(const Message& status) const {
        // A VPN whose enable field is absent counts as off. The result follows the order of the
        // networks in the record, so it can be compared with a plain list.
        QStringList nets;
        for (const auto& config : status.config)
            for (const auto& vpn : config->vpns)
                if (vpn->deviceid == standin::kDemoDeviceId && vpn->enable.value_or(false))
                    nets.append(config->netName.value_or(QString()));
        return nets;
    }
    // Reads the settings back from disk, so a check against it proves a save and not just a change
    // in memory. The file is stored protected and has to be unprotected before it is parsed.
    // Answers null when it cannot be opened.
    Ptr<Message> savedSettings() const {
        QFile file(api().settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return parseMessage(platform::dataProtection().unprotect(file.readAll()));
    }
    // Answers an empty string while no tunnel runs, which lets a test compare with "" instead of
    // asking for the running state first.
    QString runningTunnel() const { return side->running() ? side->running()->tunnelName : QString(); }
    // Drops this device's record from the network `netName` of `message`.
    void dropOwnRecord(const QString& netName) {
        // Must be a reference: removing from a copy of the list would leave the record in
        // `message` as it was. The network has to exist and still hold this device's record.
        auto& vpns = message->config[networkIndex(netName)]->vpns;
        vpns.removeOne(own(netName));
    }

    // The demo's status record as the settings file would hold it, with
    // this device's private keys in the key store.
    Ptr<Message> demoRecord() { return fixtures::demoRecord(*service, true); }

    DeepLinks::Hooks recordingHooks() {
        // Makes a hook that notes its name and finishes at once. The inner lambda keeps just the
        // pointer to the name, which stays valid because the callers pass string literals.
        const auto screen = [this](const char* name) -> DeepLinks::Screen {
            return [this, name] {
                screens.append(QString::fromLatin1(name));
                return opened();
            };
        };
        DeepLinks::Hooks hooks;
        hooks.showAboutDialog = screen("about");
        // The devices and wizards screens stay open until wizardsClosed: a
        // link must not wait for the devices screen.
        hooks.showScreen = [this](HomeScreen shown) -> QCoro::Task<> {
            // Noted before the wait below, so a test can see that the screen has opened while it
            // is still open.
            screens.append(homeScreenLink(shown));
            if (shown == HomeScreen::Devices || shown == HomeScreen::Wizards) {
                auto waiting = wizardsClosed->wait(60s);
                co_await std::move(waiting);
            }
        };
        hooks.rebuildPage = [this] { ++rebuilds; };
        hooks.pageShown = [this] { return pageShown; };
        return hooks;
    }

    // A DeepLinks as the home page sets it up, the settings already loaded
    // unless said otherwise.
    void makeLinks(bool loaded = true) {
        // On a second call the old DeepLinks is destroyed by this assignment, before the new one
        // installs anything. The order matters because a DeepLinks takes its channel handlers away
        // when it goes; installing first would lose the new ones.
        links = std::make_unique<DeepLinks>();
        links->setHooks(recordingHooks());
        // A plain pointer: the fixture keeps ownership, so `source` has to outlive `links`.
        links->setLinkSource(source.get());
        links->installSiriHandler();
        if (loaded)
            links->settingsLoaded();
    }

    // Runs the event loop until the link is dealt with. Do not use it for the wizards link, which
    // ends when its screen closes; the test for that one runs the task beside its checks.
    void handle(const QString& link) { fixtures::await(links->handleDeepLink(QUrl(link))); }

  private slots:
    void initTestCase() {
        // Added once for the whole run. init() runs before each test, and a listener added there
        // would pile up, so that one notification would be counted several times.
        api().addListener([](Ptr<Message> msg) { notified.append(std::move(msg)); });
    }

    void init() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        // Needs the running service, from which the record is built. Tests edit this record in
        // place, so each one gets a new one.
        message = demoRecord();
        fixtures::signInDemoOwner(*service);
        firstLoad = false;
        // -1 means that no network has been enabled yet; a start link sets it to the network's
        // index in the record.
        lastEnabled = -1;
        // Waits inside the account client end at once, so the tests do not sit through its delays.
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        side = fixtures::useSimulatedTunnel(50ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        notified.clear();
        screens.clear();
        rebuilds = 0;
        pageShown = true;
        wizardsClosed = std::make_unique<Waker>();
        source = std::make_unique<fixtures::FakeLinkSource>();
        // Last, because it hands `source` to the new DeepLinks. Tests that need unread settings
        // call makeLinks(false) again and replace this one.
        makeLinks();
    }

    void cleanup() {
        // Commands started without waiting end here.
        QTRY_VERIFY_WITH_TIMEOUT(!inVpnEnable && !inVpnDisable, 5000);
        QVERIFY(fixtures::waitForVpnChanges());
        // Mistakes in the talk with the service fail the test here, even when its own checks
        // passed. The errors are joined into the failure text.
        QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n')));
        // The links go first: they hold a plain pointer to the source, and their hooks use the
        // waker.
        links.reset();
        source.reset();
        wizardsClosed.reset();
        service.reset();
        credentials.reset();
    }

    // ---- Link forms ----------------------------------------------------------

    void linkForms_data() {
        // `shown` is the answer of the pageShown hook. The last two columns are the screens
        // expected to open and the number of page rebuilds.
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QStringList>("screens");
        QTest::addColumn<int>("rebuilds");
        // The web site's address changes with each stand-in: "SITE" stands for it.
        const QString site = QStringLiteral("SITE");
        const auto one = [](const char* name) { return QStringList{QString::fromLatin1(name)}; };
        const QStringList none;

        QTest::addRow("agent: networks") << "corvane://agent/networks" << true << one("networks") << 0;
        QTest::addRow("site: agent, networks") << site + "/agent/networks" << true << one("networks") << 0;
        QTest::addRow("another site: agent, networks")
            << "http://www.elsewhere.test/agent/networks" << true << none << 0;
        QTest::addRow("site: networks without agent") << site + "/networks" << true << none << 0;
        QTest::addRow("site: agent alone") << site + "/agent" << true << none << 0;
        QTest::addRow("site: agent and a slash") << site + "/agent/" << true << none << 0;
        QTest::addRow("agent without a path") << "corvane://agent" << true << none << 0;
        QTest::addRow("agent with the path /") << "corvane://agent/" << true << none << 0;
        QTest::addRow("another host") << "corvane://elsewhere/networks" << true << none << 0;
        QTest::addRow("agent under another host")
            << "corvane://elsewhere/agent/networks" << true << none << 0;
        // The host "agent" is what counts: an https link to it opens the devices screen just as a
        // corvane link does.
        QTest::addRow("scheme not looked at") << "https://agent/devices" << true << one("devices") << 0;
        QTest::addRow("join") << "corvane://agent/join" << true << one("join") << 0;
        QTest::addRow("Join: exact comparison") << "corvane://agent/Join" << true << none << 0;
        QTest::addRow("services") << "corvane://agent/services" << true << one("services") << 0;
        QTest::addRow("settings") << "corvane://agent/settings" << true << one("settings") << 0;
        QTest::addRow("ip") << "corvane://agent/ip" << true << one("ip") << 0;
        QTest::addRow("devices, not awaited") << "corvane://agent/devices" << true << one("devices") << 0;
        QTest::addRow("accounts") << "corvane://agent/accounts" << true << one("accounts") << 0;
        QTest::addRow("account: unknown") << "corvane://agent/account" << true << none << 0;
        QTest::addRow("about, page shown") << "corvane://agent/about" << true << one("about") << 0;
        QTest::addRow("about, page not shown") << "corvane://agent/about" << false << none << 0;
        QTest::addRow("further segments after a screen")
            << "corvane://agent/ip/more" << true << one("ip") << 0;
        // A network name without an action is ignored altogether: no screen and no rebuild. With a
        // third segment, as in the next row, the link counts as a network command.
        QTest::addRow("networks and one segment") << "corvane://agent/networks/home" << true << none << 0;
        // The action is unknown, so nothing is switched, yet the page is rebuilt once because the
        // network "home" exists. An unknown network name causes no rebuild, as the start link
        // tests show.
        QTest::addRow("networks, name, unknown action")
            << "corvane://agent/networks/home/restart" << true << none << 1;
        QTest::addRow("site: networks, name, unknown action")
            << site + "/agent/networks/home/pause" << true << none << 1;
    }

    void linkForms() {
        QFETCH(QString, link);
        QFETCH(bool, shown);
        pageShown = shown;
        // The address is known only at run time, after init() has started the service, so the data
        // rows cannot hold it. Rows without the placeholder stay as they are.
        link.replace(QStringLiteral("SITE"), environment().websiteUrl);
        handle(link);
        QTEST(screens, "screens");
        QTEST(rebuilds, "rebuilds");
        // No link in this table may switch a VPN, so neither a notification nor a tunnel is
        // allowed, not even for the rows that rebuild the page.
        QVERIFY(notified.isEmpty());
        QVERIFY(!side->running());
    }

    void wizardsLinkWaitsForTheScreen() {
        bool finished = false;
        // The lambda needs a name that outlives the task: the coroutine reads its captures through
        // the lambda object after each suspension, and a temporary would be gone by then.
        auto run = [&]() -> QCoro::Task<> {
            co_await links->handleDeepLink(QUrl(QStringLiteral("corvane://agent/wizards")));
            finished = true;
        };
        auto running = run();
        // Gives a task that wrongly ended early the time to show it. Without this pause the check
        // on `finished` would prove little.
        QTest::qWait(100);
        QCOMPARE(screens, QStringList{"wizards"});
        QVERIFY(!finished);
        wizardsClosed->wake();
        QTRY_VERIFY(finished);
    }

    // ---- Start and stop links ------------------------------------------------

    void startThenStopLink() {
        // With the old file gone, the settings read below can only come from the save made by this
        // start link.
        QFile::remove(api().settingsPath());
        handle("corvane://agent/networks/office/start");
        QCOMPARE(runningTunnel(), QString("office"));
        QCOMPARE(enabledNets(*message), QStringList{"office"});
        QCOMPARE(lastEnabled, networkIndex("office"));
        const Ptr<Message> saved = savedSettings();
        QVERIFY(saved);
        QCOMPARE(enabledNets(*saved), QStringList{"office"});
        QCOMPARE(notified.size(), 1);
        // The listeners get the record the app itself works on.
        QCOMPARE(notified[0], message);
        QCOMPARE(rebuilds, 1);
        // Retried, because the service may learn of the change after the link has already been
        // dealt with on this device.
        QTRY_VERIFY(service->vpn("vpn-office-this")->enable.value_or(false));

        // Stops through the web site's form of the link, while the start used the app's own
        // scheme. Both forms must lead to the same command.
        handle(environment().websiteUrl + "/agent/networks/office/stop");
        QVERIFY(!side->running());
        QCOMPARE(enabledNets(*message), QStringList());
        QCOMPARE(enabledNets(*savedSettings()), QStringList());
        QCOMPARE(notified.size(), 2);
        QCOMPARE(rebuilds, 2);
        // Stopping does not reset the index; it still names the network enabled last.
        QCOMPARE(lastEnabled, networkIndex("office"));
    }

    // The VPN panel shows what start and stop links and voice commands
    // switched, through the tunnel controller's VPN listeners.
    void panelFollowsLinksAndVoiceCommands() {
        panelListenersAdded = false;
        VpnExpansionPanelState panel;
        panel.firstShown();
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{});

        handle("corvane://agent/networks/office/start");
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{"office"});
        // Called directly and not through the channel, which replies before the command has ended.
        // Office is on at this point, and the panel must then show lab alone, so connecting to one
        // network switches the other off.
        fixtures::await(links->connectToNetwork(QStringLiteral("lab")));
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{"lab"});
        fixtures::await(links->disconnectFromNetwork());
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{});
        handle("corvane://agent/networks/home/start");
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{"home"});
        handle("corvane://agent/networks/home/stop");
        QTRY_COMPARE(fixtures::switchedOn(panel), QStringList{});
    }

    // The name must equal the network's name exactly; an unknown one does
    // nothing at all: no tunnel, no save, no listeners, no rebuild.
    void startLinkNamesTheNetworkExactly_data() {
        QTest::addColumn<QString>("link");
        // The tunnel expected to run, not the network name in the link. The test renames the
        // network to "Office" while its tunnel keeps the name "office". Empty means that the link
        // must do nothing.
        QTest::addColumn<QString>("started");
        QTest::addRow("exact") << "corvane://agent/networks/Office/start"
                               << "office";
        QTest::addRow("other case") << "corvane://agent/networks/office/start"
                                    << "";
        QTest::addRow("unknown name") << "corvane://agent/networks/nowhere/start"
                                      << "";
        QTest::addRow("unknown name, stop") << "corvane://agent/networks/nowhere/stop"
                                            << "";
        // %69 is the letter i, so the segment decodes to "Office" before it is compared with the
        // network's name.
        QTest::addRow("percent-encoded name") << "corvane://agent/networks/Off%69ce/start"
                                              << "office";
    }

    void startLinkNamesTheNetworkExactly() {
        QFETCH(QString, link);
        QFETCH(QString, started);
        message->config[networkIndex("office")]->netName = QStringLiteral("Office");
        QFile::remove(api().settingsPath());
        handle(link);
        QCOMPARE(runningTunnel(), started);
        // One flag settles all four effects: a link that acts saves, notifies once, rebuilds once
        // and sets `lastEnabled`; one that does not act leaves each as init() left it.
        const bool acted = !started.isEmpty();
        QCOMPARE(QFile::exists(api().settingsPath()), acted);
        QCOMPARE(notified.size(), acted ? 1 : 0);
        QCOMPARE(rebuilds, acted ? 1 : 0);
        QCOMPARE(lastEnabled, acted ? networkIndex("Office") : -1);
    }

    // A known network without this device's record is an error for the caller, unlike an unknown
    // name, which passes silently. The failure comes before anything is saved, announced or
    // rebuilt.
    void startLinkWithoutOwnRecordFails() {
        dropOwnRecord("lab");
        QFile::remove(api().settingsPath());
        QCOMPARE(failureOfTask(links->handleDeepLink(QUrl("corvane://agent/networks/lab/start"))),
                 QString("Exception: No VPN found for device dev-this"));
        QVERIFY(!QFile::exists(api().settingsPath()));
        QVERIFY(notified.isEmpty());
        QCOMPARE(rebuilds, 0);
    }

    // A start link given at start-up waits for the settings file to be read
    // and never writes the default record over it.
    void startLinkWaitsForTheSettings() {
        // Keeps the full record while `message` is the default one, as it is before the settings
        // have been read.
        const Ptr<Message> onDisk = message;
        api().saveSettings(onDisk);
        message = defaultMessage();
        source->startLink = QUrl("corvane://agent/networks/home/start");
        // init() has already told its DeepLinks that the settings are loaded, so a new one is
        // needed to see a link wait.
        makeLinks(false);
        links->initDeepLinks();

        QTest::qWait(300);
        // The start link has been fetched by now, so what follows shows that the link itself is
        // held back, not that it was never asked for.
        QCOMPARE(source->initialAsked, 1);
        QVERIFY(notified.isEmpty());
        QVERIFY(!side->running());
        QCOMPARE(savedSettings()->config.size(), 3);
        QCOMPARE(enabledNets(*savedSettings()), QStringList());

        // The home page's settings step has read the file.
        message = onDisk;
        // `message` has to be set before this call, since it releases the waiting link, which then
        // looks for "home" in `message`.
        links->settingsLoaded();
        QTRY_COMPARE(notified.size(), 1);
        QCOMPARE(runningTunnel(), QString("home"));
        QCOMPARE(enabledNets(*savedSettings()), QStringList{"home"});
        QCOMPARE(savedSettings()->config.size(), 3);
    }

    // The settings load ended in a failure: `message` stayed the default, and
    // the link finds no such network there.
    void startLinkAfterAFailedLoad() {
        api().saveSettings(message);
        message = defaultMessage();
        makeLinks(false);
        bool finished = false;
        auto run = [&]() -> QCoro::Task<> {
            co_await links->handleDeepLink(QUrl(QStringLiteral("corvane://agent/networks/home/start")));
            finished = true;
        };
        auto running = run();
        QTest::qWait(100);
        QVERIFY(!finished);
        // Releases the link while `message` is still the default. The link ends quietly, and the
        // three networks in the file must survive.
        links->settingsLoaded();
        QTRY_VERIFY(finished);
        QVERIFY(notified.isEmpty());
        QCOMPARE(savedSettings()->config.size(), 3);
    }

    void startLinkDroppedWhenTheSettingsNeverLoad() {
        api().saveSettings(message);
        message = defaultMessage();
        makeLinks(false);
        // Shortens the wait so the test can see it run out. settingsLoaded() is never called here,
        // so handle() returns once the link has been given up. The link is a stop link, which
        // shows that stopping waits as well.
        links->setSettingsWait(200ms);
        handle("corvane://agent/networks/home/stop");
        QVERIFY(notified.isEmpty());
        QCOMPARE(rebuilds, 0);
        QCOMPARE(savedSettings()->config.size(), 3);
    }

    // ---- The deep-link channel -----------------------------------------------

    void deepLinkChannel_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        // The start of the expected failure text; empty when the call must succeed.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("screens");
        QTest::addRow("onLink") << "onLink" << QVariant("corvane://agent/services") << ""
                                << QStringList{"services"};
        QTest::addRow("onLink, a link of another form")
            << "onLink" << QVariant("corvane://elsewhere/services") << "" << QStringList();
        QTest::addRow("onLink, not text")
            << "onLink" << QVariant(42) << "PlatformException(error," << QStringList();
        QTest::addRow("onLink, no argument")
            << "onLink" << QVariant(QVariantMap()) << "PlatformException(error," << QStringList();
        QTest::addRow("onLink, no valid URL")
            << "onLink" << QVariant("corvane://agent/%zz") << "PlatformException(error," << QStringList();
        // A method the channel does not serve is answered with an empty reply and no failure, and
        // the link in its argument is not opened. The voice-assistant channel refuses unknown
        // methods instead.
        QTest::addRow("another method")
            << "getInitialLink" << QVariant("corvane://agent/services") << "" << QStringList();
    }

    void deepLinkChannel() {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(QString, failure);
        links->initDeepLinks();
        QVariant reply;
        QString failed;
        try {
            reply = fixtures::await(corvane::deepLinkChannel().invokeMethod(method, argument));
        } catch (const PlatformException& e) {
            failed = e.toString();
        }
        // Compares as many characters as the expected text has. With an empty expectation this
        // holds for any failure, so the next check is needed to catch an unexpected one.
        QCOMPARE(failed.left(failure.size()), failure);
        QCOMPARE(failed.isEmpty(), failure.isEmpty());
        QVERIFY(!reply.isValid());
        // The screen can open after the reply has come, so the event loop gets a moment before the
        // list is compared.
        QTest::qWait(20);
        QTEST(screens, "screens");
    }

    // ---- The voice-assistant channel -----------------------------------------

    QVariant siri(const QString& method, const QVariant& argument = QVariantMap()) {
        return fixtures::await(siriChannel().invokeMethod(method, argument));
    }
    static QVariantMap named(const QString& name) { return {{QStringLiteral("networkName"), name}}; }

    void siriListsNetworks() {
        // A network without a description must be listed with an empty name, not left out.
        message->config[networkIndex("office")]->description.reset();
        QVariantList expected;
        for (const auto& config : message->config)
            expected.append(
                QVariantMap{{"id", *config->netName}, {"name", config->description.value_or(QString())}});
        QCOMPARE(siri("listNetworks"), QVariant(expected));
        // These last checks guard the test data: three networks, the second being office without
        // its description, the first with one.
        QCOMPARE(expected.size(), 3);
        QCOMPARE(expected[1].toMap().value("name"), QVariant(QString()));
        QVERIFY(!expected[0].toMap().value("name").toString().isEmpty());
    }

    void siriConnectsIgnoringCaseAndDisconnects() {
        message->config[networkIndex("office")]->netName = QStringLiteral("Office");
        // The name matches whatever its case, whereas a start link needs it exact. The reply is
        // empty and comes before the command is done, hence the retried check on `rebuilds`.
        QVERIFY(!siri("connectToNetwork", named("oFFICE")).isValid());
        QTRY_COMPARE(rebuilds, 1);
        QCOMPARE(runningTunnel(), QString("office"));
        QCOMPARE(enabledNets(*message), QStringList{"Office"});
        QCOMPARE(enabledNets(*savedSettings()), QStringList{"Office"});
        // Voice commands save the settings but do not call the account client's listeners, unlike
        // start links.
        QVERIFY(notified.isEmpty());

        QVERIFY(!siri("disconnectFromNetwork").isValid());
        QTRY_COMPARE(rebuilds, 2);
        QCOMPARE(enabledNets(*message), QStringList());
        QTRY_VERIFY(!side->running());
        QCOMPARE(enabledNets(*savedSettings()), QStringList());
    }

    void siriEmptyNameEnablesTheFirstNetwork() {
        QVERIFY(!siri("connectToNetwork", named("")).isValid());
        QTRY_COMPARE(runningTunnel(), QString("home"));
        // The tunnel can be running before the command has ended, so the record and the rebuild
        // count are read once the command is over.
        QTRY_VERIFY(!inVpnEnable);
        QCOMPARE(enabledNets(*message), QStringList{"home"});
        QCOMPARE(rebuilds, 1);
    }

    // The page is rebuilt even though no network matched. A start link with an unknown name does
    // not rebuild.
    void siriUnknownNameDoesNothingButRebuild() {
        QVERIFY(!siri("connectToNetwork", named("nowhere")).isValid());
        QTRY_COMPARE(rebuilds, 1);
        QVERIFY(!side->running());
        QCOMPARE(enabledNets(*message), QStringList());
    }

    // A network without this device's record ends the command there; the
    // caller already has its empty reply.
    void siriStopsAtANetworkWithoutOwnRecord() {
        // Office is switched on first so that there is something a command could wrongly stop.
        fixtures::await(vpnApi().enable(own("office"), message));
        QCOMPARE(runningTunnel(), QString("office"));
        dropOwnRecord("home");

        // All three commands meet "home": the first by name, the second because an empty name
        // picks the first network, the third because it comes to home before office. Each ends
        // there, so office stays on.
        QVERIFY(!siri("connectToNetwork", named("home")).isValid());
        QVERIFY(!siri("connectToNetwork", named("")).isValid());
        QVERIFY(!siri("disconnectFromNetwork").isValid());
        QTest::qWait(300);
        QCOMPARE(rebuilds, 0);
        QCOMPARE(enabledNets(*message), QStringList{"office"});
        QCOMPARE(runningTunnel(), QString("office"));
    }

    void siriRefusesOtherCalls_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::addColumn<QString>("failure");
        QTest::addRow("unknown method")
            << "openScreen" << QVariant(QVariantMap())
            << "MissingPluginException(No implementation found for method openScreen";
        QTest::addRow("connect without a map")
            << "connectToNetwork" << QVariant("home") << "PlatformException(error,";
        QTest::addRow("connect without a name")
            << "connectToNetwork" << QVariant(QVariantMap()) << "PlatformException(error,";
        QTest::addRow("connect with a number")
            << "connectToNetwork" << QVariant(QVariantMap{{"networkName", 3}}) << "PlatformException(error,";
    }

    void siriRefusesOtherCalls() {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QFETCH(QString, failure);
        QString failed;
        // Catches the common base class, since the rows expect both MissingPluginException and
        // PlatformException.
        try {
            siri(method, argument);
        } catch (const Exception& e) {
            failed = e.toString();
        }
        QVERIFY2(failed.startsWith(failure), qPrintable(failed));
        QTest::qWait(50);
        QCOMPARE(rebuilds, 0);
        QVERIFY(!side->running());
    }

    // ---- The link source -----------------------------------------------------

    void linkSourceDeliversStartAndLaterLinks() {
        // Nothing wakes `wizardsClosed` in this test, so the devices screen stays open throughout.
        // Later links must open their screens all the same.
        source->startLink = QUrl("corvane://agent/devices");
        links->initDeepLinks();
        QTRY_COMPARE(screens, QStringList{"devices"});

        source->arrive(QUrl("corvane://agent/services"));
        QTRY_COMPARE(screens, (QStringList{"devices", "services"}));
        // A failure reported by the source must not end the subscription; the link after it still
        // opens its screen.
        source->fail(QStringLiteral("the socket went away"));
        source->arrive(QUrl("corvane://agent/ip"));
        QTRY_COMPARE(screens, (QStringList{"devices", "services", "ip"}));

        // The help viewer's way in.
        QVERIFY(deepLinkHandler);
        deepLinkHandler(QUrl("corvane://agent/join"));
        QTRY_COMPARE(screens.size(), 4);
        QCOMPARE(screens.last(), QString("join"));

        // Gone with the page: the subscription, the handler and the channels.
        links.reset();
        QVERIFY(!deepLinkHandler);
        QVERIFY(!MethodChannel::handler(kDeepLinkChannel));
        QVERIFY(!MethodChannel::handler(kSiriChannel));
        // The source outlives the page and still sends, but nothing listens any more, so the count
        // stays at four.
        source->arrive(QUrl("corvane://agent/accounts"));
        QTest::qWait(20);
        QCOMPARE(screens.size(), 4);
    }

    void linkSourceWithoutStartLink() {
        links->initDeepLinks();
        // A second set-up replaces the first subscription.
        links->initDeepLinks();
        QTest::qWait(20);
        // Each set-up asks the source for its start link again.
        QCOMPARE(source->initialAsked, 2);
        source->arrive(QUrl("corvane://agent/accounts"));
        QTRY_COMPARE(screens, QStringList{"accounts"});
        // The retried check above stops at the first match. A leftover first subscription would
        // add "accounts" a second time shortly after, which this pause lets show.
        QTest::qWait(20);
        QCOMPARE(screens, QStringList{"accounts"});
    }

    void processLinkSource() {
        platform::ProcessLinkSource process;
        process.setStartLink(QUrl("corvane://agent/ip"));
        QCOMPARE(fixtures::await(process.initialLink()), QUrl("corvane://agent/ip"));
        QSignalSpy received(&process, &platform::LinkSource::linkReceived);
        QSignalSpy failed(&process, &platform::LinkSource::failed);
        process.handOn(QUrl("corvane://agent/devices"));
        // Without a scheme the URL is relative, so it is reported through `failed` and not handed
        // on as a link.
        process.handOn(QUrl("agent/devices"));
        QCOMPARE(received.size(), 1);
        QCOMPARE(received[0][0].toUrl(), QUrl("corvane://agent/devices"));
        QCOMPARE(failed.size(), 1);

        // Deep links listen to the process's source unless told otherwise.
        QCOMPARE(&platform::linkSource(), &platform::processLinkSource());
        platform::setLinkSource(source.get());
        QCOMPARE(&platform::linkSource(), static_cast<platform::LinkSource*>(source.get()));
        // Null brings back the process's own source. It must be done before cleanup() destroys the
        // fake one, or the global pointer would dangle.
        platform::setLinkSource(nullptr);
        QCOMPARE(&platform::linkSource(), &platform::processLinkSource());
    }

    void startLinkFromArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QUrl>("link");
        QTest::addRow("none") << QStringList{"/usr/bin/corvane"} << QUrl();
        QTest::addRow("the link") << QStringList{"corvane", "corvane://agent/networks/home/start"}
                                  << QUrl("corvane://agent/networks/home/start");
        // "--verbose" and "some/file" have no scheme and are passed over. The web address is the
        // first that qualifies, so the join link behind it is ignored.
        QTest::addRow("the first absolute URL")
            << QStringList{"corvane", "--verbose", "some/file", "https://www.corvane.net/agent/ip",
                           "corvane://agent/join"}
            << QUrl("https://www.corvane.net/agent/ip");
        // The first argument is skipped even when it looks like a link, because by convention it
        // holds the program's name.
        QTest::addRow("the program's own name is no link") << QStringList{"corvane://agent/join"} << QUrl();
        QTest::addRow("an invalid URL") << QStringList{"corvane", "corvane://agent/%zz"} << QUrl();
    }

    void startLinkFromArguments() {
        QFETCH(QStringList, arguments);
        QTEST(platform::startLinkFromArguments(arguments), "link");
    }
};

// Supplies main() with the application object whose event loop the waits need. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstDeepLinks)
#include "tst_deep_links.moc"
