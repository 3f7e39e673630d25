// The sync run against the stand-in account service on loopback and the
// simulated tunnel native side: one table of situations, each with what the
// run must leave behind (tunnel, enable flags, settings file, panel, tray,
// requests), plus overlapping runs and the entry points of the triggers.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "screens/home/shell_flags.h"
#include "screens/home/sync_loop.h"
#include "screens/home/user_actions.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_native_side.h"
#include "utilities/async.h"
#include "utilities/environment.h"
#include "utilities/net.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;
using standin::Request;
using standin::Response;
using standin::StandIn;

namespace {

// The statuses are compared as text, because `lastStatus` and the controller's `status()` both
// hold these strings. The simulated native side uses the `ConnectionStatus` enum instead, so a
// check there needs the enum value.
const QString kConnected = QStringLiteral("ConnectionStatus.connected");
const QString kDisconnected = QStringLiteral("ConnectionStatus.disconnected");
const QString kUnknown = QStringLiteral("ConnectionStatus.unknown");
// The star takes the place of the device id. The same pattern serves for counting status requests
// and for overriding their answers, so both always mean the same requests.
const QString kStatusPath = QStringLiteral("/api/v1.0/device/*/status");
// Older than any time the demo records carry. With `lastUpdate` set to this, whatever the service
// says counts as newer than the last switch made here. A case that needs the local side to win
// sets `lastUpdate` to now.
const DateTime kLongAgo = DateTime::parse("0000-01-01T00:00:00");

} // namespace

