// The networks screen and its dialogs against the stand-in with the demo
// account and the simulated tunnel: the load's order and grouping, the
// search, joining by a tap, deleting networks and VPNs, the VPN editor's
// callback and the join screen with the screen's close after them, and the
// add and edit dialogs.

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
#include "screens/home/vpn_panel/panel_screens.h"
#include "screens/join/join_network_screen.h"
#include "screens/networks/network_dialog_state.h"
#include "screens/networks/network_screen_state.h"
#include "utilities/async.h"
#include "widgets/theme.h"

#include <QQmlExtensionPlugin>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Exercises the networks screen at the level of its state objects, then once through the real main
// window. Each test changes the seeded service records or overrides a route, loads a
// NetworkScreenState, acts on it, and compares the rows, the requests in the service's journal and
// what the recording UI was asked to show. Dialogs and nested screens are coroutines that the
// recorder answers in the user's place. The screen also reports through globals such as
// refreshNeeded, lastEnabled and currentAccount, so init() must put these back before every test
// row, and a test must change the service before it loads the screen.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace corvane::standin;
using namespace std::chrono_literals;

namespace {

// The result has one entry per row in the rows' own order, so comparing it with a list checks
// order and count together. A row without the field gives an empty string instead of being
// dropped.
QStringList namesOf(const QVariantList& rows, const char* field = "netName") {
    QStringList names;
    for (const QVariant& row : rows)
        names << row.toMap().value(QString::fromLatin1(field)).toString();
    return names;
}

// Returns a snapshot: fetch the row again after any change to the screen. For an unknown name the
// map is empty, so a later value("vpns").toList() is an empty list and the comparison fails
// without a crash.
QVariantMap rowNamed(const QVariantList& rows, const QString& netName) {
    for (const QVariant& row : rows)
        if (row.toMap().value("netName").toString() == netName)
            return row.toMap();
    return {};
}

// Gives null when the request carries no dialog state, because a missing property becomes a null
// QObject pointer and the cast passes that on. answerDialogs() uses this to tell dialogs from
// other screens.
NetworkDialogState* dialogOf(const ScreenRequest& request) {
    return qobject_cast<NetworkDialogState*>(request.properties.value("dialogState").value<QObject*>());
}

} // namespace

