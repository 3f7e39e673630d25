// The connection status screen: the ping's arithmetic, the verdict from small
// status records with the public address served by the stand-in on loopback,
// the failures of the address service, "Fix" on the simulated tunnel, and the
// taps.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/main_window.h"
#include "fixtures/records.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "screens/home/shell_flags.h"
#include "screens/ip/ip_screen.h"
#include "simulated_tunnel_native_side.h"
#include "utilities/net.h"
#include "widgets/theme.h"

#include <QQmlExtensionPlugin>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Drives the connection status screen's state object directly, and once through the real main
// window, against an HTTP service on loopback and a simulated tunnel. The service and the
// recording UI are made once; before every test or data row the demo data, the tunnel, the network
// environment and the journals are set afresh. A test then puts its own record into the global
// `message`, awaits a check or a fix, and compares the state's texts with the requests the service
// saw and the calls the tunnel got. The service must be running before the environment is built,
// because the environment takes its port.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace corvane::standin;
using namespace std::chrono_literals;

class TstIpScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Declared after `dir`, so it is destroyed before the temporary directory it was started on.
    std::unique_ptr<StandIn> service;
    // Collects snack bars, copied texts, opened links and progress dialogs in place of a real UI.
    // Null before initTestCase() and while viewFromTheDrawer() uses the real window.
    std::unique_ptr<fixtures::RecordingUi> recording;
    // Taken anew in init(), so a test must read it at the time of use and not keep an older
    // pointer.
    std::shared_ptr<SimulatedTunnelNativeSide> side;

    // The public-address service is the stand-in.
    net::NetworkEnvironment addressService() const {
        // Starts from the quiet test network and redirects only the address lookup; the port is
        // known only once the service runs.
        net::NetworkEnvironment env = fixtures::quietNetwork();
        env.publicAddressHost = QStringLiteral("127.0.0.1");
        env.publicAddressPort = service->port();
        // Rows whose answer never comes wait for this limit, so a long value would slow the whole
        // run.
        env.publicAddressCheckTimeout = 1s;
        return env;
    }

    // Counts from the last clearJournal(). One complete test() makes four requests to this path:
    // one for the address and three for the ping.
    QList<Request> addressRequests() const { return service->requests("GET", "/"); }

    void bringTunnelUp() {
        // The tunnel has to be added before it can be started; the configuration text is only a
        // placeholder section.
        fixtures::await(side->addTunnel(QStringLiteral("test"), QStringLiteral("net0"), QStringLiteral("[Interface]")));
        fixtures::await(side->start());
        // A failed check here returns from this helper only, so the calling test would go on to
        // its own checks.
        QTRY_COMPARE(side->state(), ConnectionStatus::connected);
    }

  private slots:
    void initTestCase() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        // A failure here makes Qt Test skip the test functions, which would otherwise use a null
        // service.
        QVERIFY(service);
        recording = std::make_unique<fixtures::RecordingUi>();
        // Keeps the first settings load from sending the device record and taking the service's
        // answer in place of the test's record.
        firstLoad = false;
    }

    // Runs before each data row too. `message` is not reset here, so a test whose outcome depends
    // on it must set it first.
    void init() {
        seedDemo(*service, QStringLiteral("this-pc"));
        side = fixtures::useSimulatedTunnel(10ms, 10ms);
        net::setNetworkEnvironment(addressService());
        // The overrides in serviceFailures() have no end of their own and would otherwise reach
        // into the next row.
        service->clearOverrides();
        service->clearJournal();
        // The default address. verdict() replaces it per row, while the timing rows of
        // serviceFailures() and fix() count on it.
        service->publicAddress = QStringLiteral("198.51.100.23");
        recording->snackBars.clear();
        recording->clipboard.clear();
        recording->opened.clear();
        recording->progressDialogs.clear();
    }

    // Each time in whole milliseconds, the remainder dropped; the mean to
    // the nearest whole number.
    void pingRounding_data() {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<int>("third");
        QTest::addColumn<int>("ms");
        // 20 + 21 + 22 = 63, and 63 / 3 is exactly 21.
        QTest::addRow("20, 21, 22") << 20'000 << 21'000 << 22'000 << 21;
        // 61 / 3 = 20.33 goes down to 20.
        QTest::addRow("20, 20, 21") << 20'000 << 20'000 << 21'000 << 20;
        // 12'900 microseconds count as 12 ms, so the sum is 33 and the mean 11.
        QTest::addRow("10, 11, 12.9") << 10'000 << 11'000 << 12'900 << 11;
        // 62 / 3 = 20.67 goes up to 21; cutting the mean as well would give 20.
        QTest::addRow("20, 21, 21") << 20'000 << 21'000 << 21'000 << 21;
        // Each time is cut to 0 before the mean is taken. A mean of the microseconds, 999, would
        // have rounded to 1.
        QTest::addRow("under a millisecond") << 999 << 999 << 999 << 0;
    }
    void pingRounding() {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(int, third);
        QFETCH(int, ms);
        QCOMPARE(meanMilliseconds({std::chrono::microseconds(first), std::chrono::microseconds(second),
                                   std::chrono::microseconds(third)}),
                 ms);
    }

    // The verdict on a status record of one network "net0" whose first
    // member is this device ("dev0") and whose second may be the exit.
    void verdict_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<QString>("exitEndpoint"); // the second member's; empty: a plain mesh
        QTest::addColumn<QString>("exitRole");
        QTest::addColumn<QString>("ownFlag"); // "enableOnDemand", "enableApps" or ""
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("fix");
        const QString exit = QStringLiteral("203.0.113.5:51820");
        // The address equals the exit's here and in the next row, so a matching address alone does
        // not count as connected.
        QTest::addRow("no enabled VPN") << false << true << exit << "" << "" << "203.0.113.5"
                                        << "not connected to corvane vpn" << false;
        QTest::addRow("enabled, tunnel down") << true << false << exit << "" << "" << "203.0.113.5"
                                              << "not connected to corvane vpn" << false;
        // Without an exit there is no address to expect, so whatever the service returns is
        // accepted.
        QTest::addRow("plain mesh") << true << true << "" << "" << "" << "198.51.100.9" << "connected to net0" << false;
        QTest::addRow("exit matches") << true << true << exit << "" << "" << "203.0.113.5" << "connected to net0" << false;
        QTest::addRow("exit differs") << true << true << exit << "" << "" << "198.51.100.9"
                                      << "ip address is incorrect for net0" << true;
        // A host name does not equal a numeric address, so this ends as a mismatch and offers the
        // fix.
        QTest::addRow("exit by name") << true << true << "exit.example.test:51820" << "" << "" << "198.51.100.9"
                                      << "ip address is incorrect for net0" << true;
        // The address differs from the exit's here and in the per-app row, but the flag decides
        // first and no fix is offered.
        QTest::addRow("on-demand") << true << true << exit << "" << "enableOnDemand" << "198.51.100.9"
                                   << "on-demand is enabled for net0" << false;
        QTest::addRow("per-app") << true << true << exit << "" << "enableApps" << "198.51.100.9"
                                 << "per-app vpn is enabled for net0" << false;
        // The peer's "Ingress" role also takes precedence over the differing address.
        QTest::addRow("multi-hop") << true << true << exit << "Ingress" << "" << "198.51.100.9" << "** MULTIHOP **"
                                   << false;
        // The brackets and the port are dropped and letter case is ignored, so
        // "[2001:DB8::5]:51820" matches "2001:db8::5".
        QTest::addRow("bracketed IPv6 exit") << true << true << "[2001:DB8::5]:51820" << "" << "" << "2001:db8::5"
                                             << "connected to net0" << false;
    }
    void verdict() {
        QFETCH(bool, enabled);
        QFETCH(bool, tunnelUp);
        QFETCH(QString, exitEndpoint);
        QFETCH(QString, exitRole);
        QFETCH(QString, ownFlag);
        QFETCH(QString, address);
        QFETCH(QString, status);
        QFETCH(bool, fix);
        fixtures::Json record = fixtures::message(1, 3);
        // A reference, so that the edits below land in `record` itself before it is dumped and
        // parsed.
        auto& net0 = record["config"][0];
        net0["description"] = "the test net";
        net0["vpns"][0]["enable"] = enabled;
        if (!ownFlag.isEmpty())
            net0["vpns"][0]["current"][ownFlag.toStdString()] = true;
        // The second member becomes an exit by routing all IPv4 traffic and having an endpoint;
        // for an empty value the fixture's peer stays as it is.
        if (!exitEndpoint.isEmpty()) {
            auto& peer = net0["vpns"][1];
            peer["current"]["allowedIPs"] = fixtures::Json::array({"0.0.0.0/0"});
            peer["current"]["endpoint"] = exitEndpoint.toStdString();
            if (!exitRole.isEmpty())
                peer["role"] = exitRole.toStdString();
        }
        message = parseMessage(QString::fromStdString(record.dump()));
        // Separate from `enabled`: the record can name an enabled VPN while the tunnel is down,
        // which is the second row.
        if (tunnelUp)
            bringTunnelUp();
        service->publicAddress = address;

        IpScreenState state;
        // The placeholder stands until the first test() has an answer.
        QCOMPARE(state.ip(), QString("Fetching IP..."));
        fixtures::await(state.test());
        QCOMPARE(state.ip(), address);
        // The time on loopback varies, so only the form is checked; "0 ms" is valid.
        QVERIFY2(QRegularExpression("^\\d+ ms$").match(state.ping()).hasMatch(), qPrintable(state.ping()));
        QCOMPARE(state.status(), status);
        QCOMPARE(state.showFix(), fix);
        // The network's description goes with each verdict that names a tunnel in use, multi-hop
        // included, and is empty when not connected.
        QCOMPARE(state.description(), status.startsWith("not connected") ? QString() : QString("the test net"));
        // The first request and three timed ones, each asking for JSON.
        QCOMPARE(addressRequests().size(), 4);
        for (const Request& request : addressRequests())
            QCOMPARE(request.header("accept"), QString("application/json"));
    }

    // What the screen shows when the address service fails; a failed timing
    // request leaves the address and drops only the ping.
    void serviceFailures_data() {
        // From which request of the four on the service fails, and how. (A
        // GET whose connection closes is sent once more by Qt itself.)
        QTest::addColumn<int>("failing");
        // A key for the branches of the override below; "never" has no branch of its own and falls
        // through to the last return.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("ip");
        // Only a status other than 200 gives the "failed to fetch" text; a bad body, a closed
        // connection and a timeout share the "error fetching" one.
        QTest::addRow("not 200") << 1 << "503" << "failed to fetch ip address";
        QTest::addRow("no ip") << 1 << "no ip" << "error fetching ip address";
        QTest::addRow("ip not text") << 1 << "number" << "error fetching ip address";
        QTest::addRow("connection closed") << 1 << "close" << "error fetching ip address";
        QTest::addRow("too slow") << 1 << "never" << "error fetching ip address";
        // Request 1 brings the address and 2 is the first timing, so failing from 3 on breaks the
        // second timing with the address already shown.
        QTest::addRow("a timing request closed") << 3 << "close" << "198.51.100.23";
        QTest::addRow("a timing request too slow") << 2 << "never" << "198.51.100.23";
    }
    void serviceFailures() {
        QFETCH(int, failing);
        QFETCH(QString, answer);
        QFETCH(QString, ip);
        message = parseMessage(QString::fromStdString(fixtures::message(1, 2).dump()));
        int seen = 0;
        service->override(
            "GET", "/",
            [&, this](const Request& r) {
                // With `failing` at 3, requests 1 and 2 are served and the third and later ones
                // fail. Failing just once would not do for a closed connection, as Qt's repeat of
                // the GET would then succeed.
                if (++seen < failing)
                    return service->serve(r);
                if (answer == "503")
                    return Response::error(503, "busy");
                // Valid JSON with the address under another key than "ip".
                if (answer == "no ip")
                    return Response::json(OrderedJson{{"address", "198.51.100.23"}});
                if (answer == "number")
                    return Response::json(OrderedJson{{"ip", 42}});
                if (answer == "close")
                    return Response::closeConnection();
                return Response::never();
            },
            StandIn::kAlways);
        IpScreenState state;
        fixtures::await(state.test());
        QCOMPARE(state.ip(), ip);
        // Empty even where one timing succeeded: a mean is shown only from a full set.
        QVERIFY(state.ping().isEmpty());
        // This test brings no tunnel up, and the verdict is still given when the address could not
        // be fetched.
        QCOMPARE(state.status(), QString("not connected to corvane vpn"));
        QVERIFY(!state.showFix());
    }

    // "Fix" restarts this device's tunnel and tests again under a spinner
    // that it closes; without an enabled VPN it only says so.
    void fix() {
        message = api().saveSettings(fixtures::demoRecord(*service, true));
        IpScreenState state;
        // Shortens the waits within the fix so that the test does not sit through the real ones.
        state.setPauses({10ms, 10ms});
        fixtures::await(state.runFix());
        QCOMPARE(state.status(), QString("No VPNs are connected"));
        // With nothing enabled the fix ends before the spinner opens and before the tunnel is
        // touched.
        QVERIFY(recording->progressDialogs.isEmpty());
        QVERIFY(side->calls().isEmpty());

        QVERIFY(fixtures::await(vpnApi().enable(fixtures::ownVpn(*message, "home"), message)));
        for (const auto& config : message->config)
            if (config->netName == QStringLiteral("home"))
                for (const auto& vpn : config->vpns)
                    if (vpn->deviceid == QStringLiteral("dev-nas")) {
                        vpn->current->allowedIPs = QStringList{"0.0.0.0/0"};
                        vpn->current->endpoint = QStringLiteral("203.0.113.5:51820");
                    }
        fixtures::await(state.test());
        QCOMPARE(state.status(), QString("ip address is incorrect for home"));
        QVERIFY(state.showFix());

        // Drops the four requests of the test above, so the count below is that of the fix alone.
        service->clearJournal();
        // Enabling the VPN has already made calls; only those from this index on belong to the
        // fix.
        const qsizetype before = side->calls().size();
        fixtures::await(state.runFix());
        QStringList methods;
        // Status queries are left out, so the list holds just the calls that change the tunnel, in
        // order.
        for (qsizetype i = before; i < side->calls().size(); ++i)
            if (side->calls()[i].method != QLatin1String("status"))
                methods << side->calls()[i].method;
        QCOMPARE(methods, (QStringList{"stop", "addTunnel", "start"}));
        QCOMPARE(side->state(), ConnectionStatus::connected);
        QCOMPARE(recording->progressDialogs.size(), 1);
        QVERIFY(recording->progressDialogs.first()->closedByOwner);
        // Tested again, with the same outcome.
        QCOMPARE(addressRequests().size(), 4);
        // The restart cannot change the address that the service gives, so the mismatch remains.
        QCOMPARE(state.status(), QString("ip address is incorrect for home"));
        QVERIFY(state.showFix());
    }

    // A tap copies what is shown (also "Fetching IP..."); the title opens the
    // service's own page.
    void taps() {
        // No test() is run, so the address is still the placeholder when it is copied.
        IpScreenState state;
        QCOMPARE(state.serviceHost(), QString("127.0.0.1"));
        state.copyIp();
        QCOMPARE(recording->clipboard, QStringList{"Fetching IP..."});
        QCOMPARE(recording->snackBars.last().text, QString("ip address copied to clipboard"));
        QCOMPARE(recording->snackBars.last().background, Theme::brand());
        state.copyStatus();
        QCOMPARE(recording->snackBars.last().text, QString("copied to clipboard"));
        state.openServiceSite();
        // The link carries the service's port too, while the title shows the host alone.
        QCOMPARE(recording->opened, QList<QUrl>{QUrl(service->baseUrl() + "/")});
    }

    // The screen from the drawer with "home" connected: the address that the
    // stand-in gives, the verdict, the network and the ping; a tap on the
    // address copies it. Its picture goes to the artifacts.
    void viewFromTheDrawer() {
        // The recorder has to go first, so that the snack bar appears in the real window, where it
        // is looked up below.
        recording.reset();
        message = api().saveSettings(fixtures::demoRecord(*service, true));
        QVERIFY(fixtures::await(vpnApi().enable(fixtures::ownVpn(*message, "home"), message)));
        fixtures::MainWindow main;
        QVERIFY(main.window);
        // Lets the refresh under way finish before the drawer is used.
        QTRY_VERIFY(!inRefresh);
        QMetaObject::invokeMethod(main.named("menuButton"), "clicked");
        QTRY_VERIFY(fixtures::visibleItem(main.named("drawer-ip")));
        QMetaObject::invokeMethod(main.named("drawer-ip"), "clicked");

        QObject* status = nullptr;
        // The lookup is inside the condition, so each retry searches again; the item does not
        // exist until the screen has opened.
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(status = main.named("statusText")), 5000);
        QCOMPARE(status->property("text").toString(), QString("connected to home"));
        QCOMPARE(main.named("ipText")->property("text").toString(), QString("198.51.100.23"));
        QCOMPARE(main.named("descriptionText")->property("text").toString(), QString("Devices at home"));
        QVERIFY(main.named("pingText")->property("text").toString().startsWith("Ping: "));
        QCOMPARE(main.named("serviceTitle")->property("text").toString(), QString("127.0.0.1"));
        QVERIFY(!fixtures::visibleItem(main.named("fixButton")));
        // Needed for the real mouse click below, which a screen still opening might not take.
        fixtures::waitUntilScreenTakesClicks();
        main.picture(ARTIFACTS_DIR, "connection-status");

        // A mouse event goes to window coordinates, so the centre of the text is mapped to the
        // scene first.
        auto* address = qobject_cast<QQuickItem*>(main.named("ipText"));
        QTest::mouseClick(main.window, Qt::LeftButton, {},
                          address->mapToScene(QPointF(address->width() / 2, address->height() / 2)).toPoint());
        QObject* snack = nullptr;
        QTRY_VERIFY(snack = main.named("snackText"));
        QTRY_COMPARE(snack->property("text").toString(), QString("ip address copied to clipboard"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
        // Puts the recorder back for init(), which uses it unchecked. A failed check above returns
        // before this line, so a test added after this one would meet a null recorder.
        recording = std::make_unique<fixtures::RecordingUi>();
    }
};

// Runs the private slots in the order they are declared, with initTestCase() first and init()
// before each row.
QTEST_MAIN(TstIpScreen)
#include "tst_ip_screen.moc"
