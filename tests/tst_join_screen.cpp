// The join screen against the stand-in with the demo account and the
// simulated tunnel: which networks it offers, the name rule, what "join"
// sends for this device and for another, one VPN per press, failures, and
// the view.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/main_window.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "models/json_codec.h"
#include "platform/secure_storage.h"
#include "screens/home/home_page_state.h"
#include "screens/home/shell_flags.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "screens/join/join_network_screen.h"
#include "widgets/theme.h"

#include <QQmlExtensionPlugin>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace corvane::standin;
using namespace std::chrono_literals;

class TstJoinScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;
    std::unique_ptr<fixtures::RecordingUi> recording;
    QList<Ptr<VPN>> joined;

    // The screen for `device` (this device when null), loaded.
    std::unique_ptr<JoinNetworkScreenState> loaded(Ptr<Device> device = nullptr) {
        auto state = std::make_unique<JoinNetworkScreenState>();
        state->setScreen(JoinNetworkScreen{device ? device : message->device, [this](Ptr<VPN> vpn) -> QCoro::Task<> {
                                               joined.append(vpn);
                                               co_return;
                                           }});
        state->start();
        [&] { QTRY_VERIFY(!state->loading()); }();
        return state;
    }

    QStringList offered(const JoinNetworkScreenState& state) {
        QStringList names;
        for (const auto& network : state.networks())
            names << network->netName.value_or(QString());
        return names;
    }

    void choose(JoinNetworkScreenState& state, const QString& netName) {
        const QStringList names = offered(state);
        QVERIFY2(names.contains(netName), qPrintable(names.join(", ")));
        state.chooseNetwork("net-" + netName);
    }

    // Another device of the demo account, with its VPN list or without one.
    Ptr<Device> otherDevice(const QString& id, bool withVpns) {
        auto device = parseDevice(encodeJson(service->device(id)->toJson()));
        if (withVpns)
            device->vpns = service->vpnsOfDevice(id);
        else
            device->vpns.reset();
        return device;
    }

    QList<Request> creations() const { return service->requests("POST", "/api/v1.0/vpn"); }

  private slots:
    void initTestCase() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        fixtures::useSimulatedTunnel(10ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        recording = std::make_unique<fixtures::RecordingUi>();
        // The settings file's first load would send the device record and
        // take the service's answer, VPN list and all.
        firstLoad = false;
    }

    void init() {
        seedDemo(*service, QStringLiteral("this-pc"));
        fixtures::signInDemoOwner(*service);
        unauthorized = false;
        refreshNeeded = false;
        message = api().saveSettings(fixtures::demoRecord(*service, true));
        service->clearOverrides();
        service->clearJournal();
        service->clearProtocolErrors();
        recording->snackBars.clear();
        joined.clear();
    }

    void cleanup() { QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n'))); }

    // The networks the device is in already are not offered: those of its
    // VPN list when it has one, else, for this device, those of the status
    // record; another device without a list has joined none.
    void offersTheNetworksNotJoined_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("withVpns");
        QTest::addColumn<QStringList>("expected");
        // Its list names "home" only; the status record has all three.
        QTest::addRow("this device, its list") << kDemoDeviceId << true << QStringList{"office", "lab", "guest"};
        QTest::addRow("this device, no list") << kDemoDeviceId << false << QStringList{"guest"};
        QTest::addRow("another, its list") << "dev-build" << true << QStringList{"home", "guest"};
        QTest::addRow("another, no list") << "dev-build" << false << QStringList{"home", "office", "lab", "guest"};
    }
    void offersTheNetworksNotJoined() {
        QFETCH(QString, device);
        QFETCH(bool, withVpns);
        QFETCH(QStringList, expected);
        Ptr<Device> chosen;
        if (device == kDemoDeviceId) {
            message->device->vpns.reset();
            if (withVpns)
                message->device->vpns = RecordList<VPN>{fixtures::ownVpn(*message, "home")};
            api().saveSettings(message);
        } else {
            chosen = otherDevice(device, withVpns);
        }
        auto state = loaded(chosen);
        QCOMPARE(state->isThisDevice(), device == kDemoDeviceId);
        QCOMPARE(offered(*state), expected);
        QCOMPARE(state->dnsName(), (chosen ? chosen : message->device)->name.value_or(QString()));
    }

    // A choice names the VPN after the device and the network, over what
    // was typed; another choice names it again.
    void choiceNamesTheVpn() {
        auto state = loaded(otherDevice("dev-build", false));
        choose(*state, "home");
        QCOMPARE(state->dnsName(), QString("build-box.home"));
        state->updateDnsName("my-own-name");
        choose(*state, "guest");
        QCOMPARE(state->dnsName(), QString("build-box.guest"));
        QCOMPARE(state->selectedNetwork()->id, QString("net-guest"));
        QVERIFY(state->dnsNameError().isEmpty());
    }

    // A name that is not a DNS host name shows its rule and "join" sends
    // nothing.
    void dnsNameRule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        const QString label63(63, 'a');
        QTest::addRow("plain") << "this-pc.guest" << true;
        QTest::addRow("one label") << "x" << true;
        QTest::addRow("63 characters") << label63 << true;
        QTest::addRow("253 in all") << QStringList(4, label63).join('.').left(253) << true;
        QTest::addRow("empty") << "" << false;
        QTest::addRow("leading hyphen") << "-pc.guest" << false;
        QTest::addRow("trailing hyphen") << "pc-.guest" << false;
        QTest::addRow("label of 64") << QString(64, 'a') + ".guest" << false;
        QTest::addRow("254 in all") << QStringList(4, label63).join('.').left(254) << false;
        QTest::addRow("empty label") << "pc..guest" << false;
        QTest::addRow("trailing newline") << "pc.guest\n" << false;
        QTest::addRow("not ascii") << QString::fromUtf8("pc.gäst") << false;
    }
    void dnsNameRule() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        auto state = loaded();
        choose(*state, "guest");
        QVERIFY(state->dnsNameError().isEmpty());
        state->updateDnsName(name);
        QCOMPARE(state->dnsNameError(), valid ? QString() : QString("please enter a valid dns name"));
        if (valid)
            return;
        state->join();
        QCOMPARE(state->joining(), false);
        QTest::qWait(50);
        QVERIFY(creations().isEmpty());
    }

    // Without a chosen network "join" only shows the picker's rule: also when
    // the device is in every network and the menu is empty.
    void joinNeedsAChosenNetwork() {
        service->networks.removeIf([](const Ptr<Network>& n) { return n->id == QStringLiteral("net-guest"); });
        auto state = loaded();
        QVERIFY(state->networks().isEmpty());
        QVERIFY(state->networkError().isEmpty());
        state->join();
        QCOMPARE(state->networkError(), QString("please select a network"));
        QVERIFY(state->dnsNameError().isEmpty());
        QTest::qWait(50);
        QVERIFY(creations().isEmpty());
    }

    // This device's VPN goes out with a public key only, its private key in
    // the key store; another device's with the pair made here. Either VPN is
    // created switched off, the opener hears of it, and the screen reports
    // and closes.
    void joinSendsTheKeys_data() {
        QTest::addColumn<bool>("thisDevice");
        QTest::addRow("this device") << true;
        QTest::addRow("another device") << false;
    }
    void joinSendsTheKeys() {
        QFETCH(bool, thisDevice);
        auto state = loaded(thisDevice ? nullptr : otherDevice("dev-build", true));
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        choose(*state, "guest");
        const QString name = state->dnsName();
        state->join();
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!closed.first().first().isValid());

        QCOMPARE(creations().size(), 1);
        const auto sent = parseVpn(QString::fromUtf8(creations().first().body));
        const QString publicKey = sent->current->publicKey.value_or(QString());
        const QString privateKey = sent->current->privateKey.value_or(QString());
        QVERIFY(!publicKey.isEmpty());
        QCOMPARE(sent->deviceid, thisDevice ? QString(kDemoDeviceId) : QString("dev-build"));
        QCOMPARE(sent->name, name);
        QCOMPARE(sent->netid, QString("net-guest"));
        QCOMPARE(sent->enable, false);
        if (thisDevice) {
            QVERIFY(privateKey.isEmpty());
            QVERIFY(!fixtures::await(platform::storage().read(publicKey)).value_or(QString()).isEmpty());
        } else {
            QVERIFY(!privateKey.isEmpty());
            QCOMPARE(service->vpnsOfNetwork("net-guest").last()->current->privateKey, privateKey);
        }

        QVERIFY(refreshNeeded);
        QTRY_COMPARE(joined.size(), 1);
        QCOMPARE(joined.first()->name, name);
        QCOMPARE(joined.first()->enable, false);
        QCOMPARE(recording->snackBars.size(), 1);
        const SnackBar& done = recording->snackBars.first();
        QCOMPARE(done.text, (thisDevice ? message->device : service->device("dev-build"))->name.value_or(QString()));
        QCOMPARE(done.subtitle, name + " joined guest network");
        QCOMPARE(done.image, QString("assets/corvane.png"));
        QCOMPARE(done.background, Theme::brand());
        // No tunnel was started for it.
        QVERIFY(!vpnApi().findOurEnabledVPN(*message));
    }

    // A second press while the first join runs makes no second VPN or key
    // pair.
    void doublePressJoinsOnce() {
        int pairs = 0;
        api().setKeyGenerator([&pairs] {
            ++pairs;
            return vpnApi().generateKeys();
        });
        service->override("POST", "/api/v1.0/vpn", [this](const Request& r) { return service->serve(r).after(200ms); });
        auto state = loaded();
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        choose(*state, "guest");
        state->join();
        state->join();
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(creations().size(), 1);
        QCOMPARE(pairs, 1);
        QCOMPARE(service->vpnsOfNetwork("net-guest").size(), 3);
        api().setKeyGenerator([] { return vpnApi().generateKeys(); });
    }

    // A refused join shows its failure, leaves the screen open and the flag
    // alone, and the next press tries again.
    void failedJoinIsShown() {
        service->override("POST", "/api/v1.0/vpn", [](const Request&) { return Response::error(500, "down"); });
        auto state = loaded();
        choose(*state, "guest");
        state->join();
        QTRY_COMPARE(recording->snackBars.size(), 1);
        QCOMPARE(recording->snackBars.first().text, QString("Exception: Failed to create VPN"));
        QCOMPARE(recording->snackBars.first().background, Theme::refusal());
        QVERIFY(state->shown());
        QVERIFY(!state->joining());
        QVERIFY(!refreshNeeded);
        QVERIFY(joined.isEmpty());

        state->join();
        QTRY_VERIFY(!state->shown());
        QCOMPARE(creations().size(), 2);
        QTRY_COMPARE(joined.size(), 1);
    }

    // A refused sign-in while loading closes the screen, so that the home
    // page can ask for one.
    void unauthorizedLoadCloses() {
        service->override("GET", "/api/v1.0/net", [](const Request&) { return Response::error(401, "expired"); });
        auto state = loaded();
        QVERIFY(!state->shown());
        QVERIFY(unauthorized);
        QVERIFY(state->networks().isEmpty());
        unauthorized = false;
    }

    // An unregistered device is registered before the networks are fetched,
    // and the screen then joins it under the record the service made.
    void unregisteredDeviceIsRegisteredFirst() {
        message->device->registered = false;
        message->device->ezCode = QString();
        api().saveSettings(message);
        auto state = loaded();
        const QList<Request>& journal = service->journal();
        const auto at = [&](const QByteArray& method, const QString& path) {
            for (int i = 0; i < journal.size(); ++i)
                if (journal[i].method == method && journal[i].path == path)
                    return i;
            return -1;
        };
        const int registered = at("POST", "/api/v1.0/device");
        QVERIFY(registered >= 0);
        QVERIFY(registered < at("GET", "/api/v1.0/net"));
        QVERIFY(message->device->registered.value_or(false));
        QVERIFY(state->isThisDevice());
        QCOMPARE(state->dnsName(), message->device->name.value_or(QString()));
    }

    // The screen as the home page opens it for this device: the form, a
    // network picked from the menu, and "join", after which the home page's
    // panel lists the new network. Its picture goes to the artifacts.
    void viewJoinsThisDevice() {
        recording.reset();
        fixtures::MainWindow main;
        QVERIFY(main.window);
        QObject* page = nullptr;
        QObject* panelView = nullptr;
        QTRY_VERIFY((page = main.named("homePage")) && (panelView = main.named("vpnExpansionPanel")));
        auto* home = page->property("homeState").value<HomePageState*>();
        auto* panel = panelView->property("panelState").value<VpnExpansionPanelState*>();
        QVERIFY(home && panel);
        QTRY_COMPARE(panel->networks().size(), 3);
        QTRY_VERIFY(!inRefresh);
        home->openScreen("join");

        QObject* picker = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(picker = main.named("networkPicker")), 5000);
        QObject* nameField = main.named("dnsNameField");
        QCOMPARE(nameField->property("text").toString(), message->device->name.value_or(QString()));
        QCOMPARE(picker->property("text").toString(), QString("select a network"));
        QTRY_COMPARE(picker->property("items").toList().size(), 1);

        QMetaObject::invokeMethod(main.named("dropDownArrow"), "clicked");
        QObject* row = nullptr;
        QTRY_VERIFY(fixtures::visibleItem(row = main.named("dropDownRow0")));
        QMetaObject::invokeMethod(row, "clicked");
        QTRY_COMPARE(picker->property("text").toString(), QString("Visitors' devices"));
        QCOMPARE(nameField->property("text").toString(), message->device->name.value_or(QString()) + ".guest");
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "join-network");

        QMetaObject::invokeMethod(main.named("confirmButton"), "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(!main.named("networkPicker"), 5000);
        QCOMPARE(main.named("snackText")->property("text").toString(), message->device->name.value_or(QString()));
        QTRY_COMPARE_WITH_TIMEOUT(panel->networks().size(), 4, 10000);
        QCOMPARE(panel->networks().last().toMap().value("netName").toString(), QString("guest"));
        QTRY_VERIFY(!inRefresh);
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
        recording = std::make_unique<fixtures::RecordingUi>();
    }
};

QTEST_MAIN(TstJoinScreen)
#include "tst_join_screen.moc"
