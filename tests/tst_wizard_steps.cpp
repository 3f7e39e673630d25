// The steps that the setup wizards share: the pure helpers as tables, and
// the run steps against the stand-in account service and the simulated
// tunnel (with the real sync run where the tunnel's state matters).

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/ui.h"
#include "fixtures/wizard_bench.h"

#include "platform/data_protection.h"
#include "screens/home/shell_flags.h"
#include "screens/home/sync_loop.h"
#include "screens/kit/screen_state.h"
#include "screens/networks/network_dialog_state.h"
#include "screens/wizards/wizard_steps.h"
#include "utilities/async.h"
#include "widgets/theme.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <nlohmann/json.hpp>

using namespace corvane;
using namespace std::chrono_literals;
using fixtures::bodyOf;
using fixtures::field;
using fixtures::journalLines;
using standin::Request;
using standin::Response;
using standin::StandIn;

namespace {

// The demo account's VPN that joins this device to "home". The pause tests look it up by this id
// at the service, separately from what the local message says of it.
const QString kOwnVpn = QStringLiteral("vpn-home-this");

// Builds a location for the pure helpers only: address and port range stay unset, so a test that
// draws an endpoint has to fill them in first, as randomChoices does. The id is derived from the
// name, so two locations need different names even when their descriptions, which are the labels
// shown, are equal.
Ptr<Server> location(const QString& name, const QString& description, const QString& continent,
                     const QString& group = QString()) {
    auto server = std::make_shared<Server>();
    server->id = QStringLiteral("srv-") + name;
    server->name = name;
    server->description = description;
    server->continent = continent;
    server->serviceGroup = group;
    return server;
}

} // namespace

class TstWizardSteps : public QObject, public fixtures::WizardBench {
    Q_OBJECT

    static std::shared_ptr<WizardRun> newRun() {
        // Tests that call a step without runWizard need the identity that the frame would
        // otherwise put into the run. The email and account id end up in the records sent, where
        // provisioning compares them.
        auto run = std::make_shared<WizardRun>();
        run->email = standin::kDemoOwnerEmail;
        run->accountId = standin::kDemoAccountId;
        return run;
    }

  private slots:
    // Qt Test calls this before each data row as well as each plain test, so no row sees the
    // account changes, overrides or journal of the row before.
    void init() { start(); }

    // Runs after a failed test too, so the early returns in the tests below need no clean-up of
    // their own.
    void cleanup() { stop(); }

    // ---- Pure helpers

