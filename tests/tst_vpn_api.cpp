// The tunnel controller against the simulated tunnel native side and the
// stand-in account service, with the router and the public-address service
// on loopback.

#include "fixtures/await.h"
#include "fixtures/failure.h"
#include "fixtures/demo.h"
#include "fixtures/keys.h"
#include "fixtures/nat_pmp.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_native_side.h"
#include "utilities/async.h"
#include "utilities/environment.h"
#include "utilities/net.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;
using standin::Request;
using standin::Response;
using standin::StandIn;

namespace {

// The plugin's status arrives as text that includes the type name. A failed status call gives
// "error", which matches neither of these two values.
const QString kConnected = QStringLiteral("ConnectionStatus.connected");
const QString kDisconnected = QStringLiteral("ConnectionStatus.disconnected");
const QString kPublicAddress = QStringLiteral("203.0.113.7");

using fixtures::failureOf;

// The value of a "Key=value" line of a configuration text.
QString configValue(const QString& config, const QString& key) {
    // The equals sign is part of the match, so a key that is only the beginning of a longer key
    // does not match. For "PrivateKey=abc" the key has 10 characters and the value starts at
    // position 11, giving "abc". Equals signs at the end of a base64 value are kept. The first
    // matching line wins.
    for (const QString& line : config.split(QLatin1Char('\n')))
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    // A missing line gives a null string, which Qt compares as equal to an empty one. A check
    // against a real key therefore fails when the line is absent.
    return QString();
}

} // namespace

