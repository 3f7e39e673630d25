// The devices screen and its dialogs against the stand-in with the demo
// account and the simulated tunnel: the load, the filter, the owner
// pickers, the join button, deletions of devices and VPNs, the add and
// update dialogs, the VPN editor's callback, and the view.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/main_window.h"
#include "fixtures/sign_in_window.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "models/json_codec.h"
#include "platform/secure_storage.h"
#include "screens/devices/device_dialog_state.h"
#include "screens/devices/device_screen_state.h"
#include "screens/home/home_page_state.h"
#include "screens/home/shell_flags.h"
#include "screens/home/vpn_panel/panel_screens.h"
#include "screens/join/join_network_screen.h"
#include "widgets/theme.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlExtensionPlugin>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Drives the device screen's state and its dialogs without a real window, then once more in the
// real QML window in view(). One service, tunnel and recording UI are built once and shared;
// init() seeds them anew before each test row and cleanup() fails the row on any protocol error. A
// typical test changes service records or overrides an answer, calls loaded(), acts on the state,
// and then compares the requests sent, the alerts and snack bars recorded, and flags such as
// refreshNeeded and lastEnabled. Records and overrides must be set before loaded() when the load
// itself is to see them.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace corvane::standin;
using namespace std::chrono_literals;

namespace {

// The dialog travels as a QObject pointer inside the request's properties. A missing property
// gives a null pointer and an object of another class fails the cast, so null tells the caller
// that the request is not for a device dialog.
DeviceDialogState* dialogOf(const ScreenRequest& request) {
    return qobject_cast<DeviceDialogState*>(request.properties.value("dialog").value<QObject*>());
}

// Keeps one entry per row, in row order, so an index found here can be used in rows() too. A row
// without a name gives an empty string and is not skipped.
QStringList namesOf(const QVariantList& rows) {
    QStringList names;
    for (const QVariant& row : rows)
        names << row.toMap().value("name").toString();
    return names;
}

// A member without an email still takes a place as an empty string, so a duplicate or extra member
// cannot hide from a comparison of the lists.
QStringList emailsOf(const RecordList<Account>& accounts) {
    QStringList emails;
    for (const auto& account : accounts)
        emails << account->email.value_or(QString());
    return emails;
}

} // namespace

class TstDeviceScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Declared after the temporary directory it is started with: members are destroyed in reverse
    // order, so the service ends while its directory still exists.
    std::unique_ptr<StandIn> service;
    // Answers dialogs through alertAnswer, onAlert and onScreen and keeps what was shown. Empty
    // only while view() runs with the real UI.
    std::unique_ptr<fixtures::RecordingUi> recording;
    // Kept so that tests can read the tunnel's state, its running config and the calls it
    // received.
    std::shared_ptr<SimulatedTunnelNativeSide> tunnel;

    // Returns a state whose first load has ended. The load reads the service as it is at this
    // moment, so roles, records and faults have to be in place before the call.
    std::unique_ptr<DeviceScreenState> loaded() {
        auto state = std::make_unique<DeviceScreenState>();
        state->start();
        // QTRY_VERIFY leaves the enclosing function with a plain return when it times out, which
        // does not compile in a function that returns a pointer. The lambda gives it a void
        // function to leave. A timeout is thus recorded as a failure, while loaded() still goes on
        // to return the state.
        [&] { QTRY_VERIFY(!state->loading()); }();
        return state;
    }

    // Dialogs are answered by `fill`, which sets the values, and a press of
    // the confirming button; the dialog closes only when its checks hold.
    void answerDialogs(std::function<void(DeviceDialogState&)> fill) {
        // The handler stays for every later dialog until onScreen is set again. A test that opens
        // two dialogs has to tell them apart inside `fill`, as newDeviceRecord does with a
        // counter.
        recording->onScreen = [fill](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            DeviceDialogState* dialog = dialogOf(request);
            // Another kind of screen is answered as if it was dismissed.
            if (!dialog)
                co_return std::nullopt;
            fill(*dialog);
            dialog->confirm();
            // confirm() closes the dialog only when the values pass, so shown() afterwards is the
            // verdict: still open gives no answer, as if cancelled; closed gives the confirming
            // button's text, which the screen takes as consent.
            co_return dialog->shown() ? std::nullopt : std::optional<QString>(dialog->confirmText());
        };
    }

    // Hands out the list's own record, not a copy, so a change to it changes the screen's list.
    // Null when the id is not listed, which the deletion tests use as the sign that a device is
    // gone.
    Ptr<Device> listed(const DeviceScreenState& state, const QString& id) {
        for (const auto& device : state.devices())
            if (device->id == id)
                return device;
        return nullptr;
    }

    // The body of the only request of `method` on `pattern`.
    QByteArray onlyBody(const QByteArray& method, const QString& pattern) {
        // With no request, or more than one, the result is empty. It then parses to an empty JSON
        // object whose values are undefined, so the field comparisons of the caller fail instead
        // of reading the wrong request.
        const QList<Request> sent = service->requests(method, pattern);
        return sent.size() == 1 ? sent.first().body : QByteArray();
    }

    // The swipe of a row, answered: whether the row went.
    bool swiped(DeviceScreenState& state, const std::function<void()>& swipe, const QString& key) {
        // The spy has to exist before the swipe, since the answer may come while swipe() is still
        // running.
        QSignalSpy answered(&state, &ScreenState::swipeAnswered);
        swipe();
        // wait() returns only for a signal that arrives during the wait. Without the look at
        // isEmpty() first, an answer already given would be waited for in vain for five seconds
        // and read as "not gone".
        if (answered.isEmpty() && !answered.wait(5000))
            return false;
        // The signal carries the row's key and whether the row goes. A timeout or an answer for
        // another key also reads as false, so tests that expect false check the alerts, requests
        // or records as well.
        return answered.first().at(0).toString() == key && answered.first().at(1).toBool();
    }

  private slots:
    // Qt Test calls this once, before the first test. What is set here, unlike what init() sets,
    // has to survive all the tests that follow.
    void initTestCase() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        tunnel = fixtures::useSimulatedTunnel(10ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        recording = std::make_unique<fixtures::RecordingUi>();
        firstLoad = false;
        // The device list's tries follow each other at once.
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
    }

    // Qt Test calls this before every row of every test, so a test may rename, clear or re-role
    // the seeded records without putting them back.
    void init() {
        seedDemo(*service, QStringLiteral("this-pc"));
        fixtures::signInDemoOwner(*service);
        // These flags live outside the class and outside the screen's state, so a value left by
        // one test would still be there in the next.
        unauthorized = false;
        refreshNeeded = false;
        lastEnabled = -1;
        // The saved record is kept because tests need it later: editorCallback() passes it to the
        // tunnel calls and loadEdges() changes its device to an unregistered one.
        message = api().saveSettings(fixtures::demoRecord(*service, true));
        // Overrides, journal and errors are cleared after the seeding and the sign-in, so that a
        // count such as "one DELETE" or "no request" covers only what the test itself causes.
        service->clearOverrides();
        service->clearJournal();
        service->clearProtocolErrors();
        recording->forget();
    }

    // Runs after each row, so a malformed request fails the row that sent it even when all its own
    // checks passed.
    void cleanup() { QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n'))); }

    // Devices list by their names compared in lower case, ordinally; each
    // holds the VPNs whose deviceid is its id, in the order of the VPN
    // list, whatever came inside its record; every row starts closed.
    void loadSortsAndGroups_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("expected");
        QTest::addRow("case ignored") << QStringList{"b", "A", "c"} << QStringList{"A", "b", "c"};
        // In lower case these are pc2, pc10 and pc1. The character '1' comes before '2', so pc10
        // stands before pc2, where a natural order would have put 10 after 2.
        QTest::addRow("ordinal, not natural") << QStringList{"pc2", "PC10", "pc1"} << QStringList{"pc1", "PC10", "pc2"};
        QTest::addRow("blank before hyphen before underscore")
            << QStringList{"Lab_x", "lab-pi", "lab relay"} << QStringList{"lab relay", "lab-pi", "Lab_x"};
    }
    void loadSortsAndGroups() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, expected);
        // Leaves out the first seeded device and keeps as many as there are names, here three. The
        // records are shared with the service, so the renaming below is what the next load
        // receives.
        const RecordList<Device> kept = service->devices.mid(1, names.size());
        service->devices = kept;
        for (int i = 0; i < names.size(); ++i)
            service->devices[i]->name = names[i];
        // A VPN list inside a device record is not what the screen shows.
        service->override("GET", "/api/v1.0/device", [this](const Request& r) {
            // serve() gives the ordinary answer and only the nested VPN lists are emptied. A
            // screen that took its VPNs from the device record would then show none, and the
            // comparison with the VPN list would fail.
            Response answer = service->serve(r);
            auto json = nlohmann::json::parse(answer.body.toStdString());
            for (auto& device : json)
                device["vpns"] = nlohmann::json::array();
            answer.body = QByteArray::fromStdString(json.dump());
            return answer;
        });
        auto state = loaded();
        QCOMPARE(namesOf(state->rows()), expected);
        for (const auto& device : state->devices()) {
            QStringList ids, expectedIds;
            for (const auto& vpn : *device->vpns)
                ids << *vpn->id;
            for (const auto& vpn : service->vpns)
                if (vpn->deviceid == device->id)
                    expectedIds << *vpn->id;
            // Without this, a device with no VPNs would compare two empty lists and prove nothing
            // about the grouping.
            QVERIFY(!expectedIds.isEmpty());
            QCOMPARE(ids, expectedIds);
            QVERIFY(!state->isExpanded(*device->id));
        }
    }

    // The search text matches a name, or else a description, in any case;
    // no match shows an empty list, which is not "no devices".
    void searchFilters_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        // "lap" finds the first device by its name, Laptop-1, and the second only by its
        // description, "work LAPTOP", so this row covers both ways and the ignored case at once.
        QTest::addRow("name or description") << "lap" << QStringList{"Laptop-1", "office-desk"};
        QTest::addRow("description only") << "CUPBOARD" << QStringList{"Laptop-1"};
        QTest::addRow("none") << "zzz" << QStringList{};
        QTest::addRow("empty: all")
            << "" << QStringList{"alex-phone", "build-box", "lab relay", "lab-pi", "Laptop-1", "office-desk", "this-pc"};
    }
    void searchFilters() {
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        service->device("dev-nas")->name = "Laptop-1";
        service->device("dev-desk")->description = "work LAPTOP";
        auto state = loaded();
        state->setQuery(query);
        QCOMPARE(namesOf(state->rows()), expected);
        QVERIFY(!state->noDevices());
    }

    // The counterpart of the search without a match: here the list is empty because the account
    // has nothing, and noDevices() has to say so.
    void noDevicesAtAll() {
        service->devices.clear();
        auto state = loaded();
        QVERIFY(state->noDevices());
        QVERIFY(state->rows().isEmpty());
    }

    // The owner pickers offer the members of the accounts that the user
    // manages, else the user's own account records; a second load leaves
    // each member once.
    void membersComputation_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("fault"); // "", "fails", "empty"
        QTest::addColumn<QStringList>("expected");
        const QStringList everyone{"demo@corvane.test", "alex@corvane.test", "sam@corvane.test"};
        const QStringList ownRecord{"demo@corvane.test"};
        QTest::addRow("owner") << "Owner" << "" << everyone;
        QTest::addRow("admin") << "Admin" << "" << everyone;
        QTest::addRow("user") << "User" << "" << ownRecord;
        QTest::addRow("members fail") << "Owner" << "fails" << ownRecord;
        QTest::addRow("members empty") << "Owner" << "empty" << ownRecord;
    }
    void membersComputation() {
        QFETCH(QString, role);
        QFETCH(QString, fault);
        QFETCH(QStringList, expected);
        // The role is set at the service before the load, since the load decides from it whose
        // members to ask for.
        service->account(kDemoAccountId)->role = role;
        // kAlways keeps the fault for the second load too. If it ended after the first, the reload
        // would bring all three members and the second comparison would fail.
        if (fault == "fails")
            service->override("GET", "/api/v1.0/accounts/*/users",
                              [](const Request&) { return Response::error(500, "down"); }, StandIn::kAlways);
        if (fault == "empty")
            service->override("GET", "/api/v1.0/accounts/*/users",
                              [](const Request&) { return Response::json(OrderedJson::array()); }, StandIn::kAlways);
        auto state = loaded();
        QCOMPARE(emailsOf(state->members()), expected);
        // Checks that a reload replaces the members: for the owner the list stays at three emails
        // and does not grow to six.
        fixtures::await(state->reload());
        QCOMPARE(emailsOf(state->members()), expected);
        // Trouble with the members does not hold back the devices: all seven are listed also in
        // the rows with a fault.
        QCOMPARE(state->devices().size(), 7);
    }

    // The join button: for an Admin or Owner of the device's account,
    // never for a service host.
    void joinButtonGating_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("accountid");
        QTest::addColumn<bool>("offered");
        QTest::addRow("owner") << "Owner" << "" << kDemoAccountId << true;
        QTest::addRow("admin") << "Admin" << "" << kDemoAccountId << true;
        QTest::addRow("user") << "User" << "" << kDemoAccountId << false;
        QTest::addRow("owner, service host") << "Owner" << "Service" << kDemoAccountId << false;
        // The user is an Owner, but of the demo account; that right does not reach a device that
        // belongs to another account.
        QTest::addRow("owner, another account") << "Owner" << "" << "acct-other" << false;
    }
    void joinButtonGating() {
        QFETCH(QString, role);
        QFETCH(QString, type);
        QFETCH(QString, accountid);
        QFETCH(bool, offered);
        service->account(kDemoAccountId)->role = role;
        auto state = loaded();
        // A copy, so that its type and account can be altered for this one question while the
        // listed record and its row stay as loaded.
        auto device = Device::copy(*listed(*state, "dev-nas"));
        device->type = type.isEmpty() ? std::nullopt : std::optional<QString>(type);
        device->accountid = accountid;
        QCOMPARE(state->canJoin(*device), offered);
        // The row was built from the unaltered record, so its flag can be compared only when the
        // copy still has the same type and account. With no search text, rows() and devices() run
        // in parallel, so the index in one serves for the other.
        if (type.isEmpty() && accountid == kDemoAccountId)
            QCOMPARE(state->rows().at(state->devices().indexOf(listed(*state, "dev-nas"))).toMap().value("canJoin").toBool(),
                     offered);
    }

    // A service host, this device and a service's own VPN are not deleted
    // here: a dialog tells why, and the row springs back.
    void refusalDialogs_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("vpn");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addRow("service host") << "dev-relay" << "" << "service host"
                                      << "this is a service host. if you want to delete it, delete its service from "
                                         "the services screen.";
        QTest::addRow("this device") << "dev-this" << "" << "delete device" << "go to settings to delete this device.";
        QTest::addRow("service's vpn") << "dev-relay" << "vpn-lab-relay" << "service host"
                                       << "this is a 'service host'. if you want to delete it, delete its service "
                                          "from the 'services' screen.";
    }
    void refusalDialogs() {
        QFETCH(QString, device);
        QFETCH(QString, vpn);
        QFETCH(QString, title);
        QFETCH(QString, text);
        recording->alertAnswer = "ok";
        auto state = loaded();
        // An empty vpn column means a swipe of the device's own row, answered under the device's
        // id. A VPN's swipe is answered under the VPN's id, hence the different keys.
        const bool gone = vpn.isEmpty() ? swiped(*state, [&] { state->swipeDevice(device); }, device)
                                        : swiped(*state, [&] { state->swipeVpn(device, vpn); }, vpn);
        QVERIFY(!gone);
        QCOMPARE(recording->alerts.size(), 1);
        QCOMPARE(recording->alerts.first().title, title);
        QCOMPARE(recording->alerts.first().text, text);
        QCOMPARE(recording->alerts.first().buttons, QStringList{"ok"});
        // The journal was emptied in init(), so no DELETE on any path means that the refusal came
        // before anything was sent.
        QVERIFY(service->requests("DELETE", "/api/v1.0/**").isEmpty());
        QVERIFY(listed(*state, device));
    }

    // A confirmed deletion: on success the row goes with a snack bar and
    // the flag; a refusal of the user's rights (401, 403) reads as such,
    // any other failure shows its own text, and the row stays.
    void deviceDeletion_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<QRgb>("background");
        QTest::addRow("deleted") << 200 << "nas deleted" << Theme::brand().rgba();
        QTest::addRow("403") << 403 << "you must be an admin to delete other people's devices" << Theme::warning().rgba();
        QTest::addRow("401") << 401 << "you must be an admin to delete other people's devices" << Theme::warning().rgba();
        // The status is part of the message only here; 401 and 403 both lead to the wording about
        // the user's rights and to the warning colour.
        QTest::addRow("500") << 500 << "failed to delete device: Exception: Failed to delete Device 500"
                             << Theme::refusal().rgba();
    }
    void deviceDeletion() {
        QFETCH(int, status);
        QFETCH(QString, snack);
        QFETCH(QRgb, background);
        // For 200 nothing is overridden: the service really deletes the device, which the last
        // check of this test relies on.
        if (status != 200)
            service->override("DELETE", "/api/v1.0/device/*",
                              [status](const Request&) { return Response::error(status, "no"); });
        // Says yes only to the exact question. Any other text is left without an answer, so
        // nothing is deleted and the count of requests below fails.
        recording->onAlert = [](const Alert& alert) -> std::optional<QString> {
            return alert.text == "are you sure you want to delete nas?" ? std::optional<QString>("yes") : std::nullopt;
        };
        auto state = loaded();
        const bool gone = swiped(*state, [&] { state->swipeDevice("dev-nas"); }, "dev-nas");
        QCOMPARE(gone, status == 200);
        QCOMPARE(recording->alerts.first().title, QString("delete device"));
        QCOMPARE(recording->alerts.first().buttons, (QStringList{"no", "yes"}));
        // Exactly one, also when it fails: a refused deletion is not tried again.
        QCOMPARE(service->requests("DELETE", "/api/v1.0/device/dev-nas").size(), 1);
        QCOMPARE(recording->snackBars.size(), 1);
        QCOMPARE(recording->snackBars.first().text, snack);
        QCOMPARE(recording->snackBars.first().background.rgba(), background);
        QCOMPARE(recording->snackBars.first().icon, QString(status == 200 ? "delete" : "error"));
        QCOMPARE(bool(listed(*state, "dev-nas")), status != 200);
        QCOMPARE(namesOf(state->rows()).contains("nas"), status != 200);
        // The flag is set only by a deletion that went through; a refusal leaves it as init() set
        // it.
        QCOMPARE(refreshNeeded, status == 200);
        QCOMPARE(bool(service->device("dev-nas")), status != 200);
    }

    // Only the button's text decides. After "no" there is no request and no snack bar, so the row
    // that springs back is the only effect.
    void deviceDeletionAnsweredNo() {
        recording->alertAnswer = "no";
        auto state = loaded();
        QVERIFY(!swiped(*state, [&] { state->swipeDevice("dev-nas"); }, "dev-nas"));
        QVERIFY(service->requests("DELETE", "/api/v1.0/**").isEmpty());
        QVERIFY(recording->snackBars.isEmpty());
    }

    // This device's VPN: gone at the service, its key gone from the store,
    // `lastEnabled` and `refreshNeeded` set, and the screen closes. Another
    // device's: `lastEnabled` too, but the screen stays and no key of the
    // store is touched.
    void vpnDeletion_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("vpn");
        QTest::addRow("this device") << kDemoDeviceId << "vpn-home-this";
        QTest::addRow("another device") << "dev-nas" << "vpn-home-nas";
    }
    void vpnDeletion() {
        QFETCH(QString, device);
        QFETCH(QString, vpn);
        const bool thisDevice = device == kDemoDeviceId;
        // Read before the deletion, because the VPN record that holds the key is gone from the
        // service afterwards.
        const QString publicKey = *service->vpn(vpn)->current->publicKey;
        // A stray entry under the other device's public key stays.
        if (!thisDevice)
            fixtures::await(platform::storage().write(publicKey, "kept"));
        // Shows that an entry exists under this key before the swipe; otherwise finding none later
        // would not prove that the deletion removed it.
        QVERIFY(fixtures::await(platform::storage().read(publicKey)).has_value());
        // init() leaves -1, the very value expected after the deletion. Starting from 0 makes the
        // change visible.
        lastEnabled = 0;
        // The capital matters: this dialog's buttons are "no" and "Yes", while the one for
        // deleting a device has "yes".
        recording->alertAnswer = "Yes";
        auto state = loaded();
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        QVERIFY(swiped(*state, [&] { state->swipeVpn(device, vpn); }, vpn));

        QCOMPARE(recording->alerts.first().title, QString("delete vpn connection"));
        const QString name = *service->device(device)->name;
        // The VPN is named by device and network. For the second row the text reads: are you sure
        // you want to delete the vpn "nas.home" from nas?
        QCOMPARE(recording->alerts.first().text,
                 "are you sure you want to delete the vpn \"" + name + ".home\" from " + name + "?");
        QCOMPARE(recording->alerts.first().buttons, (QStringList{"no", "Yes"}));
        QVERIFY(!service->vpn(vpn));
        QCOMPARE(lastEnabled, -1);
        QCOMPARE(refreshNeeded, thisDevice);
        QCOMPARE(closed.size(), thisDevice ? 1 : 0);
        QCOMPARE(recording->snackBars.size(), 1);
        QCOMPARE(recording->snackBars.first().text, "vpn \"home\" deleted from " + name);
        QCOMPARE(recording->snackBars.first().background, Theme::refusal());
        for (const auto& left : *listed(*state, device)->vpns)
            QVERIFY(left->id != vpn);
        // The key's removal may end after the swipe was answered, so its absence is polled for.
        // The stray entry of the other device is read once and has to hold its old value.
        if (thisDevice)
            QTRY_VERIFY(!fixtures::await(platform::storage().read(publicKey)).has_value());
        else
            QCOMPARE(fixtures::await(platform::storage().read(publicKey)), std::optional<QString>("kept"));
    }

    // Signed out, another device's VPN asks for a sign-in first; abandoned,
    // nothing is deleted and the row springs back. A refused deletion shows
    // its text and keeps the row and the key.
    void vpnDeletionNotDone_data() {
        QTest::addColumn<QString>("why");
        QTest::addRow("sign-in abandoned") << "signed out";
        QTest::addRow("refused") << "refused";
    }
    void vpnDeletionNotDone() {
        QFETCH(QString, why);
        recording->alertAnswer = "Yes";
        auto* window = fixtures::ScriptedSignInWindow::install();
        auto state = loaded();
        // Set to 0 so that a deletion that is not done can be seen to leave it alone; a reset
        // would turn it into -1.
        lastEnabled = 0;
        // The credentials go only after the load, which needs them. The swipe is then the first
        // step to meet the missing sign-in.
        if (why == "signed out")
            credentials.reset();
        else
            service->override("DELETE", "/api/v1.0/vpn/*", [](const Request&) { return Response::error(500, "no"); });
        QVERIFY(!swiped(*state, [&] { state->swipeVpn("dev-nas", "vpn-home-nas"); }, "vpn-home-nas"));
        QCOMPARE(window->opened.size(), why == "signed out" ? 1 : 0);
        // Signed out, the deletion never reaches the service; refused, it reaches it once and is
        // not repeated.
        QCOMPARE(service->requests("DELETE", "/api/v1.0/vpn/*").size(), why == "signed out" ? 0 : 1);
        QVERIFY(service->vpn("vpn-home-nas"));
        QCOMPARE(lastEnabled, 0);
        QVERIFY(!refreshNeeded);
        QVERIFY(state->shown());
        if (why == "refused") {
            QCOMPARE(recording->snackBars.size(), 1);
            QCOMPARE(recording->snackBars.first().text,
                     QString("failed to delete vpn: Exception: Failed to delete VPN 500"));
        } else {
            QVERIFY(recording->snackBars.isEmpty());
        }
        // Both VPN rows of the device are still drawn, so the list was not cut ahead of the
        // service's answer.
        QVERIFY(state->rows().at(state->devices().indexOf(listed(*state, "dev-nas"))).toMap().value("vpns").toList().size() == 2);
    }

    // The tick-box groups of the update dialog by the device's app, os and
    // type.
    void tickBoxGroups_data() {
        QTest::addColumn<QString>("app");
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("conference");
        QTest::addRow("phone") << "" << "android" << "" << true << false;
        QTest::addRow("linux agent") << "agent" << "linux" << "" << false << true;
        QTest::addRow("windows agent") << "agent" << "windows" << "" << true << true;
        // The last row shows that freebsd alone brings no box. Using it here and for the service
        // host means that the app or the type by itself accounts for the boxes shown.
        QTest::addRow("this program anywhere") << "app" << "freebsd" << "" << true << false;
        QTest::addRow("service host") << "" << "freebsd" << "Service" << false << true;
        QTest::addRow("macos") << "" << "macos" << "" << true << false;
        QTest::addRow("neither") << "" << "freebsd" << "" << false << false;
    }
    void tickBoxGroups() {
        QFETCH(QString, app);
        QFETCH(QString, os);
        QFETCH(QString, type);
        QFETCH(bool, chat);
        QFETCH(bool, conference);
        auto device = Device::copy(*service->device("dev-nas"));
        // An empty column stands for a field that is absent from the record, not for an empty
        // string in it.
        device->app = app.isEmpty() ? std::nullopt : std::optional<QString>(app);
        device->os = os;
        device->type = type.isEmpty() ? std::nullopt : std::optional<QString>(type);
        // The constructor that takes a device makes an update dialog; the one with only members
        // and accounts, used in the next test, makes an add dialog.
        DeviceDialogState dialog(device, {}, {});
        QCOMPARE(dialog.showChatBoxes(), chat);
        QCOMPARE(dialog.showConferenceBox(), conference);
    }

    // The name's check under the field, as a table; "add" takes 2 to 63
    // characters, and the field takes no more than 63.
    void hostNameCheck_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("added");
        const QString invalid = "please enter a valid dns host name";
        QTest::addRow("empty") << "" << "please enter a valid name following the rules of dns host names" << false;
        // The text under the field and the confirming press check different things: one letter is
        // a valid host name and shows no error, yet it is below the two characters that adding
        // takes.
        QTest::addRow("one character") << "x" << "" << false;
        QTest::addRow("two") << "pc" << "" << true;
        QTest::addRow("upper case and digits") << "PC-1" << "" << true;
        QTest::addRow("labels") << "a.b-c" << "" << true;
        QTest::addRow("63") << QString(63, 'a') << "" << true;
        QTest::addRow("leading hyphen") << "-pc" << invalid << false;
        QTest::addRow("trailing hyphen") << "pc-" << invalid << false;
        QTest::addRow("underscore") << "pc_1" << invalid << false;
        QTest::addRow("empty label") << "a..b" << invalid << false;
        // In a regular expression a closing $ also matches just before a final newline, so a check
        // built that way would let this name pass. The row pins down that it is refused.
        QTest::addRow("trailing newline") << "pc\n" << invalid << false;
        QTest::addRow("not ascii") << QString::fromUtf8("päc") << invalid << false;
    }
    void hostNameCheck() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QFETCH(bool, added);
        DeviceDialogState dialog({}, {});
        // An untouched dialog shows no error although its name is empty. The error comes with
        // setName(), even when that sets the same empty text, as in the first row.
        QVERIFY(dialog.nameError().isEmpty());
        dialog.setName(name);
        QCOMPARE(dialog.nameError(), error);
        dialog.confirm();
        QCOMPARE(!dialog.shown(), added);

        // A name set from the field is cut and not refused: of 64 characters, 63 remain.
        DeviceDialogState longer({}, {});
        longer.setName(QString(64, 'a'));
        QCOMPARE(longer.name(), QString(63, 'a'));
    }

    // A new device: every field of its record, without an owner and with a
    // picked one; the pick holds for its own dialog only. It is listed,
    // drawn as selected, and a snack bar tells of it.
    void newDeviceRecord() {
        auto state = loaded();
        // One handler serves both add() calls. The first dialog picks an owner; the second checks
        // again that none is selected, which would fail if the pick were kept in the screen.
        int dialogs = 0;
        answerDialogs([&](DeviceDialogState& dialog) {
            ++dialogs;
            QVERIFY(dialog.adding());
            QCOMPARE(dialog.ownerIndex(), -1);
            QVERIFY(!dialog.selectedOwner());
            if (dialogs == 1) {
                const QVariantMap alex = dialog.owners().at(1).toMap();
                QCOMPARE(alex.value("label").toString(), QString("Alex Rivera (alex@corvane.test)"));
                QCOMPARE(alex.value("title").toString(), QString("Alex Rivera"));
                QCOMPARE(alex.value("detail").toString(), QString("alex@corvane.test"));
                QVERIFY(!dialog.threeLineOwners());
                dialog.selectOwner(1);
            }
            dialog.setName(dialogs == 1 ? "garage-pc" : "attic-pc");
            dialog.setDescription("in the garage");
        });
        fixtures::await(state->add());
        fixtures::await(state->add());
        QCOMPARE(dialogs, 2);

        const QList<Request> posts = service->requests("POST", "/api/v1.0/device");
        QCOMPARE(posts.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const QJsonObject sent = QJsonDocument::fromJson(posts[i].body).object();
            // Holds the fields that are sent with a value. The owner is the only one besides the
            // name that differs: the picked member's id for the first device, null for the second.
            const QJsonObject expected{
                {"version", appVersion},
                {"id", ""},
                {"server", service->baseUrl()},
                {"apiKey", ""},
                {"accountid", "acct-demo"},
                {"owner", i == 0 ? QJsonValue("acct-demo-alex") : QJsonValue(QJsonValue::Null)},
                {"name", i == 0 ? "garage-pc" : "attic-pc"},
                {"description", "in the garage"},
                {"enable", false},
                {"tags", QJsonArray()},
                {"platform", "windows"},
                {"os", "windows"},
                {"arch", "arm"},
                {"checkInterval", 10},
                {"logging", ""},
                {"registered", false},
                {"updateKeys", true},
                {"createdBy", kDemoOwnerEmail},
                {"updatedBy", kDemoOwnerEmail},
            };
            // Every other field is sent as null.
            for (auto it = sent.begin(); it != sent.end(); ++it)
                QVERIFY2(it.value() == (expected.contains(it.key()) ? expected.value(it.key()) : QJsonValue()),
                         qPrintable(it.key()));
            // The loop above walks only the fields that were sent, so it cannot notice a missing
            // one. This second loop does.
            for (auto it = expected.begin(); it != expected.end(); ++it)
                QVERIFY2(sent.contains(it.key()), qPrintable(it.key()));
        }
        // The order is now alex-phone, attic-pc, build-box, garage-pc and so on, which puts
        // garage-pc at 3 and attic-pc at 1. Only the latest addition is drawn as selected.
        QCOMPARE(namesOf(state->rows()).indexOf("garage-pc"), 3);
        QCOMPARE(state->selectedDevice()->name, QString("attic-pc"));
        QVERIFY(!state->rows().at(3).toMap().value("selected").toBool());
        const QVariantMap attic = state->rows().at(1).toMap();
        QCOMPARE(attic.value("name").toString(), QString("attic-pc"));
        QVERIFY(attic.value("selected").toBool());
        QCOMPARE(recording->snackBars.size(), 2);
        QCOMPARE(recording->snackBars.last().text, QString("device attic-pc added"));
        QCOMPARE(recording->snackBars.last().subtitle, QString("in the garage"));
        QCOMPARE(recording->snackBars.last().background, Theme::brand());
        QCOMPARE(recording->snackBars.last().icon, QString("devices"));
        QVERIFY(!refreshNeeded);
    }

    // With more than one account, entries name theirs (but not "Company"),
    // and the add dialog's rows have three lines.
    void ownerLabelsNameAccounts() {
        auto work = std::make_shared<Account>(*service->account(kDemoAccountId));
        // A second account with an id of its own. The company record copied from it differs only
        // in its name, so the missing prefix in its label can come only from the name "Company".
        work->id = work->parent = "acct-work";
        work->accountName = "Work";
        auto company = std::make_shared<Account>(*work);
        company->accountName = "Company";
        // Two accounts in this list are what makes the dialog name them; with the single demo
        // account the labels in newDeviceRecord() carry no account.
        const RecordList<Account> accounts{service->account(kDemoAccountId), work};
        DeviceDialogState dialog(RecordList<Account>{work, company}, accounts);
        QVERIFY(dialog.threeLineOwners());
        QCOMPARE(dialog.owners().at(0).toMap().value("label").toString(),
                 QString("Work: Demo Owner (demo@corvane.test)"));
        // The third line of the row is the account's name after a newline in the detail text.
        QCOMPARE(dialog.owners().at(0).toMap().value("detail").toString(), QString("demo@corvane.test\nWork"));
        QCOMPARE(dialog.owners().at(1).toMap().value("label").toString(), QString("Demo Owner (demo@corvane.test)"));

        // A service host's entries carry its account's name.
        auto host = Device::copy(*service->device("dev-relay"));
        // With an owner set, an update dialog offers that one member only, so it is cleared here
        // to make the dialog use the list it is given.
        host->owner = std::nullopt;
        // The label is expected to be "Work", the name that the account list has for this id, and
        // not "Company" from the entry itself.
        host->accountid = "acct-work";
        DeviceDialogState update(host, RecordList<Account>{company}, accounts);
        QCOMPARE(update.owners().at(0).toMap().value("label").toString(), QString("Work"));
    }

    // A refused device is the only message, and the list stays; a second
    // press while the dialog is open opens no second dialog.
    void addingFailsOrRunsOnce() {
        service->override("POST", "/api/v1.0/device", [](const Request&) { return Response::error(500, "no"); });
        auto state = loaded();
        const QStringList before = namesOf(state->rows());
        answerDialogs([&](DeviceDialogState& dialog) {
            // The second press: it comes while add() is still waiting for this dialog's answer.
            state->addDevice();
            dialog.setName("garage-pc");
        });
        fixtures::await(state->add());
        // A second dialog could open a little later through the event loop, so it is given 50 ms
        // to appear before the screens are counted.
        QTest::qWait(50);
        QCOMPARE(recording->screens.size(), 1);
        QCOMPARE(recording->snackBars.size(), 1);
        QCOMPARE(recording->snackBars.first().text,
                 QString("failed to add device: Exception: Failed to create device"));
        QCOMPARE(recording->snackBars.first().background, Theme::refusal());
        QCOMPARE(namesOf(state->rows()), before);
        QVERIFY(!state->selectedDevice());

        // Cancelled: nothing is sent.
        recording->onScreen = nullptr;
        // Without a handler the dialog goes unanswered, which counts as cancelled. The single POST
        // counted below is the refused one from before.
        fixtures::await(state->add());
        QCOMPARE(service->requests("POST", "/api/v1.0/device").size(), 1);
    }

    // An update sends the dialog's values (each flag when its box shows)
    // and keeps an owner that was not touched; the stored record takes the
    // row's place.
    void updateAppliesValues() {
        auto agent = service->device("dev-build");
        // With windows and the agent app both groups of boxes show. The three flags start as
        // false, absent and absent, so each way of sending a flag can be told apart.
        agent->os = "windows";
        agent->app = "agent";
        agent->textEnabled = false;
        agent->videoEnabled = std::nullopt;
        agent->conferenceEnabled = std::nullopt;
        auto state = loaded();
        // Kept for the check further down that the list holds a new record after the update.
        const Ptr<Device> tapped = listed(*state, "dev-build");
        answerDialogs([&](DeviceDialogState& dialog) {
            QVERIFY(!dialog.adding());
            QCOMPARE(dialog.name(), QString("build-box"));
            // The device has an owner, so the picker offers just that one, already selected; it is
            // sent back unchanged.
            QCOMPARE(dialog.owners().size(), 1);
            QCOMPARE(dialog.ownerIndex(), 0);
            QCOMPARE(dialog.owners().at(0).toMap().value("label").toString(),
                     QString("Demo Owner (demo@corvane.test)"));
            QVERIFY(dialog.showChatBoxes() && dialog.showConferenceBox());
            QCOMPARE(dialog.createdLine(), QString("created 3/2/2024 10:00 am by demo@corvane.test"));
            QCOMPARE(dialog.lastSeenLine(), QString("last seen N/A"));
            dialog.setName("build-2");
            dialog.setDescription("");
            dialog.setTextEnabled(true);
            dialog.setConferenceEnabled(true);
        });
        fixtures::await(state->tap(tapped));

        const QJsonObject sent = QJsonDocument::fromJson(onlyBody("PATCH", "/api/v1.0/device/dev-build")).object();
        QCOMPARE(sent.value("name"), QJsonValue("build-2"));
        QCOMPARE(sent.value("description"), QJsonValue(""));
        QCOMPARE(sent.value("textEnabled"), QJsonValue(true));
        // The box was shown but not touched, and the flag goes out as null as it was, not as
        // false.
        QCOMPARE(sent.value("videoEnabled"), QJsonValue(QJsonValue::Null));
        QCOMPARE(sent.value("conferenceEnabled"), QJsonValue(true));
        QCOMPARE(sent.value("owner"), QJsonValue("acct-demo"));
        QCOMPARE(sent.value("accountid"), QJsonValue("acct-demo"));
        // Renamed to build-2, the device still sorts right after alex-phone, hence index 1.
        const Ptr<Device> shown = state->devices().at(1);
        QCOMPARE(shown->id, QString("dev-build"));
        QCOMPARE(shown->name, QString("build-2"));
        // The stored record replaces the listed one and the old object is not written to. Whoever
        // holds the earlier pointer keeps the old values.
        QVERIFY(shown != tapped);
        QCOMPARE(recording->snackBars.last().text, QString("build-2 updated"));
        QCOMPARE(recording->snackBars.last().icon, QString("devices"));
        QVERIFY(!refreshNeeded);
    }

    // A name longer than one label's 63 characters, as the account service
    // may hold it, reaches the dialog whole: updating only the description
    // does not rename the device.
    void updateKeepsALongName() {
        // 40 + 1 + 40 makes 81 characters. setName() cuts at 63, so the dialog must not pass the
        // device's existing name through that cut when it opens.
        const QString name = QString("a").repeated(40) + "." + QString("b").repeated(40);
        service->device("dev-build")->name = name;
        auto state = loaded();
        answerDialogs([&](DeviceDialogState& dialog) {
            QCOMPARE(dialog.name(), name);
            dialog.setDescription("the build machine");
        });
        fixtures::await(state->tap(listed(*state, "dev-build")));
        const QJsonObject sent = QJsonDocument::fromJson(onlyBody("PATCH", "/api/v1.0/device/dev-build")).object();
        QCOMPARE(sent.value("name"), QJsonValue(name));
        QCOMPARE(sent.value("description"), QJsonValue("the build machine"));
    }

    // A device without an owner gets the one picked; a failed update
    // leaves the listed record as it was.
    void updateOwnerAndFailure() {
        service->device("dev-pi")->owner = std::nullopt;
        auto state = loaded();
        answerDialogs([](DeviceDialogState& dialog) {
            // Without an owner the update dialog offers all three members with none selected.
            // Index 2 is Sam, in the order demo, alex, sam.
            QCOMPARE(dialog.owners().size(), 3);
            QCOMPARE(dialog.ownerIndex(), -1);
            dialog.selectOwner(2);
        });
        fixtures::await(state->tap(listed(*state, "dev-pi")));
        QCOMPARE(service->device("dev-pi")->owner, QString("acct-demo-sam"));
        QCOMPARE(listed(*state, "dev-pi")->owner, QString("acct-demo-sam"));

        service->override("PATCH", "/api/v1.0/device/*", [](const Request&) { return Response::error(500, "no"); });
        const Ptr<Device> before = listed(*state, "dev-pi");
        // A snapshot as bytes, because `before` is the list's own record: if the update wrote into
        // it before the request failed, comparing the pointer alone would not show it.
        const QByteArray unchanged = encodeJson(before->toJson());
        answerDialogs([](DeviceDialogState& dialog) {
            dialog.setName("renamed");
            dialog.setConferenceEnabled(true);
        });
        const Ptr<Device> answer = fixtures::await(state->updateDevice(before));
        // A failed update hands back the record it was given, so the caller can go on with it.
        QCOMPARE(answer, before);
        QCOMPARE(encodeJson(before->toJson()), unchanged);
        QCOMPARE(recording->snackBars.last().text, QString("Failed to update device: Exception: edit device"));
        QCOMPARE(recording->snackBars.last().background, Theme::refusal());
    }

    // The editor's callback saves the VPN; for this device's VPN it sets
    // the flags and touches the tunnel only when that VPN is the running
    // one: restarted with the saved settings, or stopped.
    void editorCallback_data() {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<bool>("enable");
        QTest::addColumn<QString>("running"); // the tunnel afterwards, "" when down
        QTest::addColumn<bool>("own");
        QTest::addRow("running, kept on") << "vpn-home-this" << true << "home" << true;
        QTest::addRow("running, switched off") << "vpn-home-this" << false << "" << true;
        QTest::addRow("another of this device") << "vpn-office-this" << true << "home" << true;
        QTest::addRow("another device's") << "vpn-home-nas" << true << "home" << false;
    }
    void editorCallback() {
        QFETCH(QString, saved);
        QFETCH(bool, enable);
        QFETCH(QString, running);
        QFETCH(bool, own);
        // Each row starts with the "home" VPN of this device running, so that saving that VPN can
        // be told from saving one the tunnel does not use.
        QVERIFY(fixtures::await(vpnApi().start("home", message)));
        QTRY_COMPARE(tunnel->state(), ConnectionStatus::connected);
        const QString before = tunnel->running()->config;
        // Cleared once more after the tunnel has started, so that the flag checked below comes
        // from the callback alone.
        refreshNeeded = false;
        auto state = loaded();
        // Taken after the start and the load, so that any further call counted later was caused by
        // the callback.
        const int callsBefore = int(tunnel->calls().size());

        // The callback gets an edited copy, as the editor would hand it over; the listed record
        // stays as loaded until the save.
        Ptr<VPN> vpn;
        for (const auto& device : state->devices())
            for (const auto& record : *device->vpns)
                if (record->id == saved)
                    vpn = VPN::copy(*record);
        QVERIFY(vpn);
        vpn->enable = enable;
        // The changed value serves as a marker: it has to turn up in the service's record, and as
        // "MTU=1300" in the tunnel's config if the tunnel was restarted with the saved settings.
        vpn->current->mtu = 1300;
        fixtures::await(state->updateVpnCallback(vpn));

        QCOMPARE(service->vpn(saved)->current->mtu, 1300);
        QCOMPARE(refreshNeeded, own);
        QCOMPARE(state->changed(), own);
        QTRY_COMPARE(tunnel->state(), running.isEmpty() ? ConnectionStatus::disconnected : ConnectionStatus::connected);
        if (saved == "vpn-home-this" && enable) {
            QVERIFY2(tunnel->running()->config.contains("MTU=1300\n"), qPrintable(tunnel->running()->config));
            QVERIFY(tunnel->running()->config != before);
        }
        // Not even a restart with equal settings is allowed here: the number of calls must not
        // move when the saved VPN is not the running one.
        if (saved != "vpn-home-this")
            QCOMPARE(int(tunnel->calls().size()), callsBefore);
        // The row shows the saved record.
        QVERIFY(recording->snackBars.isEmpty());
        QVERIFY(state->shown());
        // The tunnel is shared by all tests, so the running VPN is stopped before the next row
        // starts.
        fixtures::await(vpnApi().stop("home", message));
    }

    // Saving this device's VPN in the editor closes the screen once the
    // editor has closed; another device's leaves it open.
    void editorClosesOnOwnChange_data() {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("vpn");
        QTest::addRow("this device") << kDemoDeviceId << "vpn-lab-this";
        QTest::addRow("another device") << "dev-pi" << "vpn-lab-pi";
    }
    void editorClosesOnOwnChange() {
        QFETCH(QString, device);
        QFETCH(QString, vpn);
        auto state = loaded();
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        // Plays the editor: takes the VPN it was opened with, saves a renamed copy through the
        // screen's callback, and closes.
        recording->onScreen = [](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            auto* editor = qobject_cast<VpnScreen*>(request.properties.value("screen").value<QObject*>());
            if (!editor)
                co_return std::nullopt;
            const Ptr<VPN> saved = VPN::copy(*editor->vpn());
            saved->name = QStringLiteral("renamed");
            // The save is awaited before the editor returns, which fixes the order under test: the
            // record is stored first and the screen closes only after the editor has.
            co_await editor->onVpnUpdated()(saved);
            co_return std::nullopt;
        };
        fixtures::await(state->showVpnScreen(*std::find_if(listed(*state, device)->vpns->begin(),
                                                           listed(*state, device)->vpns->end(),
                                                           [&](const Ptr<VPN>& v) { return v->id == vpn; })));
        QCOMPARE(recording->screens.size(), 1);
        // The editor has to open on this screen's own pop-up, which is known by its request id.
        QCOMPARE(recording->screens.first().host, state->requestId());
        QCOMPARE(service->vpn(vpn)->name, QString("renamed"));
        QCOMPARE(closed.size(), device == kDemoDeviceId ? 1 : 0);
        QCOMPARE(refreshNeeded, device == kDemoDeviceId);
    }

    // The join screen opens on the screen's own pop-up for the device; the
    // VPN it made joins the device's list in name order, and nothing else
    // changes.
    void joinAddsToTheList() {
        auto state = loaded();
        recording->onScreen = [](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            const auto join = request.properties.value("screen").value<JoinNetworkScreen>();
            // This VPN exists only here and is never given to the service, so it can reach the
            // list only through onJoined, not through a reload.
            auto vpn = std::make_shared<VPN>();
            vpn->id = "vpn-guest-pi";
            vpn->netName = "Guest";
            vpn->deviceid = join.device->id;
            co_await join.onJoined(vpn);
            co_return std::nullopt;
        };
        fixtures::await(state->showJoinNetworkScreen(listed(*state, "dev-pi")));
        QCOMPARE(recording->screens.first().name, QString("JoinNetworkScreen"));
        QStringList names;
        // In name order lab-pi is the fourth row, after alex-phone, build-box and lab relay.
        for (const QVariant& row : state->rows().at(3).toMap().value("vpns").toList())
            names << row.toMap().value("netName").toString();
        QCOMPARE(names, (QStringList{"Guest", "lab"}));
        QVERIFY(!refreshNeeded);
        QVERIFY(!state->changed());
    }

    // A refused sign-in while loading closes the screen, so that the home
    // page can ask for one; an unregistered device is registered first.
    void loadEdges() {
        // kAlways makes the refusal meet each try of the load, not just its first.
        service->override("GET", "/api/v1.0/device", [](const Request&) { return Response::error(401, "expired"); },
                          StandIn::kAlways);
        auto refused = loaded();
        QVERIFY(!refused->shown());
        QVERIFY(unauthorized);
        // The flag outlives the screen that set it, so it is cleared before the second load
        // starts.
        unauthorized = false;
        service->clearOverrides();

        message->device->registered = false;
        message->device->ezCode = QString();
        api().saveSettings(message);
        service->clearJournal();
        auto state = loaded();
        QCOMPARE(service->requests("POST", "/api/v1.0/device").size(), 1);
        QVERIFY(message->device->registered.value_or(false));
        // The seven seeded devices and the one that the load has just registered.
        QCOMPARE(state->devices().size(), 8);
    }
    // The screen as the home page opens it: the rows with one opened, the
    // add and update dialogs, and an account without devices. Their
    // pictures go to the artifacts.
    void view() {
        // The recording UI has to go first, since from here on the screens and snack bars are to
        // be drawn by the real QML UI.
        recording.reset();
        service->device("dev-build")->lastSeen = DateTime::parse("2024-04-03T13:07:00.000Z");
        fixtures::MainWindow main;
        QVERIFY(main.window);
        HomePageState* home = main.openScreen("devices");
        QVERIFY(home);

        QObject* list = nullptr;
        // The macro evaluates its expression again at each try, so the assignment inside looks the
        // item up anew until it exists and is visible. The later lookups in this test work the
        // same way.
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(list = main.named("recordList")), 5000);
        QTRY_COMPARE(list->property("count").toInt(), 7);
        QObject* nas = nullptr;
        QTRY_VERIFY(nas = main.named("deviceRow-dev-nas"));
        // Emits the button's signal directly, so no pointer position or window focus is needed.
        QMetaObject::invokeMethod(fixtures::findNamed(nas, "expandButton"), "clicked");
        QTRY_VERIFY(nas->property("expanded").toBool());
        // Lets the opening animation end before the picture is taken.
        QTest::qWait(300);
        // The join button's glyph is one of the icon font's.
        QObject* join = fixtures::findNamed(nas, "icon-switch_access_shortcut_add");
        QVERIFY(join);
        // A name that the icon font does not know would be drawn as its letters, far wider than a
        // single glyph. The limit is 24 * 1.05 = 25.2.
        const qreal width = join->property("contentWidth").toReal();
        QVERIFY2(width <= 24 * 1.05, qPrintable(QString::number(width)));
        main.picture(ARTIFACTS_DIR, "devices");

        // Closed, the row keeps its VPN rows while its open part shuts.
        {
            QObject* part = fixtures::findNamed(nas, "expandedPart");
            // Looks the row up at each call, because closing destroys it and a kept pointer would
            // dangle. Right after the click it must still be visible; once the part is shut it
            // must no longer be found.
            const auto vpnRowShown = [&] {
                return fixtures::visibleItem(fixtures::findNamed(part, "swipeRow-vpn-home-nas"));
            };
            QVERIFY(vpnRowShown());
            QMetaObject::invokeMethod(fixtures::findNamed(nas, "expandButton"), "clicked");
            QVERIFY(!nas->property("expanded").toBool());
            QVERIFY(vpnRowShown());
            QTRY_VERIFY(!fixtures::findNamed(part, "swipeRow-vpn-home-nas"));
            QMetaObject::invokeMethod(fixtures::findNamed(nas, "expandButton"), "clicked");
            QTRY_VERIFY(vpnRowShown());
        }

        // A snack bar lifts the floating button clear of itself.
        const auto rectOf = [](QObject* object) {
            // The button and the snack bar may have different parents, so both are mapped to scene
            // coordinates before they are compared. Y grows downwards: bottom <= top means that
            // the button ends above the bar.
            auto* item = qobject_cast<QQuickItem*>(object);
            return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        };
        SnackBar bar;
        bar.text = "a snack bar";
        bar.background = Theme::brand();
        // Long enough for the bar to stay up while the button moves out of its way.
        bar.duration = std::chrono::seconds(5);
        QmlUi::instance()->showSnackBar(main.window, bar);
        QTRY_VERIFY(fixtures::visibleItem(main.named("snackBar")));
        QTRY_VERIFY(rectOf(main.named("fabControl")).bottom() <= rectOf(main.named("snackBar")).top());
        QmlUi::instance()->clearSnackBars();

        // "add device"
        QMetaObject::invokeMethod(main.named("fabControl"), "clicked");
        QObject* dialog = nullptr;
        QTRY_VERIFY(fixtures::visibleItem(dialog = main.named("formDialog")));
        QCOMPARE(main.named("dialogTitle")->property("text").toString(), QString("add device"));
        // The name takes the keyboard as the dialog opens.
        QTRY_VERIFY(main.named("nameField")->property("field").value<QObject*>()->property("activeFocus").toBool());
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "device-add");
        // Closes the dialog by its request id, as a dismissal by the user would. The next dialog
        // has the same object name, so this one must be gone before that is looked up.
        QmlUi::instance()->dismissed(dialog->property("requestId").toInt());
        QTRY_VERIFY(!main.named("formDialog"));

        // A tap on a row: "update device" with its boxes and dates.
        QMetaObject::invokeMethod(main.named("swipeRow-dev-build"), "clicked");
        QTRY_VERIFY(fixtures::visibleItem(dialog = main.named("formDialog")));
        QCOMPARE(main.named("dialogTitle")->property("text").toString(), QString("update device"));
        QTRY_COMPARE(fixtures::findNamed(dialog, "ownerPicker")->property("text").toString(),
                     QString("Demo Owner (demo@corvane.test)"));
        QVERIFY(fixtures::visibleItem(fixtures::findNamed(dialog, "conferenceBox")));
        QVERIFY(!fixtures::visibleItem(fixtures::findNamed(dialog, "textBox")));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "device-update");
        QmlUi::instance()->dismissed(dialog->property("requestId").toInt());
        QTRY_VERIFY(!main.named("formDialog"));

        // Closed, the home page's sync loop runs; opened again without devices.
        QObject* screen = main.named("screenPage");
        QmlUi::instance()->dismissed(screen->property("requestId").toInt());
        QTRY_VERIFY(!main.named("recordList"));
        // The sync has to end before the service's devices are cleared, or it could still be
        // reading them.
        QTRY_VERIFY(!inRefresh);
        service->devices.clear();
        home->openScreen("devices");
        QObject* empty = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(empty = main.named("emptyRecords")), 5000);
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "devices-empty");
        QmlUi::instance()->dismissed(main.named("screenPage")->property("requestId").toInt());
        // Waits for the sync started by this closing too, so that it does not run on after the
        // window is destroyed at the end of the test.
        QTRY_VERIFY(!inRefresh);
        // Checked last, so that QML warnings from any of the screens and dialogs opened above fail
        // the test.
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
        // init() and the other tests use the recording UI without a null check, so it is put back
        // for whatever runs next.
        recording = std::make_unique<fixtures::RecordingUi>();
    }
};

// Supplies main() and runs the private slots as tests. The .moc include has to follow the class,
// because a Q_OBJECT class defined in a source file needs its generated code in the same file.
QTEST_MAIN(TstDeviceScreen)
#include "tst_device_screen.moc"
