// The services screen and its add-service dialog against the stand-in with
// the demo account and the simulated tunnel: the lists and the region menu,
// the records that one creation sends, its failures and refusals, the dialog
// that opens by itself, activating or joining a service's network by a tap,
// and deleting services and subscriptions.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "platform/secure_storage.h"
#include "screens/home/shell_flags.h"
#include "screens/home/sync_loop.h"
#include "screens/services/add_service_dialog_state.h"
#include "screens/services/service_records.h"
#include "screens/services/services_screen_state.h"
#include "utilities/async.h"
#include "widgets/theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// A statically linked QML plugin has to be named in the program; otherwise the linker may drop it
// and its types are not registered.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace corvane::standin;
using namespace std::chrono_literals;

namespace {

// The dialog's state travels as a plain QObject pointer in the request's properties. The result is
// null when the property is missing or holds another type, so callers have to check it.
AddServiceDialogState* dialogOf(const ScreenRequest& request) {
    return qobject_cast<AddServiceDialogState*>(request.properties.value("dialogState").value<QObject*>());
}

// A row without a name gives an empty string and is not skipped, so the list has as many entries
// as there are rows.
QStringList namesOf(const QVariantList& rows) {
    QStringList names;
    for (const QVariant& row : rows)
        names << row.toMap().value("name").toString();
    return names;
}

// A body that is not a JSON object turns into an empty object, and differences() then reports the
// expected fields as absent.
QJsonObject bodyOf(const Request& request) {
    return QJsonDocument::fromJson(request.body).object();
}

// Wrapped in an array because a JSON document takes only an array or an object at its top. The
// text guest shows as ["guest"] and null as [null], which keeps null apart from the text "null".
QString shown(const QJsonValue& value) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
}

// The fields of `object` that `expected` names and that differ from it; a
// null in `expected` asks for the field present and null.
QStringList differences(const QJsonObject& object, const QJsonObject& expected, const QString& where) {
    // Fields that `expected` does not name are not looked at. An entry reads like net.id:
    // ["net-home"], expected ["net-guest"], with `where` as its first part.
    QStringList found;
    for (auto it = expected.begin(); it != expected.end(); ++it)
        if (!object.contains(it.key()) || object.value(it.key()) != it.value())
            found << where + "." + it.key() + ": " +
                         (object.contains(it.key()) ? shown(object.value(it.key())) : QString("absent")) +
                         ", expected " + shown(it.value());
    return found;
}

const QJsonValue kNull(QJsonValue::Null);

// Waits on the event loop until `holds`, at most 5 s.
QCoro::Task<bool> until(std::function<bool()> holds) {
    // Looks before it pauses, so a condition that already holds costs no time; 250 pauses of 20 ms
    // make the 5 s. The condition is asked once more at the end, so a change during the last pause
    // still counts. `holds` is taken by value and lives in the coroutine, so the caller's lambda
    // may be a temporary.
    for (int i = 0; i < 250 && !holds(); ++i) {
        auto pause = delay(20ms);
        co_await std::move(pause);
    }
    co_return holds();
}

// The demo's region menu: Europe, Lisbon, North America, Toronto.
constexpr int kLisbon = 1;
// These are places among the rows of the menu, where headings count too: 0 is Europe and 2 is
// North America, and neither can be chosen.
constexpr int kToronto = 3;

} // namespace

class TstServicesScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Declared after the directory it is started with and so destroyed before it.
    std::unique_ptr<StandIn> service;
    // Stands in for the user interface: it keeps the screens, alerts, progress dialogs and snack
    // bars that were asked for, and answers through onScreen and alertAnswer, which a test sets
    // beforehand.
    std::unique_ptr<fixtures::RecordingUi> recording;
    // Made anew for each row; the tests read from it which tunnel runs and how many calls reached
    // it.
    std::shared_ptr<SimulatedTunnelNativeSide> side;

    std::unique_ptr<ServicesScreenState> loaded() {
        auto state = std::make_unique<ServicesScreenState>();
        state->start();
        // QTRY_VERIFY leaves with a bare return when it fails, which a function with a result does
        // not allow, so the lambda gives it a void function to leave. After a timeout the failure
        // is recorded and the state is handed out still loading.
        [&] { QTRY_VERIFY(!state->loading()); }();
        return state;
    }

    QList<Request> sent(const QByteArray& method, const QString& path) const { return service->requests(method, path); }

    // The account service answers the next `method` on `path` with `status`.
    void failNext(const QByteArray& method, const QString& path, int status) {
        // The path may hold a wildcard, as in the delete tests. An override that no request has
        // used up is taken away by init(), so it cannot reach the next row.
        service->override(method, path, [status](const Request&) { return Response::error(status, "no"); });
    }

    // The place of the first request `method` on `path` in the journal; -1 for none.
    qsizetype placeOf(const QByteArray& method, const QString& path) const {
        // Compares the path as it stands, without wildcards. A missing request gives -1, which is
        // smaller than any place, so "a before b" proves an order only once a is known to have
        // been sent; the tests count the requests first.
        const QList<Request>& journal = service->journal();
        for (qsizetype i = 0; i < journal.size(); ++i)
            if (journal[i].method == method && journal[i].path == path)
                return i;
        return -1;
    }

    // Goes from the network's name to this device's VPN in the settings, and from its public key
    // to the private key in the store. The settings must still hold that VPN with a public key,
    // since neither is checked here; nullopt means that the store has forgotten the key.
    std::optional<QString> storedKey(const QString& netName) {
        const QString publicKey = *fixtures::ownVpn(*message, netName)->current->publicKey;
        return fixtures::await(platform::storage().read(publicKey));
    }

    // A second service of the demo account, in "home", hosted by no device
    // of the account.
    void addHomeService() {
        // The copy is shallow: network, device and VPN would still be the relay service's own
        // records, so all three are set anew below. The row of this service shows "home", the name
        // of its network, and not "home exit".
        auto exit = std::make_shared<Service>(*service->services.first());
        exit->id = "svc-exit";
        exit->name = "home exit";
        exit->description = "Exit for the home network";
        exit->serviceType = "Tunnel";
        exit->net = service->network("net-home");
        exit->device.reset();
        exit->vpn.reset();
        service->services.append(exit);
    }

    // The add-service dialog is answered as its view would: `play` takes
    // the user's part on the dialog's state, and the dialog's page stays
    // until the dialog closes itself (or 10 s have passed: then the user
    // walks away from it).
    void playAddDialog(std::function<QCoro::Task<>(AddServiceDialogState&)> play) {
        // The recording calls this when a screen is asked for, and what it returns is the answer
        // the dialog was closed with. It has to be set before the dialog opens, and `play` is kept
        // by value because this function has returned long before then.
        recording->onScreen = [play](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            // The dialog can be destroyed while this coroutine waits. The guarded pointer then
            // turns null, on which the check before viewClosed() relies.
            const QPointer<AddServiceDialogState> dialog(dialogOf(request));
            if (!dialog)
                co_return std::nullopt;
            auto closed = std::make_shared<Waker>();
            // Shared between this coroutine and the connection below. The waker is also the
            // context object of that connection, so the connection ends with it and the raw
            // pointer in the lambda stays valid for as long as it can be called.
            auto result = std::make_shared<std::optional<QString>>();
            // Connected before `play` runs: cancel() in there can close the dialog at once, and a
            // later connection would miss the signal.
            QObject::connect(dialog, &ScreenState::closeRequested, closed.get(),
                             [waker = closed.get(), result](const QVariant& v) {
                                 // A close without an answer carries an invalid value and leaves
                                 // the result empty, which differs from an answer with an empty
                                 // text.
                                 if (v.isValid())
                                     *result = v.toString();
                                 waker->wake();
                             });
            auto playing = play(*dialog);
            co_await std::move(playing);
            auto waiting = closed->wait(10s);
            const bool woken = co_await std::move(waiting);
            if (!woken && dialog)
                dialog->viewClosed();
            co_return *result;
        };
    }
    // For answers that need no waiting: `fill` runs to its end in one go while the dialog is open.
    // A test that has to wait for the program in between uses playAddDialog() itself.
    void answerAddDialog(std::function<void(AddServiceDialogState&)> fill) {
        playAddDialog([fill](AddServiceDialogState& dialog) -> QCoro::Task<> {
            fill(dialog);
            // Makes the lambda a coroutine; without it there would be no task to hand back.
            co_return;
        });
    }

  private slots:
    void initTestCase() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        // A failure in initTestCase() keeps QTest from running any test, so the others can use the
        // service without a check.
        QVERIFY(service);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        firstLoad = false;
    }

    void init() {
        side = fixtures::useSimulatedTunnel(10ms);
        seedDemo(*service, QStringLiteral("this-pc"));
        fixtures::signInDemoOwner(*service);
        currentAccount = service->account(kDemoAccountId);
        // The tests read these global flags as results. A failed check leaves its test at once, so
        // the flags cannot be expected to be put back by the test before.
        unauthorized = false;
        refreshNeeded = false;
        lastEnabled = -1;
        message = api().saveSettings(fixtures::demoRecord(*service, true));
        // Comes after the sign-in and the saving of the settings, so that a request from these
        // steps is not counted among those of the test.
        service->clearOverrides();
        service->clearJournal();
        service->clearProtocolErrors();
        // Destroys the old recording before the new one is built. The assignment alone would build
        // the new one first and run the old one's destructor after it.
        recording.reset();
        recording = std::make_unique<fixtures::RecordingUi>();
    }

    // Runs after a failed row too. init() has emptied the list, so an error found here belongs to
    // the row that just ended.
    void cleanup() { QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n'))); }

    // ---- Load ----

    // A service row shows its network's name and its description, a service
    // without a network its own name; the search matches either, in any
    // case, and never filters the subscriptions.
    void listsAndSearch_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("empty: all") << "" << QStringList{"lab", "home", "tokyo edge"};
        QTest::addRow("network name") << "LAB" << QStringList{"lab"};
        QTest::addRow("description") << "exit FOR" << QStringList{"home"};
        // "lab" has no o in its name and is found by its description, "Relay for the lab network";
        // "home" and "tokyo edge" match by name.
        QTest::addRow("both") << "o" << QStringList{"lab", "home", "tokyo edge"};
        QTest::addRow("none") << "zzz" << QStringList{};
    }
    void listsAndSearch() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        addHomeService();
        auto loose = std::make_shared<Service>(*service->services.first());
        loose->id = "svc-loose";
        loose->name = "tokyo edge";
        loose->description = "Not placed yet";
        loose->net.reset();
        service->services.append(loose);

        auto state = loaded();
        state->setQuery(query);
        QCOMPARE(namesOf(state->serviceRows()), expected);
        // Tells whether the account has services, not whether the search found some: for "zzz"
        // there are no rows and this is still false.
        QVERIFY(!state->noServices());
        QCOMPARE(state->subscriptionRows().size(), 1);
        const QVariantMap plan = state->subscriptionRows().first().toMap();
        QCOMPARE(plan.value("key").toString(), QString("sub-relay"));
        QCOMPARE(plan.value("name").toString(), QString("Relay plan"));
        QCOMPARE(plan.value("description").toString(), QString("One relay service"));
        QCOMPARE(plan.value("status").toString(), QString("status: active"));
        QCOMPARE(plan.value("credits").toString(), QString("credits: 5"));
        if (query.isEmpty()) {
            const QVariantMap lab = state->serviceRows().first().toMap();
            QCOMPARE(lab.value("key").toString(), QString("svc-relay"));
            QCOMPARE(lab.value("description").toString(), QString("Relay for the lab network"));
        }
        // With services in the list the add-service dialog must not open by itself.
        QVERIFY(recording->screens.isEmpty());
    }

    // A refused sign-in closes the screen so that the home page asks for
    // one; any other failure leaves it open with empty lists, and the
    // add-service dialog does not open for services that could not be read.
    void loadFailures_data() {
        QTest::addColumn<int>("status");
        QTest::addRow("401") << 401;
        QTest::addRow("500") << 500;
    }
    void loadFailures() {
        QFETCH(int, status);
        failNext("GET", "/api/v1.0/service", status);
        auto state = loaded();
        QCOMPARE(state->shown(), status != 401);
        QCOMPARE(unauthorized, status == 401);
        QVERIFY(state->serviceRows().isEmpty());
        QVERIFY(recording->screens.isEmpty());
        unauthorized = false;
    }

    // Continents in character-code order, each followed by its servers by
    // description; a heading cannot be chosen in the dialog.
    void regionMenu() {
        const Server base = *service->servers.first();
        const auto server = [&base](const char* id, const char* continent, const char* description) {
            auto s = std::make_shared<Server>(base);
            s->id = id;
            s->name = id;
            s->continent = continent;
            s->description = description;
            return s;
        };
        service->servers = {server("s1", "Europe", "Lisbon"), server("s2", "Asia", "Tokyo"),
                            server("s3", "Europe", "Berlin"), server("s4", "Asia", "Seoul"),
                            server("s5", "Europe", "berlin south")};
        auto state = loaded();
        QStringList texts;
        QList<bool> headings;
        for (const RegionEntry& entry : state->regions()) {
            texts << entry.text();
            headings << entry.isHeading();
        }
        // By character code capitals come before small letters, so "berlin south" stands after
        // "Lisbon". An order that ignores case would put it right after "Berlin".
        QCOMPARE(texts, (QStringList{"Asia", "Seoul", "Tokyo", "Europe", "Berlin", "Lisbon", "berlin south"}));
        QCOMPARE(headings, (QList<bool>{true, false, false, true, false, false, false}));

        AddServiceDialogState dialog(state->regions(), {});
        QCOMPARE(dialog.regionRows().at(3).toMap().value("heading").toBool(), true);
        // 0 and 3 are the headings Asia and Europe; -1 and 7 lie just outside the seven rows. None
        // of them may choose anything.
        for (int i : {0, 3, -1, 7}) {
            dialog.chooseRegion(i);
            QCOMPARE(dialog.regionIndex(), -1);
            QVERIFY(!dialog.chosenServer());
        }
        dialog.chooseRegion(4);
        QCOMPARE(dialog.chosenServer()->id, QString("s3"));
        // A heading tapped after a region keeps the region that was chosen and does not clear it.
        dialog.chooseRegion(3);
        QCOMPARE(dialog.chosenServer()->id, QString("s3"));
    }
    // ---- Add-service dialog ----

    // The networks offered: those without a service's own VPN, by name in
    // any case, after "Use custom network"; none at all, no placeholder.
    void candidateNetworks_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("demo") << "" << QStringList{"Use custom network", "guest", "home", "office"};
        // By character code the capital Z would put "Zeta" before "guest"; with case ignored it
        // comes last.
        QTest::addRow("case ignored") << "Zeta" << QStringList{"Use custom network", "guest", "home", "office", "Zeta"};
        QTest::addRow("only served networks") << "lab only" << QStringList{};
    }
    void candidateNetworks() {
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        if (change == "Zeta") {
            auto zeta = std::make_shared<Network>(*service->network("net-guest"));
            zeta->id = "net-zeta";
            zeta->netName = "Zeta";
            service->networks.append(zeta);
        } else if (change == "lab only") {
            // Leaves just the network in which the demo's relay service runs, so there is nothing
            // to offer, not even the entry for a custom network.
            service->networks.removeIf([](const Ptr<Network>& n) { return n->id != "net-lab"; });
        }
        auto state = loaded();
        QStringList offered;
        // The answer runs later, inside the await below, and writes to locals by reference, so
        // these have to live until the await is over.
        answerAddDialog([&](AddServiceDialogState& dialog) {
            offered = dialog.networkNames();
            dialog.cancel();
        });
        QVERIFY(!fixtures::await(state->showAddServiceDialog()));
        QCOMPARE(offered, expected);
        QVERIFY(sent("POST", "/api/v1.0/service").isEmpty());
    }

    // "add" asks for a creation only when the form's rules hold; the rules
    // of "advanced settings" count only while it is open.
    void formRules_data() {
        QTest::addColumn<int>("region");
        QTest::addColumn<bool>("advanced");
        QTest::addColumn<int>("dns");
        QTest::addColumn<QString>("regionError");
        QTest::addColumn<QString>("dnsError");
        QTest::addRow("nothing chosen") << -1 << false << -1 << "select a location" << "";
        QTest::addRow("a heading") << 0 << false << -1 << "select a location" << "";
        QTest::addRow("a region") << kLisbon << false << -1 << "" << "";
        QTest::addRow("advanced, no dns") << kLisbon << true << -1 << "" << "select a dns provider";
        QTest::addRow("advanced, dns") << kLisbon << true << 6 << "" << "";
    }
    void formRules() {
        QFETCH(int, region);
        QFETCH(bool, advanced);
        QFETCH(int, dns);
        QFETCH(QString, regionError);
        QFETCH(QString, dnsError);
        auto state = loaded();
        // The dialog is used alone, without the screen behind it. Nothing is created here, and
        // what confirm() decides is seen through addRequested and the error texts.
        AddServiceDialogState dialog(state->regions(), {});
        // Nothing is chosen yet, but a form that was not confirmed does not complain.
        QVERIFY(dialog.regionError().isEmpty());
        QSignalSpy asked(&dialog, &AddServiceDialogState::addRequested);
        dialog.chooseRegion(region);
        dialog.setAdvancedOpen(advanced);
        dialog.chooseDns(dns);
        dialog.confirm();
        QCOMPARE(dialog.regionError(), regionError);
        QCOMPARE(dialog.dnsError(), dnsError);
        QVERIFY(dialog.serviceTypeError().isEmpty());
        QCOMPARE(asked.size(), regionError.isEmpty() && dnsError.isEmpty() ? 1 : 0);
        // A confirmed dialog stays open in either case: closing it is left to whoever carries out
        // the creation.
        QVERIFY(dialog.shown());
    }

    // What one creation sends: the service with its network and its own VPN
    // nested, absent fields as nulls; this device's VPN joins a new network
    // only. "Use custom network" makes a new network, as no choice does.
    void recordsSent_data() {
        QTest::addColumn<bool>("advanced");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("dns");
        QTest::addColumn<QString>("network");
        QTest::addColumn<QString>("serviceType");
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("netName");
        QTest::addColumn<QString>("netId");
        QTest::addColumn<QString>("netDescription");
        QTest::addColumn<QString>("vpnName");
        const QStringList cloudflare{"1.1.1.1", "1.0.0.1"};
        // Nothing is chosen but the region, so the type falls back to "Tunnel" and the DNS servers
        // to this pair.
        QTest::addRow("no advanced settings") << false << -1 << -1 << "" << "Tunnel" << cloudflare << "Lisbon" << ""
                                              << "Lisbon relay location" << "";
        QTest::addRow("custom network entry") << true << 0 << 2 << "Use custom network" << "Tunnel"
                                              << QStringList{"9.9.9.9", "149.112.112.112"} << "Lisbon" << ""
                                              << "Lisbon relay location" << "";
        // A chosen network lends the service its name, id and description, and the service's VPN
        // is called "Lisbon.guest" from region and network. With a new network that name stays
        // empty.
        QTest::addRow("chosen network") << true << 1 << 1 << "guest" << "Relay" << QStringList{"8.8.8.8", "8.8.4.4"}
                                        << "guest" << "net-guest" << "Visitors' devices" << "Lisbon.guest";
    }
    void recordsSent() {
        QFETCH(bool, advanced);
        QFETCH(int, type);
        QFETCH(int, dns);
        QFETCH(QString, network);
        QFETCH(QString, serviceType);
        QFETCH(QStringList, servers);
        QFETCH(QString, netName);
        QFETCH(QString, netId);
        QFETCH(QString, netDescription);
        QFETCH(QString, vpnName);
        // An empty id in the request stands for a network that the account service still has to
        // make; only then is a VPN for this device sent as well.
        const bool newNetwork = netId.isEmpty();
        auto state = loaded();
        answerAddDialog([&](AddServiceDialogState& dialog) {
            dialog.chooseRegion(kLisbon);
            dialog.setAdvancedOpen(advanced);
            dialog.chooseServiceType(type);
            dialog.chooseDns(dns);
            // For a row without a network name indexOf() gives -1, which is the same as making no
            // choice.
            dialog.chooseNetwork(dialog.networkNames().indexOf(network));
            dialog.confirm();
        });
        QVERIFY(fixtures::await(state->showAddServiceDialog()));

        QCOMPARE(sent("POST", "/api/v1.0/service").size(), 1);
        const QJsonObject body = bodyOf(sent("POST", "/api/v1.0/service").first());
        const QJsonArray dnsList = QJsonArray::fromStringList(servers);
        // The port is drawn at random, so only its range can be checked: 51900 to 51948. A missing
        // field gives 0 and fails that check. The same number then has to appear in the VPN's
        // listenPort and endpoint.
        const qint64 port = body.value("servicePort").toInteger();
        QVERIFY2(port >= 51900 && port < 51949, qPrintable(QString::number(port)));
        // The differences are gathered and checked once at the end, so that one run names the
        // wrong fields of all the records together.
        QStringList wrong = differences(body,
                                        {{"id", ""},
                                         {"serviceGroup", "grp-eu"},
                                         {"apikey", "demo-group-key-grp-eu"},
                                         {"accountid", kDemoAccountId},
                                         {"email", kDemoOwnerEmail},
                                         {"subscriptionid", ""},
                                         {"createdBy", kDemoOwnerEmail},
                                         {"updatedBy", kDemoOwnerEmail},
                                         {"server", ""},
                                         {"ipAddress", ""},
                                         {"name", netName},
                                         {"description", "Lisbon relay location"},
                                         {"serviceType", serviceType},
                                         {"defaultSubnet", "100.64.20.0/24"},
                                         {"created", kNull},
                                         {"updated", kNull},
                                         {"device", kNull},
                                         {"containerid", kNull},
                                         {"status", kNull}},
                                        "service");
        const QJsonObject net = body.value("net").toObject();
        wrong << differences(net,
                             {{"id", netId},
                              {"accountid", kDemoAccountId},
                              {"netName", netName},
                              {"description", netDescription},
                              {"createdBy", kDemoOwnerEmail},
                              {"updatedBy", kDemoOwnerEmail},
                              {"created", kNull},
                              {"policies", kNull},
                              {"vpns", kNull}},
                             "net");
        wrong << differences(net.value("default").toObject(),
                             {{"dns", dnsList}, {"privateKey", kNull}, {"address", kNull}, {"listenPort", kNull}},
                             "net.default");
        const QJsonObject vpn = body.value("vpn").toObject();
        wrong << differences(vpn,
                             {{"id", ""},
                              {"accountid", kDemoAccountId},
                              {"deviceid", ""},
                              {"name", vpnName},
                              {"netid", netId},
                              {"netName", netName},
                              {"failover", 0},
                              {"failCount", 0},
                              {"enable", true},
                              {"tags", QJsonArray()},
                              {"createdBy", kDemoOwnerEmail},
                              {"updatedBy", kDemoOwnerEmail},
                              {"role", kNull},
                              {"type", kNull},
                              {"created", kNull}},
                             "vpn");
        wrong << differences(vpn.value("current").toObject(),
                             {{"dns", dnsList},
                              {"listenPort", port},
                              {"endpoint", "127.0.0.2:" + QString::number(port)},
                              {"privateKey", kNull},
                              {"address", kNull}},
                             "vpn.current");

        const Ptr<Service> made = service->services.last();
        QCOMPARE(made->name, netName);
        QCOMPARE(sent("POST", "/api/v1.0/vpn").size(), newNetwork ? 1 : 0);
        if (newNetwork) {
            // The order is needed: the request for this device's VPN carries the id that the
            // account service gave the new network, and that id is known only from the answer to
            // the first request.
            QVERIFY(placeOf("POST", "/api/v1.0/service") < placeOf("POST", "/api/v1.0/vpn"));
            const QJsonObject own = bodyOf(sent("POST", "/api/v1.0/vpn").first());
            wrong << differences(own,
                                 {{"id", ""},
                                  {"accountid", kDemoAccountId},
                                  {"deviceid", kDemoDeviceId},
                                  {"name", "this-pc." + netName},
                                  {"netid", *made->net->id},
                                  {"netName", netName},
                                  {"failover", 0},
                                  {"failCount", 0},
                                  {"enable", false},
                                  {"tags", QJsonArray()},
                                  {"createdBy", ""},
                                  {"updatedBy", ""},
                                  {"role", kNull},
                                  {"type", kNull}},
                                 "own vpn");
            QVERIFY(!made->net->id->isEmpty());
            QVERIFY(!own.value("current").toObject().value("publicKey").toString().isEmpty());
        } else {
            QCOMPARE(made->net->id, netId);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));

        QVERIFY(refreshNeeded);
        QVERIFY(recording->alerts.isEmpty());
        QCOMPARE(recording->progressDialogs.size(), 1);
        QCOMPARE(recording->progressDialogs.first()->text, QString("creating service..."));
        QVERIFY(recording->progressDialogs.first()->closedByOwner);
        // The list was read again after the creation, and the new row shows the name of its
        // network, "Lisbon" or "guest".
        QCOMPARE(namesOf(state->serviceRows()), (QStringList{"lab", netName}));
    }

    // The port: portMin plus a draw below portMax - portMin, never portMax;
    // a server without a range above portMin gets portMin.
    void servicePort_data() {
        QTest::addColumn<qint64>("portMin");
        QTest::addColumn<qint64>("portMax");
        QTest::addColumn<qint64>("drawn");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<qint64>("port");
        QTest::addRow("lowest draw") << 51820ll << 51830ll << 0ll << 10ll << 51820ll;
        // The range of 10 allows draws from 0 to 9, and 51820 + 9 gives 51829, one below portMax.
        QTest::addRow("highest draw") << 51820ll << 51830ll << 9ll << 10ll << 51829ll;
        // A draw equal to the bound would give 51830, which is portMax; the result is held at
        // 51829.
        QTest::addRow("draw out of range") << 51820ll << 51830ll << 10ll << 10ll << 51829ll;
        QTest::addRow("one port") << 51820ll << 51821ll << 0ll << 1ll << 51820ll;
        // Here and in the next row the range is empty, so no number may be drawn: the bound stays
        // at its starting value of -1.
        QTest::addRow("max equals min") << 51820ll << 51820ll << 0ll << -1ll << 51820ll;
        QTest::addRow("max below min") << 51820ll << 51800ll << 0ll << -1ll << 51820ll;
    }
    void servicePort() {
        QFETCH(qint64, portMin);
        QFETCH(qint64, portMax);
        QFETCH(qint64, drawn);
        QFETCH(qint64, bound);
        QFETCH(qint64, port);
        Server server;
        server.portMin = portMin;
        server.portMax = portMax;
        std::int64_t askedBound = -1;
        // Written with its namespace because the bare name is this test slot. The source of random
        // numbers is handed in, so the test fixes the draw and sees which bound was asked for.
        const std::int64_t got = corvane::servicePort(server, [&](std::int64_t b) {
            askedBound = b;
            return std::int64_t(drawn);
        });
        QCOMPARE(qint64(got), port);
        QCOMPARE(qint64(askedBound), bound);
    }

    // A name already taken by a service, or a network name taken in any
    // case, is refused before anything is sent; the dialog stays open for
    // another region, which is then created.
    void takenNameKeepsTheDialog_data() {
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QString>("text");
        QTest::addRow("service") << "service" << "service for Lisbon already exists";
        QTest::addRow("network") << "network" << "network Lisbon already exists";
    }
    void takenNameKeepsTheDialog() {
        QFETCH(QString, taken);
        QFETCH(QString, text);
        if (taken == "service") {
            service->services.first()->name = "Lisbon";
        } else {
            auto lisbon = std::make_shared<Network>(*service->network("net-guest"));
            lisbon->id = "net-lisbon";
            // Written in capitals to show that case does not matter; the refusal still names the
            // region as the menu does.
            lisbon->netName = "LISBON";
            service->networks.append(lisbon);
        }
        auto state = loaded();
        bool openAfterRefusal = false;
        // The refusal arrives while the dialog is open and the second try has to wait for it, so
        // the answer is a coroutine and not a plain fill.
        playAddDialog([&](AddServiceDialogState& dialog) -> QCoro::Task<> {
            dialog.chooseRegion(kLisbon);
            dialog.confirm();
            auto refused = until([&] { return recording->alerts.size() == 1; });
            co_await std::move(refused);
            // The alert is recorded before the refusal has been fully dealt with. The pause gives
            // a dialog that closes wrongly the time to do so before shown() is read.
            auto settled = delay(50ms);
            co_await std::move(settled);
            openAfterRefusal = dialog.shown();
            dialog.chooseRegion(kToronto);
            dialog.confirm();
        });
        QVERIFY(fixtures::await(state->showAddServiceDialog()));
        QVERIFY(openAfterRefusal);
        QCOMPARE(recording->alerts.size(), 1);
        QCOMPARE(recording->alerts.first().title, QString("error"));
        QCOMPARE(recording->alerts.first().text, text);
        QCOMPARE(recording->alerts.first().buttons, QStringList{"ok"});
        // One request after two confirmations: "Lisbon" was refused on this device, and the single
        // request is the one for "Toronto".
        QCOMPARE(sent("POST", "/api/v1.0/service").size(), 1);
        QCOMPARE(bodyOf(sent("POST", "/api/v1.0/service").first()).value("name").toString(), QString("Toronto"));
    }

    // A failed creation closes the dialog without a service and shows the
    // failure's own text, the admin text only for a refusal of the user's
    // rights; a service made whose VPN for this device failed says so.
    void creationFailures_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("serviceMade");
        QTest::addRow("500") << "service 500" << "Exception: Failed to create service" << false;
        QTest::addRow("403") << "service 403" << "you must be an admin to create services" << false;
        QTest::addRow("401") << "service 401" << "you must be an admin to create services" << false;
        QTest::addRow("sign-in expired") << "expired" << "AuthException: Unauthorized" << false;
        QTest::addRow("own vpn fails") << "vpn 500"
                                       << "the service Lisbon was created, but this device could not join its "
                                          "network: Exception: Failed to create VPN"
                                       << true;
    }
    void creationFailures() {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(bool, serviceMade);
        if (fault.startsWith("service ")) {
            // "service " is eight characters long, so "service 403" gives 403. The row "expired"
            // matches neither branch and is prepared later, in the open dialog.
            const int status = fault.mid(8).toInt();
            failNext("POST", "/api/v1.0/service", status);
        } else if (fault == "vpn 500") {
            failNext("POST", "/api/v1.0/vpn", 500);
        }
        auto state = loaded();
        std::optional<QString> closedWith;
        answerAddDialog([&](AddServiceDialogState& dialog) {
            // Beside the connection in playAddDialog(). An invalid value turns into an empty text
            // here, so closedWith is set by any close, with an answer or without.
            QObject::connect(&dialog, &ScreenState::closeRequested, &dialog,
                             [&](const QVariant& v) { closedWith = v.toString(); });
            // The sign-in runs out only once the dialog is open, so the lists were still loaded
            // with a valid one. The creation then fails before a request is sent, which is why
            // none is expected below.
            if (fault == "expired")
                credentials->expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
            dialog.chooseRegion(kLisbon);
            dialog.confirm();
        });
        // False in the last row too, although its service was made: the result says whether the
        // creation went through to its end. Whether something changed is told by refreshNeeded,
        // which is true in that row.
        QVERIFY(!fixtures::await(state->showAddServiceDialog()));
        QVERIFY(closedWith);
        QCOMPARE(recording->alerts.size(), 1);
        QCOMPARE(recording->alerts.first().title, QString("Error"));
        QCOMPARE(recording->alerts.first().text, text);
        QCOMPARE(sent("POST", "/api/v1.0/service").size(), fault == "expired" ? 0 : 1);
        QCOMPARE(service->services.size(), serviceMade ? 2 : 1);
        QCOMPARE(namesOf(state->serviceRows()), (serviceMade ? QStringList{"lab", "Lisbon"} : QStringList{"lab"}));
        QCOMPARE(refreshNeeded, serviceMade);
        QCOMPARE(recording->progressDialogs.size(), 1);
        // The progress dialog has to go on a failure as well, or it would stay in front of the
        // screen.
        QVERIFY(!recording->progressDialogs.first()->isOpen());
        QVERIFY(state->shown());
    }

    // Without services the dialog opens by itself once loaded, behind the
    // spinner; a created service closes the screen, "cancel" leaves it open.
    void dialogOpensByItself_data() {
        QTest::addColumn<bool>("add");
        QTest::addRow("add") << true;
        QTest::addRow("cancel") << false;
    }
    void dialogOpensByItself() {
        QFETCH(bool, add);
        service->services.clear();
        // Built here and not by loaded(), because the answer below looks at the state while the
        // dialog is open, before loading has ended.
        auto state = std::make_unique<ServicesScreenState>();
        bool loadingBehind = false;
        answerAddDialog([&](AddServiceDialogState& dialog) {
            loadingBehind = state->loading();
            if (!add) {
                dialog.cancel();
                return;
            }
            dialog.chooseRegion(kLisbon);
            dialog.confirm();
        });
        state->start();
        // Loading ends only after the dialog has closed, so this wait includes the creation of a
        // service; hence 10 s in place of the usual 5.
        QTRY_VERIFY_WITH_TIMEOUT(!state->loading(), 10000);
        QCOMPARE(recording->screens.size(), 1);
        QCOMPARE(recording->screens.first().name, QString("AddServiceDialog"));
        QVERIFY(loadingBehind);
        QCOMPARE(state->shown(), !add);
        QCOMPARE(sent("POST", "/api/v1.0/service").size(), add ? 1 : 0);
        QCOMPARE(state->noServices(), !add);
        QCOMPARE(refreshNeeded, add);
    }

    // ---- Tap on a service ----

    // A service in a network this device has joined switches its VPN there
    // on; another makes this device's VPN there, switched off; a service
    // without a network sends nothing. A second tap meanwhile does nothing.
    void tapActivatesOrJoins_data() {
        QTest::addColumn<QString>("network"); // of the demo's relay service
        QTest::addColumn<QString>("row");
        QTest::addRow("joined") << "net-lab" << "lab";
        QTest::addRow("not joined") << "net-guest" << "guest";
        QTest::addRow("no network") << "" << "lab relay";
    }
    void tapActivatesOrJoins() {
        QFETCH(QString, network);
        QFETCH(QString, row);
        Ptr<Service> relay = service->services.first();
        relay->net = network.isEmpty() ? nullptr : service->network(network);
        auto state = loaded();
        QCOMPARE(namesOf(state->serviceRows()), QStringList{row});
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        state->tapService("svc-relay");
        // Without a network the tap ends at once: there is nothing to wait for.
        QCOMPARE(state->busy(), !network.isEmpty());
        // Comes while the first tap is at work, or after the screen has asked to close. It must
        // leave no trace: one closeRequested and at most one request are counted below.
        state->tapService("svc-relay");
        QVERIFY(state->serviceRows().first().toMap().value("selected").toBool());
        QTRY_VERIFY(!state->busy());

        QCOMPARE(closed.size(), 1);
        if (!network.isEmpty())
            QVERIFY(refreshNeeded);
        if (network == "net-lab") {
            QCOMPARE(sent("PATCH", "/api/v1.0/vpn/vpn-lab-this/enable").size(), 1);
            QCOMPARE(service->vpn("vpn-lab-this")->enable, true);
            // The tunnel may come up after the tap has ended, so its state is waited for.
            QTRY_COMPARE(side->state(), ConnectionStatus::connected);
            QCOMPARE(side->running()->tunnelName, QString("lab"));
            QVERIFY(sent("POST", "/api/v1.0/vpn").isEmpty());
        } else {
            QVERIFY(!side->running());
            QCOMPARE(sent("POST", "/api/v1.0/vpn").size(), network.isEmpty() ? 0 : 1);
        }
        if (network == "net-guest") {
            const QJsonObject own = bodyOf(sent("POST", "/api/v1.0/vpn").first());
            QCOMPARE(own.value("name").toString(), QString("this-pc.guest"));
            QCOMPARE(own.value("netid").toString(), QString("net-guest"));
            QCOMPARE(own.value("deviceid").toString(), QString(kDemoDeviceId));
            QCOMPARE(own.value("enable"), QJsonValue(false));
            // The two VPNs that the network had before and the one this device just made.
            QCOMPARE(service->vpnsOfNetwork("net-guest").size(), 3);
        }
    }

    // A tap that switches "lab" on while "home" runs holds through the sync
    // runs after it, also when a screen reads the settings file while the
    // tap takes "home" down (as the VPN editor does when it opens): no run
    // takes the old switch back.
    void activationSurvivesTheSyncRuns() {
        // The runs are started by hand through onRefresh(), so the test sets the point at which
        // each takes place.
        SyncLoop loop;
        // init() does not touch these globals of the sync loop, so values left by an earlier test
        // are cleared here.
        isConnected = wasConnected = statusUnknown = inRefresh = inPanelAction = false;
        lastStatus = QStringLiteral("ConnectionStatus.disconnected");
        QVERIFY(fixtures::await(vpnApi().start("home", message)));
        QTRY_VERIFY(service->vpn("vpn-home-this")->enable.value_or(false));
        // A run before the tap brings this device and the account service to agree on "home", so
        // what changes afterwards comes from the tap.
        fixtures::await(loop.onRefresh());
        QCOMPARE(side->running()->tunnelName, QString("home"));
        // Cleared so that the check after the tap shows that the tap has set it.
        refreshNeeded = false;

        // Stretches the taking down of "home", which leaves time to see the disconnecting state
        // below and to read the settings in the middle of the switch.
        side->setDisconnectDelay(300ms);
        auto state = loaded();
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        state->tapService("svc-relay");
        QTRY_COMPARE(side->state(), ConnectionStatus::disconnecting);
        // The point of the test: the file is read while the switch is half done. If what it says
        // about "home" were taken over now, the tap would be undone.
        fixtures::await(api().loadSettings());
        QTRY_VERIFY(!state->busy());
        QCOMPARE(closed.size(), 1);
        QVERIFY(refreshNeeded);

        // The run that the closing starts, then one once the tap's requests
        // are surely in.
        fixtures::await(loop.onRefresh(), 20s);
        QTRY_VERIFY(service->vpn("vpn-lab-this")->enable.value_or(false));
        fixtures::await(loop.onRefresh(), 20s);

        QCOMPARE(side->running()->tunnelName, QString("lab"));
        QCOMPARE(side->state(), ConnectionStatus::connected);
        // Settings and account service are both checked. The fallback is the failing side each
        // time: a missing switch counts as off for "lab" and as on for "home", so neither check
        // passes on an absent value.
        QVERIFY(fixtures::ownVpn(*message, "lab")->enable.value_or(false));
        QVERIFY(!fixtures::ownVpn(*message, "home")->enable.value_or(true));
        QVERIFY(service->vpn("vpn-lab-this")->enable.value_or(false));
        QVERIFY(!service->vpn("vpn-home-this")->enable.value_or(true));
    }

    // ---- Deleting ----

    // The service goes first; only once the account service let it go does
    // this device leave its network: the tunnel stopped when it ran there,
    // the VPN deleted and its key forgotten. A refusal leaves all of that.
    void deleteService_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure");
        QTest::addRow("last of two, tunnel up") << "svc-exit" << 200 << "";
        QTest::addRow("the only one") << "svc-relay" << 200 << "";
        QTest::addRow("403") << "svc-exit" << 403 << "you must be an admin to delete services";
        QTest::addRow("500") << "svc-exit" << 500
                             << "failed to delete the service: Exception: Failed to delete Service 500";
    }
    void deleteService() {
        QFETCH(QString, id);
        QFETCH(int, status);
        QFETCH(QString, failure);
        const bool gone = failure.isEmpty();
        const bool exit = id == "svc-exit";
        if (exit) {
            addHomeService();
            QVERIFY(fixtures::await(vpnApi().start("home", message)));
            QCOMPARE(side->state(), ConnectionStatus::connected);
            // Starting the tunnel belongs to the preparation, so a flag it may have set must not
            // count as a result of the deletion.
            refreshNeeded = false;
        }
        const QString netName = exit ? "home" : "lab";
        const QString own = "vpn-" + netName + "-this";
        if (status != 200)
            failNext("DELETE", "/api/v1.0/service/*", status);
        recording->alertAnswer = QString("delete");
        // A value other than the -1 from init(), so that a deletion, which sets it back to -1, can
        // be told from a refusal, which leaves it at 1.
        lastEnabled = 1;
        const QString name = *service->service(id)->name;
        auto state = loaded();
        // Counted once the tunnel is up and the list is loaded, so a later difference comes from
        // the deletion.
        const int tunnelCalls = int(side->calls().size());
        const qint64 updatedBefore = lastUpdate.toUtcMicros();
        // Drops the request of the first load, so the single GET expected below is the reload
        // after the deletion.
        service->clearJournal();
        QSignalSpy answered(state.get(), &ScreenState::swipeAnswered);
        state->swipeService(id);
        QTRY_COMPARE(answered.size(), 1);
        QCOMPARE(answered.first(), (QVariantList{id, gone}));

        QCOMPARE(recording->alerts.first().title, QString("delete service"));
        QCOMPARE(recording->alerts.first().text,
                 "are you sure you want to delete the service \"" + name + "\"?");
        QCOMPARE(recording->alerts.first().buttons, (QStringList{"cancel", "delete"}));
        QCOMPARE(sent("DELETE", "/api/v1.0/service/" + id).size(), 1);
        QVERIFY(state->shown());
        if (gone) {
            // The swipe is answered before this device has left the network, so the rest is waited
            // for. The VPN is looked up next without a wait, which holds as long as the key is
            // forgotten after the VPN was deleted.
            QTRY_VERIFY(!storedKey(netName));
            QVERIFY(!service->vpn(own));
            QVERIFY(placeOf("DELETE", "/api/v1.0/service/" + id) < placeOf("DELETE", "/api/v1.0/vpn/" + own));
            QCOMPARE(recording->alerts.size(), 1);
            QCOMPARE(recording->snackBars.size(), 1);
            QCOMPARE(recording->snackBars.first().text, netName + " service removed");
            QCOMPARE(recording->snackBars.first().background, Theme::brand());
            QCOMPARE(recording->snackBars.first().image, QString("assets/corvane.png"));
            QVERIFY(refreshNeeded);
            QCOMPARE(lastEnabled, -1);
            if (exit) {
                QTRY_COMPARE(side->state(), ConnectionStatus::disconnected);
                // The stop has read the tunnel down: none of its status
                // reads is left for the next test's tunnel side.
                QTRY_VERIFY(lastUpdate.toUtcMicros() > updatedBefore);
            } else
                QCOMPARE(int(side->calls().size()), tunnelCalls);
            // The reload lists what is left and, with nothing left, does
            // not offer the add-service dialog.
            QTRY_COMPARE(sent("GET", "/api/v1.0/service").size(), 1);
            // That a dialog does not open cannot be waited for, so one that opens wrongly gets a
            // moment to appear before the check.
            QTest::qWait(100);
            QCOMPARE(namesOf(state->serviceRows()), (exit ? QStringList{"lab"} : QStringList{}));
            QVERIFY(recording->screens.isEmpty());
        } else {
            QCOMPARE(recording->alerts.size(), 2);
            QCOMPARE(recording->alerts.last().title, QString("error"));
            QCOMPARE(recording->alerts.last().text, failure);
            QVERIFY(recording->snackBars.isEmpty());
            // The same for a refusal: gives a departure that was started wrongly the time to send
            // its request or touch the tunnel.
            QTest::qWait(100);
            QVERIFY(sent("DELETE", "/api/v1.0/vpn/**").isEmpty());
            QVERIFY(service->vpn(own));
            QVERIFY(storedKey(netName));
            // Both refusal rows try to delete "svc-exit", for which the tunnel in "home" was
            // started, so it has to be up still.
            QCOMPARE(side->state(), ConnectionStatus::connected);
            QCOMPARE(int(side->calls().size()), tunnelCalls);
            QVERIFY(!refreshNeeded);
            QCOMPARE(lastEnabled, 1);
            QCOMPARE(namesOf(state->serviceRows()), (QStringList{"lab", "home"}));
        }
    }

    // A subscription goes only on "delete" and when the account service
    // lets it go; a refusal keeps the row and tells so.
    void deleteSubscription_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<QString>("icon");
        QTest::addRow("deleted") << "delete" << 200 << "Relay plan subscription removed" << "check";
        // The status plays no part in this row, since no request is sent; 200 just means that no
        // override is set.
        QTest::addRow("cancel") << "cancel" << 200 << "" << "";
        QTest::addRow("403") << "delete" << 403
                             << "failed to delete the subscription. you must be an admin to perform this action"
                             << "error";
        QTest::addRow("500") << "delete" << 500
                             << "failed to delete the subscription: Exception: Failed to delete subscription"
                             << "error";
    }
    void deleteSubscription() {
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(QString, snack);
        QFETCH(QString, icon);
        const bool gone = answer == "delete" && status == 200;
        if (status != 200)
            failNext("DELETE", "/api/v1.0/subscriptions/*", status);
        recording->alertAnswer = answer;
        auto state = loaded();
        QSignalSpy answered(state.get(), &ScreenState::swipeAnswered);
        state->swipeSubscription("sub-relay");
        QTRY_COMPARE(answered.size(), 1);
        // The second value says whether the row goes. Without this answer the view would not learn
        // that a cancelled or refused swipe has to bring the row back.
        QCOMPARE(answered.first(), (QVariantList{"sub-relay", gone}));

        // The question is the only alert. A refused subscription is reported in a snack bar, while
        // a refused service brings a second alert.
        QCOMPARE(recording->alerts.size(), 1);
        QCOMPARE(recording->alerts.first().title, QString("delete subscription"));
        QCOMPARE(recording->alerts.first().text, QString("are you sure you want to delete the subscription "
                                                         "\"Relay plan\"?  this is an irreversible action"));
        QCOMPARE(sent("DELETE", "/api/v1.0/subscriptions/sub-relay").size(), answer == "delete" ? 1 : 0);
        QCOMPARE(state->noSubscriptions(), gone);
        QCOMPARE(service->subscriptions.isEmpty(), gone);
        if (snack.isEmpty()) {
            QVERIFY(recording->snackBars.isEmpty());
        } else {
            QCOMPARE(recording->snackBars.size(), 1);
            QCOMPARE(recording->snackBars.first().text, snack);
            QCOMPARE(recording->snackBars.first().icon, icon);
            QCOMPARE(recording->snackBars.first().background, Theme::refusal());
        }
        // Unlike a deleted service, a deleted subscription asks for no refresh and leaves the
        // screen open.
        QVERIFY(!refreshNeeded);
        QVERIFY(state->shown());
    }
};

// Makes a graphical application where Qt's GUI module is linked in, unlike the guiless variant;
// the screen states and the theme under test belong to the user interface.
QTEST_MAIN(TstServicesScreen)
#include "tst_services_screen.moc"