    void nameRule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("error");
        // Only the empty name gets this message; the other refused names get the text of the rule,
        // so the two cases must stay apart in the helper.
        const QString missing = QStringLiteral("please enter a valid name");
        const QString rule = QStringLiteral("ascii chars a-z, 0-9, and (-), 2-15 chars");
        QTest::addRow("empty") << QString() << missing;
        QTest::addRow("one character") << "a" << rule;
        QTest::addRow("two characters") << "ab" << QString();
        QTest::addRow("hyphen inside") << "my-net2" << QString();
        // The rule applies to dot-separated labels, so a dot is accepted between two non-empty
        // ones, while "eu..home" below fails for the empty label in the middle.
        QTest::addRow("dotted labels") << "eu.home" << QString();
        QTest::addRow("fifteen characters") << "abcdefghijklmno" << QString();
        QTest::addRow("leading hyphen") << "-net" << rule;
        QTest::addRow("trailing hyphen") << "net-" << rule;
        QTest::addRow("empty label") << "eu..home" << rule;
        QTest::addRow("blank") << "my net" << rule;
        QTest::addRow("underscore") << "my_net" << rule;
        // In a regular expression a plain $ also matches just before a final newline, so a pattern
        // ended that way would let this name through.
        QTest::addRow("trailing newline") << "home\n" << rule;
        QTest::addRow("non-ASCII letter") << QString::fromUtf8("h\u00e9me") << rule;
    }
    void nameRule() {
        QFETCH(QString, name);
        QFETCH(QString, error);
        QCOMPARE(wizardNameError(name), error);
    }

    // The network's DNS picks the preset with those addresses, else the
    // custom entry, which is then named after the addresses; the presets
    // never change.
    void dnsFromNetwork_data() {
        QTest::addColumn<QStringList>("dns");
        QTest::addColumn<bool>("hasDefaults");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("addresses");
        QTest::addRow("a preset") << QStringList{"8.8.8.8", "8.8.4.4"} << true << "Google DNS" << "Google DNS"
                                  << QStringList{"8.8.8.8", "8.8.4.4"};
        QTest::addRow("a preset's addresses in another order")
            << QStringList{"8.8.4.4", "8.8.8.8"} << true << "Custom 8.8.4.4, 8.8.8.8" << "8.8.4.4, 8.8.8.8"
            << QStringList{"8.8.4.4", "8.8.8.8"};
        QTest::addRow("own servers") << QStringList{"10.0.0.53", "fd00::53"} << true
                                     << "Custom 10.0.0.53, fd00::53" << "10.0.0.53, fd00::53"
                                     << QStringList{"10.0.0.53", "fd00::53"};
        // With no addresses to join, the custom entry's name is its bare prefix with the trailing
        // space, and the text shown is empty.
        QTest::addRow("an empty list") << QStringList{} << true << "Custom " << "" << QStringList{};
        // Expects the same outcome as the empty list, but the network's settings pointer is null
        // here, so the helper has to check it before reading the DNS.
        QTest::addRow("no default settings") << QStringList{} << false << "Custom " << "" << QStringList{};
    }
    void dnsFromNetwork() {
        QFETCH(QStringList, dns);
        QFETCH(bool, hasDefaults);
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QFETCH(QStringList, addresses);
        Network network;
        if (hasDefaults) {
            network.defaultSettings = std::make_shared<Settings>();
            network.defaultSettings->dns = dns;
        }
        DnsChoices choices;
        choices.reset();
        // An earlier typed entry stands in the custom place.
        QCOMPARE(choices.type(QStringLiteral("9.9.9.8")), QString());
        chooseNetworkDns(choices, network);
        QVERIFY(choices.selected());
        QCOMPARE(choices.selected()->name, name);
        QCOMPARE(choices.text(), shown);
        QCOMPARE(choices.addresses(), addresses);
        QStringList presets;
        for (const auto& item : dnsItems())
            presets.append(item->name);
        // The first six names must still be those of the shared list, and the shared custom item
        // must keep its bare name. If choosing wrote into that shared item, the addresses of one
        // network would turn up in the next form.
        QCOMPARE(choices.names().mid(0, 6), presets.mid(0, 6));
        QCOMPARE(dnsItems().last()->name, QStringLiteral("Custom "));
    }

    // Seeded draws stay inside their bounds and reach both ends; a location
    // without a range above portMin gets portMin.
    void randomChoices() {
        // The fixed seed makes each run draw the same values, so the checks that both ends are
        // reached cannot fail now and then by chance.
        QRandomGenerator random(20240611);
        static const QRegularExpression range(QStringLiteral("^10\\.(\\d+)\\.(\\d+)\\.0/24$"));
        // Both start beyond the opposite end of the range, so the first value drawn replaces them.
        int lowest = 255, highest = -1;
        for (int i = 0; i < 4000; ++i) {
            const QString drawn = defaultSubnet(random);
            const auto match = range.match(drawn);
            QVERIFY2(match.hasMatch(), qPrintable(drawn));
            // The second and third octets feed the same pair of extremes, which gives 8000 samples
            // from 4000 draws. The check below is therefore on the two octets together, not on
            // each by itself.
            for (int part : {match.captured(1).toInt(), match.captured(2).toInt()}) {
                lowest = std::min(lowest, part);
                highest = std::max(highest, part);
            }
        }
        QCOMPARE(lowest, 0);
        // The upper end is 253, so 254 and 255 do not occur in either octet.
        QCOMPARE(highest, 253);

        Server server = *location("Lisbon", "Lisbon", "Europe");
        server.ipAddress = QStringLiteral("127.0.0.2");
        server.portMin = 51900;
        server.portMax = 51904;
        QSet<std::int64_t> ports;
        for (int i = 0; i < 2000; ++i) {
            const PortAndEndpoint at = portAndEndpoint(server, random);
            // portMax is exclusive: with 51900 and 51904 the ports drawn are 51900 to 51903, hence
            // the four distinct ones counted after the loop.
            QVERIFY(at.port >= 51900 && at.port < 51904);
            // The endpoint has to carry the very port returned beside it. A second draw for the
            // text would send clients to a port where the service does not listen.
            QCOMPARE(at.endpoint, QStringLiteral("127.0.0.2:") + QString::number(at.port));
            ports.insert(at.port);
        }
        QCOMPARE(ports.size(), 4);

        // Equal bounds, a maximum below the minimum and a missing maximum: with an exclusive upper
        // bound none of them leaves a port to draw, so the minimum itself is the answer.
        const QList<std::pair<Opt<std::int64_t>, Opt<std::int64_t>>> degenerate{
            {51900, 51900}, {51900, 51000}, {51900, std::nullopt}};
        for (const auto& [low, high] : degenerate) {
            server.portMin = low;
            server.portMax = high;
            QCOMPARE(portAndEndpoint(server, random).port, 51900);
        }
    }

    // Headings by continent, each followed by its locations by label; equal
    // labels keep the order of the servers' names.
    void locationEntriesAndLocationOfService() {
        // The input is out of order on purpose: the continents alternate, Zurich comes before
        // Lisbon, and lisbon-b stands before lisbon-a, so a result that merely kept the input's
        // order would fail.
        const RecordList<Server> servers{
            location("zurich", "Zurich", "Europe", "grp-ch"),
            location("toronto", "Toronto", "North America", "grp-na"),
            location("lisbon-b", "Lisbon", "Europe", "grp-eu"),
            location("austin", "Austin", "North America", "grp-na"),
            location("lisbon-a", "Lisbon", "Europe", "grp-eu"),
        };
        QStringList texts;
        QStringList names;
        for (const auto& entry : locationEntries(servers)) {
            texts.append(entry.text());
            // A heading has no server behind it, so it is tested for before the pointer is
            // followed; the dash keeps its place in the list of names.
            names.append(entry.isHeading() ? QStringLiteral("-") : *entry.server->value->name);
        }
        // Five locations on two continents make seven entries. The names in the next check tell
        // the two equal "Lisbon" labels apart.
        QCOMPARE(texts, (QStringList{"Europe", "Lisbon", "Lisbon", "Zurich", "North America", "Austin", "Toronto"}));
        QCOMPARE(names, (QStringList{"-", "lisbon-a", "lisbon-b", "zurich", "-", "austin", "toronto"}));

        Service relay;
        relay.serviceGroup = QStringLiteral("grp-na");
        // Toronto and Austin share grp-na, and the first in the list's own order is taken:
        // servers[1], Toronto, although Austin comes first by label.
        QCOMPARE(locationOfService(relay, servers), servers[1]);
        // A group that no location has, and below it a service without any group, both give null,
        // so a caller has to check the result before using it.
        relay.serviceGroup = QStringLiteral("grp-gone");
        QVERIFY(!locationOfService(relay, servers));
        relay.serviceGroup.reset();
        QVERIFY(!locationOfService(relay, servers));
    }

    // The usual name is location.network. When the network bears the location's own name, that
    // would read "Lisbon.Lisbon", so the service type takes the first place instead:
    // "Tunnel.Lisbon".
    void serviceNames() {
        const Ptr<Server> lisbon = location("Lisbon", "Lisbon", "Europe");
        QCOMPARE(locationServiceName(*lisbon, "home", "Tunnel"), QStringLiteral("Lisbon.home"));
        QCOMPARE(locationServiceName(*lisbon, "Lisbon", "Tunnel"), QStringLiteral("Tunnel.Lisbon"));
    }

    // ---- Pause and resume

    // The pause takes this device's VPN down through the controller and the
    // resume brings it back enabled at the service with its tunnel up, so
    // that the next sync run keeps it so.
    void pauseAndResumeSurviveTheSyncRun() {
        // A failed check inside a helper only returns from the helper, so the test asks
        // currentTestFailed() and stops itself; otherwise it would go on without a running tunnel.
        bringUp(QStringLiteral("home"));
        if (QTest::currentTestFailed())
            return;
        auto run = newRun();

        // Another network, or one not made yet: nothing to pause.
        QVERIFY(!fixtures::await(pauseOurVpn(run, QStringLiteral("net-office"))));
        // The empty id stands for the network not made yet. Neither call may touch the tunnel of
        // "home" or leave anything in run->paused, or the run's end would resume a VPN that it had
        // not paused.
        QVERIFY(!fixtures::await(pauseOurVpn(run, QString())));
        QCOMPARE(runningTunnel(), QStringLiteral("home"));
        QVERIFY(!run->paused);

        const Ptr<VPN> paused = fixtures::await(pauseOurVpn(run, QStringLiteral("net-home"), {5ms, 5ms}));
        QVERIFY(paused);
        QCOMPARE(paused->id, kOwnVpn);
        // The run holds the very record that was answered, and resumeOurVpn takes what to bring
        // back from there.
        QCOMPARE(run->paused, paused);
        QCOMPARE(runningTunnel(), QString());
        // The tunnel is already down when the pause answers, but the service may hear of it
        // slightly later, so this is polled while the tunnel is compared at once.
        QTRY_VERIFY(!enabledAtService(kOwnVpn));
        QVERIFY(!vpnApi().findOurEnabledVPN(*message));

        QVERIFY(fixtures::await(resumeOurVpn(run)));
        // Clearing the field makes the resume a one-time act: another call for the same run would
        // find nothing to bring back.
        QVERIFY(!run->paused);
        QCOMPARE(runningTunnel(), QStringLiteral("home"));
        QTRY_VERIFY(enabledAtService(kOwnVpn));
        // lastEnabled is a position in the message's list of networks, not an id, so the expected
        // value is looked up in the current message.
        QCOMPARE(lastEnabled, networkIndex(*message, QStringLiteral("home")));

        // A sync run acts on the enabled state that it finds, so a resume that had restored only
        // the tunnel could be undone here. The short wait after it gives a late change time to
        // show before the checks.
        fixtures::await(loop->onRefresh());
        QTest::qWait(100);
        QCOMPARE(runningTunnel(), QStringLiteral("home"));
        QVERIFY(enabledAtService(kOwnVpn));
        const Ptr<VPN> enabled = vpnApi().findOurEnabledVPN(*message);
        QVERIFY(enabled);
        QCOMPARE(enabled->id, kOwnVpn);
    }

    // The user's switch of the VPN that a run paused stands over the pause:
    // switched on and off again by hand while the run holds the pause, the
    // VPN is not resumed at the run's end and its record goes.
    void theUsersSwitchEndsTheRunsPause() {
        bringUp(QStringLiteral("home"));
        if (QTest::currentTestFailed())
            return;
        // Without this call, the start and stop made below by hand would leave the run's pause
        // standing, and the run's end would switch the VPN on again.
        endPausesOnChoices();
        auto run = newRun();
        QVERIFY(fixtures::await(pauseOurVpn(run, QStringLiteral("net-home"), {5ms, 5ms})));
        QTRY_VERIFY(!enabledAtService(kOwnVpn));
        // Shows that the record is there while the pause lasts, so that its absence further down
        // means that the user's switch removed it.
        QVERIFY(QFile::exists(pauseRecordPath()));

        QVERIFY(fixtures::await(vpnApi().start(QStringLiteral("home"), message)));
        QCOMPARE(runningTunnel(), QStringLiteral("home"));
        // Off is the user's last word. Ending on this state is what makes a wrong resume visible,
        // since after a lone start the VPN would be up in either case.
        fixtures::await(vpnApi().stop(QStringLiteral("home"), message));
        QVERIFY(!run->paused);
        QVERIFY(!QFile::exists(pauseRecordPath()));

        // False here means that there was nothing to resume. The wait on the next line lets
        // outstanding changes finish first, so that a late enable could not slip past the checks.
        QVERIFY(!fixtures::await(resumeOurVpn(run)));
        QVERIFY(fixtures::waitForVpnChanges());
        QCOMPARE(runningTunnel(), QString());
        QVERIFY(!enabledAtService(kOwnVpn));
        QVERIFY(!vpnApi().findOurEnabledVPN(*message));
    }

    // A pause is noted before it is made: a run that never ends (the
    // program killed after the pause) leaves the note, and the next start
    // resumes the VPN as a failed run's is resumed, then forgets the note.
    void unfinishedPauseIsResumedAtTheNextStart() {
        bringUp(QStringLiteral("home"));
        if (QTest::currentTestFailed())
            return;
        bool notedBeforeTheStop = false;
        // The handler runs as the disable request arrives, which is the moment to see whether the
        // record is already on disk. It then passes the request on, so the pause goes through as
        // usual. Were the record written later, a kill in between would leave the VPN off with
        // nothing to tell why.
        service->override("PATCH", "/api/v1.0/vpn/*/disable", [this, &notedBeforeTheStop](const Request& request) {
            notedBeforeTheStop = QFile::exists(pauseRecordPath());
            return service->serve(request);
        });
        auto run = newRun();
        QVERIFY(fixtures::await(pauseOurVpn(run, QStringLiteral("net-home"), {5ms, 5ms})));
        QTRY_VERIFY(!enabledAtService(kOwnVpn));
        QVERIFY(notedBeforeTheStop);
        // This is read back from the record on disk and not from the run, so it is what a new
        // process would find.
        QCOMPARE(unfinishedPause()->id, kOwnVpn);
        QCOMPARE(runningTunnel(), QString());

        // The next start: the run and what it held in memory are gone.
        run.reset();
        // Loading the settings replaces the message in memory. The saved ones have the VPN
        // switched off, as the next check shows, so only the record can bring it back.
        message = fixtures::await(api().loadSettings());
        QVERIFY(!vpnApi().findOurEnabledVPN(*message));
        fixtures::await(resumeUnfinishedPause());
        QCOMPARE(runningTunnel(), QStringLiteral("home"));
        QTRY_VERIFY(enabledAtService(kOwnVpn));
        QVERIFY(!QFile::exists(pauseRecordPath()));
        // With the record gone, a further start has nothing to resume and cannot switch on a VPN
        // that the user has turned off since.
        QVERIFY(!unfinishedPause());

        // A note of a VPN that is gone meanwhile is only logged and forgotten.
        platform::writeFileAtomically(pauseRecordPath(), "{\"id\": \"vpn-gone\", \"netName\": \"gone\"}");
        // The unknown id must neither raise an error here nor disturb the tunnel of "home". The
        // record goes even though nothing was resumed, or each later start would try it again.
        fixtures::await(resumeUnfinishedPause());
        QVERIFY(!QFile::exists(pauseRecordPath()));
        QCOMPARE(runningTunnel(), QStringLiteral("home"));
    }

    // ---- Provisioning
    // ---- Provisioning

    // The service record as the account service gets it (absent fields as
    // null), then the device and the VPN renamed; given keys are kept.
    void provisioning_data() {
        QTest::addColumn<bool>("givesKeys");
        QTest::addRow("new keys, the network's preshared key") << false;
        QTest::addRow("an old service's keys") << true;
    }
    void provisioning() {
        QFETCH(bool, givesKeys);
        const Ptr<Network> office = servedNetwork(QStringLiteral("office"));
        QVERIFY(office);
        const Ptr<Server> lisbon = service->servers.first();
        const standin::KeyPair keys = standin::wireGuardKeyPair("moved service");

        // The service and its VPN are created as "Lisbon.office"; renameTo is applied only
        // afterwards, by the two PATCH requests, to the device and the VPN that the service made
        // for it.
        ServiceValues values;
        values.name = QStringLiteral("Lisbon.office");
        values.description = QStringLiteral("the office");
        values.type = QStringLiteral("Tunnel");
        values.subnet = QStringLiteral("10.7.8.0/24");
        values.vpnName = QStringLiteral("Lisbon.office");
        values.renameTo = QStringLiteral("office-at-lisbon");
        values.current = std::make_shared<Settings>();
        values.current->dns = QStringList{"1.1.1.1", "1.0.0.1"};
        values.current->presharedKey = QStringLiteral("psk-of-the-office");
        // Without keys the two fields stay unset and are sent as null, which leaves the key pair
        // to the service. The preshared key is given in both rows.
        if (givesKeys) {
            values.current->privateKey = keys.privateKey;
            values.current->publicKey = keys.publicKey;
        }
        // Cleared right before the step, so the exact list compared below holds its requests and
        // no others.
        service->clearJournal();
        const QString tagBefore = service->eTagOf(standin::kDemoDeviceId);
        auto run = newRun();
        const Ptr<Service> made = fixtures::await(provisionService(run, *lisbon, office, values));
        QVERIFY(run->changed);
        // This device is a member of the network: its status shows the change.
        QVERIFY(service->eTagOf(standin::kDemoDeviceId) != tagBefore);

        // The ids come from the reply, because the device and the VPN do not exist before the
        // service makes them. The renames have to address these.
        const QString deviceId = *made->device->id;
        const QString vpnId = *made->vpn->id;
        // The order matters: the creation comes first since it yields both ids, and each rename
        // reads its record before it patches it.
        QCOMPARE(journalLines(*service),
                 (QStringList{"POST /api/v1.0/service", "GET /api/v1.0/device/" + deviceId,
                              "PATCH /api/v1.0/device/" + deviceId, "GET /api/v1.0/vpn/" + vpnId,
                              "PATCH /api/v1.0/vpn/" + vpnId}));

        const nlohmann::json sent = bodyOf(service->requests("POST", "/api/v1.0/service").first());
        QCOMPARE(field(sent["id"]), QString());
        QCOMPARE(field(sent["serviceGroup"]), "grp-eu");
        QCOMPARE(field(sent["apikey"]), *lisbon->serviceApiKey);
        QCOMPARE(field(sent["accountid"]), standin::kDemoAccountId);
        QCOMPARE(field(sent["email"]), standin::kDemoOwnerEmail);
        QCOMPARE(field(sent["subscriptionid"]), QString());
        QCOMPARE(field(sent["server"]), QString());
        QCOMPARE(field(sent["ipAddress"]), QString());
        QCOMPARE(field(sent["name"]), "Lisbon.office");
        QCOMPARE(field(sent["description"]), "the office");
        QCOMPARE(field(sent["serviceType"]), "Tunnel");
        QCOMPARE(field(sent["defaultSubnet"]), "10.7.8.0/24");
        // contains() has to come first: on a const JSON object, operator[] with a key that is not
        // there is undefined. The check also tells a field sent as null from one left out.
        for (const char* absent : {"containerid", "status", "created", "updated"})
            QVERIFY2(sent.contains(absent) && sent[absent].is_null(), absent);
        QCOMPARE(field(sent["net"]["id"]), *office->id);
        QCOMPARE(field(sent["net"]["netName"]), "office");

        const nlohmann::json& vpn = sent["vpn"];
        QCOMPARE(field(vpn["id"]), QString());
        QCOMPARE(field(vpn["deviceid"]), QString());
        QCOMPARE(field(vpn["name"]), "Lisbon.office");
        QCOMPARE(field(vpn["netid"]), *office->id);
        // field() gives the JSON value as text, so a boolean, a number and a list are compared as
        // strings in these lines.
        QCOMPARE(field(vpn["enable"]), "true");
        QCOMPARE(field(vpn["failover"]), "0");
        QCOMPARE(field(vpn["tags"]), "[]");
        QCOMPARE(field(vpn["createdBy"]), standin::kDemoOwnerEmail);
        for (const char* absent : {"role", "type", "created"})
            QVERIFY2(vpn.contains(absent) && vpn[absent].is_null(), absent);
        // One drawn port must appear in three places: servicePort, the VPN's listenPort and the
        // end of its endpoint. The range is again exclusive at the top.
        const std::int64_t port = sent["servicePort"];
        QVERIFY(port >= *lisbon->portMin && port < *lisbon->portMax);
        const nlohmann::json& current = vpn["current"];
        QCOMPARE(field(current["listenPort"]), QString::number(port));
        QCOMPARE(field(current["endpoint"]), *lisbon->ipAddress + ":" + QString::number(port));
        QCOMPARE(field(current["dns"]), R"(["1.1.1.1","1.0.0.1"])");
        QCOMPARE(field(current["presharedKey"]), "psk-of-the-office");
        QVERIFY(current["allowedIPs"].is_null());
        // Comparing two booleans covers both rows in one line: the private key is null exactly
        // when none was given.
        QCOMPARE(current["privateKey"].is_null(), !givesKeys);

        QCOMPARE(service->device(deviceId)->name, QStringLiteral("office-at-lisbon"));
        QCOMPARE(service->vpn(vpnId)->name, QStringLiteral("office-at-lisbon"));
        const Ptr<Settings> kept = service->vpn(vpnId)->current;
        // The preshared key survives in both rows, while the key pair equals the given one only in
        // the row that gives it; in the other row both halves must differ from it.
        QCOMPARE(kept->presharedKey, QStringLiteral("psk-of-the-office"));
        QCOMPARE(kept->publicKey == keys.publicKey, givesKeys);
        QCOMPARE(kept->privateKey == keys.privateKey, givesKeys);
    }

    // A creation answered without the service's device or VPN fails with a
    // clear text, and the run counts as having changed something.
    void provisioningReplyWithoutDeviceOrVpn_data() {
        QTest::addColumn<QString>("dropped");
        QTest::addColumn<QString>("failure");
        QTest::addRow("no device") << "device" << "answered the new service without its device";
        QTest::addRow("no VPN") << "vpn" << "answered the new service without its VPN";
    }
    void provisioningReplyWithoutDeviceOrVpn() {
        QFETCH(QString, dropped);
        QFETCH(QString, failure);
        StandIn* s = service.get();
        s->override("POST", "/api/v1.0/service", [s, dropped](const Request& r) {
            Response answer = s->serve(r);
            nlohmann::json body = nlohmann::json::parse(answer.body.toStdString());
            body.erase(dropped.toStdString());
            answer.body = QByteArray::fromStdString(body.dump());
            // The headers were made for the longer body, so none of them may go out with the cut
            // one; the content type is then put back for the client to read the answer as JSON.
            answer.headers.clear();
            return answer.withHeader("Content-Type", "application/json");
        });
        auto run = newRun();
        ServiceValues values;
        values.name = values.vpnName = values.renameTo = QStringLiteral("Lisbon.office");
        QString text;
        try {
            fixtures::await(provisionService(run, *service->servers.first(), servedNetwork("office"), values));
        } catch (const Exception& e) {
            // If nothing is thrown the text stays empty and the check after it fails, so a
            // provisioning that wrongly succeeds is caught as well.
            text = e.text();
        }
        QVERIFY2(text.contains(failure), qPrintable(text));
        QVERIFY(run->changed);
        // No record is read even in the row where the device is present and only the VPN is
        // missing: both are checked before the first rename begins.
        QCOMPARE(service->requests("GET", "/api/v1.0/device/*").size(), 0);
        QCOMPARE(service->requests("GET", "/api/v1.0/vpn/*").size(), 0);
    }

    // This device's VPN in a new network: disabled, on the run's range and
    // DNS, with the network's preshared key and only its public key sent.
    void ourVpnInANewNetwork() {
        auto network = std::make_shared<Network>();
        network->accountid = standin::kDemoAccountId;
        network->netName = QStringLiteral("travel");
        network->defaultSettings = std::make_shared<Settings>();
        network->defaultSettings->presharedKey = QStringLiteral("psk-travel");
        // Added through the API so that the network has the id which the service gave it; the new
        // VPN refers to it by that id.
        const Ptr<Network> added = fixtures::await(api().addNetwork(network));
        service->clearJournal();

        auto run = newRun();
        const Ptr<VPN> made = fixtures::await(addOurVpn(run, added, "10.3.4.0/24", {"9.9.9.9"}));
        QVERIFY(run->changed);
        const nlohmann::json sent = bodyOf(service->requests("POST", "/api/v1.0/vpn").first());
        QCOMPARE(field(sent["deviceid"]), standin::kDemoDeviceId);
        QCOMPARE(field(sent["name"]), *message->device->name + ".travel");
        QCOMPARE(field(sent["netid"]), *added->id);
        QCOMPARE(field(sent["enable"]), "false");
        QCOMPARE(field(sent["createdBy"]), standin::kDemoOwnerEmail);
        // The range given to the step is sent twice, as the VPN's address and as its allowed
        // range.
        QCOMPARE(field(sent["current"]["address"]), R"(["10.3.4.0/24"])");
        QCOMPARE(field(sent["current"]["allowedIPs"]), R"(["10.3.4.0/24"])");
        QCOMPARE(field(sent["current"]["dns"]), R"(["9.9.9.9"])");
        QCOMPARE(field(sent["current"]["presharedKey"]), "psk-travel");
        QCOMPARE(field(sent["current"]["privateKey"]), QString());
        // A missing enable field counts as enabled here, so the check passes only if the service
        // holds an explicit false.
        QVERIFY(!service->vpn(*made->id)->enable.value_or(true));
    }

    // ---- The run frame

    void successfulRun() {
        QString email;
        // The body reads the email from the run it is handed, which shows that runWizard filled in
        // the signed-in user's identity before calling it.
        WizardBody body = [&email](std::shared_ptr<WizardRun> run) -> QCoro::Task<> {
            email = run->email;
            co_return;
        };
        QVERIFY(fixtures::await(runWizard(nullptr, "making it happen...", "error: ", body)));
        QCOMPARE(email, standin::kDemoOwnerEmail);
        // Success sets the flag although this body left run->changed alone; on a failed run it
        // depends on whether something was changed, as the tests below show.
        QVERIFY(refreshNeeded);
        QCOMPARE(recording->progressDialogs.size(), 1);
        const auto& progress = *recording->progressDialogs.first();
        QCOMPARE(progress.text, QStringLiteral("making it happen..."));
        // The user cannot dismiss the dialog while the run goes on, so runWizard has to close it
        // itself, which the next line checks.
        QCOMPARE(progress.closing, ProgressClosing::ByOwnerOnly);
        QVERIFY(progress.closedByOwner);
        QVERIFY(recording->snackBars.isEmpty());
    }

    // A second run asked for while one is under way answers false at once.
    void oneRunAtATime() {
        Waker release;
        WizardBody waiting = [&release](std::shared_ptr<WizardRun>) -> QCoro::Task<> {
            // The time limit ends the first run even if a failed check keeps the test from
            // reaching wake().
            auto woken = release.wait(5s);
            co_await std::move(woken);
        };
        bool firstDone = false, firstResult = false;
        // The captures of a coroutine lambda live in the lambda object, not in the coroutine, so
        // it is kept in a named variable that outlasts the run.
        auto first = [&]() -> QCoro::Task<> {
            auto running = runWizard(nullptr, "first", "error: ", waiting);
            firstResult = co_await std::move(running);
            firstDone = true;
        };
        // A QCoro task starts running when it is called, so by the next line the first run is
        // already under way and waiting in its body.
        auto firstRun = first();
        QVERIFY(wizardRunning());

        WizardBody nothing = [](std::shared_ptr<WizardRun>) -> QCoro::Task<> { co_return; };
        QVERIFY(!fixtures::await(runWizard(nullptr, "second", "error: ", nothing)));
        // Still one dialog: the second run is turned away before it opens its own.
        QCOMPARE(recording->progressDialogs.size(), 1);

        release.wake();
        QTRY_VERIFY(firstDone);
        QVERIFY(firstResult);
        // The mark of a running wizard has to go with the run, or no further one could start in
        // this process.
        QVERIFY(!wizardRunning());
    }

    // A run that finds nobody signed in, at its start or on the way, fails
    // before it makes a record; what it paused comes back.
    void signedOutRunFails_data() {
        QTest::addColumn<bool>("atStart");
        QTest::addRow("at the start") << true;
        QTest::addRow("after the pause") << false;
    }
    void signedOutRunFails() {
        QFETCH(bool, atStart);
        bringUp(QStringLiteral("home"));
        if (QTest::currentTestFailed())
            return;
        const Ptr<Server> lisbon = service->servers.first();
        const Ptr<Network> home = servedNetwork(QStringLiteral("home"));
        // In the first row nobody is signed in before the run begins. In the other the run starts
        // normally, and the body sets unauthorized after the pause, so the refusal has to come
        // from provisionService.
        if (atStart)
            credentials.reset();
        // Bringing "home" up may itself send changes to the VPN, and the last check of the first
        // row counts those, so the journal is cleared after it.
        service->clearJournal();
        WizardBody body = [lisbon, home](std::shared_ptr<WizardRun> run) -> QCoro::Task<> {
            auto pausing = pauseOurVpn(run, QStringLiteral("net-home"), {5ms, 5ms});
            co_await std::move(pausing);
            unauthorized = true;
            ServiceValues values;
            values.name = values.vpnName = values.renameTo = QStringLiteral("Lisbon.home");
            auto provisioning = provisionService(run, *lisbon, home, values);
            co_await std::move(provisioning);
        };
        ScreenState form;
        QVERIFY(!fixtures::await(runWizard(&form, "making it happen...", "error creating: ", body)));
        QCOMPARE(service->requests("POST", "/api/v1.0/service").size(), 0);
        QCOMPARE(recording->snackBars.size(), 1);
        // The text is the caller's prefix followed by the error, and it is the same whether the
        // sign-in was missing at the start or went on the way.
        QCOMPARE(recording->snackBars.first().text, QStringLiteral("error creating: AuthException: Not logged in"));
        // A pause that is taken back does not count as a change to the account, so the second row
        // asks for no refresh either.
        QVERIFY(!refreshNeeded);
        QCOMPARE(runningTunnel(), QStringLiteral("home"));
        QTRY_VERIFY(enabledAtService(kOwnVpn));
        QVERIFY(!QFile::exists(pauseRecordPath()));
        // In the first row the run must fail before its body starts: not even a pause followed by
        // a resume is allowed, so the service sees no change to a VPN.
        if (atStart)
            QVERIFY(service->requests("PATCH", "/api/v1.0/vpn/**").isEmpty());
    }

    // A failure after changes: the snack bar tells it, the paused VPN comes
    // back (and the sync run keeps it), and refreshNeeded is set.
    void failureAfterChanges() {
        bringUp(QStringLiteral("home"));
        if (QTest::currentTestFailed())
            return;
        // Only the creation is refused. The pause and the deletion before it go through, so the
        // run fails with the account half changed.
        service->override("POST", "/api/v1.0/service",
                          [](const Request&) { return Response::error(500, QStringLiteral("no capacity")); });
        const Ptr<Server> lisbon = service->servers.first();
        const Ptr<Network> lab = servedNetwork(QStringLiteral("lab"));
        // This device's VPN in "lab" is the enabled one now.
        QVERIFY(fixtures::await(vpnApi().start(QStringLiteral("lab"), message)));
        WizardBody body = [lisbon, lab](std::shared_ptr<WizardRun> run) -> QCoro::Task<> {
            auto pausing = pauseOurVpn(run, *lab->id, {5ms, 5ms});
            co_await std::move(pausing);
            auto deleting = api().deleteService(QStringLiteral("svc-relay"));
            co_await std::move(deleting);
            // The deletion goes straight through api(), which knows nothing of the run, so the
            // body has to note the change itself. It does so after the call has succeeded and
            // before the next step can fail.
            run->changed = true;
            ServiceValues values;
            values.name = values.vpnName = values.renameTo = QStringLiteral("Lisbon.lab");
            auto provisioning = provisionService(run, *lisbon, lab, values);
            co_await std::move(provisioning);
        };
        ScreenState form;
        QVERIFY(!fixtures::await(runWizard(&form, "switching service...", "Error creating service: ", body)));
        QCOMPARE(recording->snackBars.size(), 1);
        const SnackBar& told = recording->snackBars.first();
        // Only the start is compared: the caller's prefix, the kind of error and the step that
        // failed.
        QVERIFY2(told.text.startsWith("Error creating service: Exception: Failed to create service"),
                 qPrintable(told.text));
        QCOMPARE(told.background, Theme::refusal());
        // The failure path has to close the dialog as well, since the user has no way to do so.
        QVERIFY(!recording->progressDialogs.first()->isOpen());
        QVERIFY(refreshNeeded);
        // The tunnel that comes back is that of "lab", the one this run paused, and not that of
        // "home", which was brought up first.
        QCOMPARE(runningTunnel(), QStringLiteral("lab"));
        QTRY_VERIFY(enabledAtService(QStringLiteral("vpn-lab-this")));
        QVERIFY(!QFile::exists(pauseRecordPath()));

        // The sync run now works on an account that has lost a service, and the resumed VPN still
        // has to stay up at both ends.
        fixtures::await(loop->onRefresh());
        QTest::qWait(100);
        QCOMPARE(runningTunnel(), QStringLiteral("lab"));
        QVERIFY(enabledAtService(QStringLiteral("vpn-lab-this")));
    }
};

// The generated main is enough here, since no test of this class starts a second copy of the
// process.
QTEST_MAIN(TstWizardSteps)
#include "tst_wizard_steps.moc"