// What the run reads and leaves behind (`message`, `lastUpdate`, `lastEnabled`, `wasConnected`,
// `refreshNeeded` and others) are variables outside this class, so they outlive a test. `init`
// therefore sets them anew for each test and table row. The members hold the surroundings: the
// service, the tunnel's native side, the loop under test and the counters its hooks fill.
class TstSyncLoop : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Declared after `dir`, so it is destroyed before the directory it was started on. `cleanup`
    // resets it too, before the next `init` replaces `dir`.
    std::unique_ptr<StandIn> service;
    // Scripted and inspected directly by the tests, beneath the controller. Acting on it directly
    // is how a case makes the tunnel change without the app knowing.
    std::shared_ptr<SimulatedTunnelNativeSide> side;
    std::unique_ptr<SyncLoop> loop;
    // Read through the `pageShown` hook each time the loop asks, so a test can flip it at any
    // moment, also after the loop was set up.
    bool pageShown = true;
    // How often the loop called each hook since `init`. `messageFuture` goes up once per completed
    // run, also for one that fails, so tests use it as the sign that a run has ended.
    struct Calls {
        int panel = 0, tray = 0, messageFuture = 0, rebuild = 0, fab = 0, login = 0;
    } calls;

    // ---- The stand-in's records and ours.

    static QString vpnId(const QString& netName, const QString& device = QStringLiteral("this")) {
        // The demo's id scheme: `vpnId("home", "nas")` gives "vpn-home-nas", and without a device
        // `vpnId("lab")` gives "vpn-lab-this", this device's own membership.
        return QStringLiteral("vpn-%1-%2").arg(netName, device);
    }
    // The service's own record, not a copy: changing it changes what the next status answer says,
    // while `message` stays as it was. That gap between the two is what most cases set up.
    Ptr<VPN> served(const QString& netName, const QString& device = QStringLiteral("this")) {
        return service->vpn(vpnId(netName, device));
    }
    // Finds this device's membership by device id, since a network's config also lists its other
    // members. Gives null when the network or the membership is not in the record, so callers that
    // dereference the result must name a network that is there.
    static Ptr<VPN> ours(const Message& status, const QString& netName) {
        for (const auto& config : status.config)
            if (config->netName == netName)
                for (const auto& vpn : config->vpns)
                    if (vpn->deviceid == standin::kDemoDeviceId)
                        return vpn;
        return nullptr;
    }
    // The local counterpart of `served`: a change made through it is a change on this device that
    // the service has not heard of.
    Ptr<VPN> ours(const QString& netName) { return ours(*message, netName); }
    // Lists the networks in the order of the config, so an expected list with two entries must
    // follow that order, as in {"home", "office"}. A membership whose `enable` was never set
    // counts as off.
    static QStringList enabledNets(const Message& status) {
        QStringList nets;
        for (const auto& config : status.config)
            for (const auto& vpn : config->vpns)
                if (vpn->deviceid == standin::kDemoDeviceId && vpn->enable.value_or(false))
                    nets.append(*vpn->netName);
        // More than one name is possible: a record may be taken over from the service with a
        // second VPN enabled whose tunnel was not started.
        return nets;
    }
    // `lastEnabled` is such an index into `message->config`. In the demo record home is 0, office
    // 1 and lab 2. The -1 for a network that is not found is also the value `lastEnabled` has when
    // no VPN is remembered.
    int networkIndex(const QString& netName) const {
        for (int i = 0; i < message->config.size(); ++i)
            if (message->config[i]->netName == netName)
                return i;
        return -1;
    }

    // `message` := what the service serves now, with its eTag, as the
    // settings file would hold it (no private keys).
    void resync() {
        // The detour through JSON makes new objects, so `message` shares nothing with the service.
        // If it did, a later change through `served` would show up in both and the run would find
        // no difference.
        message = parseMessage(encodeJson(service->statusOf(standin::kDemoDeviceId)->toJson()));
        // The tag is set separately after parsing. With it equal to the service's, the next run is
        // told that nothing changed, until a case alters a served record.
        message->eTag = service->eTagOf(standin::kDemoDeviceId);
        for (const auto& config : message->config)
            for (const auto& vpn : config->vpns)
                vpn->current->privateKey = QString();
    }

    // Installs and starts `netName`'s tunnel through the controller, without
    // marking anything (a tunnel brought up outside the sync run).
    void startTunnelOf(const QString& netName) {
        // Taken from `message`, so the network must be in it already. Its private key was blanked
        // by `resync`; the key itself lies in the key store, which `init` fills.
        const Ptr<VPN> vpn = ours(netName);
        QVERIFY(fixtures::await(vpnApi().addTunnel(vpn)));
        QVERIFY(fixtures::await(vpnApi().startTunnel(vpn)));
        // Set after the two calls, so that whatever they do to `lastUpdate`, the start does not
        // count as a recent local switch that would outrank the service's record.
        lastUpdate = kLongAgo;
    }

    // `netName` is this device's enabled VPN here and on the service, its
    // tunnel runs, and the last run saw it connected.
    void bringUp(const QString& netName) {
        // Enabled on the service first and then copied by `resync`, so both sides agree and the
        // eTag matches. Changes a case makes before this call become common knowledge; changes
        // made after it are what the run discovers.
        served(netName)->enable = true;
        resync();
        startTunnelOf(netName);
        // A failed QVERIFY only leaves the function it stands in, so the failure inside
        // `startTunnelOf` has to be looked up here to stop as well.
        if (QTest::currentTestFailed())
            return;
        // For "lab" this is 2. Cases that need another remembered VPN, status or `lastUpdate` must
        // set it after `bringUp`, which would overwrite it.
        lastEnabled = networkIndex(netName);
        isConnected = wasConnected = true;
        lastStatus = kConnected;
    }

    // Lists membership `id` first in its network (the service lists members
    // in the order of its store) and syncs `message` with that.
    void listFirst(const QString& id) {
        // The pointer is kept before the removal, so the same record goes back in at the front.
        // The `resync` at the end makes the new order known here, so the order itself is no
        // difference for the run to find.
        const Ptr<VPN> vpn = service->vpn(id);
        service->vpns.removeOne(vpn);
        service->vpns.prepend(vpn);
        resync();
    }
    // Looks a membership up by its id in the local record, for peers as well as for this device.
    // The checks dereference the result, so they may only ask for members that are still listed.
    static Ptr<VPN> inMessage(const QString& id) {
        for (const auto& config : message->config)
            for (const auto& vpn : config->vpns)
                if (vpn->id == id)
                    return vpn;
        return nullptr;
    }

    // A change on the service that changes the eTag and nothing else.
    void renamePeer() { served("home", "nas")->name = QStringLiteral("nas, renamed"); }

    // Empty when no tunnel runs, which matches the empty `running` in `Expect`.
    QString runningTunnel() const { return side->running() ? side->running()->tunnelName : QString(); }
    // Counts every attempt, including those answered with an error, so repeated tries after a
    // failure show up here.
    int statusFetches() const { return int(service->requests("GET", kStatusPath).size()); }
    // Names of the native calls from index `from` on, in call order. Reading the status is left
    // out because it is polled: how often it occurs depends on timing, and exact comparisons such
    // as {"stop", "addTunnel", "start"} would not hold.
    QStringList tunnelCallsSince(qsizetype from) const {
        QStringList methods;
        for (qsizetype i = from; i < side->calls().size(); ++i)
            if (side->calls()[i].method != QLatin1String("status"))
                methods.append(side->calls()[i].method);
        return methods;
    }
    // Reads back what was really written, undoing the protection of the file before parsing it.
    // Gives null when the file cannot be opened, so it is dereferenced only where a save is
    // expected.
    Ptr<Message> savedSettings() const {
        QFile file(api().settingsPath());
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return parseMessage(platform::dataProtection().unprotect(file.readAll()));
    }

    // Runs one sync to its end and turns an exception into its failure text, so the table can
    // expect failures as plain strings. An empty string means that the run succeeded, or that it
    // returned at once because another was going on.
    QString runOnce() {
        try {
            fixtures::await(loop->onRefresh(), 20s);
        } catch (const std::exception& e) {
            // The text carries the exception's prefix, which is why the expected failures in the
            // table start with "Exception: ".
            return failureText(e);
        }
        return QString();
    }

    // ---- The table.

    struct Expect {
        // Only the start is compared, so details that follow, such as those after "get status
        // failed : ", need not be spelled out.
        QString failure;         // the start of the run's failure text; empty: it succeeds
        QString running;         // the tunnel running afterwards; empty: none
        QStringList enabled;     // this device's enabled VPNs in `message` afterwards
        // Judged by whether the file exists, which works because `syncRun` deletes it after the
        // setup.
        bool saved = false;      // the settings file was written
        int panel = 1, tray = 1; // panel re-initialisations, tray rebuilds
        // One failed status fetch counts four requests, the first try and three more. So a failure
        // followed by a good re-fetch makes 5, and two failed rounds make 8.
        int fetches = 1;         // status requests
        bool refreshNeeded = false;
    };
    // The defaults of `Expect` describe a run that took over a new record with the tunnel down, so
    // a case lists only what differs. Designated initialisers must keep the order in which the
    // fields are declared.
    struct Case {
        const char* name;
        // Called without a null check, so a case that needs no setup passes `none`. `check` may be
        // null.
        std::function<void(TstSyncLoop&)> setup;
        Expect expect;
        // Further checks, given the tunnel plugin's calls during the run.
        std::function<void(TstSyncLoop&, const QStringList&)> check;
    };

    // Static and built anew on each call, so the lambdas get the test object as a parameter. The
    // order must be the same on every call, because `syncRun` finds its case by index.
    static QList<Case> cases() {
        using T = TstSyncLoop;
        const auto none = [](T&) {};
        // Polls up to 3 seconds, because the run does not wait for these requests and may end
        // before they reach the service.
        const auto sentPatch = [](T& t, const QString& what) {
            QTRY_VERIFY_WITH_TIMEOUT(!t.service->requests("PATCH", "/api/v1.0/vpn/" + what).isEmpty(), 3000);
        };
        const auto sentNoPatch = [](T& t) {
            // An absence cannot be polled for: the pause gives a request sent without waiting time
            // to arrive before the count is taken as zero.
            QTest::qWait(150);
            QCOMPARE(t.service->requests("PATCH", "/api/v1.0/vpn/**").size(), 0);
        };
        return {
            {"unchanged eTag and connection: early end",
             none,
             {.panel = 0, .tray = 0},
             [](T& t, const QStringList& plugin) {
                 // The run must send the tag it has stored, or the service could not answer that
                 // nothing changed. Nothing altered the record here, so the service's present tag
                 // is still the stored one.
                 const auto asked = t.service->requests("GET", kStatusPath);
                 QCOMPARE(asked.first().header("If-None-Match"), t.service->eTagOf(standin::kDemoDeviceId));
                 QCOMPARE(plugin, QStringList());
                 QCOMPARE(t.calls.rebuild, 0);
             }},
            {"new eTag, nothing newer: stored without saving",
             [](T& t) { t.renamePeer(); },
             {},
             [](T& t, const QStringList&) {
                 // The first network is home, and its second member, after this device, is nas.
                 QCOMPARE(message->config[0]->vpns[1]->name, QStringLiteral("nas, renamed"));
                 QCOMPARE(message->eTag, t.service->eTagOf(standin::kDemoDeviceId));
                 QCOMPARE(t.calls.rebuild, 1);
             }},
            {"new eTag, a member listed before ours updated later: saved",
             [](T& t) {
                 // First the order and then the time: `listFirst` copies the service's record into
                 // `message`, so a time set before it would be known on both sides and would no
                 // longer be news.
                 t.listFirst(vpnId("home", "nas"));
                 t.served("home", "nas")->updated = DateTime::nowUtc();
             },
             {.saved = true},
             [](T& t, const QStringList& plugin) {
                 // Compares the tag inside the file, which shows that the new record was saved and
                 // not the one from before the run.
                 QCOMPARE(t.savedSettings()->eTag, t.service->eTagOf(standin::kDemoDeviceId));
                 QCOMPARE(plugin, QStringList());
                 QCOMPARE(t.calls.fab, 1);
             }},
            {"new eTag, a member listed after ours updated later: our record ends the walk",
             [](T& t) { t.served("home", "nas")->updated = DateTime::nowUtc(); },
             {},
             [](T& t, const QStringList&) {
                 // No save does not mean that the record was dropped: the new one still takes the
                 // place of `message`.
                 QCOMPARE(inMessage(vpnId("home", "nas"))->updated, t.served("home", "nas")->updated);
             }},
            {"a peer's enable changed: saved, nothing switched",
             [](T& t) {
                 // nas must come before our record to be looked at. Only its `enable` changes
                 // afterwards and not its time, so this case shows that a changed flag alone is
                 // enough for a save.
                 t.listFirst(vpnId("home", "nas"));
                 t.served("home", "nas")->enable = false;
             },
             {.saved = true},
             [sentNoPatch](T& t, const QStringList& plugin) {
                 QCOMPARE(plugin, QStringList());
                 QVERIFY(!inMessage(vpnId("home", "nas"))->enable.value_or(true));
                 sentNoPatch(t);
             }},
            {"the service enabled ours",
             [](T& t) {
                 // `lastUpdate` lies long ago and this time is now, so the service's enable wins.
                 // Compare the case of the local stop, where the same flag with an old time is
                 // undone.
                 t.served("office")->enable = true;
                 t.served("office")->updated = DateTime::nowUtc();
             },
             {.running = "office", .enabled = {"office"}, .saved = true},
             [sentPatch](T& t, const QStringList&) {
                 // office is the second network, index 1. The enable is also sent back to the
                 // service, although the change came from there.
                 QCOMPARE(lastEnabled, 1);
                 QVERIFY(wasConnected);
                 sentPatch(t, "vpn-office-this/enable");
             }},
            {"the service disabled ours",
             [](T& t) {
                 // `bringUp` comes first, so that `message` still has home enabled when the
                 // service turns it off. The other way round, it would enable it again on the
                 // service.
                 t.bringUp("home");
                 t.served("home")->enable = false;
                 t.served("home")->updated = DateTime::nowUtc();
             },
             {.saved = true},
             [](T&, const QStringList& plugin) {
                 // `contains` and not an exact list: the case is about the tunnel being stopped
                 // and not about other calls around it.
                 QVERIFY(plugin.contains("stop"));
                 QVERIFY(!wasConnected);
             }},
            {"the service disabled ours, page not shown: refreshNeeded stays",
             [](T& t) {
                 t.bringUp("home");
                 t.served("home")->enable = false;
                 t.served("home")->updated = DateTime::nowUtc();
                 // Without a shown page neither the rebuild nor the button update is called. The
                 // flag stays set, so the page can still catch up later.
                 t.pageShown = false;
             },
             {.saved = true, .refreshNeeded = true},
             [](T& t, const QStringList&) { QCOMPARE(t.calls.rebuild + t.calls.fab, 0); }},
            {"local stop newer than the service's enable: stays off, service told",
             [](T& t) {
                 t.served("office")->enable = true; // updated long before lastUpdate
                 // Makes the last local switch newer than the service's record. The flag differs,
                 // but the local state wins and the service is sent a disable.
                 lastUpdate = DateTime::nowLocal();
             },
             {.saved = true},
             [sentPatch](T& t, const QStringList&) { sentPatch(t, "vpn-office-this/disable"); }},
            {"local start newer than the service's disable: stays on, service told",
             [](T& t) {
                 // `bringUp` puts `lastUpdate` back to long ago, so the line that sets it to now
                 // must come after it.
                 t.bringUp("office");
                 t.served("office")->enable = false; // a disable that never happened here
                 lastUpdate = DateTime::nowLocal();
             },
             {.running = "office", .enabled = {"office"}, .saved = true},
             [sentPatch](T& t, const QStringList&) { sentPatch(t, "vpn-office-this/enable"); }},
            {"a lost disable after a local switch is repeated, not undone",
             [](T& t) {
                 // Switched here from home to lab; the service never heard of
                 // home's disable.
                 t.served("home")->enable = true;
                 // home was enabled on the service before this, so the `resync` within `bringUp`
                 // brings that into `message` too. The next line then takes it back on this side
                 // only, which leaves home on there and off here.
                 t.bringUp("lab");
                 t.ours("home")->enable = false;
                 // An empty tag does not match the service's, so the run gets a full record to
                 // compare. With the stored tag it would be told that nothing changed and would
                 // never see home's stale enable.
                 message->eTag = QString(); // the switch changed the service's record
                 lastUpdate = DateTime::nowLocal();
             },
             {.running = "lab", .enabled = {"lab"}, .saved = true},
             [sentPatch](T& t, const QStringList& plugin) {
                 // lab's tunnel must run on untouched: only home's disable is sent again.
                 QVERIFY(!plugin.contains("stop"));
                 QVERIFY(wasConnected);
                 sentPatch(t, "vpn-home-this/disable");
             }},
            {"tunnel came up outside the app, same eTag",
             [](T& t) { t.startTunnelOf("office"); },
             {.running = "home", .enabled = {"home"}, .saved = true},
             [](T&, const QStringList&) {
                 // All of ours carry the same time: the first network's.
                 QVERIFY(wasConnected);
             }},
            {"first run with the tunnel up re-applies the enabled VPN",
             [](T& t) {
                 // Switched earlier from lab to home: lab's disable reached
                 // the service after home's enable.
                 t.served("lab")->updated = DateTime::nowUtc();
                 // lab's later time is set before `bringUp`, so it is in `message` as well and is
                 // no change. It only makes lab the newest record, and the run must still pick
                 // home, the one that is enabled.
                 t.bringUp("home");
                 // With the status cleared and `wasConnected` false, the state is that of a
                 // process that has not synced yet, while the tunnel is already up.
                 lastStatus.clear();
                 wasConnected = false;
             },
             {.running = "home", .enabled = {"home"}, .saved = true},
             [](T&, const QStringList& plugin) {
                 // home is added again although its tunnel was running already.
                 QVERIFY(plugin.contains("addTunnel"));
                 QCOMPARE(lastStatus, kConnected);
             }},
            {"switch on the service to a network listed earlier",
             [](T& t) {
                 t.bringUp("lab");
                 t.served("lab")->enable = false;
                 t.served("home")->enable = true;
                 // Both records carry the same time, so the time cannot tell which one to follow.
                 // home has index 0 and lab 2, so the enable is listed before the disable; the
                 // next case has it the other way round, and both must end with one tunnel.
                 t.served("lab")->updated = t.served("home")->updated = DateTime::nowUtc();
             },
             {.running = "home", .enabled = {"home"}, .saved = true},
             [](T&, const QStringList&) {
                 QVERIFY(wasConnected);
                 QCOMPARE(lastEnabled, 0);
             }},
            {"switch on the service to a network listed later",
             [](T& t) {
                 t.bringUp("home");
                 t.served("home")->enable = false;
                 t.served("lab")->enable = true;
                 // Here the disable of home is listed first and the enable of lab after it, so the
                 // stop must not be the last word. `lastEnabled` ends at 2.
                 t.served("lab")->updated = t.served("home")->updated = DateTime::nowUtc();
             },
             {.running = "lab", .enabled = {"lab"}, .saved = true},
             [](T&, const QStringList&) {
                 QVERIFY(wasConnected);
                 QCOMPARE(lastEnabled, 2);
             }},
            {"switch on the service whose new tunnel is refused",
             [](T& t) {
                 t.bringUp("home");
                 t.served("home")->enable = false;
                 t.served("lab")->enable = true;
                 t.served("lab")->updated = t.served("home")->updated = DateTime::nowUtc();
                 // Scripted after `bringUp`, which needs a working `addTunnel` itself.
                 t.side->failMethod("addTunnel", "refused", "configuration refused");
             },
             // `message` stays as it stood; the controller saved its record.
             // refreshNeeded: set by the disable carried out before the failure.
             {.failure = "Exception: Failed to enable VPN",
              .enabled = {"home"},
              .saved = true,
              .panel = 0,
              .tray = 0,
              .refreshNeeded = true},
             [](T&, const QStringList& plugin) {
                 // The old tunnel is stopped before the new one is refused, so the device ends
                 // without a tunnel although `message` still shows home as enabled.
                 QVERIFY(plugin.contains("stop"));
                 QVERIFY(!wasConnected);
             }},
            {"same eTag with refreshNeeded: saved, nothing switched",
             [](T& t) {
                 // Changed in `message` only. The tag and the connection are as the last run left
                 // them, so the mismatch between flag and tunnel is not acted on; `refreshNeeded`
                 // alone keeps the run from ending early.
                 t.ours("home")->enable = true; // the tunnel is down all the same
                 refreshNeeded = true;
             },
             {.enabled = {"home"}, .saved = true},
             [](T& t, const QStringList& plugin) {
                 QCOMPARE(plugin, QStringList());
                 QCOMPARE(t.calls.fab, 1);
             }},
            {"same eTag with refreshNeeded, page not shown: refreshNeeded stays",
             [](T& t) {
                 refreshNeeded = true;
                 t.pageShown = false;
             },
             {.saved = true, .refreshNeeded = true},
             nullptr},
            {"the account service moved",
             [](T& t) {
                 t.bringUp("home");
                 // Changes the device's record and none of its VPNs. The panel is set up twice in
                 // this run, and the tunnel is left alone.
                 t.service->device(standin::kDemoDeviceId)->server = QStringLiteral("https://elsewhere.test");
             },
             {.running = "home", .enabled = {"home"}, .saved = true, .panel = 2},
             [](T&, const QStringList& plugin) {
                 // `bringUp` had set it to 0, so the run itself cleared it.
                 QCOMPARE(lastEnabled, -1);
                 QCOMPARE(message->device->server, QStringLiteral("https://elsewhere.test"));
                 QCOMPARE(plugin, QStringList());
             }},
            {"a network removed on the service",
             [](T& t) {
                 // The index of lab, which is about to go. With two networks left the valid
                 // indexes are 0 and 1, so keeping 2 would point past the end; the run must set it
                 // to -1.
                 lastEnabled = 2;
                 // Only this device's membership is taken out. The service then no longer reports
                 // the network to this device, so `message` shrinks from three configs to two.
                 t.service->vpns.removeOne(t.served("lab"));
                 t.served("office")->enable = true;
             },
             {.enabled = {"office"}, .saved = true},
             [](T&, const QStringList& plugin) {
                 QCOMPARE(message->config.size(), 2);
                 QCOMPARE(lastEnabled, -1);
                 QCOMPARE(plugin, QStringList()); // no decision made
             }},
            {"a member joined a network",
             [](T& t) {
                 // A copy of the whole record, so the new id and device below do not change nas
                 // itself.
                 auto joined = std::make_shared<VPN>(*t.served("home", "nas"));
                 joined->id = QStringLiteral("vpn-home-desk");
                 joined->deviceid = QStringLiteral("dev-desk");
                 t.service->vpns.append(joined);
                 // The same change that starts office's tunnel when the member list is unaltered.
                 // Here the number of members differs, so the record is taken over and saved, but
                 // no tunnel is started.
                 t.served("office")->enable = true;
                 t.served("office")->updated = DateTime::nowUtc();
             },
             {.enabled = {"office"}, .saved = true},
             [](T&, const QStringList& plugin) { QCOMPARE(plugin, QStringList()); }},
            {"tunnel went down outside the app",
             [](T& t) {
                 t.bringUp("home");
                 // Stops the native side directly, past the controller, so the app's own state
                 // still says connected.
                 fixtures::await(t.side->stop());
                 // Waits until the stop has finished, since the run must read a settled state and
                 // not one in between.
                 QTRY_COMPARE(t.side->state(), ConnectionStatus::disconnected);
             },
             {.saved = true},
             [sentPatch](T& t, const QStringList&) {
                 QVERIFY(!wasConnected);
                 sentPatch(t, "vpn-home-this/disable");
             }},
            {"on-demand tunnel went down outside the app: it stays on",
             [](T& t) {
                 t.bringUp("home");
                 // Set on the service and then copied by `resync`, so the setting is no change for
                 // the run: the only news is that the tunnel is down.
                 t.served("home")->current->enableOnDemand = true;
                 t.resync();
                 fixtures::await(t.side->stop());
                 QTRY_COMPARE(t.side->state(), ConnectionStatus::disconnected);
             },
             {.enabled = {"home"}},
             [sentNoPatch](T& t, const QStringList& plugin) {
                 // The flag stays on, nothing is restarted and the service hears nothing. The same
                 // stop without on-demand turns the VPN off.
                 QCOMPARE(plugin, QStringList());
                 sentNoPatch(t);
             }},
            {"status fetch fails while disconnected",
             [](T& t) {
                 // Gives the service something new, so the old name in the check proves that no
                 // record got through.
                 t.renamePeer();
                 t.service->override("GET", kStatusPath, [](const Request&) { return Response::error(500, "down"); },
                                     StandIn::kAlways);
             },
             {.fetches = 4},
             [](T&, const QStringList& plugin) {
                 QCOMPARE(plugin, QStringList());
                 // The name from before the rename. The run ends without a failure text, since no
                 // tunnel depends on the answer.
                 QCOMPARE(message->config[0]->vpns[1]->name, QStringLiteral("nas.home"));
             }},
            {"status fetch fails while connected: reconnect from a fresh fetch",
             [](T& t) {
                 t.bringUp("home");
                 // Exactly four errors use up all tries of the first fetch. The fifth request,
                 // made for the reconnect, is answered normally.
                 t.service->override("GET", kStatusPath, [](const Request&) { return Response::error(500, "down"); },
                                     4);
             },
             {.running = "home", .enabled = {"home"}, .fetches = 5},
             [](T&, const QStringList& plugin) {
                 QCOMPARE(plugin, (QStringList{"stop", "addTunnel", "start"}));
             }},
            {"status fetch and re-fetch fail while connected: restarted from the stored record",
             [](T& t) {
                 t.bringUp("home");
                 // Each answer is an error, so the re-fetch fails after four tries as well, which
                 // makes 8 requests.
                 t.service->override("GET", kStatusPath, [](const Request&) { return Response::error(500, "down"); },
                                     StandIn::kAlways);
             },
             {.failure = "Exception: get status failed : ",
              .running = "home",
              .enabled = {"home"},
              .panel = 0,
              .tray = 0,
              .fetches = 8},
             [](T&, const QStringList& plugin) {
                 // The same calls as after a good re-fetch, but with the stored record. The tunnel
                 // is up again although the run reports a failure.
                 QCOMPARE(plugin, (QStringList{"stop", "addTunnel", "start"}));
             }},
            {"connected without an enabled VPN of ours",
             [](T& t) {
                 t.startTunnelOf("office");
                 // office runs but is not enabled in any record. The remembered index is what lets
                 // the run mark it as enabled again here and on the service.
                 lastEnabled = 1;
                 isConnected = wasConnected = true;
                 lastStatus = kConnected;
                 // Changes the tag, so the run gets a full record and goes on past the early end.
                 t.renamePeer();
             },
             {.running = "office", .enabled = {"office"}, .saved = true},
             [sentPatch](T& t, const QStringList&) { sentPatch(t, "vpn-office-this/enable"); }},
            {"connected, our enabled VPN has no endpoint: the one enabled last stays off",
             [](T& t) {
                 t.bringUp("lab");
                 // lab is still enabled but has no endpoint. The run must not take this for having
                 // no enabled VPN and turn to the one at `lastEnabled`.
                 t.served("lab")->current->endpoint = QString();
                 t.resync();
                 // Set after `bringUp`, which had put 2 there for lab. If the run followed this
                 // index, home would be enabled.
                 lastEnabled = 0; // home was enabled before lab, from elsewhere
                 t.renamePeer();
             },
             {.running = "lab", .enabled = {"lab"}},
             [](T&, const QStringList& plugin) { QCOMPARE(plugin, QStringList()); }},
            {"connected without an enabled VPN of ours, panel busy: left alone",
             [](T& t) {
                 t.startTunnelOf("office");
                 lastEnabled = 1;
                 isConnected = wasConnected = true;
                 lastStatus = kConnected;
                 // The one difference from the earlier case of a running tunnel without an enabled
                 // VPN. While it is set, the run neither enables office nor calls the tunnel.
                 inPanelAction = true;
                 t.renamePeer();
             },
             {.running = "office"},
             [](T&, const QStringList& plugin) { QCOMPARE(plugin, QStringList()); }},
            {"unknown status: the VPN enabled last is started again",
             [](T& t) {
                 // Must come before `bringUp`: it decides which state the start that follows ends
                 // in.
                 t.side->setConnectResult(ConnectionStatus::unknown);
                 t.bringUp("home");
                 // Makes sure that the setup really gives the unknown reading, or the case would
                 // test something else.
                 QCOMPARE(fixtures::await(vpnApi().status()), kUnknown);
                 lastStatus = kUnknown;
                 // `bringUp` marks the tunnel as connected; this and the status above put the
                 // state back to what a run that read unknown would have seen.
                 isConnected = wasConnected = false;
                 t.served("office")->enable = true; // not carried out on this reading
                 t.served("office")->updated = DateTime::nowUtc();
             },
             {.running = "home", .enabled = {"home", "office"}, .saved = true},
             [](T&, const QStringList& plugin) {
                 // No stop comes first. office is enabled in the new record but is not started: on
                 // an unknown reading only the VPN at `lastEnabled` is handled.
                 QCOMPARE(plugin, (QStringList{"addTunnel", "start"}));
                 QVERIFY(wasConnected);
                 QVERIFY(statusUnknown);
             }},
            {"unknown status and the tunnel refused",
             [](T& t) {
                 t.side->setConnectResult(ConnectionStatus::unknown);
                 t.bringUp("home");
                 lastStatus = kUnknown;
                 isConnected = wasConnected = false;
                 t.renamePeer();
                 // Comes after `bringUp`, which adds the tunnel itself. The old tunnel is not
                 // stopped in this case, so home still runs after the failure.
                 t.side->failMethod("addTunnel", "refused", "configuration refused");
             },
             {.failure = "Exception: Failed to add tunnel", .running = "home", .enabled = {"home"}, .panel = 0, .tray = 0},
             [](T&, const QStringList&) { QVERIFY(!wasConnected); }},
            {"error status decides nothing",
             [](T& t) {
                 t.bringUp("home");
                 // Scripted after `bringUp`, so only the run meets the failing status call.
                 t.side->failMethod("status", "broken", "the service is gone");
                 t.renamePeer();
             },
             {.running = "home", .enabled = {"home"}},
             [sentNoPatch](T& t, const QStringList& plugin) {
                 QCOMPARE(plugin, QStringList());
                 QVERIFY(wasConnected);
                 // The failed reading must not replace the last good status, or the next run would
                 // take it for a change of the connection.
                 QCOMPARE(lastStatus, kConnected);
                 sentNoPatch(t);
             }},
            {"a member updated after ours: re-applied with its new settings",
             [](T& t) {
                 t.bringUp("home");
                 const auto nas = t.served("home", "nas");
                 // nas gets settings of its own before they are changed, since `current` is a
                 // pointer that other records may share.
                 nas->current = std::make_shared<Settings>(*nas->current);
                 nas->current->endpoint = QStringLiteral("127.0.0.99:51821");
                 nas->updated = DateTime::nowUtc();
             },
             {.running = "home", .enabled = {"home"}, .saved = true},
             [](T& t, const QStringList& plugin) {
                 // The new configuration is added before the running tunnel is stopped, so a
                 // refusal can be met while the old tunnel still runs.
                 QCOMPARE(plugin.first(), QStringLiteral("addTunnel"));
                 QVERIFY(plugin.indexOf("stop") < plugin.lastIndexOf("start"));
                 // Looks at the configuration the native side runs with, which shows that the
                 // peer's new endpoint got as far as the tunnel and not only into `message`.
                 QVERIFY(t.side->running()->config.contains("127.0.0.99:51821"));
                 QVERIFY(wasConnected);
             }},
            {"sign-in ended during the run",
             [](T& t) {
                 t.renamePeer();
                 t.service->override("GET", kStatusPath, [&t](const Request& r) {
                     // The run starts signed in, and the sign-in ends while its request is being
                     // answered. The answer itself is the normal one, so only the missing
                     // credentials are left to react to.
                     credentials.reset();
                     return t.service->serve(r);
                 });
             },
             {},
             [](T& t, const QStringList&) { QCOMPARE(t.calls.login, 1); }},
        };
    }

