// The home page's VPN panel and its switches against the simulated tunnel
// native side and the stand-in account service: keeping one VPN enabled,
// enable and disable with their snack bars, the switches' ordering, the
// rows' buttons and actions, the editor's saved records, and deleting this
// device's connection to a network with its dialogs.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/helper_through_pkexec.h"
#include "fixtures/pages/placeholder.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"
#include "fixtures/standin_pkexec.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/vpn_api.h"
#include "calls/panel_calls.h"
#include "helper_tunnel_native_side.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "platform/single_instance.h"
#include "screens/call/video_screen.h"
#include "screens/chat/text_chat_screen.h"
#include "screens/conference/conference_screen.h"
#include "screens/home/shell_flags.h"
#include "screens/home/sync_loop.h"
#include "screens/home/vpn_panel/panel_screens.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "screens/home/vpn_panel/vpn_switch.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_helper_server.h"
#include "tunnel_native_side.h"
#include "utilities/async.h"
#include "utilities/environment.h"
#include "utilities/net.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

// Drives a VpnExpansionPanelState and then compares what the simulated parts recorded with the
// global records. init() rebuilds the shared state before a test function: the global message,
// lastEnabled, the account, and the fakes for service, tunnel, UI and calls. A test edits records
// or scripts a fake, runs a panel coroutine to its end with fixtures::await, and checks snack
// bars, requests, tunnel calls and the saved file. What an action leaves running in the background
// is waited for with the QTRY macros, and cleanup() waits for the rest before it destroys the
// fakes. Two tests near the end load QML, one for the panel's view and one for a screen's pop-up.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace std::chrono_literals;
using standin::Response;
using standin::StandIn;

namespace {

// vpnApi().status() answers with these texts, while the simulated side's own state() is compared
// as a ConnectionStatus value.
const QString kConnected = QStringLiteral("ConnectionStatus.connected");
const QString kDisconnected = QStringLiteral("ConnectionStatus.disconnected");
const QString kLogo = QStringLiteral("assets/corvane.png");

// A task that has finished by the time it is returned, for a callback that must hand back
// something to await.
QCoro::Task<> done() { co_return; }
// The same with a true answer. It has the type of the helper start's ready(), so a conditional
// expression can choose between the two.
QCoro::Task<bool> answered() { co_return true; }

// The call service as the rows see it: records what it is asked and fails
// as scripted.
class ScriptedCalls : public PanelCalls {
public:
    // The object puts itself in the global slot that the panel takes its calls from, so a single
    // one may exist at a time and it has to live as long as the panel may place a call.
    ScriptedCalls() { setPanelCalls(this); }
    // Empties the slot, so no later caller finds a pointer to a destroyed object.
    ~ScriptedCalls() override { setPanelCalls(nullptr); }

    bool outgoingCall() const override { return outgoing; }
    void setOutgoingCall(bool placing) override { outgoing = placing; }

    void prepareCall(QString host) override { log.append(QStringLiteral("prepare ") + host); }
    // Logs the call before it can fail, so a scripted failure still leaves its "call" entry. The
    // host is taken by value because a coroutine keeps its parameters in its own frame across
    // suspensions.
    QCoro::Task<> startCall(QString host) override {
        log.append(QStringLiteral("call ") + host);
        // Noted at the moment of the call: hangUp() clears the flag afterwards, so reading it at
        // the end of a test would not tell whether the panel had set it in time.
        outgoingWhenCalled = outgoing;
        // Thrown inside a coroutine, the exception is kept in the task and reaches the panel where
        // it awaits the call.
        if (!callFailure.isEmpty())
            throw Exception(callFailure);
        co_return;
    }
    QCoro::Task<> startDataCall(QString host, QString deviceId, QString netId) override {
        log.append(QStringLiteral("chat %1 %2 %3").arg(host, deviceId, netId));
        co_return;
    }
    // The entry tells the two kinds of hang-up apart. Clearing the flag makes the fake agree with
    // a service that has no call going any more.
    QCoro::Task<> hangUp(bool sendBye) override {
        log.append(sendBye ? QStringLiteral("hang up with bye") : QStringLiteral("hang up"));
        outgoing = false;
        co_return;
    }
    // Kept apart from hangUp(): a bye can go to a peer that was rung but not yet called, where
    // there is nothing to hang up.
    QCoro::Task<> trySendByeTo(QString host) override {
        log.append(QStringLiteral("bye ") + host);
        co_return;
    }

    // Something but the preparation was asked for.
    bool placedOrGivenUp() const {
        // A "prepare" entry comes while the peer is still being rung, so it does not count. A
        // call, a hang-up, a chat or a bye does, and the scripted call page may close then.
        return std::any_of(log.begin(), log.end(),
                           [](const QString& entry) { return !entry.startsWith(QLatin1String("prepare ")); });
    }

    // Set by the panel through setOutgoingCall(). A test plays the user hanging up by clearing it
    // directly.
    bool outgoing = false;
    bool outgoingWhenCalled = false;
    // The text of the exception startCall() throws; while it is empty the call goes through.
    QString callFailure;
    QStringList log;
};

// One call of the panel's callback. The defaulted comparison lets QCOMPARE check whole lists, and
// with them the order of the calls.
struct Switched {
    bool enabled;
    QString netName;
    bool operator==(const Switched&) const = default;
};

// The items under `root` (depth first) with `name` as their objectName.
QList<QQuickItem*> itemsNamed(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> found;
    // childItems() gives the visual children, which is where delegates made by a repeater end up;
    // they need not be QObject children of the item.
    for (QQuickItem* child : root->childItems()) {
        // An item goes in before its descendants, so results follow the drawn order from top to
        // bottom. The root itself is not compared with the name.
        if (child->objectName() == name)
            found.append(child);
        found += itemsNamed(child, name);
    }
    return found;
}

// Turns the flags into a list so that a failed comparison prints readable names. The order is
// fixed here, left to right as in a row, and the gap counts as an entry of its own.
QStringList buttonsOf(const RowButtons& b) {
    QStringList out;
    if (b.chat)
        out << "chat";
    if (b.gap)
        out << "gap";
    if (b.video)
        out << "video";
    if (b.conference)
        out << "conference";
    return out;
}

} // namespace