// Runs the tunnel controller, the start and stop by name, the port mapping and the key repair
// against scripted surroundings. Qt Test calls init before each test function and each data row
// and cleanup after it, so every case gets a new service, status record and native side. Tests
// steer the native side through `side`, then judge the outcome by its list of calls, the service's
// journal, the key store and the settings file. Names such as message, timeout and lastEnabled are
// not members: they are state shared with the code under test.
class TstVpnApi : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Started on the directory held in `dir`. Because it is declared after `dir`, it is also
    // destroyed before it.
    std::unique_ptr<StandIn> service;
    // Kept so that a test can script failures, hangs and delays and read back the calls that
    // arrived.
    std::shared_ptr<SimulatedTunnelNativeSide> side;

    // Gives the record inside `message`, not a copy. A flag set through it is seen by the
    // controller when the test passes `message` along.
    Ptr<VPN> own(const QString& netName) { return fixtures::ownVpn(*message, netName); }

    // The position counts in the order of the status record and is also what lastEnabled holds
    // after a start by name. Callers index the list with the result directly, so they must name a
    // network that exists; otherwise they would index with -1.
    int networkIndex(const QString& netName) {
        for (int i = 0; i < message->config.size(); ++i)
            if (message->config[i]->netName == netName)
                return i;
        return -1;
    }

    // Puts the private key that the stand-in holds for this membership into
    // the key store under its public key.
    void storeKey(const Ptr<VPN>& vpn) {
        // The private key has to come from the service, since the status record is built without
        // any. The record needs its settings and its original public key at this point, so tests
        // that clear the settings do so after this call.
        const auto held = service->vpn(*vpn->id);
        fixtures::await(platform::storage().write(*vpn->current->publicKey, *held->current->privateKey));
    }

    // The whole store, from public key to private key. Comparing two such maps shows both added
    // and removed keys.
    QMap<QString, QString> storedKeys() { return fixtures::await(platform::storage().readAll()); }

    // To look at one operation only, a test notes the size of the call list beforehand and passes
    // it here. Zero covers everything since init. Status calls are in the list too, which is why
    // many callers filter the result.
    QStringList methodsSince(qsizetype from) {
        QStringList methods;
        for (qsizetype i = from; i < side->calls().size(); ++i)
            methods.append(side->calls()[i].method);
        return methods;
    }

    // Installs and starts the tunnel of `netName` with its stored key.
    void bringUp(const QString& netName) {
        // A failed check in here is recorded but returns only from this helper, so the calling
        // test carries on.
        const Ptr<VPN> vpn = own(netName);
        storeKey(vpn);
        // Set by hand, because installing and starting directly does not go through enable. Later
        // enable and disable calls rely on the flag to see which VPN is on.
        vpn->enable = true;
        QVERIFY(fixtures::await(vpnApi().addTunnel(vpn)));
        QVERIFY(fixtures::await(vpnApi().startTunnel(vpn)));
        QCOMPARE(fixtures::await(vpnApi().status()), kConnected);
    }

    // Null means that the file could not be opened, as when nothing has been saved yet. The
    // content has to be unprotected before it can be parsed.
    Ptr<Message> savedSettings() {
        QFile file(api().settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return parseMessage(platform::dataProtection().unprotect(file.readAll()));
    }

    // An unknown id and an absent flag both count as off.
    static bool enabledIn(const Message& status, const QString& vpnId) {
        for (const auto& config : status.config)
            for (const auto& vpn : config->vpns)
                if (vpn->id == vpnId)
                    return vpn->enable.value_or(false);
        return false;
    }

    // Some requests are sent without the caller waiting for them, so tests poll this with
    // QTRY_COMPARE where the operation may answer before its request arrives.
    QList<Request> sent(const QByteArray& method, const QString& pattern) {
        return service->requests(method, pattern);
    }

private slots:
    // The order matters: the status record is taken from the running service, and the sign-in
    // needs that service as well.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);

        // A deep copy without private keys: the computer holds none in its
        // status record.
        message = fixtures::demoRecord(*service, false);
        fixtures::signInDemoOwner(*service);
        // These two outlive a single test. The value -1 means that no network has been started by
        // name yet, which lets a test see whether a failed start left it alone.
        firstLoad = false;
        lastEnabled = -1;
        // Waits that the API takes through this hook end at once, so they add no time to the
        // tests.
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });

        side = fixtures::useSimulatedTunnel(50ms);
        // The port mapping tests begin with the same environment and replace only the parts they
        // need.
        net::setNetworkEnvironment(fixtures::quietNetwork());
    }

    // Runs after failed tests too. Any request that the service found malformed fails the test
    // here, even if the test itself did not look at it.
    void cleanup() {
        QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n')));
        // The three guards turn away a second call while one is running. A path that ended without
        // releasing its guard would make later calls answer without doing their work, so each test
        // has to leave them free.
        QVERIFY(!vpnApi().addingTunnel);
        QVERIFY(!inVpnEnable);
        QVERIFY(!inVpnDisable);
        // Requests sent without waiting finish before the service goes.
        QVERIFY(fixtures::waitForVpnChanges());
        service.reset();
        // The sign-in belongs to the service that has just gone, so it must not carry over into
        // the next test.
        credentials.reset();
    }

    void findsThisDevicesRecords() {
        const auto& homeVpns = message->config[networkIndex("home")]->vpns;
        // Both sides are pointers, so this asks for the very record in the list and not for one
        // with equal content.
        QCOMPARE(vpnApi().findOurVPN(standin::kDemoDeviceId, homeVpns), own("home"));
        QCOMPARE(failureOf([&] { vpnApi().findOurVPN(QStringLiteral("dev-none"), homeVpns); }),
                 QStringLiteral("Exception: No VPN found for device dev-none"));

        QVERIFY(!vpnApi().findOurEnabledVPN(*message));
        // Another device's enabled record does not count; of this device's,
        // the first network in order wins.
        const int last = int(message->config.size()) - 1;
        // The later network is switched on first. If the answer followed the order of switching
        // on, it would be the last network; the expected answer is the one at index 1, which comes
        // earlier in the list.
        own(*message->config[last]->netName)->enable = true;
        own(*message->config[1]->netName)->enable = true;
        QCOMPARE(vpnApi().findOurEnabledVPN(*message), own(*message->config[1]->netName));
    }

    // status, generateKeys and disconnect never fail: a refusing or silent
    // native side gives "error", the empty pair and false.
    void pluginCallsAnswerFailuresAsValues() {
        QCOMPARE(fixtures::await(vpnApi().status()), kDisconnected);
        const KeyPair pair = fixtures::await(vpnApi().generateKeys());
        // The public key is derived again from the private one, which proves that the two halves
        // belong together.
        QCOMPARE(fixtures::publicKeyOfText(pair.privateKey), pair.publicKey);
        QVERIFY(fixtures::await(vpnApi().disconnect()));

        // The first round answers each call with an error, the second leaves it unanswered. Only
        // the second depends on the controller's own time limit, yet both must give the same
        // values.
        for (const bool hang : {false, true}) {
            for (const char* method : {"status", "generateKeyPair", "disconnect"})
                hang ? side->hangMethod(method) : side->failMethod(method, "broken", "the service is gone");
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(fixtures::await(vpnApi().status()), QStringLiteral("error"));
            const KeyPair none = fixtures::await(vpnApi().generateKeys());
            QVERIFY(none.publicKey.isEmpty() && none.privateKey.isEmpty());
            QVERIFY(!fixtures::await(vpnApi().disconnect()));
            // The bound covers all three calls together. In the silent round each of them has to
            // give up by itself.
            QVERIFY(clock.elapsed() < 5000);
            // The scripts stay in force until cleared, so they are removed before the next round
            // sets its own.
            for (const char* method : {"status", "generateKeyPair", "disconnect"})
                side->clearScript(method);
        }
    }

    void addTunnelWithDisableDoesNothing() {
        QVERIFY(fixtures::await(vpnApi().addTunnel(own("home"), true)));
        QVERIFY(side->calls().isEmpty());
        // The key store has no file yet, so its absence shows that no key was written either.
        QVERIFY(!QFile::exists(platform::storage().file()));
    }

    void addTunnelInstallsWithTheStoredKey() {
        const Ptr<VPN> vpn = own("home");
        storeKey(vpn);
        QVERIFY(fixtures::await(vpnApi().addTunnel(vpn)));
        const auto installed = side->installed();
        QVERIFY(installed.has_value());
        QCOMPARE(installed->tunnelName, QStringLiteral("home"));
        QCOMPARE(configValue(installed->config, "PrivateKey"), *service->vpn(*vpn->id)->current->privateKey);
        // With a stored key the public key does not change, so there is nothing to tell the
        // account service.
        QVERIFY(sent("PATCH", "/api/v1.0/vpn/*").isEmpty());
        // The exact list also rules out a generateKeyPair call: the stored key was used and no new
        // pair was made.
        QCOMPARE(methodsSince(0), QStringList{"addTunnel"});
    }

    // Without a stored key a new pair is made and stored, the account service
    // gets the new public key (never the private one), and the tunnel is
    // installed with the new private key.
    void addTunnelMakesANewPair_data() {
        // Three states in one number: -1 becomes an absent flag, 0 false and 1 true. They decide
        // whether the new public key is sent, and whether the record is fetched before that.
        QTest::addColumn<int>("complete"); // -1: absent
        QTest::addColumn<QStringList>("requests");
        QTest::addRow("complete record") << 1 << QStringList{"PATCH /api/v1.0/vpn/vpn-home-this"};
        QTest::addRow("incomplete record is read first")
            << 0 << QStringList{"GET /api/v1.0/vpn/vpn-home-this", "PATCH /api/v1.0/vpn/vpn-home-this"};
        QTest::addRow("no completeness: nothing sent") << -1 << QStringList{};
    }

    void addTunnelMakesANewPair() {
        QFETCH(int, complete);
        QFETCH(QStringList, requests);
        const Ptr<VPN> vpn = own("home");
        vpn->complete = complete < 0 ? std::nullopt : std::optional<bool>(complete == 1);
        // Set on the local record only. The request body is checked for it below, so the flag must
        // also survive the fetch that precedes the update of an incomplete record.
        vpn->enable = true;
        const QString oldKey = *vpn->current->publicKey;
        // The journal is compared line by line further down, so requests made during the set-up
        // must not be in it.
        service->clearJournal();

        QVERIFY(fixtures::await(vpnApi().addTunnel(vpn)));

        // Read from the same record again: addTunnel puts the new public key into the record it
        // was given.
        const QString newKey = *vpn->current->publicKey;
        QVERIFY(newKey != oldKey);
        const auto keys = storedKeys();
        // The record sent keeps an empty private key; without a reply the
        // key sits in the record in memory only, for the configuration text.
        QCOMPARE(vpn->current->privateKey.value_or("?"), requests.isEmpty() ? keys.value(newKey) : QString(""));
        // Exactly one key is stored, under the new public key. The old public key gets no entry.
        QCOMPARE(keys.keys(), QStringList{newKey});
        QCOMPARE(fixtures::publicKeyOfText(keys.value(newKey)), newKey);
        QCOMPARE(configValue(side->installed()->config, "PrivateKey"), keys.value(newKey));

        QStringList lines;
        for (const Request& r : service->journal())
            lines.append(r.line());
        // Compares order as well as content, so for the incomplete record the GET must come before
        // the PATCH.
        QCOMPARE(lines, requests);
        for (const Request& r : sent("PATCH", "/api/v1.0/vpn/*")) {
            const auto body = nlohmann::json::parse(r.body.toStdString());
            QCOMPARE(QString::fromStdString(body["current"]["publicKey"]), newKey);
            QCOMPARE(QString::fromStdString(body["current"]["privateKey"]), QString());
            QVERIFY(body["enable"].get<bool>());
            // The service has to hold the new key as well, or the record it keeps would no longer
            // match the installed tunnel.
            QCOMPARE(service->vpn(*vpn->id)->current->publicKey, newKey);
        }
    }

    void addTunnelFailsWithoutSideEffects_data() {
        // storedKey false sends addTunnel down the path that makes a pair. reachesPlugin tells
        // whether the failure happens at the native side or before it: the pair, the settings and
        // the configuration text all come first.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("storedKey");
        QTest::addColumn<bool>("reachesPlugin");
        QTest::addRow("no key pair") << "no key pair" << false << false;
        QTest::addRow("plugin refuses") << "plugin refuses" << true << true;
        QTest::addRow("plugin hangs") << "plugin hangs" << true << true;
        QTest::addRow("line injected in a value") << "injected" << true << false;
        QTest::addRow("no settings") << "no settings" << false << false;
    }

    void addTunnelFailsWithoutSideEffects() {
        QFETCH(QString, fault);
        QFETCH(bool, storedKey);
        QFETCH(bool, reachesPlugin);
        const Ptr<VPN> vpn = own("home");
        if (storedKey)
            storeKey(vpn);
        // Taken after the key is stored, so the later comparison catches a key removed by the
        // failure as well as one added. It is empty in the rows without a stored key.
        const QMap<QString, QString> keysBefore = storedKeys();
        if (fault == "no key pair")
            side->failMethod("generateKeyPair", "broken", "no entropy");
        if (fault == "plugin refuses")
            side->failMethod("addTunnel", "refused", "configuration refused");
        if (fault == "plugin hangs") {
            side->hangMethod("addTunnel");
            // Shortens the wait for the silent native side, which would otherwise set the length
            // of this row.
            timeout = 300ms;
        }
        // The line break would turn one address into two lines of the configuration text, the
        // second being a setting of its own. Such a value has to be refused before the native side
        // is called.
        if (fault == "injected")
            vpn->current->address = QStringList{QStringLiteral("100.64.1.9/24\nPostUp=touch /tmp/owned")};
        if (fault == "no settings")
            vpn->current = nullptr;
        service->clearJournal();

        QVERIFY(!fixtures::await(vpnApi().addTunnel(vpn)));

        QCOMPARE(methodsSince(0).contains("addTunnel"), reachesPlugin);
        QCOMPARE(storedKeys(), keysBefore);
        QVERIFY(sent("PATCH", "/api/v1.0/vpn/*").isEmpty());
        // The guard is free again: the next installation goes through.
        side->clearScript("generateKeyPair");
        side->clearScript("addTunnel");
        // Takes the short limit away again, so that the next installation is judged only by its
        // result.
        timeout = 24h;
        if (fault == "injected")
            vpn->current->address = QStringList{QStringLiteral("100.64.1.9/24")};
        // The row without settings still has none, so a second attempt could not succeed there and
        // is left out.
        if (fault != "no settings")
            QVERIFY(fixtures::await(vpnApi().addTunnel(vpn)));
    }

    void secondAddTunnelWhileOneRunsAnswersFalse() {
        const Ptr<VPN> vpn = own("home");
        storeKey(vpn);
        side->hangMethod("addTunnel");
        // The first call hangs for about 400 ms. The second is awaited for only 100 ms, so it must
        // be answered by the guard and not after the first has finished.
        timeout = 400ms;
        auto first = vpnApi().addTunnel(vpn);
        // The coroutine runs up to its first suspension as soon as it is called, so the guard is
        // already set here without any waiting.
        QVERIFY(vpnApi().addingTunnel);
        QVERIFY(!fixtures::await(vpnApi().addTunnel(own("office")), 100ms));
        QVERIFY(!fixtures::await(std::move(first)));
        // A single native call: the one for "office" was turned away before it got that far.
        QCOMPARE(methodsSince(0), QStringList{"addTunnel"});
    }

    void networkMissingFromTheStatusInstallsNothing() {
        const Ptr<VPN> vpn = own("home");
        storeKey(vpn);
        // A copy, so that `message` keeps the network. The key is stored and the VPN itself is
        // complete; only the given status lacks "home".
        const Ptr<Message> other = Message::copy(*message);
        other->config.removeAt(networkIndex("home"));
        // The answer is true although nothing is installed, so true alone does not prove that a
        // tunnel exists.
        QVERIFY(fixtures::await(vpnApi().addTunnel(vpn, false, other)));
        QVERIFY(side->calls().isEmpty());
    }

    void startAndStopTunnel() {
        const DateTime before = lastUpdate;
        bringUp("home");
        // A start must move the time forward. For the stop below only a step back is ruled out.
        QVERIFY(lastUpdate.toUtcMicros() > before.toUtcMicros());
        const DateTime started = lastUpdate;
        QVERIFY(fixtures::await(vpnApi().stopTunnel(own("home"))));
        QCOMPARE(fixtures::await(vpnApi().status()), kDisconnected);
        QVERIFY(lastUpdate.toUtcMicros() >= started.toUtcMicros());
        // The pattern is anchored at both ends and keeps only the three calls that change the
        // tunnel, dropping the status calls in between.
        QCOMPARE(methodsSince(0).filter(QRegularExpression("^(addTunnel|start|stop)$")),
                 (QStringList{"addTunnel", "start", "stop"}));
    }

    // Every wait of a start or stop ends: a refused or silent call and a
    // tunnel stuck in a passing state all answer false within the bounds.
    void startAndStopFailures_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("fault");
        // Two operations times three faults give six rows, named for example "stop hangs".
        for (const char* operation : {"start", "stop"})
            for (const char* fault : {"refuses", "hangs", "stuck"})
                QTest::addRow("%s %s", operation, fault) << operation << fault;
    }

    void startAndStopFailures() {
        QFETCH(QString, operation);
        QFETCH(QString, fault);
        const Ptr<VPN> vpn = own("home");
        storeKey(vpn);
        QVERIFY(fixtures::await(vpnApi().addTunnel(vpn)));
        // The tunnel is brought up before the fault is set, since the fault would otherwise hit
        // the preparation and not the stop under test.
        if (operation == "stop")
            QVERIFY(fixtures::await(vpnApi().startTunnel(vpn)));
        if (fault == "refuses")
            side->failMethod(operation, "broken", "the service said no");
        if (fault == "hangs")
            side->hangMethod(operation);
        if (fault == "stuck") {
            // Ten seconds is longer than both limits below, so the passing state cannot end in
            // time to help the call.
            side->setConnectDelay(10s);
            side->setDisconnectDelay(10s);
        }
        QElapsedTimer clock;
        clock.start();
        auto run = operation == "start" ? vpnApi().startTunnel(vpn) : vpnApi().stopTunnel(vpn);
        // Five seconds is only the limit for a test that gets stuck. The real requirement is the
        // 2500 ms checked next.
        QVERIFY(!fixtures::await(std::move(run), 5s));
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    }

    void portForwarding_data() {
        QTest::addColumn<bool>("ownVpn");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<int>("listenPort");
        QTest::addColumn<int>("publicStatus");
        QTest::addColumn<QByteArray>("answer"); // empty: the router stays silent
        QTest::addColumn<bool>("gatewayFails");
        QTest::addColumn<QByteArray>("request"); // empty: none expected
        QTest::addColumn<QString>("newEndpoint");
        QTest::addColumn<int>("newListenPort");
        QTest::addColumn<bool>("upnp");

        using fixtures::natpmp::reply;
        // A NAT-PMP answer to a UDP mapping: version 0, operation 129, result 0 for success,
        // inside port 51820, outside port 4500 and a lifetime of 7200 seconds. The rows below vary
        // the result and the outside port.
        const QByteArray mapped4500 = reply(0, 129, 0, 51820, 4500, 7200);
        QTest::addRow("another device's VPN")
            << false << "127.0.0.9:4500" << 51820 << 200 << mapped4500 << false << QByteArray() << "127.0.0.9:4500"
            << 51820 << true;
        QTest::addRow("listen port inside, endpoint port outside")
            << true << "127.0.0.9:4500" << 51820 << 200 << mapped4500 << false << net::natPmpRequest(4500, 51820)
            << kPublicAddress + ":4500" << 51820 << true;
        // With listen port 0 the endpoint's port 51820 serves for both sides and becomes the
        // listen port. The router grants 51830 outside, so the endpoint takes 51830 and not the
        // port asked for.
        QTest::addRow("endpoint port both ways")
            << true << "127.0.0.9:51820" << 0 << 200 << reply(0, 129, 0, 51820, 51830, 7200) << false
            << net::natPmpRequest(51820, 51820) << kPublicAddress + ":51830" << 51820 << true;
        QTest::addRow("no port at all") << true << "127.0.0.9" << 0 << 200 << mapped4500 << false << QByteArray()
                                        << "127.0.0.9" << 0 << true;
        // No request is expected at the router, so the public address is looked up first and its
        // failure ends the attempt. The endpoint stays as it was and upnp stays on.
        QTest::addRow("no public address") << true << "127.0.0.9:4500" << 51820 << 404 << mapped4500 << false
                                           << QByteArray() << "127.0.0.9:4500" << 51820 << true;
        // Result 2 is a refusal. The request has been sent, but neither the endpoint nor the upnp
        // flag changes.
        QTest::addRow("router refuses") << true << "127.0.0.9:4500" << 51820 << 200
                                        << reply(0, 129, 2, 51820, 4500, 7200) << false
                                        << net::natPmpRequest(4500, 51820) << "127.0.0.9:4500" << 51820 << true;
        // The only row in which upnp ends up off: an error thrown by the gateway look-up clears
        // it, while a refusal or a missing public address does not.
        QTest::addRow("gateway look-up fails clears upnp")
            << true << "127.0.0.9:4500" << 51820 << 200 << mapped4500 << true << QByteArray() << "127.0.0.9:4500"
            << 51820 << false;
    }

    void portForwarding() {
        QFETCH(bool, ownVpn);
        QFETCH(QString, endpoint);
        QFETCH(int, listenPort);
        QFETCH(int, publicStatus);
        QFETCH(QByteArray, answer);
        QFETCH(bool, gatewayFails);
        QFETCH(QByteArray, request);
        QFETCH(QString, newEndpoint);
        QFETCH(int, newListenPort);
        QFETCH(bool, upnp);

        fixtures::natpmp::Responder router(QHostAddress(QStringLiteral("127.0.1.1")));
        QVERIFY(router.bound);
        if (!answer.isEmpty())
            router.answers = {{fixtures::natpmp::From::Gateway, answer}};
        QHttpServer publicAddress;
        // Counts the public address look-ups, to show that another device's VPN causes none at
        // all.
        int hits = 0;
        publicAddress.route("/", [&](const QHttpServerRequest&) {
            ++hits;
            return QHttpServerResponse("application/json", R"({"ip":"203.0.113.7"})",
                                       QHttpServerResponder::StatusCode(publicStatus));
        });
        // Port 0 lets the system pick a free one, so parallel test runs do not collide. A returned
        // 0 means that listening failed.
        const quint16 httpPort = publicAddress.listen(QHostAddress::LocalHost, 0);
        QVERIFY(httpPort != 0);
        net::NetworkEnvironment env = fixtures::quietNetwork();
        env.natPmpPort = router.port();
        env.publicAddressHost = QStringLiteral("ip.test");
        env.publicAddressPort = httpPort;
        // Every host name leads to loopback, where the HTTP server listens, so "ip.test" needs no
        // real name service.
        env.resolve = [](QString) -> QCoro::Task<QList<QHostAddress>> {
            co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
        };
        env.localAddresses = [] { return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.1.20"))}; };
        if (gatewayFails)
            env.gateway = []() -> std::optional<QHostAddress> { throw Exception(QStringLiteral("no routes")); };
        net::setNetworkEnvironment(env);

        // A record of another device is needed when ownVpn is false. If the first in the network
        // belongs to this device the last is taken, and the check below confirms that it is a
        // foreign one.
        Ptr<VPN> vpn = ownVpn ? own("home") : VPN::copy(*message->config[networkIndex("home")]->vpns.first());
        if (!ownVpn && vpn->deviceid == message->device->id)
            vpn = VPN::copy(*message->config[networkIndex("home")]->vpns.last());
        QVERIFY(ownVpn == (vpn->deviceid == message->device->id));
        // The settings are replaced by a copy of their own, so the changes below do not reach
        // another record that shares the old object.
        vpn->current = std::make_shared<Settings>(*vpn->current);
        vpn->current->endpoint = endpoint;
        vpn->current->listenPort = listenPort;
        vpn->current->upnp = true;

        const Ptr<VPN> answered = fixtures::await(api().enablePortForwarding(vpn));
        // The answer is the VPN that was passed in, changed in place.
        QCOMPARE(answered, vpn);
        QCOMPARE(*vpn->current->endpoint, newEndpoint);
        QCOMPARE(int(*vpn->current->listenPort), newListenPort);
        QCOMPARE(vpn->current->upnp.value_or(false), upnp);
        // The whole list is compared, so a repeated or additional request to the router would also
        // fail the row.
        QCOMPARE(router.requests, request.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{request});
        if (!ownVpn)
            QCOMPARE(hits, 0);
    }

    // An on-demand VPN is not started here, but its port is still mapped and
    // the new endpoint sent to the account service.
    void onDemandStartOnlyMapsThePort() {
        fixtures::natpmp::Responder router(QHostAddress(QStringLiteral("127.0.1.1")));
        QVERIFY(router.bound);
        // The router grants 4600 although the endpoint names 4500, so the expected endpoint can
        // only come from the router's answer.
        router.answers = {{fixtures::natpmp::From::Gateway, fixtures::natpmp::reply(0, 129, 0, 51820, 4600, 60)}};
        QHttpServer publicAddress;
        publicAddress.route("/", [] { return QHttpServerResponse("application/json", R"({"ip":"203.0.113.7"})"); });
        const quint16 httpPort = publicAddress.listen(QHostAddress::LocalHost, 0);
        net::NetworkEnvironment env = fixtures::quietNetwork();
        env.natPmpPort = router.port();
        env.publicAddressPort = httpPort;
        env.resolve = [](QString) -> QCoro::Task<QList<QHostAddress>> {
            co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
        };
        env.localAddresses = [] { return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.1.20"))}; };
        net::setNetworkEnvironment(env);

        const Ptr<VPN> vpn = own("home");
        vpn->current->enableOnDemand = true;
        vpn->current->upnp = true;
        vpn->current->endpoint = QStringLiteral("127.0.0.9:4500");
        vpn->current->listenPort = 51820;
        service->clearJournal();

        // False here means that nothing was started; the mapping has still been done.
        QVERIFY(!fixtures::await(vpnApi().startTunnel(vpn)));
        QVERIFY(!methodsSince(0).contains("start"));
        QCOMPARE(*vpn->current->endpoint, kPublicAddress + ":4600");
        const auto updates = sent("PATCH", "/api/v1.0/vpn/*");
        // Checked without polling: the update must have reached the service by the time
        // startTunnel answers.
        QCOMPARE(updates.size(), 1);
        // The path /api/v1.0/vpn/vpn-home-this splits into api, v1.0, vpn and the id, so index 3
        // is the VPN. In longer paths index 4 is the action, enable or disable.
        QCOMPARE(updates.first().segments.value(3), QStringLiteral("vpn-home-this"));
    }

    // Enabling B while A runs: A is marked off and its tunnel stopped, the
    // account service hears of both, the file is saved, and B comes up.
    void enableSwitchesFromOneVpnToAnother() {
        bringUp("home");
        // With its key in the store "office" needs no new pair, so no key update mixes with the
        // requests counted below.
        storeKey(own("office"));
        service->clearJournal();
        const qsizetype from = side->calls().size();

        QVERIFY(fixtures::await(vpnApi().enable(own("office"), message)));

        QVERIFY(!own("home")->enable.value_or(true));
        QVERIFY(own("office")->enable.value_or(false));
        const QStringList methods = methodsSince(from).filter(QRegularExpression("^(addTunnel|start|stop)$"));
        // The old tunnel has to be stopped before the new one is installed, and the installation
        // comes before the start.
        QCOMPARE(methods, (QStringList{"stop", "addTunnel", "start"}));
        QCOMPARE(side->running()->tunnelName, QStringLiteral("office"));
        QCOMPARE(fixtures::await(vpnApi().status()), kConnected);
        // Both notices go out without enable waiting for them, so they may still be on their way
        // when it answers.
        QTRY_COMPARE(sent("PATCH", "/api/v1.0/vpn/*/disable").size(), 1);
        QTRY_COMPARE(sent("PATCH", "/api/v1.0/vpn/*/enable").size(), 1);
        QCOMPARE(sent("PATCH", "/api/v1.0/vpn/*/disable").first().segments.value(3), QStringLiteral("vpn-home-this"));
        QCOMPARE(sent("PATCH", "/api/v1.0/vpn/*/enable").first().segments.value(3), QStringLiteral("vpn-office-this"));
        QVERIFY(service->vpn("vpn-office-this")->enable.value_or(false));

        // Read without polling, so the file must be written before enable answers.
        const Ptr<Message> saved = savedSettings();
        QVERIFY(saved);
        QVERIFY(!enabledIn(*saved, "vpn-home-this"));
        QVERIFY(enabledIn(*saved, "vpn-office-this"));
        // The private keys stay in the key store.
        QFile file(api().settingsPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray plain = platform::dataProtection().unprotect(file.readAll());
        // Iterating the map gives its values, the private keys. Public keys are not searched for,
        // since the records legitimately contain them.
        for (const QString& key : storedKeys())
            QVERIFY(!plain.contains(key.toLatin1()));
        for (const Request& r : service->journal())
            for (const QString& key : storedKeys())
                QVERIFY(!r.body.contains(key.toLatin1()));
    }

    void enableSendsAnUpdateWhenTheDeviceFlagsDiffer() {
        storeKey(own("home"));
        // The device now differs from its VPN record. Enabling copies the flag into the record and
        // sends the whole record, which takes the place of the short enable request.
        message->device->textEnabled = false;
        QVERIFY(fixtures::await(vpnApi().enable(own("home"), message)));
        QCOMPARE(own("home")->textEnabled, std::optional<bool>(false));
        QTRY_COMPARE(sent("PATCH", "/api/v1.0/vpn/*").size(), 1);
        QVERIFY(sent("PATCH", "/api/v1.0/vpn/*/enable").isEmpty());
    }

    void enableWhileAnotherEnableRunsAnswersAtOnce() {
        storeKey(own("home"));
        // Keeps the first enable running for at least 300 ms, well beyond the 100 ms that the
        // second one is given.
        side->setConnectDelay(300ms);
        auto first = vpnApi().enable(own("home"), message);
        QVERIFY(inVpnEnable);
        // Unlike a second addTunnel, a second enable answers true. It has done nothing, as the
        // flag of "office" shows.
        QVERIFY(fixtures::await(vpnApi().enable(own("office"), message), 100ms));
        QVERIFY(!own("office")->enable.value_or(false));
        QVERIFY(fixtures::await(std::move(first)));
        QVERIFY(own("home")->enable.value_or(false));
    }

    void enableOfAnOnDemandVpnReadsNoFinalStatus() {
        storeKey(own("home"));
        own("home")->current->enableOnDemand = true;
        QVERIFY(fixtures::await(vpnApi().enable(own("home"), message)));
        // An on-demand tunnel is installed but not started here. There is no state to wait for, so
        // the installation alone decides the answer and no status call appears.
        QCOMPARE(methodsSince(0), QStringList{"addTunnel"});
    }

    void enableReportsATunnelThatDidNotComeUp() {
        storeKey(own("home"));
        // The start itself is accepted, but the tunnel settles as disconnected. Only the status
        // read afterwards can reveal that.
        side->setConnectResult(ConnectionStatus::disconnected);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!fixtures::await(vpnApi().enable(own("home"), message)));
        // The lower bound shows that enable waits about a second before it reports the failure;
        // the upper one, that it does not wait much longer.
        QVERIFY2(clock.elapsed() >= 950 && clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    }

    // Switching from "home" to "office" whose tunnel cannot be made leaves
    // nothing switched on, here, in the settings file and at the account
    // service (told after the enable), and no tunnel running.
    void enableWhoseTunnelCannotBeMadeLeavesItOff_data() {
        // For the first two rows the value is also the name of the native method that fails. The
        // other two describe how a started tunnel behaves.
        QTest::addColumn<QString>("fault");
        QTest::addRow("installation refused") << "addTunnel";
        QTest::addRow("start refused") << "start";
        QTest::addRow("came up disconnected") << "disconnected";
        QTest::addRow("still connecting") << "connecting";
    }
    void enableWhoseTunnelCannotBeMadeLeavesItOff() {
        QFETCH(QString, fault);
        bringUp("home");
        storeKey(own("office"));
        // Bringing the tunnel up directly told the service nothing, so its record is switched on
        // by hand. Without this the last check on "home" would hold from the start and prove
        // nothing.
        service->vpn("vpn-home-this")->enable = true;
        service->clearJournal();
        if (fault == "addTunnel" || fault == "start")
            side->failMethod(fault, "refused", "permission denied");
        else if (fault == "disconnected")
            side->setConnectResult(ConnectionStatus::disconnected);
        else
            side->setConnectDelay(10s);

        const Ptr<VPN> office = own("office");
        QVERIFY(!fixtures::await(vpnApi().enable(office, message), 20s));

        // With true as the fallback an absent flag fails the check, so the record must say false
        // explicitly.
        QVERIFY(!office->enable.value_or(true));
        QVERIFY(!own("home")->enable.value_or(true));
        const Ptr<Message> saved = savedSettings();
        QVERIFY(!enabledIn(*saved, "vpn-office-this"));
        QVERIFY(!enabledIn(*saved, "vpn-home-this"));
        QTRY_COMPARE(sent("PATCH", "/api/v1.0/vpn/vpn-office-this/*").size(), 2);
        const auto officeRequests = sent("PATCH", "/api/v1.0/vpn/vpn-office-this/*");
        // The order decides the final state at the service: if the disable arrived before the
        // enable, the VPN would remain on there without a tunnel.
        QCOMPARE(officeRequests.first().segments.value(4), QStringLiteral("enable"));
        QCOMPARE(officeRequests.last().segments.value(4), QStringLiteral("disable"));
        QVERIFY(!service->vpn("vpn-office-this")->enable.value_or(true));
        QTRY_VERIFY(!service->vpn("vpn-home-this")->enable.value_or(true));
        // Polled, because the tunnel may still be on its way down when enable answers.
        QTRY_COMPARE(side->state(), ConnectionStatus::disconnected);
    }

    void enableOfAnUnknownRecordOnlyDropsTheOthers() {
        bringUp("home");
        service->clearJournal();
        const Ptr<VPN> stranger = VPN::copy(*own("office"));
        // Network and device still match "office"; only the id is unknown. The copy keeps the real
        // record untouched.
        stranger->id = QStringLiteral("vpn-none");
        QVERIFY(!fixtures::await(vpnApi().enable(stranger, message)));
        QVERIFY(!own("home")->enable.value_or(true));
        QCOMPARE(side->state(), ConnectionStatus::disconnected);
        // A request that is not sent cannot be waited for, so this leaves time for one to arrive
        // before the journal is checked.
        QTest::qWait(100);
        // The switch-off of "home" stays local as well: it is neither reported to the service nor,
        // as checked next, saved to the file.
        QVERIFY(service->journal().isEmpty());
        QVERIFY(!QFile::exists(api().settingsPath()));
    }

    void disableOfTheOnlyEnabledVpnTakesTheTunnelDown() {
        bringUp("home");
        service->clearJournal();
        const qsizetype from = side->calls().size();
        QVERIFY(fixtures::await(vpnApi().disable(own("home"), message)));
        // The record is installed once more before the stop, whereas switching to another VPN
        // stops the old tunnel first.
        QCOMPARE(methodsSince(from).filter(QRegularExpression("^(addTunnel|start|stop)$")),
                 (QStringList{"addTunnel", "stop"}));
        QCOMPARE(side->state(), ConnectionStatus::disconnected);
        QTRY_COMPARE(sent("PATCH", "/api/v1.0/vpn/*/disable").size(), 1);
        QVERIFY(!enabledIn(*savedSettings(), "vpn-home-this"));
    }

    void disableWhileAnotherVpnStaysOnLeavesTheTunnel() {
        bringUp("office");
        // Only the flag is set. The running tunnel belongs to "office", so disabling "home" must
        // change the record, the file and the service but leave the native side alone.
        own("home")->enable = true;
        const qsizetype from = side->calls().size();
        QVERIFY(fixtures::await(vpnApi().disable(own("home"), message)));
        QVERIFY(methodsSince(from).filter(QRegularExpression("^(addTunnel|start|stop)$")).isEmpty());
        QCOMPARE(side->state(), ConnectionStatus::connected);
        QTRY_COMPARE(sent("PATCH", "/api/v1.0/vpn/*/disable").size(), 1);
        const Ptr<Message> saved = savedSettings();
        QVERIFY(!enabledIn(*saved, "vpn-home-this"));
        QVERIFY(enabledIn(*saved, "vpn-office-this"));
    }

    void startAndStopByNetworkName() {
        QVERIFY(!fixtures::await(vpnApi().start(QStringLiteral("nowhere"), message)));
        // An unknown name is answered with false and leaves the remembered index at its initial
        // -1.
        QCOMPARE(lastEnabled, -1);
        QVERIFY(!fixtures::await(vpnApi().stop(QStringLiteral("nowhere"), message)));

        storeKey(own("office"));
        QVERIFY(fixtures::await(vpnApi().start(QStringLiteral("office"), message)));
        QCOMPARE(lastEnabled, networkIndex("office"));
        QCOMPARE(side->running()->tunnelName, QStringLiteral("office"));
        QTRY_COMPARE(service->vpn("vpn-office-this")->enable, std::optional<bool>(true));

        QVERIFY(fixtures::await(vpnApi().stop(QStringLiteral("office"), message)));
        QCOMPARE(side->state(), ConnectionStatus::disconnected);
        // Stopping keeps the index, so the last network started is still known afterwards.
        QCOMPARE(lastEnabled, networkIndex("office"));

        // A reference, so the removal changes `message` itself. A known network without a record
        // for this device throws, whereas an unknown network name merely gives false.
        auto& labVpns = message->config[networkIndex("lab")]->vpns;
        labVpns.removeOne(own("lab"));
        QCOMPARE(failureOf([&] { fixtures::await(vpnApi().start(QStringLiteral("lab"), message)); }),
                 QStringLiteral("Exception: No VPN found for device dev-this"));
    }

    void vpnListenersAreAwaitedInOrder() {
        const Ptr<VPN> vpn = own("home");
        // With no listeners registered the call simply completes.
        fixtures::await(vpnApi().notifyVpnListeners(vpn));

        QStringList heard;
        vpnApi().vpnListeners.push_back([&](Ptr<VPN> v) -> QCoro::Task<> {
            // The first listener is slow on purpose. "second" can come after it only if each
            // listener is awaited before the next one is called.
            co_await delay(30ms);
            heard << "first " + *v->netName;
        });
        vpnApi().vpnListeners.push_back([&](Ptr<VPN>) -> QCoro::Task<> {
            heard << "second";
            co_return;
        });
        fixtures::await(vpnApi().notifyVpnListeners(vpn));
        QCOMPARE(heard, (QStringList{"first home", "second"}));

        heard.clear();
        // Placed at the front, so that the two listeners behind it would be heard if an error did
        // not end the round.
        vpnApi().vpnListeners.insert(vpnApi().vpnListeners.begin(), [](Ptr<VPN>) -> QCoro::Task<> {
            throw Exception(QStringLiteral("listener broke"));
            // Not reached, but its presence makes the lambda a coroutine, so the error travels in
            // the returned task and surfaces when that task is awaited.
            co_return;
        });
        QCOMPARE(failureOf([&] { fixtures::await(vpnApi().notifyVpnListeners(vpn)); }),
                 QStringLiteral("Exception: listener broke"));
        QVERIFY(heard.isEmpty());

        vpnApi().vpnListeners.clear();
        vpnApi().vpnListeners.push_back([](Ptr<VPN>) -> QCoro::Task<> {
            // Adds to the list while it is being walked. The notification has to report this as a
            // failure; the test does not fix the wording.
            vpnApi().vpnListeners.push_back([](Ptr<VPN>) -> QCoro::Task<> { co_return; });
            co_return;
        });
        QVERIFY(!failureOf([&] { fixtures::await(vpnApi().notifyVpnListeners(vpn)); }).isEmpty());
    }

    void keyRepairLeavesStoredKeysAlone() {
        for (const char* net : {"home", "office", "lab"})
            storeKey(own(net));
        const auto before = storedKeys();
        service->clearJournal();
        const Ptr<Message> fetched = fixtures::await(fixupAllSecrets(message));
        // The answer is a newly fetched record and not the one passed in.
        QVERIFY(fetched && fetched != message);
        QCOMPARE(storedKeys(), before);
        // With all keys present the status fetch is the only request. Nothing is updated at the
        // service.
        QCOMPARE(service->journal().size(), 1);
        QCOMPARE(service->journal().first().method, QByteArray("GET"));
        QVERIFY(service->journal().first().path.endsWith("/status"));
    }

    void keyRepairMakesKeysWhereNoneIsHeld() {
        storeKey(own("home"));
        // Not a usable key: being present in the record is enough to count as held. "home" has its
        // key in the store, so "office" is the only one left without.
        own("lab")->current->privateKey = QStringLiteral("held-in-the-record");
        const QString oldOffice = *own("office")->current->publicKey;
        service->clearJournal();

        const Ptr<Message> fetched = fixtures::await(fixupAllSecrets(message));

        const auto updates = sent("PATCH", "/api/v1.0/vpn/*");
        QCOMPARE(updates.size(), 1);
        QCOMPARE(updates.first().segments.value(3), QStringLiteral("vpn-office-this"));
        const auto body = nlohmann::json::parse(updates.first().body.toStdString());
        const QString newKey = QString::fromStdString(body["current"]["publicKey"]);
        QVERIFY(newKey != oldOffice);
        QCOMPARE(QString::fromStdString(body["current"]["privateKey"]), QString());
        QCOMPARE(fixtures::publicKeyOfText(storedKeys().value(newKey)), newKey);
        // The stored keys are that of "home" and the new one of "office". The key held in the
        // record of "lab" is not moved into the store.
        QCOMPARE(storedKeys().size(), 2);
        // The answer is the status record fetched afterwards.
        Ptr<VPN> office;
        for (const auto& config : fetched->config)
            for (const auto& vpn : config->vpns)
                if (vpn->id == "vpn-office-this")
                    office = vpn;
        QVERIFY(office);
        QCOMPARE(office->current->publicKey, newKey);
    }

    // Without the status fetch afterwards, the record given is the answer:
    // it names the new key, so that sign-in saves the key in use.
    void keyRepairAnswersTheNewKeyWhenTheFetchFails() {
        for (const char* net : {"home", "lab"})
            storeKey(own(net));
        service->override(
            "GET", "/api/v1.0/device/*/status", [](const Request&) { return Response::empty(500); }, 100);
        // The same object comes back, and its "office" record has been updated in place.
        QCOMPARE(fixtures::await(fixupAllSecrets(message)), message);
        const QString newKey = *own("office")->current->publicKey;
        // The update itself went through before the fetch failed, so the service and the local
        // record agree on the new key.
        QCOMPARE(newKey, *service->vpn("vpn-office-this")->current->publicKey);
        QCOMPARE(fixtures::publicKeyOfText(storedKeys().value(newKey)), newKey);
    }

    void keyRepairFailures() {
        // No key pair: the call fails and nothing is stored or sent.
        side->failMethod("generateKeyPair", "broken", "no entropy");
        service->clearJournal();
        QVERIFY(!failureOf([&] { fixtures::await(fixupAllSecrets(message)); }).isEmpty());
        // The store was empty at the start, so this shows that a failed pair leaves no partial
        // entry.
        QVERIFY(storedKeys().isEmpty());
        QVERIFY(sent("PATCH", "/api/v1.0/vpn/*").isEmpty());
        side->clearScript("generateKeyPair");

        // A network without this device fails the call.
        for (const char* net : {"home", "office", "lab"})
            storeKey(own(net));
        // Removes this device from "lab" while its keys are stored, so the missing record is the
        // only possible cause of the error.
        auto& labVpns = message->config[networkIndex("lab")]->vpns;
        labVpns.removeOne(own("lab"));
        QCOMPARE(failureOf([&] { fixtures::await(fixupAllSecrets(message)); }),
                 QStringLiteral("Exception: No VPN found for device dev-this"));
        // Takes the network out altogether, since it would make the next call throw before the
        // status fetch is reached.
        message->config.removeAt(networkIndex("lab"));

        // A failed status fetch answers the record given.
        service->override("GET", "/api/v1.0/device/*/status", [](const Request&) { return Response::empty(500); },
                          100);
        QCOMPARE(fixtures::await(fixupAllSecrets(message)), message);
    }
};

// Supplies a main with an event loop but no GUI, which is enough for the timers, loopback sockets
// and coroutines used here.
QTEST_GUILESS_MAIN(TstVpnApi)
#include "tst_vpn_api.moc"