private slots:
    // Qt Test calls this before each test function and each row of `syncRun`, so no case sees what
    // another left behind.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        // On failure this leaves `init` at once; `resync` on the next line needs the service.
        QVERIFY(service);
        resync();
        // The key store holds this device's private keys.
        for (const auto& vpn : service->vpnsOfDevice(standin::kDemoDeviceId))
            fixtures::await(platform::storage().write(*vpn->current->publicKey, *vpn->current->privateKey));
        // Each test begins signed in. `cleanup` takes the credentials away again.
        fixtures::signInDemoOwner(*service);
        firstLoad = false;
        authInProgress = false;
        // The API's pauses end at once, so the cases with four or eight failed requests do not sit
        // through the waits between tries.
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });

        side = fixtures::useSimulatedTunnel(30ms, 20ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());

        // A run that is not the process's first, with the tunnel down.
        inRefresh = false;
        // Matches the tunnel that is down: together with the disconnected status below, the first
        // reading shows no change, and an unaltered service leads to the early end.
        isConnected = wasConnected = statusUnknown = false;
        lastStatus = kDisconnected;
        refreshNeeded = false;
        lastEnabled = -1;
        inPanelAction = false;
        // Lets the service's records win unless a case sets a later time.
        lastUpdate = kLongAgo;

        pageShown = true;
        calls = {};
        loop = std::make_unique<SyncLoop>();
        SyncLoop::Hooks hooks;
        // The hooks only count, so the tests need no real page, panel or tray.
        hooks.initializePanel = [this] { ++calls.panel; };
        hooks.initTray = [this] { ++calls.tray; };
        hooks.refreshMessageFuture = [this] { ++calls.messageFuture; };
        hooks.rebuildPage = [this] { ++calls.rebuild; };
        hooks.updateFab = [this] { ++calls.fab; };
        hooks.fixLoginState = [this] { ++calls.login; };
        // Reads the member at the time of the call and does not copy its value here.
        hooks.pageShown = [this] { return pageShown; };
        loop->setHooks(hooks);
        SyncLoop::Timing timing;
        // Short intervals keep the reconnect and re-apply cases quick; the order of the steps is
        // what they test.
        timing.reconnectPoll = 20ms;
        timing.reconnectSettle = 50ms;
        timing.reapplyPoll = 20ms;
        loop->setTiming(timing);
    }

    // Runs after each test and row, so its checks hold for all of them: none may leave a guard
    // flag set, even when its run failed.
    void cleanup() {
        // Requests sent without waiting finish before the service goes.
        QVERIFY(fixtures::waitForVpnChanges());
        // Requests the service found malformed fail the test here, with their texts, even if the
        // case itself never looked at them.
        QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n')));
        QVERIFY(!inRefresh);
        QVERIFY(!vpnApi().addingTunnel);
        QVERIFY(!inVpnEnable && !inVpnDisable);
        // The loop goes before the service it talks to.
        loop.reset();
        service.reset();
        credentials.reset();
    }

    // The table passes only the index, because a test data column needs a type known to Qt's
    // meta-type system and `Case` holds functions.
    void syncRun_data() {
        QTest::addColumn<int>("index");
        const QList<Case> all = cases();
        // The case's name becomes the row's name, so a failure names its situation and a single
        // case can be run by it.
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(all[i].name) << i;
    }

    void syncRun() {
        QFETCH(int, index);
        // Copied, since the list returned by `cases()` is gone at the end of this line.
        const Case c = cases().at(index);
        c.setup(*this);
        // A failed check in the setup only leaves the lambda, so without this the run would go
        // ahead on a half-built situation.
        if (QTest::currentTestFailed())
            return;
        // Bringing a tunnel up in the setup may write the file too. Deleting it here makes its
        // existence afterwards the work of the run.
        QFile::remove(api().settingsPath());
        // Drops the requests of the setup, so the counts and the PATCH checks cover the run alone.
        service->clearJournal();
        const qsizetype pluginFrom = side->calls().size();

        const QString failure = runOnce();

        const Expect& want = c.expect;
        if (want.failure.isEmpty())
            QCOMPARE(failure, QString());
        else
            QVERIFY2(failure.startsWith(want.failure), qPrintable(failure));
        // Polled, because the tunnel may still be changing state when the run returns.
        QTRY_COMPARE_WITH_TIMEOUT(runningTunnel(), want.running, 2000);
        QCOMPARE(enabledNets(*message), want.enabled);
        QCOMPARE(QFile::exists(api().settingsPath()), want.saved);
        QCOMPARE(calls.panel, want.panel);
        QCOMPARE(calls.tray, want.tray);
        // Holds for every row, whether the run ended early, failed or went all the way.
        QCOMPARE(calls.messageFuture, 1);
        QCOMPARE(statusFetches(), want.fetches);
        QCOMPARE(refreshNeeded, want.refreshNeeded);
        QVERIFY(!inRefresh);
        // Comes after the common checks and gets the native calls made since the setup.
        if (c.check)
            c.check(*this, tunnelCallsSince(pluginFrom));
    }

    // A service change of our VPN that arrives while the tunnel status cannot
    // be read waits: the next run that can read it carries it out.
    void unreadableStatusDefersTheServicesDecision() {
        bringUp("home");
        side->failMethod("status", "broken", "the service is gone");
        served("home")->enable = false;
        served("home")->updated = DateTime::nowUtc();
        // `message` has not been synced since `bringUp`, so this is the tag from before the two
        // changes above.
        const QString storedTag = *message->eTag;

        QCOMPARE(runOnce(), QString());
        QCOMPARE(runningTunnel(), QStringLiteral("home"));
        QCOMPARE(enabledNets(*message), QStringList{"home"});
        // Keeping the old tag is what makes the change wait: with the new one stored, the next run
        // would be told that nothing changed and home would stay on for good. The file must hold
        // the old tag too, so a restart does not lose the change.
        QCOMPARE(message->eTag, storedTag);
        QCOMPARE(savedSettings()->eTag, storedTag);

        // Takes the scripted failure away, so the second run can read the status.
        side->clearScript("status");
        QCOMPARE(runOnce(), QString());
        QTRY_COMPARE(runningTunnel(), QString());
        QCOMPARE(enabledNets(*message), QStringList());
        QTRY_VERIFY(!service->requests("PATCH", "/api/v1.0/vpn/vpn-home-this/disable").isEmpty());
    }

    // The account service no longer holds the VPN whose tunnel runs (this
    // device's membership, and so the network, deleted elsewhere): the run
    // stops that tunnel and says so, once. The next run finds nothing to
    // stop and tells nothing.
    void runningVpnGoneFromTheServiceStopsItsTunnel() {
        // Must exist before the run, since it records the notices shown from then on.
        fixtures::RecordingUi ui;
        bringUp("lab");
        service->vpns.removeOne(served("lab"));
        const qsizetype pluginFrom = side->calls().size();

        QCOMPARE(runOnce(), QString());
        QTRY_COMPARE(runningTunnel(), QString());
        // An exact list: one stop and no attempt to start another VPN.
        QCOMPARE(tunnelCallsSince(pluginFrom), QStringList{"stop"});
        QCOMPARE(message->config.size(), 2);
        QCOMPARE(enabledNets(*message), QStringList());
        // The file is checked as well, so the removed VPN does not come back as enabled when the
        // settings are read again.
        QCOMPARE(enabledNets(*savedSettings()), QStringList());
        QCOMPARE(lastEnabled, -1);
        QVERIFY(!wasConnected);
        QCOMPARE(ui.snackBars.size(), 1);
        QCOMPARE(ui.snackBars.first().text, QStringLiteral("lab"));
        QCOMPARE(ui.snackBars.first().subtitle,
                 QStringLiteral("no longer on the account service, so its tunnel was stopped"));

        const qsizetype secondFrom = side->calls().size();
        QCOMPARE(runOnce(), QString());
        QCOMPARE(tunnelCallsSince(secondFrom), QStringList());
        // Still the one notice from the first run.
        QCOMPARE(ui.snackBars.size(), 1);
    }

    // A user's switch that runs, or ran, while a run waited for the status
    // makes the run drop what it decided on the record it read before: no
    // tunnel action, no new record, no save. The next run carries it out.
    void runOvertakenByAUsersSwitchDropsItsDecisions_data() {
        QTest::addColumn<bool>("stillRunning");
        QTest::addRow("a switch that began and ended meanwhile") << false;
        QTest::addRow("a switch that still runs") << true;
    }
    void runOvertakenByAUsersSwitchDropsItsDecisions() {
        QFETCH(bool, stillRunning);
        bringUp("home");
        served("home")->enable = false;
        served("home")->updated = DateTime::nowUtc();
        // The comparison below is between pointers, so even an equal record put in its place would
        // be noticed. Holding the old one also keeps its address from being used again.
        const Ptr<Message> before = message;
        QFile::remove(api().settingsPath());
        std::optional<UserAction> running;
        // Begun before the run and ended by the `reset()` after it, so the action is active the
        // whole time.
        if (stillRunning)
            running.emplace();
        // Runs when the request arrives, which is after the run has begun and before it has an
        // answer: the moment in which a switch can overtake it.
        service->override("GET", kStatusPath, [this, stillRunning](const Request& r) {
            // The action ends with this block, before the answer is made. When the run goes on, no
            // action is active any more, so it must notice that one took place and not only ask
            // whether one is running.
            if (!stillRunning) {
                // Begins and ends while the answer is on its way.
                const UserAction meanwhile;
            }
            return service->serve(r);
        });

        QCOMPARE(runOnce(), QString());
        running.reset();
        QCOMPARE(runningTunnel(), QStringLiteral("home"));
        QCOMPARE(message, before);
        QCOMPARE(enabledNets(*message), QStringList{"home"});
        QVERIFY(!QFile::exists(api().settingsPath()));
        QCOMPARE(calls.panel, 0);
        QCOMPARE(calls.tray, 0);
        // The run still reports its end although it dropped its decisions.
        QCOMPARE(calls.messageFuture, 1);
        QVERIFY(!inRefresh);

        // `message` kept its old tag, so this run finds the same disable again and can now carry
        // it out.
        QCOMPARE(runOnce(), QString());
        QTRY_COMPARE(runningTunnel(), QString());
        QCOMPARE(enabledNets(*message), QStringList());
        QVERIFY(QFile::exists(api().settingsPath()));
    }

    // A run asked for while one waits on the network returns at once and
    // does nothing; the first one goes on undisturbed.
    void overlappingRunReturnsAtOnce() {
        renamePeer();
        // The first run's answer comes long after the second run could end:
        // that the first one is still going shows the second did not wait.
        service->override("GET", kStatusPath, [this](const Request& r) { return service->serve(r).after(2s); });
        // Set only after the first run's `co_await` has returned, so it tells whether that run is
        // over.
        bool firstDone = false;
        // The pointers are parameters and not captures: parameters are kept in the coroutine's
        // frame, while the lambda object is gone after this statement and captures would go with
        // it.
        auto first = [](SyncLoop* l, bool* done) -> QCoro::Task<> {
            co_await l->onRefresh();
            *done = true;
        }(loop.get(), &firstDone);
        // Once the request has arrived, the first run is known to be waiting for its answer.
        QTRY_COMPARE(statusFetches(), 1);
        QVERIFY(inRefresh);

        QCOMPARE(runOnce(), QString());
        // The second run must leave the flag alone. If it cleared it on its way out, a third run
        // could start beside the first.
        QVERIFY(inRefresh);
        // The run that returns at once does not report an end either.
        QCOMPARE(calls.messageFuture, 0);
        QVERIFY(!firstDone);

        // Polls up to Qt's default of 5 seconds, longer than the 2 seconds the answer is held
        // back.
        QTRY_VERIFY(firstDone);
        QCOMPARE(statusFetches(), 1);
        QCOMPARE(calls.messageFuture, 1);
        QCOMPARE(calls.tray, 1);
        QCOMPARE(message->config[0]->vpns[1]->name, QStringLiteral("nas, renamed"));
    }

    // The triggers that do not wait for the run.
    void triggers() {
        // Puts something new on the service, but `refreshNeeded` is still false. The screens below
        // go by the flag alone and do not know of the service's change.
        renamePeer();
        // Networks, services, join-network and wizards: only with changes.
        for (auto screen : {SyncLoop::Screen::Networks, SyncLoop::Screen::Services, SyncLoop::Screen::JoinNetwork,
                            SyncLoop::Screen::Wizards})
            QVERIFY(!loop->screenClosed(screen));
        QVERIFY(!loop->refreshAfterNextFrame());
        // Gives a run started by mistake time to send its request.
        QTest::qWait(50);
        QCOMPARE(statusFetches(), 0);

        // Closing the devices screen starts a run even without `refreshNeeded`.
        QVERIFY(loop->screenClosed(SyncLoop::Screen::Devices));
        QTRY_COMPARE(calls.messageFuture, 1);
        QCOMPARE(statusFetches(), 1);

        // The run before left the flag unset, so it has to be raised again for each trigger that
        // depends on it.
        refreshNeeded = true;
        QVERIFY(loop->screenClosed(SyncLoop::Screen::Wizards));
        QTRY_COMPARE(calls.messageFuture, 2);

        refreshNeeded = true;
        QVERIFY(loop->refreshAfterNextFrame());
        // One request came from the devices screen and one from the wizards, so the third run has
        // not started yet.
        QCOMPARE(statusFetches(), 2); // not before the next frame
        QTRY_COMPARE(calls.messageFuture, 3);
        // The page is gone by the next frame: no run.
        refreshNeeded = true;
        pageShown = false;
        // Still true with the page gone: the answer only says that a run was planned. Whether the
        // page is shown is asked at the next frame.
        QVERIFY(loop->refreshAfterNextFrame());
        QTest::qWait(50);
        QCOMPARE(calls.messageFuture, 3);
        pageShown = true;

        // Back in the foreground.
        authInProgress = true;
        // Coming back from a sign-in in progress must not start a run; once the flag is down, the
        // same call does.
        QVERIFY(!fixtures::await(loop->refreshOnResume()));
        authInProgress = false;
        QVERIFY(fixtures::await(loop->refreshOnResume()));
        QTRY_COMPARE(calls.messageFuture, 4);
        // From here on a started tunnel ends in the unknown state. With no VPN remembered in
        // `lastEnabled`, the resume trigger then starts no run.
        side->setConnectResult(ConnectionStatus::unknown);
        startTunnelOf("home");
        lastEnabled = -1;
        QCOMPARE(fixtures::await(vpnApi().status()), kUnknown);
        QVERIFY(!fixtures::await(loop->refreshOnResume()));

        // The refresh button from QML reports the end of its run.
        QSignalSpy finished(loop.get(), &SyncLoop::refreshFinished);
        loop->refresh();
        QVERIFY(finished.wait(5000));
        // Four runs came before this one; the refused resume added none.
        QCOMPARE(calls.messageFuture, 5);

        // The account-client listener hands its record over as `xmsg`.
        const Ptr<Message> given = Message::copy(*message);
        loop->startRefresh(given);
        QTRY_COMPARE(calls.messageFuture, 6);
    }
};

// Provides `main` with an application object and runs the private slots as tests. The include
// below brings in moc's output, which a class with Q_OBJECT needs when it is defined in a source
// file.
QTEST_MAIN(TstSyncLoop)
#include "tst_sync_loop.moc"