// Each private slot is run by Qt Test between an init() and a cleanup(). The members are what
// init() builds anew, so nothing recorded in one test function reaches the next.
class TstVpnPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;
    // Records the calls made to the tunnel side. Tests that need only the later ones remember
    // calls().size() first and look from there on.
    std::shared_ptr<SimulatedTunnelNativeSide> side;
    std::unique_ptr<fixtures::RecordingUi> ui;
    std::unique_ptr<ScriptedCalls> calls;
    std::unique_ptr<VpnExpansionPanelState> panel;
    // Filled by the callback set in init(), in the order the panel calls it.
    QList<Switched> callbacks;
    // Set once the test function is over: what it left waiting touches
    // nothing of it after that.
    std::shared_ptr<bool> over;

    // Looks in the message of this moment, so an index is good only until message is replaced or
    // its networks move. The answer -1 for an absent network is what the deletion tests compare
    // with.
    int networkIndex(const QString& netName) const {
        for (int i = 0; i < message->config.size(); ++i)
            if (message->config[i]->netName == netName)
                return i;
        return -1;
    }

    // Reads the global message anew at each call. After the panel has put another record in its
    // place this gives the new one, so a test that needs the old one keeps its own pointer.
    Ptr<VPN> own(const QString& netName) const { return fixtures::ownVpn(*message, netName); }

    // The network has to exist in message, since its index is used as it comes.
    Ptr<VPN> member(const QString& netName, const QString& deviceId) const {
        for (const auto& vpn : message->config[networkIndex(netName)]->vpns)
            if (vpn->deviceid == deviceId)
                return vpn;
        // Ends the whole run. QVERIFY cannot stand here: it returns without a value, which a
        // function returning a pointer does not allow.
        qFatal("no such member");
    }

    // A switch is found by its network's place in message. The panel gives null for one it has not
    // drawn, as it does while it is out of step.
    VpnSwitchState* switchOf(const QString& netName) {
        VpnSwitchState* control = panel->switchAt(networkIndex(netName));
        if (!control)
            qFatal("no switch drawn");
        return control;
    }

    // Lets the panel redraw.
    void settle() { QTest::qWait(20); }

    // Runs a change to its end, the enable or disable included, and then lets the redraw follow.
    // Tests that look at the state in the middle of a change call change() themselves and keep the
    // task.
    void flip(const QString& netName, bool on) {
        fixtures::await(switchOf(netName)->change(on));
        settle();
    }

    // One line for a bar, "office / Connected" with a subtitle and the text alone without one.
    // Comparing the whole list also proves that no further bar was shown.
    QStringList snackLines() const {
        QStringList lines;
        for (const SnackBar& bar : ui->snackBars)
            lines.append(bar.subtitle.isEmpty() ? bar.text : bar.text + " / " + bar.subtitle);
        return lines;
    }

    // A `*` in the pattern stands for a varying part of the path, such as the VPN's id or the
    // action. Tests that count requests clear the journal first.
    QList<standin::Request> sent(const QByteArray& method, const QString& pattern) const {
        return service->requests(method, pattern);
    }

    // Reads the file itself and not message, so it shows what would survive a restart. The content
    // is protected on disk and has to be unprotected before parsing. Null means that there is no
    // file to open.
    Ptr<Message> savedSettings() const {
        QFile file(api().settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return parseMessage(platform::dataProtection().unprotect(file.readAll()));
    }

    // A tunnel helper of this user's at `socket` on `side`, as pkexec would
    // start it once the password is given; null when it cannot listen.
    std::unique_ptr<TunnelHelperServer> serveHelperAt(const QString& socket,
                                                      std::shared_ptr<SimulatedTunnelNativeSide> side) {
        // The parameter hides the member of the same name: the helper drives the side it is given,
        // which in these tests is a new one and not the one init() installed.
        TunnelHelperServer::Options serving;
        // The helper is set to serve the user this test process runs as.
        serving.user = ::geteuid();
        auto helper = std::make_unique<TunnelHelperServer>(side, serving);
        QString why;
        if (!helper->listen(socket, &why)) {
            // The reason goes to the log, and the null makes the caller's QVERIFY fail inside the
            // test function, where a failure can end it.
            qWarning().noquote() << "the helper does not listen:" << why;
            return nullptr;
        }
        return helper;
    }

    // Has the helper's start run pkexec for a helper that answers at `socket`;
    // undone when the result goes.
    auto startHelperThroughPkexec(const QString& socket) {
        // The namespace is needed: unqualified, the name would find this member function, which
        // would then call itself.
        fixtures::startHelperThroughPkexec(socket);
        // The caller has to keep the result in a named variable. Dropped at once, the guard would
        // run at the end of the same statement and take the start away before the test begins.
        return qScopeGuard([] { platform::tunnelHelperStart().setStart(nullptr); });
    }

private slots:
    // The style has to be chosen before the first QML that imports Qt Quick Controls is loaded;
    // later calls have no effect.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    // The order matters: the service needs the directory, the records and the sign-in need the
    // service, and the panel comes last because firstShown() already draws from message and may
    // reach the fakes.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        // When this fails, Qt Test does not run the test function, so the tests can use the
        // service without checking it.
        QVERIFY(service);

        message = fixtures::demoRecord(*service, true);
        fixtures::signInDemoOwner(*service);
        currentAccount = service->account(QStringLiteral("acct-demo"));
        // The blanks at both ends are meant: the push tests expect "Demo Owner is calling", so
        // they also show that the name is trimmed before it is sent.
        userName = QStringLiteral("  Demo Owner ");
        firstLoad = false;
        // -1 stands for no network. Otherwise this is an index into message->config, so one left
        // from the test before would make the first switch-on disable a network.
        lastEnabled = -1;
        wasConnected = isConnected = false;
        textChatOpen = false;
        // Pauses that the API asks for end at once, so repeated requests cost the tests no real
        // time.
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });

        side = fixtures::useSimulatedTunnel(50ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());

        ui = std::make_unique<fixtures::RecordingUi>();
        calls = std::make_unique<ScriptedCalls>();
        // A new flag for each test function. A page coroutine left from an earlier one holds its
        // own flag, which stays true, so resetting a shared one would have woken it up again.
        over = std::make_shared<bool>(false);
        callbacks.clear();
        // Lets firstShown() register a listener for this panel. The flag is global and outlives
        // the panel of the test before.
        panelListenersAdded = false;
        panel = std::make_unique<VpnExpansionPanelState>();
        // Set before firstShown(), so no change can come before the recording. netName is optional
        // in the record, and an unset one is recorded as the empty text.
        panel->setCallback([this](bool enabled, Ptr<VPN> vpn) {
            callbacks.append({enabled, vpn->netName.value_or(QString())});
            return done();
        });
        // The time between ringing the peer and placing the call. It is short for the tests but
        // longer than the 100 ms after which videoCallFailures hangs up, so that hang-up falls
        // inside it.
        panel->setCallPause(200ms);
        panel->firstShown();
        settle();
    }

    void cleanup() {
        *over = true;
        // Silent disables run on by themselves; let them end here.
        QTRY_VERIFY_WITH_TIMEOUT(!inPanelAction, 5000);
        // Changes sent to the account service may outlast the action that began them; they have to
        // end while the service still exists.
        QVERIFY(fixtures::waitForVpnChanges());
        // Checked after each test function, so a request the simulated service could not accept
        // fails a test whose own comparisons all held.
        QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n')));
        // These two flags are global and make the controller behave as busy, so one left set would
        // change the outcome of the next test.
        QVERIFY(!inVpnEnable);
        QVERIFY(!inVpnDisable);
        // The panel goes first because it uses the calls, the UI and the service. The credentials
        // and the account are globals and would otherwise carry the sign-in into the next test.
        panel.reset();
        calls.reset();
        ui.reset();
        service.reset();
        credentials.reset();
        currentAccount.reset();
        userName.clear();
    }

    // ---- The per-network lists ---------------------------------------------

    void panelHoldsTheRecordsOfMessage() {
        // In step means that the panel's lists match message: one record of this device for each
        // network, in the same order.
        QVERIFY(panel->inStep());
        QCOMPARE(panel->ourVpns().size(), message->config.size());
        for (int i = 0; i < message->config.size(); ++i)
            QCOMPARE(panel->ourVpns()[i], own(*message->config[i]->netName));
        QCOMPARE(panel->expanded(), (QList<bool>{false, false, false}));
        QCOMPARE(vpnApi().vpnListeners.size(), std::size_t(1));
        QCOMPARE(vpnPanelKey.data(), panel.get());

        // The expanded flags stay by network through a new initialize; a new
        // network comes collapsed.
        panel->toggleExpanded(1);
        // The copy comes from a network that holds a record of this device, so the added network
        // has one too and the panel can stay in step.
        auto extra = VPNConfig::copy(*message->config[0]);
        extra->netid = QStringLiteral("net-extra");
        extra->netName = QStringLiteral("extra");
        message->config.append(extra);
        panel->initialize();
        // Network 1 keeps its true and the fourth entry is the new network's false. Had the flags
        // been rebuilt, the list would be false throughout.
        QCOMPARE(panel->expanded(), (QList<bool>{false, true, false, false}));
        settle();
        QCOMPARE(panel->networks().size(), 4);
        QVERIFY(panel->networks()[1].toMap().value("expanded").toBool());

        // A second panel adds no second listener.
        VpnExpansionPanelState second;
        // The first panel is still alive here. The listener belongs to the process and not to one
        // panel, so the count stays at one.
        second.firstShown();
        QCOMPARE(vpnApi().vpnListeners.size(), std::size_t(1));
    }

    // A panel made while the page shows draws the kept networks and their
    // switches before the event loop turns: a frame drawn in between
    // showed no network, and the home page its sign-in hint over them.
    void firstShownDrawsTheNetworksAtOnce() {
        VpnExpansionPanelState shown;
        shown.firstShown();
        // No settle() comes before these checks. Waiting even briefly would let the event loop
        // draw the networks and hide the case this test is for.
        QVERIFY(!shown.noNetworks());
        QCOMPARE(shown.networks().size(), message->config.size());
        QVERIFY(shown.switchAt(0));
    }

    // Of several enabled VPNs of this device the one updated last stays;
    // equal times keep the earlier network, and a record without a time
    // counts as updated now.
    void initializeKeepsOneEnabled_data() {
        // One entry for each of the three networks. "-" and "" both leave the record without a
        // time; they differ in whether it is enabled.
        QTest::addColumn<QStringList>("updated"); // per network: "-" not enabled, "" enabled without a time
        QTest::addColumn<int>("kept");
        QTest::addRow("one enabled") << QStringList{"-", "2024-05-01T10:00:00Z", "-"} << 1;
        // Networks 0 and 2 have the same time. Only a strictly later time replaces the one kept so
        // far, so 0 stays.
        QTest::addRow("equal times keep the earlier")
            << QStringList{"2024-05-01T10:00:00Z", "-", "2024-05-01T10:00:00Z"} << 0;
        QTest::addRow("the later one wins") << QStringList{"2024-05-01T10:00:00Z", "2024-06-01T10:00:00Z", "-"} << 1;
        // Network 0 has no time and counts as updated now, which is later than both dates of 2024.
        QTest::addRow("no time counts as now")
            << QStringList{"", "2024-06-01T10:00:00Z", "2024-07-01T10:00:00Z"} << 0;
        // Computed when the test runs, one day ahead, because a record without a time takes the
        // current time and a fixed date would one day fall behind it.
        QTest::addRow("a time after now beats no time")
            << QStringList{"", QDateTime::currentDateTimeUtc().addDays(1).toString(Qt::ISODate), "-"} << 1;
    }

    void initializeKeepsOneEnabled() {
        QFETCH(QStringList, updated);
        QFETCH(int, kept);
        int enabledCount = 0;
        for (int i = 0; i < updated.size(); ++i) {
            const Ptr<VPN> vpn = own(*message->config[i]->netName);
            vpn->enable = updated[i] != "-";
            enabledCount += updated[i] != "-";
            // The conditional needs the optional type spelled out on the second arm, as
            // std::nullopt and a DateTime have no common type of their own.
            vpn->updated = updated[i].isEmpty() || updated[i] == "-"
                               ? std::nullopt
                               : std::optional<DateTime>(DateTime::parse(updated[i].toStdString()));
        }
        // No row expects network 2 to be kept, so whether initialize() wrote lastEnabled can be
        // told from its value in each row.
        lastEnabled = 2;
        service->clearJournal();

        panel->initialize();

        // Checked without waiting: the marks on the records are set before initialize() returns,
        // while the tunnel and the service follow later.
        for (int i = 0; i < updated.size(); ++i)
            QCOMPARE(panel->ourVpns()[i]->enable.value_or(false), i == kept);
        if (enabledCount == 1) {
            // Nothing is started and lastEnabled stays.
            QCOMPARE(lastEnabled, 2);
            // Time for a wrongly started enable to show. Without it the journal would be empty
            // simply because nothing had run yet.
            QTest::qWait(100);
            QVERIFY(service->journal().isEmpty());
            QVERIFY(side->calls().isEmpty());
            return;
        }
        // With two or more enabled, the panel picks one and names it here, so a later switch to
        // another network knows what to turn off.
        QCOMPARE(lastEnabled, kept);
        const QString keptName = *message->config[kept]->netName;
        // initialize() does not wait for the enable it starts, so the tunnel has to be polled for.
        QTRY_VERIFY(side->running() && side->running()->tunnelName == keptName);
        QTRY_VERIFY(!inVpnEnable);
        for (int i = 0; i < updated.size(); ++i) {
            // The kept network and those that were off are skipped. Each of the others has to be
            // disabled at the account service too, or the next sync would bring its enabled flag
            // back.
            if (i == kept || updated[i] == "-")
                continue;
            const QString id = *own(*message->config[i]->netName)->id;
            QTRY_VERIFY(!sent("PATCH", "/api/v1.0/vpn/" + id + "/disable").isEmpty());
            // An unset flag reads as true here and fails, so the service must say off explicitly.
            QTRY_VERIFY(!service->vpn(id)->enable.value_or(true));
        }
    }

    // A network that holds no record of this device keeps the panel out of
    // step: it draws empty panels and tries initialize once, not on every
    // frame.
    void outOfStepIsDrawnEmptyAndTriedOnce() {
        auto foreign = VPNConfig::copy(*message->config[0]);
        foreign->netid = QStringLiteral("net-foreign");
        foreign->netName = QStringLiteral("foreign");
        // Only this device's record is taken out; the network and its other members stay, as for a
        // network the device has not joined.
        foreign->vpns.removeIf([](const Ptr<VPN>& v) { return v->deviceid == standin::kDemoDeviceId; });
        // message is changed behind the panel's back: it now lists four networks while the panel
        // still holds records for three.
        message->config.insert(1, foreign);
        QSignalSpy redraws(panel.get(), &VpnExpansionPanelState::redrawn);
        panel->refresh();
        QTest::qWait(100);
        QVERIFY(!panel->inStep());
        // Still the three records from init(). The failed initialize() did not replace them with a
        // list that would not fit the four networks.
        QCOMPARE(panel->ourVpns().size(), 3);
        const QVariantMap drawn = panel->networks()[0].toMap();
        QCOMPARE(drawn.value("netName").toString(), QString());
        QVERIFY(drawn.value("members").toList().isEmpty());
        // No switch exists while the panel is out of step, so a press cannot reach the record of a
        // neighbouring network.
        QVERIFY(!panel->switchAt(0));
        const auto seen = redraws.count();
        QVERIFY(seen <= 3);
        // A panel that tried initialize on each frame would redraw itself without end, and the
        // count would go on rising during this second wait.
        QTest::qWait(100);
        QCOMPARE(redraws.count(), seen);
    }

    // ---- Enable and disable, with the result snack bar ----------------------

    void resultSnackBars_data() {
        // The word picks the set-up in the test below. Those that begin with "disable" run
        // disable(), the others enable().
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("outcome"); // empty: no snack bar
        // One colour goes with a connection that came up, one with disconnected and on demand, and
        // one with the two failures.
        QTest::addColumn<QRgb>("background");
        // A lower bound, to prove that the panel waited through its pauses before deciding; 0
        // where that is not tested. One pause more is why "stays connecting" has the higher bound,
        // 1050 against 950.
        QTest::addColumn<int>("atLeastMs");
        QTest::addRow("comes up") << "up" << false << true << "Connected" << QRgb(0xFF339966) << 0;
        QTest::addRow("silent: no snack bar") << "up" << true << true << "" << QRgb(0) << 0;
        QTest::addRow("on demand, controller says no")
            << "on demand" << false << true << "on-demand vpn enabled" << QRgb(0xFF336699) << 0;
        QTest::addRow("tunnel refused")
            << "refused" << false << false << "To connect, accept VPN permissions" << QRgb(0xFF993366) << 0;
        // The controller is busy and answers true at once; the panel's own
        // eleven reads and eleven pauses decide.
        QTest::addRow("stays connecting")
            << "connecting" << false << false << "Failed to connect" << QRgb(0xFF993366) << 1050;
        QTest::addRow("status error counts as up")
            << "status error" << false << true << "Connected" << QRgb(0xFF339966) << 0;
        QTest::addRow("disable") << "disable" << false << true << "Disconnected" << QRgb(0xFF336699) << 0;
        // Eleven reads and ten pauses, then "Disconnected" all the same.
        QTest::addRow("disable, never down")
            << "disable, status error" << false << true << "Disconnected" << QRgb(0xFF336699) << 950;
    }

    void resultSnackBars() {
        QFETCH(QString, script);
        QFETCH(bool, silent);
        QFETCH(bool, ok);
        QFETCH(QString, outcome);
        QFETCH(QRgb, background);
        QFETCH(int, atLeastMs);
        Ptr<VPN> vpn = own("office");
        if (script == "on demand") {
            // Changed on a copy, so message keeps its record as it was.
            vpn = VPN::copy(*vpn);
            vpn->id = QStringLiteral("vpn-not-in-the-record");
            // The copy gets Settings of its own, so the on-demand flag cannot reach the settings
            // that message's record uses. The id above is one message does not hold.
            vpn->current = std::make_shared<Settings>(*vpn->current);
            vpn->current->enableOnDemand = true;
        }
        if (script == "refused")
            side->failMethod("addTunnel", "refused", "permission denied");
        if (script == "connecting") {
            // Far longer than the panel's reads last, so each of them finds the tunnel still
            // connecting.
            side->setConnectDelay(10s);
            fixtures::await(side->addTunnel("b", "office", "[Interface]"));
            // Started on the side directly, past the controller, so a tunnel is already on its way
            // up when the panel first reads the status.
            fixtures::await(side->start());
            // Makes the controller answer at once as busy, which leaves the decision to the
            // panel's own reads.
            inVpnEnable = true;
        }
        if (script == "status error") {
            side->failMethod("status", "broken", "no answer");
            inVpnEnable = true;
        }
        // Matches "disable, status error" but not plain "disable". With the status failing, the
        // panel cannot see the tunnel go down and uses up its reads.
        if (script.startsWith("disable") && script.endsWith("status error"))
            side->failMethod("status", "broken", "no answer");
        vpn->enable = !script.startsWith("disable");

        QElapsedTimer clock;
        clock.start();
        // disable() has no answer, so its rows keep this true and expect true in the "ok" column.
        bool answered = true;
        if (script.startsWith("disable"))
            fixtures::await(panel->disable(vpn, silent));
        else
            answered = fixtures::await(panel->enable(vpn, silent));
        const qint64 took = clock.elapsed();
        // In two rows the test set this flag itself, so the test has to clear it; cleanup() fails
        // while it is set.
        inVpnEnable = false;

        QCOMPARE(answered, ok);
        QVERIFY2(took >= atLeastMs, qPrintable(QString::number(took)));
        QVERIFY(!inPanelAction);
        // enable() leaves its own answer in the global wasConnected, for the on-demand success as
        // well as for the failures.
        if (!script.startsWith("disable"))
            QCOMPARE(wasConnected, ok);
        if (outcome.isEmpty()) {
            QVERIFY(ui->snackBars.isEmpty());
            return;
        }
        QCOMPARE(ui->snackBars.size(), 1);
        const SnackBar bar = ui->snackBars.first();
        QCOMPARE(bar.text, QString("office"));
        QCOMPARE(bar.subtitle, outcome);
        QCOMPARE(bar.background.rgba(), background);
        QCOMPARE(bar.image, kLogo);
        // The bar stays long enough to be read and then goes by itself, in contrast to the bars of
        // the helper's start.
        QVERIFY(bar.duration.count() >= 500);
        QVERIFY(!bar.stays);
    }

    // The panel's actions overlap: inPanelAction falls when the last ends.
    void overlappingActionsHoldTheFlag() {
        // Leaves enough time to start the disable while home is still connecting.
        side->setConnectDelay(300ms);
        own("home")->enable = true;
        // The disable waits for a disconnect that does not come while home
        // comes up: it ends after the enable.
        auto enabling = panel->enable(own("home"), true);
        // The disable has to begin in the middle of the connecting; started earlier, it would find
        // nothing coming up.
        QTRY_COMPARE(side->state(), ConnectionStatus::connecting);
        auto disabling = panel->disable(own("office"), true);
        QVERIFY(fixtures::await(std::move(enabling)));
        // The enable has ended but the disable is still reading the status, so the flag has to
        // stay. A plain flag cleared by the first to finish would be false here.
        QVERIFY(inPanelAction);
        fixtures::await(std::move(disabling));
        QVERIFY(!inPanelAction);
    }

    // ---- The switches --------------------------------------------------------

    // From network A to network B: A's switch shows off at once, A is
    // disabled silently, B comes up in place of A's tunnel, and lastEnabled
    // names B.
    void switchFromOneNetworkToAnother() {
        flip("home", true);
        QCOMPARE(lastEnabled, networkIndex("home"));
        QCOMPARE(side->running()->tunnelName, QString("home"));
        // The callbacks are not cleared, which is why the list compared below begins with home.
        ui->snackBars.clear();
        service->clearJournal();

        // Kept and not awaited. The task runs up to its first suspension at once, so the checks
        // that follow see the records as they are before any answer has come.
        auto toOffice = switchOf("office")->change(true);
        QVERIFY(!own("home")->enable.value_or(true));
        QVERIFY(own("office")->enable.value_or(false));
        // The pressed switch shows its new position at once. Home's is checked after settle(),
        // since it changes when the panel redraws.
        QVERIFY(switchOf("office")->enabled());
        settle();
        QVERIFY(!switchOf("home")->enabled());
        fixtures::await(std::move(toOffice));
        settle();

        QCOMPARE(lastEnabled, networkIndex("office"));
        QCOMPARE(side->running()->tunnelName, QString("office"));
        // Beyond the running tunnel, the installed one has to be office's as well: home's
        // configuration was replaced and not left behind.
        QCOMPARE(side->installed()->tunnelName, QString("office"));
        QCOMPARE(fixtures::await(vpnApi().status()), kConnected);
        QVERIFY(switchOf("office")->enabled());
        QVERIFY(!switchOf("home")->enabled());
        QCOMPARE(snackLines(), QStringList{"office / Connected"});
        QCOMPARE(callbacks, (QList<Switched>{{true, "home"}, {true, "office"}}));
        // Counted since init(), so over both changes: bars already on screen are cleared when a
        // switch is turned.
        QVERIFY(ui->snackBarClears >= 2);
        // The account service hears of both changes after the switch has finished, hence the
        // polling.
        QTRY_VERIFY(!service->vpn("vpn-home-this")->enable.value_or(true));
        QTRY_VERIFY(service->vpn("vpn-office-this")->enable.value_or(false));
        QVERIFY(!sent("PATCH", "/api/v1.0/vpn/vpn-home-this/disable").isEmpty());
        // Home's silent disable may still be running when the change to office has returned.
        QTRY_VERIFY(!inPanelAction);
        // Asked again once that disable has ended: it belongs to the old network and must not take
        // down the tunnel that replaced it.
        QCOMPARE(side->running()->tunnelName, QString("office"));
    }

    // Turning B on disables nothing else when lastEnabled is -1 or names B.
    void switchOnWithNothingBefore_data() {
        QTest::addColumn<bool>("lastIsSelf");
        QTest::addRow("lastEnabled -1") << false;
        QTest::addRow("lastEnabled names the network") << true;
    }

    void switchOnWithNothingBefore() {
        QFETCH(bool, lastIsSelf);
        // Both values mean that no other network was on before: -1 names none, and the network's
        // own index must not make it disable itself.
        lastEnabled = lastIsSelf ? networkIndex("office") : -1;
        service->clearJournal();
        flip("office", true);
        QCOMPARE(lastEnabled, networkIndex("office"));
        // The wildcard covers the VPN's id, so a disable of any of this device's connections would
        // be found.
        QVERIFY(sent("PATCH", "/api/v1.0/vpn/*/disable").isEmpty());
        // The service could stay silent while the tunnel is still stopped, so the side's calls are
        // looked at as well.
        for (const auto& call : side->calls())
            QVERIFY(call.method != "stop");
        QCOMPARE(snackLines(), QStringList{"office / Connected"});
    }

    // A switch whose tunnel cannot be made shows off, and stays off after the
    // panel is drawn anew from the settings file (as after a refresh): the
    // file and the account service say off too.
    void failedEnableTurnsTheSwitchBack() {
        lastEnabled = -1;
        side->failMethod("addTunnel", "refused", "permission denied");
        flip("lab", true);
        QVERIFY(!switchOf("lab")->enabled());
        QVERIFY(!own("lab")->enable.value_or(true));
        // A network is recorded here only once its enable has succeeded.
        QCOMPARE(lastEnabled, -1);
        // The callback is told what the user asked for, so it gets true although the enable
        // failed.
        QCOMPARE(callbacks, (QList<Switched>{{true, "lab"}}));
        QCOMPARE(snackLines(), QStringList{"lab / To connect, accept VPN permissions"});

        QVERIFY(!fixtures::ownVpn(*savedSettings(), "lab")->enable.value_or(true));
        // Two changes for the one switch: the enable, then the one that takes it back. Without the
        // second the service would keep the VPN on and the next sync would turn the switch on
        // again.
        QTRY_COMPARE(sent("PATCH", "/api/v1.0/vpn/vpn-lab-this/*").size(), 2);
        QVERIFY(!service->vpn("vpn-lab-this")->enable.value_or(true));
        // Replaces message with what the file holds, so the final check does not merely repeat the
        // state in memory.
        message = fixtures::await(api().loadSettings());
        panel->initialize();
        settle();
        QVERIFY(!switchOf("lab")->enabled());
    }

    // A sync run behind an enable that the account service does not answer
    // (refused once, its next try held back) ends within the status read's
    // bound with the switch on; once the enable has landed the panel shows
    // it on, as the account service does.
    void syncBehindAnUnansweredEnableKeepsTheSwitch() {
        lastEnabled = -1;
        const QString path = QStringLiteral("/api/v1.0/vpn/vpn-office-this/enable");
        // A 503 tells the client to try again later, so the enable stays pending where a final
        // refusal would have ended it.
        service->override("PATCH", path,
                          [](const standin::Request&) { return standin::Response::error(503, "busy"); });
        // The next try waits until this is settled, which lets the test decide exactly when the
        // enable lands.
        const auto held = std::make_shared<Settlement>();
        fixtures::holdRetriesUntil(held);
        flip("office", true);
        QVERIFY(switchOf("office")->enabled());
        // Waits for the refused first try, so the sync below certainly runs behind an enable that
        // is already pending.
        QTRY_COMPARE(sent("PATCH", path).size(), 1);

        SyncLoop loop;
        SyncLoop::Hooks hooks;
        // The loop knows no panel of its own; this hook is how the records it fetched reach the
        // switches.
        hooks.initializePanel = [this] { panel->initialize(); };
        hooks.pageShown = [] { return true; };
        loop.setHooks(hooks);
        // The limit matters: a sync that waited for the pending enable would not end here, as that
        // one is held until settle() below.
        QVERIFY_THROWS_NO_EXCEPTION(fixtures::await(loop.onRefresh(), 30s));
        // The run ended while the enable still waited for its next try.
        QVERIFY(api().vpnChangesRunning());
        settle();
        QVERIFY(switchOf("office")->enabled());

        held->settle();
        QVERIFY(fixtures::waitForVpnChanges());
        QVERIFY(service->vpn("vpn-office-this")->enable.value_or(false));
        // By now the service itself says on. A second sync has to agree with the switch, while the
        // first had to keep it against the service's older record.
        fixtures::await(loop.onRefresh(), 30s);
        settle();
        QVERIFY(switchOf("office")->enabled());
        QVERIFY(own("office")->enable.value_or(false));
    }

    // With no tunnel side named and WireGuard not usable here, a switch turned
    // on fails with the failure snack bar and no tunnel reads as connected.
    void switchOnWhereWireGuardCannotBeUsed() {
        QVERIFY(fixtures::installSideWithoutWireGuard());
        flip("lab", true);
        QVERIFY(!switchOf("lab")->enabled());
        QCOMPARE(snackLines(), QStringList{"lab / To connect, accept VPN permissions"});
        // The failure colour, the same as for a tunnel whose permission was refused.
        QCOMPARE(ui->snackBars.first().background.rgba(), QRgb(0xFF993366));
        QCOMPARE(fixtures::await(vpnApi().status()), QStringLiteral("ConnectionStatus.disconnected"));
    }

    // No tunnel helper answers (the start's password dialog was dismissed):
    // the user's switch asks for it again through pkexec. When that fails
    // too, nothing is marked or sent, and the start's bar alone says what
    // happened and what to do. While pkexec asks, the window says so and a
    // second switch waits on it; once the password is given the VPN comes
    // up, and the start takes away no bar but its own.
    void switchOnStartsTheTunnelHelperAgain() {
        // The helper in this test is served by the test process itself, so it runs as root only
        // when the tests do.
        if (::geteuid() != 0)
            QSKIP("the window trusts only a helper that runs as root");
        // 126 is the exit status pkexec gives when the password dialog was dismissed.
        fixtures::StandInPkexec pkexec(dir->path(), QStringLiteral("exit 126"));
        // Guards run in reverse order: the start is unset first, then a process that still sleeps
        // is ended, and the pkexec object goes last.
        auto ended = qScopeGuard([&pkexec] {
            if (pkexec.pid() > 0)
                ::kill(pid_t(pkexec.pid()), SIGTERM);
        });
        const QString socket = dir->filePath("tunnel.sock");
        auto reset = startHelperThroughPkexec(socket);
        const QString asking = QStringLiteral(
            "Asking for an administrator's password / The tunnel helper, which brings the VPN's tunnel up, starts "
            "once it is given.");

        // The start's own try.
        QVERIFY(!fixtures::await(platform::tunnelHelperStart().ready(true), 60s));
        QCOMPARE(pkexec.calls(), 1);
        const QString dismissed = QStringLiteral(
            "The tunnel helper did not start / The request for an administrator's password was dismissed, so the "
            "tunnel helper did not start. To connect, switch the VPN on again and give the password, or ask an "
            "administrator to add you to the group corvane (it takes effect at your next log-in): its members "
            "connect without a password.");
        // Two bars in order, one while the password is asked for and one for the outcome.
        QCOMPARE(snackLines(), (QStringList{asking, dismissed}));

        // The switch asks again; dismissed again, and told once.
        service->clearJournal();
        // Drops what the UI has recorded so far, so the lists below hold this second try alone.
        ui->forget();
        flip("lab", true);
        QCOMPARE(pkexec.calls(), 2);
        QVERIFY(!switchOf("lab")->enabled());
        // The usual failure bar about VPN permissions is missing on purpose: a second message
        // would hide the one that says what to do.
        QCOMPARE(snackLines(), (QStringList{asking, dismissed}));
        // This bar stays until something takes it away, since it holds instructions.
        QVERIFY(ui->showing && ui->showing->stays);
        QVERIFY(sent("PATCH", "/api/v1.0/vpn/vpn-lab-this/*").isEmpty());
        // An unset flag counts as off here. The switch asked for the helper before it touched the
        // record, so there may have been nothing to write.
        QVERIFY(!own("lab")->enable.value_or(false));

        // From now on the scripted pkexec stays up, as a dialog that waits for its password does.
        pkexec.setThen(QStringLiteral("exec sleep 120"));
        VpnSwitchState* control = switchOf("lab");
        auto on = control->change(true);
        // Dismissed twice before, so this is the third run.
        QTRY_COMPARE_WITH_TIMEOUT(pkexec.calls(), 3, 10000);
        QVERIFY(platform::tunnelHelperStart().asking());
        QCOMPARE(snackLines().last(), asking);
        // A second press while the dialog is open. It joins the request already made: the count of
        // pkexec runs is still 3 at the end.
        auto again = control->change(true);
        // Read after both presses, because turning a switch clears bars itself. From here on the
        // number must not rise.
        const int clears = ui->snackBarClears;
        auto helperSide = std::make_shared<SimulatedTunnelNativeSide>();
        // A helper that begins to listen is what the window sees once the password has been given.
        const auto helper = serveHelperAt(socket, helperSide);
        QVERIFY(helper);
        fixtures::await(std::move(on), 60s);
        fixtures::await(std::move(again), 60s);
        QVERIFY(!platform::tunnelHelperStart().asking());
        QCOMPARE(pkexec.calls(), 3);
        QVERIFY(switchOf("lab")->enabled());
        QCOMPARE(fixtures::await(vpnApi().status()), kConnected);
        QCOMPARE(ui->snackBarClears, clears);
        QCOMPARE(snackLines().last(), QStringLiteral("lab / Connected"));
    }

    // The user's switch off while pkexec asks: a password dialog that only
    // that switch asked for goes with it, and nothing says that the helper
    // did not start. One that the window's own start asked for stays, and
    // once the password is given the start takes away its own bar, not the
    // one the switch off showed since.
    void switchOffWhilePkexecAsks_data() {
        QTest::addColumn<bool>("windowAsked");
        QTest::addRow("the switch alone asked") << false;
        QTest::addRow("the window's start asked") << true;
    }

    void switchOffWhilePkexecAsks() {
        QFETCH(bool, windowAsked);
        if (::geteuid() != 0)
            QSKIP("the window trusts only a helper that runs as root");
        // This script stays up until it is ended, so the test can tell whether the switch off
        // ended it.
        fixtures::StandInPkexec pkexec(dir->path(), fixtures::kAsksUntilEnded);
        auto ended = qScopeGuard([&pkexec] { pkexec.endIfRunning(); });
        const QString socket = dir->filePath("tunnel.sock");
        auto reset = startHelperThroughPkexec(socket);
        service->clearJournal();
        // When the window has not asked, a finished task takes the place of its request, so one
        // variable serves both rows.
        auto windows = windowAsked ? platform::tunnelHelperStart().ready(true) : answered();
        VpnSwitchState* control = switchOf("lab");
        auto on = control->change(true);
        QTRY_VERIFY_WITH_TIMEOUT(pkexec.pid() > 0, 10000);
        // Remembered now, because the checks at the end are about this very process, which by then
        // may be gone.
        const pid_t asking = pid_t(pkexec.pid());
        // A second press waits on the same request, so the switch off has to release two waiting
        // changes and not just one.
        auto again = control->change(true);
        // Runs to its end while the dialog is still open: turning off does not wait for the
        // password.
        flip("lab", false);
        fixtures::await(std::move(on), 60s);
        fixtures::await(std::move(again), 60s);
        QVERIFY(!own("lab")->enable.value_or(false));
        QVERIFY(!switchOf("lab")->enabled());
        QCOMPARE(platform::tunnelHelperStart().asking(), windowAsked);
        if (windowAsked) {
            // Signal 0 sends nothing and only tests whether the process exists. The dialog that
            // the window asked for has to be still there.
            QCOMPARE(::kill(asking, 0), 0);
            auto helperSide = std::make_shared<SimulatedTunnelNativeSide>();
            const auto helper = serveHelperAt(socket, helperSide);
            QVERIFY(helper);
            // The window's request goes on and succeeds although the switch that shared it has
            // given up.
            QVERIFY(fixtures::await(std::move(windows), 60s));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(pkexec.ended(), 10000);
            // An ended process keeps its /proc entry until its parent has collected it, so this
            // also proves that the dialog's process was reaped.
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(asking)), 10000);
        }
        QVERIFY(!platform::tunnelHelperStart().asking());
        QCOMPARE(pkexec.calls(), 1);
        QVERIFY(ui->showing);
        // The bar on screen is still the one from the switch off, so neither the end of the dialog
        // nor the start of the helper has replaced or cleared it.
        QCOMPARE(ui->showing->text + " / " + ui->showing->subtitle, QStringLiteral("lab / Disconnected"));
        // Goes through each bar recorded and not just the last, since a wrong one could have been
        // shown and replaced.
        for (const QString& line : snackLines())
            QVERIFY2(!line.contains("did not start") && !line.contains("To connect"), qPrintable(line));
        // The helper comes first and the enable is sent after, so a switch turned off in between
        // leaves no trace at the account service.
        QVERIFY(sent("PATCH", "/api/v1.0/vpn/vpn-lab-this/enable").isEmpty());
    }

    // Another network switched on while pkexec asks for the first one's
    // password: once it is given, the later choice is the one connected.
    void laterSwitchWhilePkexecAsksWins() {
        if (::geteuid() != 0)
            QSKIP("the window trusts only a helper that runs as root");
        fixtures::StandInPkexec pkexec(dir->path(), QStringLiteral("exec sleep 120"));
        auto ended = qScopeGuard([&pkexec] {
            if (pkexec.pid() > 0)
                ::kill(pid_t(pkexec.pid()), SIGTERM);
        });
        const QString socket = dir->filePath("tunnel.sock");
        auto reset = startHelperThroughPkexec(socket);
        service->clearJournal();
        auto first = switchOf("lab")->change(true);
        // The second switch has to come while the question is open; this makes sure that pkexec is
        // running.
        QTRY_COMPARE_WITH_TIMEOUT(pkexec.calls(), 1, 10000);
        auto second = switchOf("home")->change(true);
        auto helperSide = std::make_shared<SimulatedTunnelNativeSide>();
        // The password is given after both choices, so both changes go on from the same moment and
        // the later one has to win.
        const auto helper = serveHelperAt(socket, helperSide);
        QVERIFY(helper);
        fixtures::await(std::move(first), 60s);
        fixtures::await(std::move(second), 60s);
        settle();
        QCOMPARE(pkexec.calls(), 1);
        QVERIFY(own("home")->enable.value_or(false));
        QVERIFY(!own("lab")->enable.value_or(false));
        QVERIFY(switchOf("home")->enabled());
        QVERIFY(!switchOf("lab")->enabled());
        // The first choice is dropped before it is sent. It is not enabled and then taken back.
        QVERIFY(sent("PATCH", "/api/v1.0/vpn/vpn-lab-this/enable").isEmpty());
    }

    // On, then off before the enable has finished: the off change runs its
    // disable and calls the callback; the overtaken enable still shows its
    // snack bar but changes nothing more.
    void quickFlipsKeepOnlyTheLatest() {
        // Longer than the 50 ms waited below, so the switch off arrives with the enable still
        // under way.
        side->setConnectDelay(400ms);
        VpnSwitchState* control = switchOf("home");
        auto on = control->change(true);
        QTest::qWait(50);
        auto off = control->change(false);
        // Two changes make it 2. The enable began as the first, so when it goes on it can tell
        // that a later change has taken over.
        QCOMPARE(control->generation(), 2);
        fixtures::await(std::move(off));
        // The overtaken enable has not reported and, as the same check after its end shows, does
        // not report later either.
        QCOMPARE(callbacks, (QList<Switched>{{false, "home"}}));
        fixtures::await(std::move(on));
        settle();

        QCOMPARE(callbacks, (QList<Switched>{{false, "home"}}));
        // An enable that was overtaken does not name its network here, even if its tunnel came up
        // for a moment.
        QCOMPARE(lastEnabled, -1);
        QVERIFY(!control->enabled());
        QVERIFY(!own("home")->enable.value_or(true));
        // One bar from each change. The text of the overtaken enable's bar is left open, as its
        // outcome depends on how the two met.
        QCOMPARE(ui->snackBars.size(), 2);
        QVERIFY(snackLines().contains("home / Disconnected"));
    }

    // lastEnabled names the network that was turned on last, not one that is on now. Turning it
    // off again leaves the index in place.
    void switchOffKeepsLastEnabled() {
        flip("lab", true);
        flip("lab", false);
        QCOMPARE(lastEnabled, networkIndex("lab"));
        QVERIFY(!switchOf("lab")->enabled());
        QCOMPARE(callbacks, (QList<Switched>{{true, "lab"}, {false, "lab"}}));
        QCOMPARE(snackLines(), (QStringList{"lab / Connected", "lab / Disconnected"}));
        QCOMPARE(fixtures::await(vpnApi().status()), kDisconnected);
    }

    // ---- The rows ---------------------------------------------------------------

    void rowButtons_data() {
        QTest::addColumn<bool>("ownEnabled");
        QTest::addColumn<bool>("memberEnabled");
        // These flags are optional in the record, so a row needs three states: true, false and an
        // invalid QVariant for unset.
        QTest::addColumn<QVariant>("text"); // invalid: unset
        QTest::addColumn<QVariant>("video");
        QTest::addColumn<QVariant>("conference");
        QTest::addColumn<QStringList>("buttons");
        const QVariant unset;
        QTest::addRow("own VPN off") << false << true << QVariant(true) << QVariant(true) << QVariant(true)
                                     << QStringList{};
        QTest::addRow("member off") << true << false << QVariant(true) << QVariant(true) << QVariant(true)
                                    << QStringList{};
        QTest::addRow("no flags") << true << true << unset << unset << unset << QStringList{};
        QTest::addRow("all false") << true << true << QVariant(false) << QVariant(false) << QVariant(false)
                                   << QStringList{};
        QTest::addRow("chat only") << true << true << QVariant(true) << unset << unset << QStringList{"chat"};
        // The gap belongs between chat and what follows it: it is missing with chat alone and
        // between video and conference.
        QTest::addRow("chat and video, 8 px apart")
            << true << true << QVariant(true) << QVariant(true) << unset << QStringList{"chat", "gap", "video"};
        QTest::addRow("video and conference, no gap")
            << true << true << QVariant(false) << QVariant(true) << QVariant(true)
            << QStringList{"video", "conference"};
        QTest::addRow("all three") << true << true << QVariant(true) << QVariant(true) << QVariant(true)
                                   << QStringList{"chat", "gap", "video", "conference"};
    }

    void rowButtons() {
        QFETCH(bool, ownEnabled);
        QFETCH(bool, memberEnabled);
        QFETCH(QVariant, text);
        QFETCH(QVariant, video);
        QFETCH(QVariant, conference);
        QFETCH(QStringList, buttons);
        // Keeps unset apart from false on the way into the record. toBool() alone would make both
        // false.
        const auto flag = [](const QVariant& v) { return v.isValid() ? std::optional<bool>(v.toBool()) : std::nullopt; };
        VPN v;
        v.enable = memberEnabled;
        v.textEnabled = flag(text);
        v.videoEnabled = flag(video);
        v.conferenceEnabled = flag(conference);
        // Qualified because this test function has the same name and would hide the one under
        // test.
        QCOMPARE(buttonsOf(corvane::rowButtons(ownEnabled, v)), buttons);
    }

    // What a network's rows show, and that the buttons follow this device's
    // VPN in the network (its own row included).
    void rowsShowTheMembers() {
        const Ptr<VPN> nas = member("home", "dev-nas");
        nas->current->address = QStringList{"127.0.0.12/24", "127.0.0.13/32"};
        nas->conferenceEnabled = true;
        panel->refresh();
        settle();
        // A copy of the rows as they are now. It does not follow later changes, which is why it is
        // read again after the flip.
        auto rows = panel->networks()[networkIndex("home")].toMap().value("members").toList();
        QCOMPARE(rows.size(), 3);
        QVariantMap own = rows[0].toMap();
        QVariantMap peer = rows[1].toMap();
        QVERIFY(own.value("own").toBool());
        QVERIFY(!peer.value("own").toBool());
        // Bold follows the enabled flag of the row's own record: this device's VPN is still off,
        // while the peer's is on.
        QVERIFY(!own.value("bold").toBool());
        QVERIFY(peer.value("bold").toBool());
        QCOMPARE(peer.value("addresses").toString(), QString("127.0.0.12/24,127.0.0.13/32"));
        QCOMPARE(peer.value("name").toString(), QString("nas.home"));
        // The peer is enabled, yet it has no buttons: this device's VPN in the network is off, and
        // without it the peer cannot be reached.
        QVERIFY(!peer.value("chat").toBool() && !peer.value("video").toBool());

        flip("home", true);
        rows = panel->networks()[networkIndex("home")].toMap().value("members").toList();
        own = rows[0].toMap();
        peer = rows[1].toMap();
        QVERIFY(own.value("bold").toBool());
        QVERIFY(own.value("chat").toBool() && own.value("video").toBool());
        QVERIFY(peer.value("chat").toBool() && peer.value("gap").toBool() && peer.value("video").toBool());
        // Set on the record at the start of the test. The button appears only now that this
        // device's VPN is on.
        QVERIFY(peer.value("conference").toBool());
        // Another network's rows stay without buttons.
        for (const QVariant& row : panel->networks()[networkIndex("office")].toMap().value("members").toList())
            QVERIFY(!row.toMap().value("video").toBool());
    }

    void copyAddress() {
        member("home", "dev-nas")->current->address = QStringList{"127.0.0.12/24", "127.0.0.13/32"};
        // Members are counted as they stand in the network: 0 is this device, 1 is dev-nas and 2
        // is dev-phone.
        panel->copyAddress(networkIndex("home"), 1);
        // The addresses are copied with their prefix lengths, joined by a comma without a blank,
        // just as the row shows them.
        QCOMPARE(ui->clipboard, QStringList{"127.0.0.12/24,127.0.0.13/32"});
        QCOMPARE(snackLines(), QStringList{"copied ip address to clipboard"});
        QVERIFY(ui->snackBars.first().duration.count() >= 500);
        // A member without settings copies the empty text.
        member("home", "dev-phone")->current = nullptr;
        // The copy still happens with empty text. A crash on the missing settings is what this
        // guards against.
        panel->copyAddress(networkIndex("home"), 2);
        QCOMPARE(ui->clipboard.last(), QString());
    }

    // ---- Deleting this device's connection to a network ------------------------

    void deletingTheConnection_data() {
        QTest::addColumn<QString>("network");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("confirm"); // empty: dismissed
        // The answer to the second dialog. It is also given in rows where that dialog must not
        // come, so those rows show that the panel did not ask.
        QTest::addColumn<QString>("serviceAnswer");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("serviceOffered");
        QTest::addColumn<bool>("serviceDeleted");
        QTest::addRow("cancel") << "lab" << false << "cancel" << "" << "Owner" << false << false << false << false;
        QTest::addRow("dismissed") << "lab" << false << "" << "" << "Owner" << false << false << false << false;
        QTest::addRow("enabled, owner deletes the service too")
            << "lab" << true << "delete" << "yes" << "Owner" << false << true << true << true;
        QTest::addRow("owner keeps the service")
            << "lab" << false << "delete" << "no" << "Owner" << false << true << true << false;
        // Differs from the owner's rows in the role alone, so the role is what keeps the offer
        // away.
        QTest::addRow("a user is never offered the service")
            << "lab" << false << "delete" << "yes" << "User" << false << true << false << false;
        QTest::addRow("no service in the network")
            << "home" << false << "delete" << "yes" << "Owner" << false << true << false << false;
        // An enabled connection shows that the tunnel is stopped before the service is asked, and
        // is not brought up again when it refuses.
        QTest::addRow("account service refuses, enabled")
            << "lab" << true << "delete" << "yes" << "Owner" << true << false << false << false;
    }

    void deletingTheConnection() {
        QFETCH(QString, network);
        QFETCH(bool, enabled);
        QFETCH(QString, confirm);
        QFETCH(QString, serviceAnswer);
        QFETCH(QString, role);
        QFETCH(bool, refused);
        QFETCH(bool, deleted);
        QFETCH(bool, serviceOffered);
        QFETCH(bool, serviceDeleted);
        if (enabled) {
            flip(network, true);
            QCOMPARE(fixtures::await(vpnApi().status()), kConnected);
        }
        // A copy, so the role changes for the panel while the simulated service's own account
        // stays as it was.
        currentAccount = std::make_shared<Account>(*currentAccount);
        currentAccount->role = role;
        const int index = networkIndex(network);
        // Held because the deletion takes the record out of message, and its ids are needed
        // afterwards.
        const Ptr<VPN> r = own(network);
        const QString publicKey = *r->current->publicKey;
        // Kept to compare pointers: a deletion that goes through puts a new Message in place, the
        // others leave the very same object.
        const Ptr<Message> before = message;
        if (refused)
            service->override("DELETE", "/api/v1.0/vpn/*", [](const standin::Request&) {
                return Response::error(500, "no");
            });
        // Called for each dialog in turn. No value means that the dialog was dismissed without a
        // button.
        ui->onAlert = [&](const Alert& alert) -> std::optional<QString> {
            if (alert.title == "delete vpn connection")
                return confirm.isEmpty() ? std::nullopt : std::optional<QString>(confirm);
            // The confirmation stays open under the service dialog.
            if (ui->heldDialogs.isEmpty() || !ui->heldDialogs.last()->open)
                return QStringLiteral("confirmation closed too early");
            return serviceAnswer;
        };
        QSignalSpy finished(panel.get(), &VpnExpansionPanelState::deletionFinished);
        service->clearJournal();
        // Leaves out the calls that the flip above made, so a stop found from here on belongs to
        // the deletion.
        const qsizetype stopsBefore = side->calls().size();

        fixtures::await(panel->deleteConnection(index));
        settle();

        // Sent once in each row, also when nothing was deleted, so whoever waits for the end of a
        // deletion is released in each case.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().first().toString(), *r->netid);
        QCOMPARE(ui->alerts.first().title, QString("delete vpn connection"));
        QCOMPARE(ui->alerts.first().text,
                 "are you sure you want to delete this device's connection to " + network + "?");
        QCOMPARE(ui->alerts.first().buttons, (QStringList{"cancel", "delete"}));
        QCOMPARE(ui->alerts.first().fills(), (QList<QColor>{QColor(0xFF336699), QColor(0xFF993366)}));
        // The confirmation itself is what stays up while the deletion runs:
        // no other progress dialog, and its own end closes it.
        QVERIFY(ui->progressDialogs.isEmpty());
        QCOMPARE(ui->heldDialogs.size(), 1);
        QVERIFY(!ui->heldDialogs.first()->open);
        // Cancel and dismissal end here: no request went out, and message still holds the same
        // record.
        if (confirm != "delete") {
            QCOMPARE(ui->alerts.size(), 1);
            QVERIFY(service->journal().isEmpty());
            QCOMPARE(message, before);
            QCOMPARE(own(network), r);
            return;
        }
        // Closed by the panel when the deletion was over and not by the button that was pressed.
        QVERIFY(ui->heldDialogs.first()->closedByOwner);

        // An enabled connection's tunnel is stopped first, and stays so.
        bool stopped = false;
        for (qsizetype i = stopsBefore; i < side->calls().size(); ++i)
            stopped = stopped || side->calls()[i].method == "stop";
        // Holds in both directions: a connection that was off must not cause a stop, since another
        // network's tunnel could be the one running.
        QCOMPARE(stopped, enabled);
        if (enabled)
            QCOMPARE(fixtures::await(vpnApi().status()), kDisconnected);
        // Exactly one, also in the row where the service answers 500: the refusal is not followed
        // by another try.
        QCOMPARE(sent("DELETE", "/api/v1.0/vpn/" + *r->id).size(), 1);

        // Secure storage keeps this connection's secret under its public key. It has to go with
        // the connection, but must stay after a refusal, as the connection still exists and needs
        // it.
        const auto storedKey = fixtures::await(platform::storage().read(publicKey));
        QCOMPARE(storedKey.has_value(), !deleted);
        if (!deleted) {
            QVERIFY(sent("GET", "/api/v1.0/service").isEmpty());
            QVERIFY(sent("GET", "/api/v1.0/device/*/status").isEmpty());
            QCOMPARE(message, before);
            QCOMPARE(ui->alerts.size(), 1);
            return;
        }
        // The indexes have moved with the network gone, so the old one could name a different
        // network.
        QCOMPARE(lastEnabled, -1);
        QVERIFY(message != before);
        QCOMPARE(networkIndex(network), -1);
        QCOMPARE(sent("GET", "/api/v1.0/device/*/status").size(), 2);
        // The file has to be written again as well, or the deleted network would come back when
        // the settings are next loaded.
        const Ptr<Message> saved = savedSettings();
        QVERIFY(saved);
        QCOMPARE(saved->config.size(), message->config.size());

        QCOMPARE(ui->alerts.size(), serviceOffered ? 2 : 1);
        if (serviceOffered) {
            const Alert offer = ui->alerts.last();
            QCOMPARE(offer.title, QString("delete service"));
            QCOMPARE(offer.text, QString("do you also want to delete \"Relay for the lab network\", the service "
                                         "associated with this network?"));
            QCOMPARE(offer.buttons, (QStringList{"no", "yes"}));
        }
        // The service is deleted only after a yes. A row that expects none passes at once, without
        // waiting for one to appear.
        QTRY_COMPARE(sent("DELETE", "/api/v1.0/service/svc-relay").size(), serviceDeleted ? 1 : 0);

        // The panel is out of step until it initializes again by itself.
        QTRY_VERIFY(panel->inStep());
        QCOMPARE(panel->ourVpns().size(), 2);
    }

    // A sync run while the confirmation is open moves the networks: the
    // connection deleted is the one asked about, found by its id, and no
    // other network's.
    void deletionFollowsTheRecordNotTheIndex() {
        const int index = networkIndex("lab");
        // Remembered before the networks move; what gets deleted is compared with this id.
        const QString askedId = *own("lab")->id;
        QString atIndexAfter;
        ui->onAlert = [&](const Alert& alert) -> std::optional<QString> {
            if (alert.title != "delete vpn connection")
                return QStringLiteral("no");
            // The fresh status lists the networks in another order.
            Ptr<Message> moved = Message::copy(*message);
            // Moves the first network to the end: home, office, lab becomes office, lab, home.
            // Index 2 named lab when the question was asked and names home now.
            std::rotate(moved->config.begin(), moved->config.begin() + 1, moved->config.end());
            message = moved;
            // What a sync does after it has replaced message, so the panel's own lists are in the
            // new order too when the answer comes.
            panel->initialize();
            if (index < panel->ourVpns().size() && panel->ourVpns()[index])
                atIndexAfter = text(panel->ourVpns()[index]->id);
            return QStringLiteral("delete");
        };
        service->clearJournal();
        fixtures::await(panel->deleteConnection(index));
        settle();

        // The fixture moved another of this device's connections to the index.
        QVERIFY(!atIndexAfter.isEmpty() && atIndexAfter != askedId);
        const QList<standin::Request> deletions = sent("DELETE", "/api/v1.0/vpn/*");
        QCOMPARE(deletions.size(), 1);
        // The id that was asked about, not the one found at the old index.
        QCOMPARE(deletions.first().path, "/api/v1.0/vpn/" + askedId);
        QCOMPARE(networkIndex("lab"), -1);
        QCOMPARE(ui->heldDialogs.size(), 1);
        QVERIFY(!ui->heldDialogs.first()->open);
    }

    // The confirmation's record gone meanwhile (deleted elsewhere): nothing
    // is deleted, not even the connection that has taken its index, and the
    // dialog still closes.
    void deletionOfAConnectionGoneMeanwhile() {
        // Office is at index 1 with lab behind it, so once office is gone index 1 is lab's.
        const int index = networkIndex("office");
        // A network of this device follows it, and moves up to its index.
        QVERIFY(index >= 0 && index + 1 < panel->ourVpns().size());
        ui->onAlert = [&](const Alert& alert) -> std::optional<QString> {
            if (alert.title != "delete vpn connection")
                return QStringLiteral("no");
            Ptr<Message> without = Message::copy(*message);
            // The index is looked up in message, which has not been replaced yet, and fits the
            // copy as both have the same order.
            without->config.removeAt(networkIndex("office"));
            message = without;
            panel->initialize();
            // The user still confirms, so the panel has to notice by itself that the record is
            // gone.
            return QStringLiteral("delete");
        };
        QSignalSpy finished(panel.get(), &VpnExpansionPanelState::deletionFinished);
        service->clearJournal();
        fixtures::await(panel->deleteConnection(index));
        settle();
        const QList<standin::Request> deletions = sent("DELETE", "/api/v1.0/vpn/*");
        QVERIFY2(deletions.isEmpty(), qPrintable(deletions.isEmpty() ? QString() : deletions.first().path));
        // Reported as finished even though there was nothing to delete.
        QCOMPARE(finished.count(), 1);
        QCOMPARE(ui->heldDialogs.size(), 1);
        QVERIFY(!ui->heldDialogs.first()->open);
    }

    // ---- The VPN editor's saved records ---------------------------------------

    void editorSavesAVpn_data() {
        QTest::addColumn<QString>("saved"); // "peer", "running", "other own"
        QTest::addColumn<QString>("closedWith");
        QTest::addColumn<bool>("answer");
        QTest::addRow("a peer's VPN") << "peer" << "" << true;
        QTest::addRow("the running VPN") << "running" << "" << true;
        QTest::addRow("another VPN of this device") << "other own" << "" << true;
        QTest::addRow("cancelled") << "" << "cancelled" << false;
    }

    void editorSavesAVpn() {
        QFETCH(QString, saved);
        QFETCH(QString, closedWith);
        QFETCH(bool, answer);
        // Home is up in each row, so the editor's result meets a running tunnel: its own, another
        // network's, or a peer's record beside it.
        flip("home", true);
        ui->snackBars.clear();
        callbacks.clear();
        // The cancelled row has no word here and falls through to office, whose record then is not
        // changed.
        const Ptr<VPN> edited = saved == "peer" ? member("home", "dev-nas") : saved == "running" ? own("home")
                                                                                                   : own("office");
        // Plays the record that comes back after saving: a separate object with Settings of its
        // own, so a comparison by pointer can tell whether the panel took it over.
        Ptr<VPN> reply = VPN::copy(*edited);
        reply->current = std::make_shared<Settings>(*edited->current);
        reply->name = QStringLiteral("renamed");
        reply->enable = saved != "peer";
        const qsizetype installsBefore = side->calls().size();
        // Removed so that finding a file later proves that the editor's callback wrote it.
        QFile::remove(api().settingsPath());

        // The captures live in the function object held by the fake UI, so onScreen must not be
        // replaced while the page is open.
        ui->onScreen = [&](ScreenRequest screen) -> QCoro::Task<std::optional<QString>> {
            if (!closedWith.isEmpty())
                co_return QString(closedWith);
            auto* editor = qobject_cast<VpnScreen*>(screen.properties.value("screen").value<QObject*>());
            if (!editor || editor->vpn() != edited)
                co_return QStringLiteral("wrong editor");
            // The record is reported and its handling awaited before the page closes, so the
            // effects are complete when showVpnScreen() returns.
            auto reporting = editor->onVpnUpdated()(reply);
            co_await std::move(reporting);
            co_return std::nullopt;
        };
        QCOMPARE(fixtures::await(panel->showVpnScreen(edited)), answer);
        settle();
        QCOMPARE(ui->screens.size(), 1);
        QCOMPARE(ui->screens.first().name, QString("VpnScreen"));
        QCOMPARE(ui->screens.first().page, kVpnScreenPage);
        if (!closedWith.isEmpty()) {
            QVERIFY(callbacks.isEmpty());
            return;
        }
        // The callback gets true for the peer too, whose returned record has enable false: it
        // means that something was saved and does not repeat the flag.
        QCOMPARE(callbacks, (QList<Switched>{{true, edited->netName.value_or(QString())}}));
        QVERIFY(savedSettings());

        if (saved == "peer") {
            // The next sync run brings the peer's record; message keeps its own.
            QCOMPARE(member("home", "dev-nas"), edited);
            QCOMPARE(*edited->name, QString("nas.home"));
            // A peer's record does not concern the local tunnel, so its side must not have been
            // called at all.
            QCOMPARE(side->calls().size(), installsBefore);
            QVERIFY(ui->snackBars.isEmpty());
            return;
        }
        // Compared by pointer: the returned record itself has replaced the old one in message, and
        // the panel's list holds the same object.
        QCOMPARE(own(*edited->netName), reply);
        QCOMPARE(panel->ourVpns()[networkIndex(*edited->netName)], reply);
        if (saved == "running") {
            // Enabled again with its new settings, without a snack bar.
            QVERIFY(ui->snackBars.isEmpty());
            // New settings reach a running tunnel only by installing it again, so an addTunnel
            // call has to follow the save.
            bool installed = false;
            for (qsizetype i = installsBefore; i < side->calls().size(); ++i)
                installed = installed || side->calls()[i].method == "addTunnel";
            QVERIFY(installed);
            QCOMPARE(lastEnabled, networkIndex("home"));
            return;
        }
        // The order shows that home goes down before office is brought up, as for a change of
        // network by the switches.
        QCOMPARE(snackLines(), (QStringList{"home / Disconnected", "office / Connected"}));
        QCOMPARE(lastEnabled, networkIndex("office"));
        QVERIFY(!isConnected);
        QVERIFY(!own("home")->enable.value_or(true));
        QCOMPARE(side->running()->tunnelName, QString("office"));
    }

    // ---- The tunnel controller's listener -------------------------------------------

    void listenerFollowsAnotherPartsChange_data() {
        QTest::addColumn<bool>("newRecord");
        QTest::addRow("a new record turned off") << true;
        QTest::addRow("the very record of message") << false;
    }

    void listenerFollowsAnotherPartsChange() {
        QFETCH(bool, newRecord);
        flip("home", true);
        ui->snackBars.clear();
        Ptr<VPN> changed = own("home");
        // As a new object the record differs from the one the panel holds. Without the copy the
        // flag below is changed in message's own record.
        if (newRecord)
            changed = VPN::copy(*changed);
        changed->enable = false;
        // Goes through the controller, as a change by another part of the program would, and ends
        // when the listeners have finished.
        fixtures::await(vpnApi().notifyVpnListeners(changed));
        settle();
        QCOMPARE(own("home"), changed);
        QCOMPARE(panel->ourVpns()[networkIndex("home")], changed);
        if (newRecord) {
            QCOMPARE(snackLines(), QStringList{"home / Disconnected"});
            QCOMPARE(fixtures::await(vpnApi().status()), kDisconnected);
        } else {
            // Changed in place, the panel's record already says off when the listener compares. It
            // sees no change, so no disable runs and the tunnel stays up.
            QVERIFY(ui->snackBars.isEmpty());
            QCOMPARE(fixtures::await(vpnApi().status()), kConnected);
        }
    }

    // ---- Calls, chats and conferences --------------------------------------------------

    // The call page stays open until the panel has placed its call or given
    // it up, as a user's page would; it then closes. The page's wait holds
    // what it reads in its own frame (a coroutine lambda's captures go with
    // the fake UI): it may outlive the test function that opened it.
    static QCoro::Task<std::optional<QString>> holdUntilPlaced(const ScriptedCalls* watched,
                                                              std::shared_ptr<bool> over) {
        // Gives up after 400 pauses of 5 ms, about 2 seconds, so a call that is never placed fails
        // the test and does not hang it. `over` is read before `watched`, which is gone once the
        // test has ended.
        for (int i = 0; i < 400 && !*over && !watched->placedOrGivenUp(); ++i) {
            auto pausing = delay(5ms);
            co_await std::move(pausing);
        }
        co_return std::nullopt;
    }
    void holdCallPage() {
        // This lambda is no coroutine: it copies both values into the parameters of one, which
        // then no longer depends on the lambda.
        ui->onScreen = [watched = calls.get(), shared = over](ScreenRequest) { return holdUntilPlaced(watched, shared); };
    }

    void videoCallRingsThePeer_data() {
        QTest::addColumn<QString>("whom"); // "peer", "own", "no device id", "no address", "no id"
        QTest::addColumn<bool>("pushed");
        QTest::addColumn<QStringList>("log");
        // The call is prepared while the peer is rung, and placed after.
        QTest::addRow("a peer") << "peer" << true << QStringList{"prepare 127.0.0.12", "call 127.0.0.12"};
        // A call to one's own row is placed like any other, but nobody is rung: the push would
        // come to this very device.
        QTest::addRow("this device's own row")
            << "own" << false << QStringList{"prepare 127.0.0.11", "call 127.0.0.11"};
        // Without a device id there is nothing to address the push to, yet the address alone is
        // enough to place the call.
        QTest::addRow("a member without device id")
            << "no device id" << false << QStringList{"prepare 127.0.0.12", "call 127.0.0.12"};
        // With nothing to call, no page opens and not even the preparation is logged.
        QTest::addRow("a member without address") << "no address" << false << QStringList{};
        QTest::addRow("a member without id") << "no id" << false << QStringList{};
    }

    void videoCallRingsThePeer() {
        QFETCH(QString, whom);
        QFETCH(bool, pushed);
        QFETCH(QStringList, log);
        Ptr<VPN> v = whom == "own" ? own("home") : member("home", "dev-nas");
        own("home")->current->address = QStringList{"127.0.0.11/24"};
        member("home", "dev-nas")->current->address = QStringList{"127.0.0.12/24"};
        if (whom == "no device id")
            v->deviceid = QString();
        if (whom == "no address")
            v->current->address = QStringList{};
        if (whom == "no id")
            v->id = QString();
        // Has to be set before the call: a page that closes at once would end the call before it
        // was placed.
        holdCallPage();

        const bool placed = fixtures::await(panel->showVideoScreen(v));

        QCOMPARE(placed, !log.isEmpty());
        QCOMPARE(calls->log, log);
        QCOMPARE(ui->screens.size(), log.isEmpty() ? 0 : 1);
        if (!log.isEmpty()) {
            QCOMPARE(ui->screens.first().name, QString("VideoScreen"));
            QCOMPARE(ui->screens.first().page, kVideoScreenPage);
            // The flag is up before the call is placed. That is how the panel notices a hang-up
            // during the ring, which clears it.
            QVERIFY(calls->outgoingWhenCalled);
        }
        QCOMPARE(service->pushes.size(), pushed ? 1 : 0);
        if (pushed) {
            const standin::Push push = service->pushes.first();
            QCOMPARE(push.title, QString("Incoming Call"));
            // The name was set with blanks around it in init() and arrives trimmed.
            QCOMPARE(push.message, QString("Demo Owner is calling"));
            QVERIFY(push.isVoIP);
            // The sender's device comes first and the peer to ring second; swapped, the caller's
            // own device would ring.
            QCOMPARE(push.deviceId, QString(standin::kDemoDeviceId));
            QCOMPARE(push.toDeviceId, QString("dev-nas"));
            QCOMPARE(push.netid, QString("net-home"));
            QCOMPARE(push.accountid, QString(standin::kDemoAccountId));
        }
    }

    void videoCallFailures_data() {
        QTest::addColumn<QString>("failure"); // empty: the user hangs up while the peer is rung
        QTest::addColumn<bool>("withDevices");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<QString>("snack");
        QTest::addColumn<QString>("dialog");
        // Closing the page leaves the call alone: the hang-ups are the panel's.
        QTest::addRow("hung up during the ring")
            << "" << false << QStringList{"prepare 127.0.0.12", "bye 127.0.0.12"} << "" << "";
        // A cancelled call is told from a failed one by its text. It gets a snack bar and a bye to
        // the peer, where another failure gets a dialog and no bye.
        QTest::addRow("call cancelled, peer named")
            << "Call cancelled by the user" << true
            << QStringList{"prepare 127.0.0.12", "call 127.0.0.12", "hang up", "bye 127.0.0.12"}
            << "Call Cancelled / call to Storage in the cupboard cancelled" << "";
        QTest::addRow("call cancelled, no device list")
            << "Call cancelled by the user" << false
            << QStringList{"prepare 127.0.0.12", "call 127.0.0.12", "hang up", "bye 127.0.0.12"}
            << "Call Cancelled / call to 127.0.0.12 cancelled" << "";
        QTest::addRow("no connection") << "no answer from the peer" << false
                                       << QStringList{"prepare 127.0.0.12", "call 127.0.0.12", "hang up"} << ""
                                       << "no answer from the peer";
    }

    void videoCallFailures() {
        QFETCH(QString, failure);
        QFETCH(bool, withDevices);
        QFETCH(QStringList, log);
        QFETCH(QString, snack);
        QFETCH(QString, dialog);
        const Ptr<VPN> v = member("home", "dev-nas");
        v->current->address = QStringList{"127.0.0.12/24"};
        // The phone comes first in the list, so the name in the snack bar shows that the device
        // was looked up by its id and not taken from the front.
        if (withDevices)
            v->devices = RecordList<Device>{service->device("dev-phone"), service->device("dev-nas")};
        calls->callFailure = failure;
        // Falls inside the 200 ms between the ring and the call. Only the flag is cleared, so the
        // panel has to look at it before it places the call.
        if (failure.isEmpty())
            QTimer::singleShot(100ms, this, [this] { calls->outgoing = false; });
        holdCallPage();

        QVERIFY(!fixtures::await(panel->showVideoScreen(v)));
        QTest::qWait(20);

        // The bye to the peer may still be on its way when showVideoScreen() has answered, hence
        // the polling.
        QTRY_COMPARE(calls->log, log);
        QCOMPARE(snackLines(), snack.isEmpty() ? QStringList{} : QStringList{snack});
        if (!snack.isEmpty()) {
            QCOMPARE(ui->snackBars.first().background.rgba(), QRgb(0xFF993366));
            QCOMPARE(ui->snackBars.first().icon, QString("call_end"));
            QCOMPARE(ui->snackBars.first().iconColour, QColor(Qt::red));
        }
        QCOMPARE(ui->alerts.size(), dialog.isEmpty() ? 0 : 1);
        if (!dialog.isEmpty()) {
            QCOMPARE(ui->alerts.first().title, QString("Error"));
            QCOMPARE(ui->alerts.first().text, dialog);
            QCOMPARE(ui->alerts.first().buttons, QStringList{"OK"});
        }
    }

    void textChat_data() {
        QTest::addColumn<QString>("closedWith");
        QTest::addColumn<bool>("answer");
        QTest::addRow("closed") << "" << true;
        QTest::addRow("cancelled") << "cancelled" << false;
    }

    void textChat() {
        QFETCH(QString, closedWith);
        QFETCH(bool, answer);
        const Ptr<VPN> v = member("home", "dev-nas");
        v->current->address = QStringList{"127.0.0.12/24"};
        // Taken while the page is open, since the flag has fallen again by the time the test can
        // look.
        bool openWhileShown = false;
        QString strip;
        ui->onScreen = [&](ScreenRequest screen) -> QCoro::Task<std::optional<QString>> {
            openWhileShown = textChatOpen;
            // The page receives its state as a property. The text is copied here because the state
            // need not outlive the page.
            if (auto* chat = qobject_cast<TextChatScreenState*>(screen.properties.value("chatState").value<QObject*>()))
                strip = chat->stripText();
            co_return closedWith.isEmpty() ? std::nullopt : std::optional<QString>(closedWith);
        };

        QCOMPARE(fixtures::await(panel->showTextChatScreen(v)), answer);

        QVERIFY(openWhileShown);
        QVERIFY(!textChatOpen);
        QCOMPARE(ui->screens.first().name, QString("TextChatScreen"));
        // Labelled with the peer's VPN while it connects; closing the page
        // leaves the chat to the page's own actions.
        QCOMPARE(strip, QString("Connecting to nas.home..."));
        // Nothing follows the chat entry, so closing the page has not hung up.
        QCOMPARE(calls->log, (QStringList{"chat 127.0.0.12 dev-nas net-home"}));
        QCOMPARE(service->pushes.size(), 1);
        QCOMPARE(service->pushes.first().title, QString("Incoming Message"));
        QCOMPARE(service->pushes.first().message, QString("Demo Owner wants to chat"));
        // Not marked as a call: the peer is told of a message and is not rung as for a video call.
        QVERIFY(!service->pushes.first().isVoIP);
    }

    // A chat on this device's own row says at once that it cannot be opened,
    // and nothing goes out: no ring, no connection, no page to type into.
    void textChatWithItself() {
        const Ptr<VPN> v = own("home");
        v->current->address = QStringList{"127.0.0.11/24"};

        // The page, the connection and the push are each checked below, as refusing one of them
        // alone would leave the others half open.
        QVERIFY(!fixtures::await(panel->showTextChatScreen(v)));

        QCOMPARE(snackLines(), QStringList{"A chat cannot be opened with this computer itself"});
        QVERIFY(ui->screens.isEmpty());
        QCOMPARE(calls->log, QStringList{});
        QVERIFY(service->pushes.isEmpty());
        QVERIFY(!textChatOpen);
    }

    // A double press on a row's chat button opens one chat page and rings
    // the peer once; another call action pressed meanwhile does nothing.
    // Once the page has closed, the button opens it again.
    void doublePressOpensOneChat() {
        const int network = networkIndex("home");
        // A reference into message, good here because nothing in this test replaces it.
        const RecordList<VPN>& members = message->config[network]->vpns;
        const Ptr<VPN> v = member("home", "dev-nas");
        v->current->address = QStringList{"127.0.0.12/24"};
        // The actions take positions, as the row's buttons pass them, and not records.
        const int row = int(members.indexOf(v));
        // Keeps the page open until wake(). The page's coroutine holds a reference to it, so it
        // has to be woken before this function ends.
        Waker closeIt;
        ui->onScreen = [&closeIt](ScreenRequest) -> QCoro::Task<std::optional<QString>> {
            auto waiting = closeIt.wait(10s);
            co_await std::move(waiting);
            co_return std::nullopt;
        };
        // These start their work and return without something to await, so the second press comes
        // while the first is still opening its page.
        panel->textChat(network, row);
        panel->textChat(network, row);
        panel->videoCall(network, row);
        panel->conference(network, row);
        QTRY_COMPARE(ui->screens.size(), 1);
        // Time for a second page to appear; the count was already 1 when the first one opened.
        QTest::qWait(100);
        QCOMPARE(ui->screens.size(), 1);
        QCOMPARE(ui->screens.first().name, QString("TextChatScreen"));
        QCOMPARE(service->pushes.size(), 1);
        QCOMPARE(calls->log, (QStringList{"chat 127.0.0.12 dev-nas net-home"}));

        closeIt.wake();
        // The buttons work again only once the first chat has ended completely, so the next press
        // has to wait for the flag to fall.
        QTRY_VERIFY(!textChatOpen);
        ui->onScreen = nullptr;
        panel->textChat(network, row);
        QTRY_COMPARE(ui->screens.size(), 2);
    }

    void conference_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("serverUrl"); // empty: nothing opens
        QTest::addRow("member") << QStringList{"127.0.0.12/24"} << true << "ws://127.0.0.12:3001";
        QTest::addRow("IPv6 member") << QStringList{"::1/128"} << true << "ws://[::1]:3001";
        // A member that is off has no server to reach, so no page opens even though its address is
        // known.
        QTest::addRow("disabled member") << QStringList{"127.0.0.12/24"} << false << "";
        QTest::addRow("no address") << QStringList{} << true << "";
    }

    void conference() {
        QFETCH(QStringList, addresses);
        QFETCH(bool, enabled);
        QFETCH(QString, serverUrl);
        const Ptr<VPN> v = member("home", "dev-nas");
        v->current->address = addresses;
        v->enable = enabled;
        QStringList opened;
        ui->onScreen = [&](ScreenRequest screen) -> QCoro::Task<std::optional<QString>> {
            // A page with a different state appends nothing, and the comparison at the end then
            // fails on the empty list.
            if (auto* state = qobject_cast<ConferenceScreenState*>(
                    screen.properties.value("conferenceState").value<QObject*>()))
                opened << state->serverUrl() << state->roomId() << state->title();
            co_return std::nullopt;
        };
        fixtures::await(panel->showConferenceScreen(v));
        QCOMPARE(ui->screens.size(), serverUrl.isEmpty() ? 0 : 1);
        if (serverUrl.isEmpty())
            return;
        QCOMPARE(ui->screens.first().name, QString("ConferenceScreen"));
        // The room is the network's id and the title its name, so members of one network meet in
        // the same room.
        QCOMPARE(opened, (QStringList{serverUrl, "net-home", "home"}));
    }

    // ---- The view --------------------------------------------------------------------

    // The panel's view with a real status record: a header per network with
    // its switch, member rows only once expanded (a closed network makes
    // none), and no QML warning on the way.
    void viewDrawsTheNetworks() {
        QStringList warnings;
        // A message handler is a plain function pointer, so the lambda below cannot capture. A
        // static variable can be used without capturing and leads it to the local list.
        static QStringList* sink = nullptr;
        sink = &warnings;
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&,
                                                                    const QString& text) {
            if (type == QtWarningMsg || type == QtCriticalMsg)
                sink->append(text);
        });
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Warnings from the engine are collected in the same list, so both sources count in the
        // check at the end.
        QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>& errors) {
            for (const auto& e : errors)
                warnings << e.toString();
        });
        QQmlComponent component(&engine, QUrl("qrc:/qt/qml/Corvane/screens/home/vpn_panel/VpnExpansionPanel.qml"));
        std::unique_ptr<QObject> view(component.create());
        QVERIFY2(view, qPrintable(component.errorString()));
        auto* item = qobject_cast<QQuickItem*>(view.get());
        item->setWidth(400);
        // The view makes a panel state of its own. It is another object than `panel`, though both
        // draw from the same message.
        auto* state = view->property("panelState").value<VpnExpansionPanelState*>();
        QVERIFY(state);
        QTest::qWait(50);

        // Looks the items up again at each call, since delegates come and go while the test runs.
        const auto texts = [&](const char* name) {
            QStringList out;
            for (QQuickItem* found : itemsNamed(item, name))
                out << found->property("text").toString();
            return out;
        };
        // The networks come a few at a time.
        QTRY_COMPARE(texts("networkName"), (QStringList{"home", "office", "lab"}));
        QCOMPARE(itemsNamed(item, "vpnSwitch").size(), 3);
        // Rows are made when a network is opened. Members of closed networks cost no items.
        QCOMPARE(itemsNamed(item, "vpnMemberRow").size(), 0);

        state->toggleExpanded(0);
        QTRY_COMPARE(itemsNamed(item, "vpnMemberRow").size(), 3);
        QVERIFY(state->networks()[0].toMap().value("expanded").toBool());
        QCOMPARE(texts("memberName").first(), QString("this-pc.home"));
        QCOMPARE(texts("networkName"), (QStringList{"home", "office", "lab"}));
        // Closed again, its rows stay while the body shuts and go once it has.
        state->toggleExpanded(0);
        // Checked without waiting, right after the toggle: rows that went at once would make the
        // closing panel jump.
        QCOMPARE(itemsNamed(item, "vpnMemberRow").size(), 3);
        QTRY_COMPARE(itemsNamed(item, "vpnMemberRow").size(), 0);
        // Put back before the last check, because the handler points to a local list and must not
        // be called after this function has returned.
        qInstallMessageHandler(previous);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }

    // A screen through the window's UI service: its pop-up shows the page
    // with the screen's values, and the page's back arrow closes it without
    // a result, as a click beside it does.
    void screenPopsUpInTheWindow() {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent host(&engine);
        // The least window that can answer a screen request. It makes a ModalScreen with the
        // request's id, through which the page's closing finds its way back to the waiting
        // coroutine.
        host.setData("import QtQuick\n"
                     "import QtQuick.Controls\n"
                     "import Corvane\n"
                     "ApplicationWindow {\n"
                     "    id: window\n"
                     "    width: 400; height: 400; visible: true\n"
                     "    Connections {\n"
                     "        target: Ui\n"
                     "        function onScreenRequested(id, host, dialog, page, properties) {\n"
                     "            const c = Qt.createComponent('qrc:/qt/qml/Corvane/widgets/ModalScreen.qml')\n"
                     "            c.createObject(window.contentItem, { requestId: id, page: page, pageProperties: properties })\n"
                     "        }\n"
                     "    }\n"
                     "}\n",
                     QUrl(QStringLiteral("qrc:/test/Host.qml")));
        std::unique_ptr<QObject> window(host.create());
        QVERIFY2(window, qPrintable(host.errorString()));
        auto* quickWindow = qobject_cast<QQuickWindow*>(window.get());
        // A click needs a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(quickWindow));

        const auto pageShown = [&]() -> QQuickItem* {
            const QList<QQuickItem*> pages = itemsNamed(quickWindow->contentItem(), "screenPlaceholder");
            return pages.isEmpty() ? nullptr : pages.first();
        };
        // The one test that uses the real UI service in place of the recording one.
        setUi(QmlUi::instance());
        // Puts the recording UI back also when a check fails half-way, so the panel and cleanup()
        // do not meet the real one.
        const auto restore = qScopeGuard([this] { setUi(ui.get()); });
        // The second round also proves that a pop-up can be opened again after the first has
        // closed.
        for (const bool byBackArrow : {true, false}) {
            bool closed = false;
            // Starts with a value, so finding none afterwards proves that the coroutine assigned
            // the missing result.
            std::optional<QString> result = QStringLiteral("not yet");
            // The coroutine reads its captures from the lambda object, so the
            // lambda must outlive it.
            const auto body = [&]() -> QCoro::Task<> {
                result = co_await corvane::ui().showScreen(quickWindow, placeholder(QStringLiteral("TextChatScreen"),
                                                                           QStringLiteral("nas.home"),
                                                                           QStringLiteral("text chat"),
                                                                           QStringLiteral("text-chat")));
                closed = true;
            };
            auto showing = body();
            QTRY_VERIFY(pageShown());
            QQuickItem* page = pageShown();
            QCOMPARE(page->property("title").toString(), QString("nas.home"));
            QCOMPARE(page->property("text").toString(), QString("text chat"));
            // Its app bar's help button asks for the chat's help page.
            QCOMPARE(page->property("header").value<QObject*>()->property("helpPage").toString(),
                     QString("text-chat"));
            QVERIFY(!closed);
            if (byBackArrow) {
                // Emits the header's signal by its name, as its type is defined in QML and not
                // known to C++.
                QMetaObject::invokeMethod(page->property("header").value<QObject*>(), "backPressed");
            } else {
                // Near the corner of the 400 by 400 window, outside the pop-up, so the click lands
                // on what lies beside it.
                QTest::mouseClick(quickWindow, Qt::LeftButton, {}, QPoint(5, 5));
            }
            QTRY_VERIFY(closed);
            QVERIFY(!result.has_value());
            QTRY_VERIFY(!pageShown());
        }
    }
};

// Provides main() with an application object. The moc file is included below because the Q_OBJECT
// class is declared in this source file and not in a header.
QTEST_MAIN(TstVpnPanel)
#include "tst_vpn_panel.moc"