// QtTest calls the private slots in the order they stand here, runs a test once for each row of
// its `_data` slot, and puts init() and cleanup() around every such run.
class TstNetworkScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Started once for the whole run and seeded again by init(). It is declared after the
    // temporary directory it was started with, so it is destroyed first and the directory outlives
    // it.
    std::unique_ptr<StandIn> service;
    // Replaced for every test row, so its lists of screens, alerts and snack bars start empty.
    // view() drops it while the main window shows the real pop-ups.
    std::unique_ptr<fixtures::RecordingUi> recording;
    std::shared_ptr<SimulatedTunnelNativeSide> side;

    // Returns a screen whose first load has ended. Records and overrides must be in place before
    // this call, since the load reads the service here.
    std::unique_ptr<NetworkScreenState> loaded() {
        auto state = std::make_unique<NetworkScreenState>();
        state->start();
        // QTRY_VERIFY leaves its function with a plain return, which would not compile in one that
        // returns a pointer. The lambda takes that return, so after a timeout the test is marked
        // failed but the caller still gets its state.
        [&] { QTRY_VERIFY(!state->loading()); }();
        return state;
    }

    // A network of the demo account named `name`, with no members.
    Ptr<Network> addServiceNetwork(const QString& name, const QString& description) {
        // Copies the record but not what its shared pointers lead to: settings and policies stay
        // common with net-guest. Only the plain fields below may be changed without touching that
        // network too.
        auto network = std::make_shared<Network>(*service->network("net-guest"));
        // The id must be new, because VPNs are matched to networks by netid. With its own id, such
        // as "net-x-work", the copy takes over none of the guest network's VPNs.
        network->id = "net-x-" + name;
        network->netName = name;
        network->description = description;
        service->networks.append(network);
        return network;
    }

    // Counts from the end of init(), which clears the journal, so what the sign-in and the seeding
    // sent is not included.
    QList<Request> sent(const QByteArray& method, const QString& path) const { return service->requests(method, path); }

    // Finds the public key through the status record in `message` and not through the service, so
    // it still works after the service has dropped the VPN. The network must be one this device is
    // in, as the lookup is dereferenced directly. An empty result means that no private key is
    // stored under that public key.
    std::optional<QString> storedKey(const QString& netName) {
        const QString publicKey = *fixtures::ownVpn(*message, netName)->current->publicKey;
        return fixtures::await(platform::storage().read(publicKey));
    }

    // Every dialog is answered as its view would: `fill` plays the user's
    // part on the dialog's state, and the dialog ends with what it closed
    // with.
    void answerDialogs(std::function<void(NetworkDialogState&)> fill) {
        // `fill` is captured by value because the handler stays installed after answerDialogs()
        // has returned. The coroutine has no co_await, so a dialog is filled in and answered in
        // one go.
        recording->onScreen = [fill](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            NetworkDialogState* dialog = dialogOf(request);
            if (!dialog)
                co_return std::nullopt;
            // Stays empty unless the dialog closes with a value. A name that the dialog refuses
            // keeps it open, so the caller then sees the same as for a dialog that was dismissed.
            std::optional<QString> result;
            const auto closing = QObject::connect(dialog, &ScreenState::closeRequested, [&result](const QVariant& v) {
                if (v.isValid())
                    result = v.toString();
            });
            fill(*dialog);
            // The slot holds a reference to `result`, which lives in this coroutine's frame. Left
            // connected, a later close of the dialog would write into a frame that is gone.
            QObject::disconnect(closing);
            co_return result;
        };
    }

  private slots:
    void initTestCase() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        recording = std::make_unique<fixtures::RecordingUi>();
        firstLoad = false;
    }

    // The order counts: records are seeded first, then the owner signs in, then the status record
    // is built from the service. The journal and the error list are cleared only after all that,
    // so a test sees just its own traffic.
    void init() {
        side = fixtures::useSimulatedTunnel(10ms);
        // "this-pc" is the device name that later expectations build on: a join to "guest" must
        // give a VPN named "this-pc.guest".
        seedDemo(*service, QStringLiteral("this-pc"));
        fixtures::signInDemoOwner(*service);
        currentAccount = service->account(kDemoAccountId);
        // These flags are global and the screens under test set them, so a value left by the
        // previous row would let a check pass or fail for the wrong reason.
        unauthorized = false;
        refreshNeeded = false;
        // -1 stands for no network enabled last. Tests that expect a reset to -1 first set another
        // value, because otherwise their check could not fail.
        lastEnabled = -1;
        message = api().saveSettings(fixtures::demoRecord(*service, true));
        service->clearOverrides();
        service->clearJournal();
        service->clearProtocolErrors();
        // The old recorder is destroyed before the new one is built. A plain assignment from
        // make_unique would build the new one first, and the teardown of the old would then run
        // after the setup of the new.
        recording.reset();
        recording = std::make_unique<fixtures::RecordingUi>();
    }

    // Runs after every row, so a malformed exchange fails the test that caused it even when its
    // own checks passed. The message lists all the errors, one to a line.
    void cleanup() { QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n'))); }

    // ---- Load ----

    // Networks sort by an ordinal comparison of their names, the VPNs of each
    // by their names in lower case; every VPN lands in its own network.
    void loadSortsAndGroups_data() {
        QTest::addColumn<QStringList>("extraNetworks");
        QTest::addColumn<QStringList>("labVpnNames");
        QTest::addColumn<QStringList>("networkOrder");
        QTest::addColumn<QStringList>("labVpnOrder");
        // "lab relay.lab" comes before "lab-pi.lab" because the two first differ at the fourth
        // character, where a space (32) sorts before a hyphen (45).
        QTest::addRow("demo") << QStringList{} << QStringList{}
                              << QStringList{"guest", "home", "lab", "office"}
                              << QStringList{"build-box.lab", "lab relay.lab", "lab-pi.lab", "this-pc.lab"};
        // By character code B (66) comes before Z (90), and Z before b (98), so capitals lead the
        // networks. Among the VPNs "Alpha" and "alpha" are equal in lower case and are expected in
        // the order they were given.
        QTest::addRow("upper case first") << QStringList{"b", "B", "Zeta"} << QStringList{"beta", "Alpha", "alpha", "Gamma"}
                                          << QStringList{"B", "Zeta", "b", "guest", "home", "lab", "office"}
                                          << QStringList{"Alpha", "alpha", "beta", "Gamma"};
    }
    void loadSortsAndGroups() {
        QFETCH(QStringList, extraNetworks);
        QFETCH(QStringList, labVpnNames);
        QFETCH(QStringList, networkOrder);
        QFETCH(QStringList, labVpnOrder);
        for (const QString& name : extraNetworks)
            addServiceNetwork(name, QString());
        // The list holds pointers to the service's own records, so the new names reach the load
        // that follows. A data row may give at most as many names as the lab network has VPNs; the
        // rows here give none or four.
        const RecordList<VPN> lab = service->vpnsOfNetwork("net-lab");
        for (int i = 0; i < labVpnNames.size(); ++i)
            lab[i]->name = labVpnNames[i];

        auto state = loaded();
        QCOMPARE(namesOf(state->rows()), networkOrder);
        QCOMPARE(namesOf(rowNamed(state->rows(), "lab").value("vpns").toList(), "name"), labVpnOrder);
        // The size check catches a VPN that was lost, the netid check one that landed in the wrong
        // network. Every network also has to start closed.
        for (const auto& network : state->networks()) {
            QCOMPARE(network->vpns->size(), service->vpnsOfNetwork(*network->id).size());
            for (const auto& vpn : *network->vpns)
                QCOMPARE(vpn->netid, network->id);
            QVERIFY(!state->isExpanded(*network->id));
        }
        // The flat list must be ordered by network id. Comparing each entry with the one before it
        // is enough for that, and equal ids are allowed because a network can have several VPNs.
        for (qsizetype i = 1; i < state->allVpns().size(); ++i)
            QVERIFY(*state->allVpns()[i - 1]->netid <= *state->allVpns()[i]->netid);
    }

    // A VPN row: bold and marked "enabled" when enabled, its addresses or
    // "no ip address" under its name.
    void vpnRows() {
        // "no ip address" has two causes, and both are set up here: the NAS has no current
        // settings at all, while the phone has settings with an empty address list.
        service->vpn("vpn-home-nas")->current.reset();
        service->vpn("vpn-home-phone")->current->address = QStringList{};
        service->vpn("vpn-home-this")->current->address = QStringList{"100.64.1.11/24", "fd00::11/64"};
        auto state = loaded();
        const QVariantList vpns = rowNamed(state->rows(), "home").value("vpns").toList();
        QCOMPARE(vpns.size(), 3);
        // Looks a row up by id so that the checks don't depend on the sort order. An unknown id
        // gives an empty map, whose empty subtitle and key fail the comparisons.
        const auto row = [&](const QString& id) {
            for (const QVariant& v : vpns)
                if (v.toMap().value("id") == id)
                    return v.toMap();
            return QVariantMap{};
        };
        QCOMPARE(row("vpn-home-this").value("subtitle").toString(), QString("100.64.1.11/24, fd00::11/64"));
        QCOMPARE(row("vpn-home-this").value("bold").toBool(), false);
        QCOMPARE(row("vpn-home-this").value("enabled").toBool(), false);
        QCOMPARE(row("vpn-home-nas").value("subtitle").toString(), QString("no ip address"));
        QCOMPARE(row("vpn-home-nas").value("bold").toBool(), true);
        QCOMPARE(row("vpn-home-nas").value("enabled").toBool(), true);
        QCOMPARE(row("vpn-home-phone").value("subtitle").toString(), QString("no ip address"));
        // The row's key is the VPN's id, the same value that swipeVpn() and openVpn() are given in
        // the tests below.
        QCOMPARE(row("vpn-home-this").value("key").toString(), QString("vpn-home-this"));
    }

    // When the VPNs cannot be read, the networks show with the lists that
    // came inside their own records.
    void vpnFailureKeepsTheNetworks() {
        // Only the VPN request fails; the network request is still answered. The screen therefore
        // has to treat the two results separately and must not drop both.
        service->override("GET", "/api/v1.0/vpn", [](const Request&) { return Response::error(500, "down"); });
        auto state = loaded();
        QVERIFY(state->shown());
        QCOMPARE(namesOf(state->rows()), (QStringList{"guest", "home", "lab", "office"}));
        // The flat list is filled only by the failed request, so it stays empty even though the
        // networks are listed.
        QVERIFY(state->allVpns().isEmpty());
    }

    // A refused sign-in while loading closes the screen and raises the flag
    // that the home page acts on.
    void unauthorizedLoadCloses() {
        service->override("GET", "/api/v1.0/net", [](const Request&) { return Response::error(401, "expired"); });
        // Built by hand and not through loaded(), because the spy must be connected before
        // start(). Otherwise a close during the load could be missed.
        auto state = std::make_unique<NetworkScreenState>();
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        state->start();
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!state->loading());
        QVERIFY(unauthorized);
        QVERIFY(state->rows().isEmpty());
        unauthorized = false;
    }

    // The search: a name or a description, regardless of case; an empty
    // description matches nothing; nothing found is an empty list, not the
    // account without networks.
    void search_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("empty") << "" << QStringList{"guest", "home", "homenet", "lab", "office", "plain", "work"};
        // "homenet" matches by its name, while "work" matches only by its description "Office
        // NETWORK". That also covers a difference in case in the stored text, where the next row
        // covers it in the query.
        QTest::addRow("name or description") << "net" << QStringList{"homenet", "work"};
        QTest::addRow("upper case") << "NET" << QStringList{"homenet", "work"};
        QTest::addRow("description only") << "visitors" << QStringList{"guest"};
        QTest::addRow("nothing") << "zzz" << QStringList{};
    }
    void search() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        addServiceNetwork("homenet", QString("at home"));
        addServiceNetwork("work", QString("Office NETWORK"));
        // The empty description would show up in the results if an empty text counted as a match.
        addServiceNetwork("plain", "");
        auto state = loaded();
        state->setQuery(query);
        QCOMPARE(namesOf(state->rows()), expected);
        // Has to hold for "zzz" as well, where no row is left: noNetworks() speaks of the account
        // and not of the filtered list.
        QVERIFY(!state->noNetworks());
    }

    // The counterpart of the search that finds nothing: again there are no rows, but this time
    // noNetworks() must be true. The VPNs are cleared too, so that none refers to a network that
    // no longer exists.
    void accountWithoutNetworks() {
        service->networks.clear();
        service->vpns.clear();
        auto state = loaded();
        QVERIFY(state->rows().isEmpty());
        QVERIFY(state->noNetworks());
    }

    // ---- Join by tap ----

    // A network this device is in: a warning, nothing sent, and no network
    // counts as enabled last.
    void tapOnJoinedNetworkWarns() {
        // init() leaves -1 here, so without this value the later check for -1 would prove nothing.
        lastEnabled = 1;
        auto state = loaded();
        state->tapNetwork("net-home");
        QTRY_COMPARE(recording->snackBars.size(), 1);
        const SnackBar& warning = recording->snackBars.first();
        QCOMPARE(warning.text, QString("already joined home"));
        QCOMPARE(warning.background, Theme::warning());
        QCOMPARE(warning.icon, QString("warning"));
        QCOMPARE(warning.iconSize, 40);
        QCOMPARE(lastEnabled, -1);
        QVERIFY(!refreshNeeded);
        QVERIFY(sent("POST", "/api/v1.0/vpn").isEmpty());
        // The tapped row becomes the selected one even though the join was turned down.
        QCOMPARE(state->selectedKey(), QString("net-home"));
        QVERIFY(rowNamed(state->rows(), "home").value("selected").toBool());
    }

    // Another network: a switched-off VPN named after the device and the
    // network, with only its public key sent; the row lists it at once.
    void tapOnNewNetworkJoins() {
        auto state = loaded();
        state->tapNetwork("net-guest");
        QTRY_COMPARE(recording->snackBars.size(), 1);
        const SnackBar& done = recording->snackBars.first();
        QCOMPARE(done.text, QString("joined guest network"));
        QCOMPARE(done.background, Theme::brand());
        QCOMPARE(done.image, QString("assets/corvane.png"));
        QCOMPARE(sent("POST", "/api/v1.0/vpn").size(), 1);
        // Checks the request body and not the listed row, because the body shows what really left
        // the device, above all that the private key is not in it.
        const auto vpn = parseVpn(QString::fromUtf8(sent("POST", "/api/v1.0/vpn").first().body));
        QCOMPARE(vpn->name, QString("this-pc.guest"));
        QCOMPARE(vpn->deviceid, QString(kDemoDeviceId));
        QCOMPARE(vpn->accountid, QString(kDemoAccountId));
        QCOMPARE(vpn->netid, QString("net-guest"));
        QCOMPARE(vpn->enable, false);
        QCOMPARE(vpn->createdBy, kDemoOwnerEmail);
        // value_or treats a missing key and an empty one alike; either is fine for the private
        // key. The public key in the next check must have content.
        QVERIFY(vpn->current->privateKey.value_or(QString()).isEmpty());
        QVERIFY(!vpn->current->publicKey.value_or(QString()).isEmpty());
        QVERIFY(refreshNeeded);
        // A join by tap asks the home page to reload but doesn't mark the screen changed, so the
        // screen stays open. A join through the join screen does mark it.
        QVERIFY(!state->changed());
        QVERIFY(state->shown());
        // The count must be exactly one: the new VPN is listed, and it isn't added twice.
        QCOMPARE(namesOf(rowNamed(state->rows(), "guest").value("vpns").toList(), "name").count("this-pc.guest"), 1);
    }

    // A second tap while the join runs does nothing, and a tap after it finds
    // this device joined: one VPN is made, at most.
    void tapJoinsOnce() {
        // Both taps come before the event loop runs, so the second one meets a join that is still
        // under way.
        auto state = loaded();
        const int before = rowNamed(state->rows(), "guest").value("vpns").toList().size();
        state->tapNetwork("net-guest");
        state->tapNetwork("net-guest");
        QTRY_COMPARE(recording->snackBars.size(), 1);
        // QTRY_COMPARE stops as soon as one snack bar is there. The wait gives a wrongly started
        // second join time to show itself before the count is checked again.
        QTest::qWait(50);
        QCOMPARE(recording->snackBars.size(), 1);
        QCOMPARE(recording->snackBars.first().text, QString("joined guest network"));
        QCOMPARE(sent("POST", "/api/v1.0/vpn").size(), 1);
        QCOMPARE(rowNamed(state->rows(), "guest").value("vpns").toList().size(), before + 1);

        // Now the join is complete, and the screen must know it from its own updated list: it
        // warns, and the number of POST requests stays at one.
        state->tapNetwork("net-guest");
        QTRY_COMPARE(recording->snackBars.size(), 2);
        QCOMPARE(recording->snackBars.last().text, QString("already joined guest"));
        QCOMPARE(sent("POST", "/api/v1.0/vpn").size(), 1);
    }

    void failedJoinIsShown() {
        service->override("POST", "/api/v1.0/vpn", [](const Request&) { return Response::error(500, "down"); });
        auto state = loaded();
        state->tapNetwork("net-guest");
        QTRY_COMPARE(recording->snackBars.size(), 1);
        // The text is built in two layers, the screen's prefix followed by the exception's own
        // message, so a change in either one breaks this comparison.
        QCOMPARE(recording->snackBars.first().text, QString("Failed to join network: Exception: Failed to create VPN"));
        QCOMPARE(recording->snackBars.first().background, Theme::refusal());
        QVERIFY(!refreshNeeded);
    }

    // ---- Deleting a network ----

    // Who may delete, what the dialog answers and what the service says;
    // the key of this device's VPN in the network goes only with it.
    void deleteNetwork_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("network");
        // An empty optional stands for a dialog closed without pressing a button, which must count
        // as a "no".
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::addColumn<int>("status");
        // `asked` tells whether the confirmation appears at all, `gone` whether the network is
        // deleted in the end. They differ when the user declines and when the service refuses.
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("gone");
        QTest::addRow("owner, with this device") << "Owner" << "lab" << std::optional<QString>("yes") << 200 << true << true;
        QTest::addRow("owner, without it") << "Owner" << "guest" << std::optional<QString>("yes") << 200 << true << true;
        QTest::addRow("no") << "Owner" << "lab" << std::optional<QString>("no") << 200 << true << false;
        QTest::addRow("click beside") << "Owner" << "lab" << std::optional<QString>() << 200 << true << false;
        // An admin gets past the role check, so the request is sent, and it is the service's error
        // 500 that keeps the network.
        QTest::addRow("refused") << "Admin" << "lab" << std::optional<QString>("yes") << 500 << true << false;
        // For this role and for no account at all the prepared "yes" must go unused, because the
        // question is not put.
        QTest::addRow("user") << "User" << "lab" << std::optional<QString>("yes") << 200 << false << false;
        QTest::addRow("nobody known") << "" << "lab" << std::optional<QString>("yes") << 200 << false << false;
    }
    void deleteNetwork() {
        QFETCH(QString, role);
        QFETCH(QString, network);
        QFETCH(std::optional<QString>, answer);
        QFETCH(int, status);
        QFETCH(bool, asked);
        QFETCH(bool, gone);
        if (role.isEmpty()) {
            currentAccount.reset();
        } else {
            // Copied before the role is changed, since the pointer came from the service. Writing
            // through it could change the account on the service's side as well.
            currentAccount = std::make_shared<Account>(*currentAccount);
            currentAccount->role = role;
        }
        if (status != 200)
            service->override("DELETE", "/api/v1.0/net/*", [status](const Request&) { return Response::error(status, "no"); });
        recording->alertAnswer = answer;
        auto state = loaded();
        QSignalSpy answered(state.get(), &ScreenState::swipeAnswered);
        const QString key = "net-" + network;
        state->setExpanded(key, true);
        state->swipeNetwork(key);
        // The swiped row waits for an answer in every case, also when no question was asked or the
        // service refused, so exactly one signal is expected for every data row.
        QTRY_COMPARE(answered.size(), 1);
        QCOMPARE(answered.first(), (QVariantList{key, gone}));

        QCOMPARE(recording->alerts.size(), asked ? 1 : 0);
        if (asked) {
            QCOMPARE(recording->alerts.first().title, QString("delete network"));
            QCOMPARE(recording->alerts.first().text, "are you sure you want to delete the " + network + " network?");
            QCOMPARE(recording->alerts.first().buttons, (QStringList{"no", "yes"}));
        }
        // A request goes out only after a question answered with "yes". For "click beside" the
        // empty optional compares unequal to "yes", which makes this false, so no DELETE is
        // expected.
        const bool tried = asked && answer == QString("yes");
        QCOMPARE(sent("DELETE", "/api/v1.0/net/" + key).size(), tried ? 1 : 0);
        QCOMPARE(namesOf(state->rows()).contains(network), !gone);
        QCOMPARE(state->contains(key), !gone);
        QCOMPARE(refreshNeeded, gone);
        // Deleting a whole network doesn't mark the screen changed, even when this device was in
        // it. Deleting the device's own VPN does, as deleteVpn() checks.
        QVERIFY(!state->changed());
        QVERIFY(state->shown());
        if (tried && !gone) {
            QCOMPARE(recording->snackBars.size(), 1);
            QCOMPARE(recording->snackBars.first().text,
                     QString("Failed to delete network: Exception: Failed to delete network"));
            QCOMPARE(recording->snackBars.first().background, Theme::refusal());
        } else {
            QVERIFY(recording->snackBars.isEmpty());
        }
        // The key of this device's VPN in "lab" goes with the network; the
        // others stay.
        if (gone && network == "lab")
            QTRY_VERIFY(!storedKey("lab"));
        else
            QVERIFY(storedKey("lab"));
        // The key for another network must survive in every case, which would catch a deletion
        // that clears too much.
        QVERIFY(storedKey("home"));
    }

    // ---- Deleting a VPN ----

    // This device's own VPN: its key goes, no network counts as enabled
    // last, and the screen stays open; another device's leaves all that
    // alone. Any role may delete a VPN.
    void deleteVpn_data() {
        QTest::addColumn<QString>("vpn");
        QTest::addColumn<QString>("role");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("gone");
        QTest::addRow("this device's") << "vpn-lab-this" << "Owner" << 200 << true;
        // Shows two things at once: the role "User" is enough to delete a VPN, and deleting
        // another device's VPN leaves this device's key and flags alone.
        QTest::addRow("another's, by a user") << "vpn-lab-pi" << "User" << 200 << true;
        QTest::addRow("refused") << "vpn-lab-this" << "Owner" << 500 << false;
    }
    void deleteVpn() {
        QFETCH(QString, vpn);
        QFETCH(QString, role);
        QFETCH(int, status);
        QFETCH(bool, gone);
        currentAccount = std::make_shared<Account>(*currentAccount);
        currentAccount->role = role;
        if (status != 200)
            service->override("DELETE", "/api/v1.0/vpn/*", [status](const Request&) { return Response::error(status, "no"); });
        recording->alertAnswer = QString("yes");
        // A value other than -1 lets the test tell a reset from an untouched flag: 2 must remain
        // unless this device's own VPN is really deleted.
        lastEnabled = 2;
        // Read before the deletion, because afterwards the service no longer has the record to
        // take the name from.
        const QString name = *service->vpn(vpn)->name;
        auto state = loaded();
        QSignalSpy answered(state.get(), &ScreenState::swipeAnswered);
        state->swipeVpn("net-lab", vpn);
        QTRY_COMPARE(answered.size(), 1);
        QCOMPARE(answered.first(), (QVariantList{vpn, gone}));

        QCOMPARE(recording->alerts.size(), 1);
        QCOMPARE(recording->alerts.first().title, QString("delete vpn"));
        QCOMPARE(recording->alerts.first().text, "are you sure you want to delete " + name + "'s connection to \"lab\"?");
        QCOMPARE(sent("DELETE", "/api/v1.0/vpn/" + vpn).size(), 1);
        QCOMPARE(namesOf(rowNamed(state->rows(), "lab").value("vpns").toList(), "name").contains(name), !gone);

        // Only a deletion that succeeded on this device's own VPN has side effects. For the
        // refused row this is false, so lastEnabled must still be 2 and the key must still be
        // stored.
        const bool own = gone && vpn == "vpn-lab-this";
        // changed() is set here and yet the screen stays open: the mark alone doesn't close it.
        QCOMPARE(state->changed(), own);
        QCOMPARE(refreshNeeded, own);
        QCOMPARE(lastEnabled, own ? -1 : 2);
        QVERIFY(state->shown());
        if (own)
            QTRY_VERIFY(!storedKey("lab"));
        else
            QVERIFY(storedKey("lab"));
        if (!gone) {
            QCOMPARE(recording->snackBars.size(), 1);
            // This message ends with the status code, unlike the one for a network that couldn't
            // be deleted.
            QCOMPARE(recording->snackBars.first().text, QString("Failed to delete vpn: Exception: Failed to delete VPN 500"));
        }
    }

    // ---- VPN editor ----

    // The editor's callback sends the VPN and, for this device's own,
    // brings the tunnel into line with the saved switch, whether it ran or
    // not; another device's VPN leaves the tunnel alone.
    void editorCallbackDrivesTheTunnel() {
        auto state = loaded();
        const auto saved = [&](const QString& id, bool enable) {
            // Going through JSON gives a separate copy, as an editor would hold. The service's
            // record can then change only through the request that the callback sends.
            auto vpn = parseVpn(encodeJson(service->vpn(id)->toJson()));
            vpn->enable = enable;
            // Marks the saved settings. When 1300 turns up in the tunnel's configuration and in
            // the service's record, both were made from this copy.
            vpn->current->mtu = 1300;
            // Waits for the whole callback, so the checks after switching on can compare at once
            // without polling.
            fixtures::await(state->updateVpnCallback(vpn));
            return vpn;
        };

        saved("vpn-home-this", true);
        QCOMPARE(side->state(), ConnectionStatus::connected);
        QCOMPARE(side->running()->tunnelName, QString("home"));
        // The tunnel runs, and the account service keeps, the saved settings,
        // not those that the status record held before the save.
        QVERIFY2(side->running()->config.contains("MTU=1300\n"), qPrintable(side->running()->config));
        QCOMPARE(service->vpn("vpn-home-this")->current->mtu, 1300);
        QCOMPARE(lastEnabled, networkIndex(*message, "home"));
        QVERIFY(state->changed());
        QVERIFY(refreshNeeded);
        // Reads the last VPN row of the home network, which is where this device's VPN is expected
        // to sort.
        QVERIFY(rowNamed(state->rows(), "home").value("vpns").toList().last().toMap().value("enabled").toBool());

        // Saved switched off: the tunnel stops.
        saved("vpn-home-this", false);
        // Polled, because the tunnel may report its stop a little later than the callback returns.
        QTRY_COMPARE(side->state(), ConnectionStatus::disconnected);
        QCOMPARE(lastEnabled, -1);

        refreshNeeded = false;
        // A fresh screen is needed, since changed() of the first one is already true and could no
        // longer show that another device's VPN leaves it alone.
        auto other = std::make_unique<NetworkScreenState>();
        other->start();
        QTRY_VERIFY(!other->loading());
        // The number of calls to the native side is taken before and compared after, so any call
        // at all made for the other device's VPN fails the test.
        const int calls = side->calls().size();
        auto vpn = parseVpn(encodeJson(service->vpn("vpn-home-nas")->toJson()));
        // This VPN is enabled in the demo data, so switching it off is a real change, one that
        // would stop a tunnel if it were taken for this device's own.
        vpn->enable = false;
        fixtures::await(other->updateVpnCallback(vpn));
        QCOMPARE(side->calls().size(), calls);
        QVERIFY(!other->changed());
        QVERIFY(!refreshNeeded);
        QCOMPARE(sent("PATCH", "/api/v1.0/vpn/vpn-home-nas").size(), 1);
        QVERIFY(recording->snackBars.isEmpty());
    }

    // A refused save must leave changed() false, so closing the editor afterwards doesn't close
    // the networks screen with it. The message is compared only by its beginning, because what
    // follows that isn't fixed here.
    void failedEditorCallbackIsShown() {
        service->override("PATCH", "/api/v1.0/vpn/*", [](const Request&) { return Response::error(403, "no"); });
        auto state = loaded();
        auto vpn = parseVpn(encodeJson(service->vpn("vpn-home-this")->toJson()));
        fixtures::await(state->updateVpnCallback(vpn));
        QCOMPARE(recording->snackBars.size(), 1);
        QVERIFY(recording->snackBars.first().text.startsWith("failed to update vpn: Exception: updateVPN failed"));
        QCOMPARE(recording->snackBars.first().background, Theme::refusal());
        QVERIFY(!state->changed());
    }

    // The editor opens as a page on the screen's own pop-up; once it closed
    // after a save of this device's VPN, the screen closes too, otherwise
    // it stays.
    void editorClosesTheScreenAfterAnOwnChange_data() {
        QTest::addColumn<QString>("vpn");
        QTest::addColumn<bool>("closes");
        QTest::addRow("this device's") << "vpn-home-this" << true;
        QTest::addRow("another's") << "vpn-home-nas" << false;
    }
    void editorClosesTheScreenAfterAnOwnChange() {
        QFETCH(QString, vpn);
        QFETCH(bool, closes);
        // Plays the editor: it takes the callback from the request's screen, reports the VPN
        // unchanged, and closes without a result. The networks screen can therefore learn of the
        // save only through the callback.
        recording->onScreen = [](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            auto* editor = qobject_cast<VpnScreen*>(request.properties.value("screen").value<QObject*>());
            if (!editor)
                co_return std::nullopt;
            const VpnScreen::OnVpnUpdated report = editor->onVpnUpdated();
            auto reporting = report(editor->vpn());
            co_await std::move(reporting);
            co_return std::nullopt;
        };
        auto state = loaded();
        // An arbitrary id that comes back as the request's host, which shows that the editor opens
        // over this screen and not over some other one.
        state->setRequestId(7);
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        state->openVpn("net-home", vpn);
        QTRY_COMPARE(recording->screens.size(), 1);
        QCOMPARE(recording->screens.first().name, QString("VpnScreen"));
        QCOMPARE(recording->screens.first().host, 7);
        // Awaited in both cases, so that the check for an open screen below is made after the save
        // and not before it.
        QTRY_COMPARE(sent("PATCH", "/api/v1.0/vpn/" + vpn).size(), 1);
        if (closes) {
            QTRY_COMPARE(closed.size(), 1);
            QVERIFY(refreshNeeded);
        } else {
            // Nothing signals that a close did not happen, so the test can only allow some time
            // for one and then check that none came.
            QTest::qWait(100);
            QVERIFY(closed.isEmpty());
            QVERIFY(state->shown());
        }
    }

    // ---- Join screen ----

    // The join screen's new VPN marks the screen changed; it closes when the
    // join screen does. A second press while it is open opens no second one.
    void joinScreenClosesTheScreenAfterAJoin_data() {
        QTest::addColumn<bool>("joins");
        QTest::addRow("joined") << true;
        QTest::addRow("cancelled") << false;
    }
    void joinScreenClosesTheScreenAfterAJoin() {
        QFETCH(bool, joins);
        // Shared between the test and the coroutine, so it lives until the last of the two is done
        // with it.
        auto release = std::make_shared<Waker>();
        recording->onScreen = [joins, release](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            const auto join = request.properties.value("screen").value<JoinNetworkScreen>();
            // Keeps the join screen open until the test calls wake(), so that the second press
            // falls into that time. The limit of five seconds ends the wait even if an earlier
            // check fails and wake() isn't reached.
            auto waiting = release->wait(5s);
            co_await std::move(waiting);
            if (joins) {
                // An empty VPN is enough, because this test looks only at the fact that a join was
                // reported.
                auto telling = join.onJoined(std::make_shared<VPN>());
                co_await std::move(telling);
            }
            co_return std::nullopt;
        };
        auto state = loaded();
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        state->joinNetworkScreen();
        // Pressed while the first join screen is still held open by `release`; the count of one
        // screen below covers both presses.
        state->joinNetworkScreen();
        QTRY_COMPARE(recording->screens.size(), 1);
        QCOMPARE(recording->screens.first().name, QString("JoinNetworkScreen"));
        QCOMPARE(recording->screens.first().properties.value("screen").value<JoinNetworkScreen>().device, message->device);
        release->wake();
        if (joins) {
            QTRY_COMPARE(closed.size(), 1);
            QVERIFY(state->changed());
            QVERIFY(refreshNeeded);
        } else {
            QTest::qWait(100);
            QVERIFY(closed.isEmpty());
            // After the cancelled screen has ended the button must work again, which shows that
            // the guard against a second press is lifted.
            state->joinNetworkScreen();
            QTRY_COMPARE(recording->screens.size(), 2);
        }
    }

    // ---- Add dialog ----

    void networkNameRule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        const QString rule = "ascii chars a-z, 0-9, (-), 2-15 chars";
        QTest::addRow("plain") << "office2" << "";
        QTest::addRow("two") << "ab" << "";
        // The letters a to o make exactly 15, the longest name allowed. The row "sixteen" adds the
        // p and must fail, just as "ab" and "a" mark the lower limit.
        QTest::addRow("fifteen") << "abcdefghijklmno" << "";
        QTest::addRow("labels") << "a.b-c" << "";
        // An empty name has its own message; every other refused name gets the text of the rule.
        QTest::addRow("empty") << "" << "please enter a valid name";
        QTest::addRow("leading hyphen") << "-net" << rule;
        QTest::addRow("trailing hyphen") << "net-" << rule;
        QTest::addRow("underscore") << "my_net" << rule;
        QTest::addRow("blank") << "my net" << rule;
        QTest::addRow("one") << "a" << rule;
        QTest::addRow("sixteen") << "abcdefghijklmnop" << rule;
        // In a regular expression `$` also matches before a final newline, so a pattern ending in
        // it would let this name through. The row makes sure that the whole text is matched.
        QTest::addRow("trailing newline") << "net\n" << rule;
        QTest::addRow("not ascii") << QString::fromUtf8("nät") << rule;
    }
    void networkNameRule() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        std::unique_ptr<NetworkDialogState> dialog(NetworkDialogState::forAdding());
        // An untouched dialog shows no error although its name is still empty; the check starts
        // with the first input.
        QVERIFY(dialog->nameError().isEmpty());
        QSignalSpy closed(dialog.get(), &ScreenState::closeRequested);
        dialog->setName(name);
        QCOMPARE(dialog->nameError(), error);
        // confirm() closes with "add" only when the name is valid. Otherwise it must emit nothing,
        // so the dialog stays open for a correction.
        dialog->confirm();
        QCOMPARE(closed.size(), error.isEmpty() ? 1 : 0);
        if (error.isEmpty())
            QCOMPARE(closed.first().first().toString(), QString("add"));
    }

    void defaultSubnet() {
        static const QRegularExpression pattern("^10\\.(\\d+)\\.(\\d+)\\.0/24$");
        // The subnet is drawn at random, so one value would say little. Every one of the 500 must
        // have the form 10.x.y.0/24 with x and y from 0 to 253.
        for (int i = 0; i < 500; ++i) {
            const QString subnet = corvane::defaultSubnet();
            const auto match = pattern.match(subnet);
            QVERIFY2(match.hasMatch(), qPrintable(subnet));
            QVERIFY(match.captured(1).toInt() <= 253 && match.captured(2).toInt() <= 253);
        }
        std::unique_ptr<NetworkDialogState> dialog(NetworkDialogState::forAdding());
        QVERIFY(pattern.match(dialog->subnet()).hasMatch());
        QCOMPARE(dialog->subnetList(), QStringList{dialog->subnet()});
        // Blanks around the comma and at the start are dropped, so the text gives the two clean
        // entries compared below.
        dialog->setSubnet(" 10.1.2.0/24 , fd00::/64");
        QCOMPARE(dialog->subnetList(), (QStringList{"10.1.2.0/24", "fd00::/64"}));
        // An empty field must give an empty list. A plain split at the commas would give a list
        // with one empty string, which would then be sent as an address.
        dialog->setSubnet("");
        QCOMPARE(dialog->subnetList(), QStringList{});
    }

    // The DNS field: a menu choice or its name chooses a preset; addresses
    // choose the preset with them or become the custom entry; text with a
    // bad address keeps the choice.
    void dnsField_data() {
        // -1 leaves the menu alone, and a null text leaves the field alone. Null is not the same
        // here as an empty text, which would count as typing.
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("servers");
        // The last menu entry is the custom one. Without addresses of its own it reads "Custom "
        // with a trailing blank, and own addresses are added after that.
        QTest::addColumn<QString>("lastEntry");
        const QStringList google{"8.8.8.8", "8.8.4.4"};
        QTest::addRow("untouched") << -1 << QString() << "" << QStringList{} << "Custom ";
        QTest::addRow("menu") << 1 << QString() << "Google DNS" << google << "Custom ";
        QTest::addRow("addresses of a preset") << -1 << "8.8.8.8,8.8.4.4" << "8.8.8.8,8.8.4.4" << google << "Custom ";
        QTest::addRow("name in lower case") << -1 << "google dns" << "google dns" << google << "Custom ";
        // A semicolon separates addresses too. The field keeps the text as typed, while the menu
        // entry lists the addresses joined with a comma and a blank.
        QTest::addRow("own addresses") << -1 << "192.168.1.1; 10.0.0.1" << "192.168.1.1; 10.0.0.1"
                                       << QStringList{"192.168.1.1", "10.0.0.1"} << "Custom 192.168.1.1, 10.0.0.1";
        QTest::addRow("bad address keeps the choice") << 1 << "1.2.3" << "1.2.3" << google << "Custom ";
        QTest::addRow("custom entry chosen") << 6 << QString() << "" << QStringList{} << "Custom ";
    }
    void dnsField() {
        QFETCH(int, chosen);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(QStringList, servers);
        QFETCH(QString, lastEntry);
        std::unique_ptr<NetworkDialogState> dialog(NetworkDialogState::forAdding());
        QCOMPARE(dialog->dnsNames().size(), 7);
        if (chosen >= 0)
            dialog->chooseDns(chosen);
        if (!typed.isNull())
            dialog->typeDns(typed);
        QCOMPARE(dialog->dnsText(), text);
        QCOMPARE(dialog->dnsServers(), servers);
        QCOMPARE(dialog->dnsNames().last(), lastEntry);
        // The presets themselves stay as they are.
        QCOMPARE(dnsItems().last()->name, QString("Custom "));
    }

    // "add" sends the network with the preshared key, the subnet as its
    // addresses and the DNS servers, and lists the answer in its place, closed;
    // without a key pair from the plugin the key comes from the system's
    // random source, never empty.
    void addNetwork_data() {
        QTest::addColumn<bool>("pluginFails");
        QTest::addRow("plugin's key") << false;
        QTest::addRow("plugin fails") << true;
    }
    void addNetwork() {
        QFETCH(bool, pluginFails);
        if (pluginFails)
            side->failMethod("generateKeyPair", "boom", "no keys");
        QString subnet;
        // Capturing by reference is fine here because the dialog is awaited inside this function,
        // while `subnet` still exists. The value is random, so it has to be read from the dialog
        // to be compared later.
        answerDialogs([&subnet](NetworkDialogState& dialog) {
            dialog.setName("alpha");
            dialog.setDescription("the first");
            dialog.chooseDns(0);
            subnet = dialog.subnet();
            dialog.confirm();
        });
        auto state = loaded();
        // Awaits the dialog, the request and the update of the list as one task, so the checks
        // that follow need no polling.
        fixtures::await(state->addNetworkDialog());
        QCOMPARE(recording->screens.size(), 1);
        QCOMPARE(recording->screens.first().name, QString("AddNetworkDialog"));
        QCOMPARE(sent("POST", "/api/v1.0/net").size(), 1);
        const auto network = parseNetwork(QString::fromUtf8(sent("POST", "/api/v1.0/net").first().body));
        QCOMPARE(network->netName, QString("alpha"));
        QCOMPARE(network->description, QString("the first"));
        QCOMPARE(network->accountid, QString(kDemoAccountId));
        QCOMPARE(network->createdBy, kDemoOwnerEmail);
        QCOMPARE(network->policies->userEndpoints, false);
        QCOMPARE(network->policies->onlyEndpoints, false);
        const QString key = network->defaultSettings->presharedKey.value_or(QString());
        // A WireGuard preshared key is 32 bytes. A missing key becomes an empty string, which
        // decodes to 0 bytes and fails, so this check covers the fallback as well.
        QCOMPARE(QByteArray::fromBase64(key.toLatin1()).size(), 32);
        QCOMPARE(network->defaultSettings->allowedIPs, QStringList{subnet});
        QCOMPARE(network->defaultSettings->address, QStringList{subnet});
        QCOMPARE(network->defaultSettings->dns, (QStringList{"1.1.1.1", "1.0.0.1"}));

        QCOMPARE(namesOf(state->rows()), (QStringList{"alpha", "guest", "home", "lab", "office"}));
        // "alpha" sorts before the demo's networks, so the first entry is the new one.
        QVERIFY(state->contains(*state->networks().first()->id));
        QVERIFY(!state->isExpanded(*state->networks().first()->id));
        QCOMPARE(recording->snackBars.size(), 1);
        QCOMPARE(recording->snackBars.first().text, QString("alpha network added"));
        QCOMPARE(recording->snackBars.first().image, QString("assets/corvane.png"));
        QVERIFY(!refreshNeeded);
    }

    // A network just added stands where the list's order puts it, in the
    // rows and in the view's model alike.
    void addedNetworkTakesItsPlace_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("order");
        QTest::addRow("first") << "alpha" << QStringList{"alpha", "guest", "home", "lab", "office"};
        QTest::addRow("between") << "kite" << QStringList{"guest", "home", "kite", "lab", "office"};
        QTest::addRow("last") << "zulu" << QStringList{"guest", "home", "lab", "office", "zulu"};
    }
    void addedNetworkTakesItsPlace() {
        QFETCH(QString, name);
        QFETCH(QStringList, order);
        answerDialogs([name](NetworkDialogState& dialog) {
            dialog.setName(name);
            dialog.confirm();
        });
        auto state = loaded();
        fixtures::await(state->addNetworkDialog());
        QCOMPARE(sent("POST", "/api/v1.0/net").size(), 1);
        QCOMPARE(namesOf(state->rows()), order);
        const auto* model = qobject_cast<RowModel*>(state->rowModel());
        // The model may take its rows in steps, so its order is compared only once it reports that
        // it is complete.
        QTRY_VERIFY(model->complete());
        QStringList shown;
        for (const QVariantMap& row : model->rows())
            shown << row.value("netName").toString();
        QCOMPARE(shown, order);
    }

    // "cancel", a name the dialog refuses, and a refusal of the account
    // service add nothing; the refusal is shown.
    void addNetworkThatDoesNotHappen() {
        // One screen goes through all three attempts, so the counts at the end add up over them: a
        // single POST and a single snack bar, both from the last attempt.
        auto state = loaded();
        answerDialogs([](NetworkDialogState& dialog) {
            dialog.setName("abcdefghijklmnop");
            dialog.confirm();
            QCOMPARE(dialog.nameError(), QString("ascii chars a-z, 0-9, (-), 2-15 chars"));
        });
        fixtures::await(state->addNetworkDialog());
        // The name is valid this time, so it is the cancel alone that keeps the request from being
        // sent.
        answerDialogs([](NetworkDialogState& dialog) {
            dialog.setName("fine");
            dialog.cancel();
        });
        fixtures::await(state->addNetworkDialog());
        QVERIFY(sent("POST", "/api/v1.0/net").isEmpty());

        // Installed only now, after the check that the first two attempts sent nothing.
        service->override("POST", "/api/v1.0/net", [](const Request&) { return Response::error(500, "down"); });
        answerDialogs([](NetworkDialogState& dialog) {
            dialog.setName("fine");
            dialog.confirm();
        });
        fixtures::await(state->addNetworkDialog());
        QCOMPARE(sent("POST", "/api/v1.0/net").size(), 1);
        QCOMPARE(namesOf(state->rows()), (QStringList{"guest", "home", "lab", "office"}));
        QCOMPARE(recording->snackBars.size(), 1);
        QCOMPARE(recording->snackBars.first().text, QString("Failed to add network: Exception: Failed to add network"));
        QCOMPARE(recording->snackBars.first().background, Theme::refusal());
    }

    // A second press of "add network" or of the edit button while a dialog
    // is open opens no second one.
    void onlyOneDialogAtATime() {
        auto release = std::make_shared<Waker>();
        recording->onScreen = [release](ScreenRequest) -> QCoro::Task<std::optional<QString>> {
            auto waiting = release->wait(5s);
            co_await std::move(waiting);
            co_return std::nullopt;
        };
        auto state = loaded();
        state->addNetwork();
        state->addNetwork();
        // The add and the edit dialog share one guard: with the add dialog open, the edit button
        // must do nothing either.
        state->editNetwork("net-home");
        QTRY_COMPARE(recording->screens.size(), 1);
        // The poll above ends at the first screen, so a second one that opens late would be missed
        // without this wait.
        QTest::qWait(100);
        QCOMPARE(recording->screens.size(), 1);
        release->wake();
        // Gives the first dialog's coroutine time to finish, because the edit button is ignored
        // until it has.
        QTest::qWait(50);
        state->editNetwork("net-home");
        QTRY_COMPARE(recording->screens.size(), 2);
        QCOMPARE(recording->screens.last().name, QString("EditNetworkDialog"));
        // Lets the second dialog end as well, so it isn't left waiting out its five seconds after
        // the test.
        release->wake();
    }

    // ---- Edit dialog ----

    // The dialog starts from the network's own values; the DNS servers
    // choose a preset with the same addresses, else the custom entry made
    // of them.
    void editStartsFromTheNetwork_data() {
        QTest::addColumn<bool>("defaults");
        QTest::addColumn<QStringList>("dns");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lastEntry");
        QTest::addRow("preset") << true << QStringList{"8.8.8.8", "8.8.4.4"} << "Google DNS" << "Custom ";
        QTest::addRow("own servers") << true << QStringList{"1.2.3.4", "5.6.7.8"} << "1.2.3.4, 5.6.7.8"
                                     << "Custom 1.2.3.4, 5.6.7.8";
        QTest::addRow("no servers") << true << QStringList{} << "" << "Custom ";
        QTest::addRow("no default settings") << false << QStringList{} << "" << "Custom ";
    }
    void editStartsFromTheNetwork() {
        QFETCH(bool, defaults);
        QFETCH(QStringList, dns);
        QFETCH(QString, text);
        QFETCH(QString, lastEntry);
        Network network = *service->network("net-home");
        // Copying the Network copied only the pointer to its settings. Without a copy of their
        // own, the values set below would be written into the service's record.
        network.defaultSettings = std::make_shared<Settings>(*network.defaultSettings);
        network.defaultSettings->allowedIPs = QStringList{"100.64.1.0/24", "fd00::/64"};
        network.defaultSettings->dns = dns;
        network.defaultSettings->mtu = 1380;
        if (!defaults)
            network.defaultSettings.reset();
        std::unique_ptr<NetworkDialogState> dialog(NetworkDialogState::forEditing(network));
        QCOMPARE(dialog->title(), QString("edit network"));
        QCOMPARE(dialog->name(), QString("home"));
        QCOMPARE(dialog->description(), QString("Devices at home"));
        // The subnets are joined by a comma alone, while own DNS servers are shown with a comma
        // and a blank. Without default settings the field is empty.
        QCOMPARE(dialog->subnet(), defaults ? QString("100.64.1.0/24,fd00::/64") : QString());
        // A network without default settings shows an MTU of "0" and not an empty field.
        QCOMPARE(dialog->mtuText(), defaults ? QString("1380") : QString("0"));
        QCOMPARE(dialog->userEndpoints(), true);
        QCOMPARE(dialog->onlyEndpoints(), false);
        QCOMPARE(dialog->dnsText(), text);
        QCOMPARE(dialog->dnsServers(), dns);
        QCOMPARE(dialog->dnsNames().last(), lastEntry);
        QCOMPARE(dialog->createdLine(), QString("created 3/2/2024 9:30 am by demo@corvane.test"));
        // The name is fixed when editing: setting it has no effect and raises no error either.
        dialog->setName("renamed");
        QCOMPARE(dialog->name(), QString("home"));
        QVERIFY(dialog->nameError().isEmpty());
    }

    // "save" sends the edited values under the network's own name and lists
    // the answer; a network without default settings gets them.
    void editSaves_data() {
        QTest::addColumn<bool>("defaults");
        QTest::addRow("with default settings") << true;
        QTest::addRow("without") << false;
    }
    void editSaves() {
        QFETCH(bool, defaults);
        // Removed on the service before the screen loads, so the screen gets a record without
        // default settings and has to create them on saving.
        if (!defaults)
            service->network("net-home")->defaultSettings.reset();
        answerDialogs([](NetworkDialogState& dialog) {
            dialog.setDescription("the house");
            dialog.setSubnet("10.9.9.0/24, fd09::/64");
            // A blank alone separates DNS servers too, besides the comma and the semicolon tried
            // in dnsField().
            dialog.typeDns("9.9.9.9 149.112.112.112");
            // Text that isn't a number doesn't stop the save; it is sent as an MTU of 0.
            dialog.setMtuText("abc");
            dialog.setUserEndpoints(false);
            dialog.setOnlyEndpoints(true);
            dialog.confirm();
        });
        auto state = loaded();
        fixtures::await(state->editNetworkDialog(state->networkByKey("net-home")));
        QCOMPARE(recording->screens.first().name, QString("EditNetworkDialog"));
        QCOMPARE(sent("PATCH", "/api/v1.0/net/net-home").size(), 1);
        const auto network = parseNetwork(QString::fromUtf8(sent("PATCH", "/api/v1.0/net/net-home").first().body));
        QCOMPARE(network->netName, QString("home"));
        QCOMPARE(network->description, QString("the house"));
        QCOMPARE(network->defaultSettings->allowedIPs, (QStringList{"10.9.9.0/24", "fd09::/64"}));
        QCOMPARE(network->defaultSettings->address, (QStringList{"10.9.9.0/24", "fd09::/64"}));
        QCOMPARE(network->defaultSettings->dns, (QStringList{"9.9.9.9", "149.112.112.112"}));
        QCOMPARE(network->defaultSettings->mtu, 0);
        QCOMPARE(network->policies->userEndpoints, false);
        QCOMPARE(network->policies->onlyEndpoints, true);

        // Fetched again by its key, because the list takes the service's answer. This checks the
        // listed record apart from the request body above.
        const Ptr<Network> listed = state->networkByKey("net-home");
        QCOMPARE(listed->description, QString("the house"));
        QCOMPARE(listed->defaultSettings->mtu, 0);
        QCOMPARE(namesOf(state->rows()), (QStringList{"guest", "home", "lab", "office"}));
        QCOMPARE(recording->snackBars.size(), 1);
        const SnackBar& done = recording->snackBars.first();
        QCOMPARE(done.text, QString("home network updated"));
        QCOMPARE(done.icon, QString("hub"));
        QCOMPARE(done.iconSize, 40);
        QCOMPARE(done.duration, 3000ms);
        QCOMPARE(done.background, Theme::brand());
        QVERIFY(!refreshNeeded);
    }

    // A refused edit leaves the listed record as it was, and the dialog
    // opens from it again.
    void refusedEditLeavesTheRecord() {
        service->override("PATCH", "/api/v1.0/net/*", [](const Request&) { return Response::error(500, "down"); });
        answerDialogs([](NetworkDialogState& dialog) {
            dialog.setDescription("the house");
            dialog.setMtuText("1300");
            dialog.confirm();
        });
        auto state = loaded();
        // Held so that it can be compared later with what the list contains after the refusal.
        const Ptr<Network> before = state->networkByKey("net-home");
        fixtures::await(state->editNetworkDialog(before));
        QCOMPARE(sent("PATCH", "/api/v1.0/net/net-home").size(), 1);
        QCOMPARE(recording->snackBars.size(), 1);
        QCOMPARE(recording->snackBars.first().text, QString("failed to update network: Exception: Failed to update network"));
        QCOMPARE(recording->snackBars.first().background, Theme::refusal());
        const Ptr<Network> listed = state->networkByKey("net-home");
        // Compares pointers, so the very same object must still be listed. The checks after it
        // show that the dialog didn't write its edits into that object.
        QCOMPARE(listed, before);
        QCOMPARE(listed->description, QString("Devices at home"));
        QCOMPARE(listed->defaultSettings->mtu, 1420);
        std::unique_ptr<NetworkDialogState> again(NetworkDialogState::forEditing(*listed));
        QCOMPARE(again->description(), QString("Devices at home"));
        QCOMPARE(again->mtuText(), QString("1420"));
    }

    // ---- The view ----

    // The screen as the drawer opens it over the home page: the rows, one
    // opened; the add and the edit dialog with their advanced settings
    // open; the account without networks. Each goes to the artifacts.
    void view() {
        // The recorder has to go before the window is made, since this test needs the real pop-ups
        // to appear.
        recording.reset();
        fixtures::MainWindow main;
        QVERIFY(main.window);
        QObject* home = nullptr;
        // The assignment stands inside the condition because QTRY_VERIFY evaluates it again on
        // each try, so the lookup is repeated until the page exists.
        QTRY_VERIFY((home = main.named("homePage")) && main.named("vpnExpansionPanel"));
        // Waits for the home page's own refresh to end, so that it doesn't run into the steps that
        // follow.
        QTRY_VERIFY(!inRefresh);
        QMetaObject::invokeMethod(main.named("menuButton"), "clicked");
        QTRY_VERIFY(fixtures::visibleItem(main.named("drawer-networks")));
        QMetaObject::invokeMethod(main.named("drawer-networks"), "clicked");

        QObject* page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(page = main.named("networkScreen")), 5000);
        QCOMPARE(page->property("title").toString(), QString("networks"));
        QCOMPARE(page->property("header").value<QObject*>()->property("helpPage").toString(), QString("networks"));
        auto* state = page->property("networksState").value<NetworkScreenState*>();
        QVERIFY(state);
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(main.named("networkRow-net-home")), 5000);
        // A closed row makes no member rows; they come as it opens.
        QVERIFY(!main.named("vpnRow-vpn-home-this"));
        QObject* homeRow = main.named("networkRow-net-home");
        QMetaObject::invokeMethod(fixtures::findNamed(homeRow, "expandButton"), "clicked");
        // The part opens with an animation, so its height is polled. Passing 100 shows that it has
        // content, not just that it has begun to open.
        QTRY_VERIFY(fixtures::findNamed(homeRow, "expandedPart")->property("height").toReal() > 100);
        QVERIFY(state->isExpanded("net-home"));
        QVERIFY(fixtures::visibleItem(main.named("vpnRow-vpn-home-this")));
        QVERIFY(fixtures::visibleItem(main.named("addNetworkFab")) && fixtures::visibleItem(main.named("joinNetworkFab")));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "networks");

        // Halfway through a swipe the row's content fades as it slides: its
        // edit button is not left alone on the row. Let go, it comes back.
        {
            QObject* header = fixtures::findNamed(homeRow, "swipeRow-net-home");
            QObject* pencil = main.named("editNetwork-net-home");
            const QRectF rect = fixtures::sceneRect(header);
            const QPoint start(int(rect.right()) - 150, int(rect.center().y()));
            QTest::mousePress(main.window, Qt::LeftButton, {}, start);
            // The pointer moves 200 pixels to the left in 20 steps with a short delay each, like a
            // real drag; a single jump might not be taken for one.
            for (int moved = 10; moved <= 200; moved += 10)
                QTest::mouseMove(main.window, start - QPoint(moved, 0), 10);
            const QImage swiping = main.picture(ARTIFACTS_DIR, "networks-swiping");
            const QRectF glyph = fixtures::sceneRect(fixtures::findNamed(pencil, "icon-edit"));
            // The place where the icon is drawn must still be on the row, otherwise the pixels
            // read below would say nothing about it.
            QVERIFY(rect.contains(glyph.center()));
            // Starts at full lightness and takes the minimum over the icon's rectangle. An icon
            // still drawn at full strength would have dark strokes, and a single dark pixel is
            // enough to bring the value below 0.8.
            float darkest = 1;
            for (int x = int(glyph.left()); x < int(glyph.right()); ++x)
                for (int y = int(glyph.top()); y < int(glyph.bottom()); ++y)
                    darkest = std::min(darkest, swiping.pixelColor(x, y).lightnessF());
            QVERIFY2(darkest > 0.8, qPrintable(QString::number(darkest)));
            QTest::mouseRelease(main.window, Qt::LeftButton, {}, start - QPoint(200, 0), 10);
            // The row slides back after the release; the test waits for that before it clicks in
            // the row again.
            QTRY_COMPARE(header->property("position").toReal(), 0.0);
        }

        // Closed, the row keeps its member rows while its open part shuts,
        // and makes none once shut.
        {
            QObject* part = fixtures::findNamed(homeRow, "expandedPart");
            // The open height is kept so that the poll below can tell when the part has begun to
            // shut.
            const qreal open = part->property("height").toReal();
            QMetaObject::invokeMethod(fixtures::findNamed(homeRow, "expandButton"), "clicked");
            // The state changes at once, while the rows must still be there in the next check: the
            // view may drop them only after the animation.
            QVERIFY(!state->isExpanded("net-home"));
            QVERIFY(fixtures::visibleItem(main.named("vpnRow-vpn-home-this")));
            QTRY_VERIFY(part->property("height").toReal() < open);
            const qreal closing = part->property("height").toReal();
            main.picture(ARTIFACTS_DIR, "networks-closing");
            // A height of 0 means that the animation was already over when it was read, and then
            // the rows may be gone. At any other height they must still be visible.
            QVERIFY2(closing == 0 || fixtures::visibleItem(main.named("vpnRow-vpn-home-this")),
                     qPrintable(QString::number(closing)));
            QTRY_VERIFY(!main.named("vpnRow-vpn-home-this"));
            QCOMPARE(part->property("height").toReal(), 0.0);
        }

        // Every field keeps its label once typed in, in both dialogs.
        const auto labelsShown = [&](QObject* dialog) {
            // Each field's label is searched for inside that field, because all of them use the
            // same object name, "fieldLabel".
            for (const auto& [field, label] : {std::pair{"networkNameField", "name"},
                                               {"networkDescriptionField", "description"},
                                               {"subnetField", "subnet"}}) {
                QObject* shown = fixtures::findNamed(fixtures::findNamed(dialog, field), "fieldLabel");
                QVERIFY2(fixtures::visibleItem(shown), field);
                QCOMPARE(shown->property("text").toString(), QString(label));
            }
        };
        // Takes the method to invoke as a parameter because the two buttons differ: the add button
        // is pressed through its state object, the edit button through its own click. A failed
        // check inside leaves only this lambda, and the test goes on, marked as failed.
        const auto openDialog = [&](QObject* button, const char* invoke, const QString& picture) {
            QVERIFY(QMetaObject::invokeMethod(button, invoke));
            QObject* dialog = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(dialog = main.named("networkDialog")), 5000);
            // Opens the advanced settings, which hold the DNS field awaited next.
            QMetaObject::invokeMethod(fixtures::findNamed(dialog, "sectionHeader"), "clicked");
            QTRY_VERIFY(fixtures::visibleItem(fixtures::findNamed(dialog, "dnsField")));
            auto* dialogState = dialog->property("dialogState").value<NetworkDialogState*>();
            QVERIFY(dialogState);
            // Only the add dialog starts empty and needs text. The edit dialog comes filled from
            // the network, and its name can't be changed.
            if (!dialogState->editing()) {
                dialogState->setName(QStringLiteral("lab2"));
                dialogState->setDescription(QStringLiteral("the second lab"));
            }
            labelsShown(dialog);
            QTest::qWait(300);
            main.picture(ARTIFACTS_DIR, picture);
            // Ends the dialog without saving, which is why no POST and no PATCH may be found after
            // both pictures.
            dialogState->cancel();
            QTRY_VERIFY(!main.named("networkDialog"));
        };
        openDialog(main.named("addNetworkFab")->property("buttonState").value<QObject*>(), "press", "network-add");
        openDialog(main.named("editNetwork-net-home"), "clicked", "network-edit");
        QVERIFY(sent("POST", "/api/v1.0/net").isEmpty());
        QVERIFY(sent("PATCH", "/api/v1.0/net/net-home").isEmpty());

        service->networks.clear();
        service->vpns.clear();
        // The records were removed behind the screen's back, so it shows the empty account only
        // after it has loaded again.
        state->refresh();
        QTRY_VERIFY(fixtures::visibleItem(main.named("emptyRecords")));
        QVERIFY(!main.named("networkRow-net-home"));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "networks-empty");

        // Reports the page's pop-up as dismissed by its request id, which ends the request and
        // removes the page.
        QmlUi::instance()->dismissed(page->property("requestId").toInt());
        QTRY_VERIFY(!main.named("networkScreen"));
        // Closing the page can start a refresh of the home page; it must end before the window is
        // destroyed at the end of this function.
        QTRY_VERIFY(!inRefresh);
        // Checked last so that it covers the whole run: any warning collected since the window was
        // made fails the test.
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
        recording = std::make_unique<fixtures::RecordingUi>();
    }
};

// Provides main() with an application object and runs the slots. The include after it is needed
// because a class with Q_OBJECT is defined in this .cpp, so the code that moc generates for it
// must be compiled here, after the class.
QTEST_MAIN(TstNetworkScreen)
#include "tst_network_screen.moc"
