// The runs of the setup wizards against the stand-in account service and
// the simulated tunnel: the requests they send, in order, and this device's
// VPN around them (with the real sync run where the tunnel's state matters).

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/ui.h"
#include "fixtures/wizard_bench.h"

#include "screens/home/shell_flags.h"
#include "screens/home/sync_loop.h"
#include "screens/kit/screen_state.h"
#include "screens/wizards/wizard_flows.h"
#include "screens/wizards/wizard_forms.h"
#include "screens/wizards/wizard_steps.h"
#include "utilities/async.h"
#include "widgets/theme.h"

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

const QString kApi = QStringLiteral("/api/v1.0/");

// `texts` as the JSON text of a list.
QString jsonList(const QStringList& texts) {
    nlohmann::json list = nlohmann::json::array();
    for (const QString& text : texts)
        list.push_back(text.toStdString());
    return QString::fromStdString(list.dump());
}

// Calls named as "METHOD path below the API's root", as journal lines.
QStringList calls(const QStringList& names) {
    QStringList lines;
    for (const QString& call : names)
        lines.append(call.section(' ', 0, 0) + ' ' + kApi + call.section(' ', 1));
    return lines;
}

} // namespace

class TstWizardFlows : public QObject, public fixtures::WizardBench {
    Q_OBJECT

    // After a run: the tunnel of `netName` is up and its VPN (`id`, by
    // default "vpn-<netName>-this") enabled at the service, and a sync run
    // keeps them so.
    void verifyUpThroughSync(const QString& netName, QString id = QString()) {
        if (id.isEmpty())
            id = QStringLiteral("vpn-%1-this").arg(netName);
        QCOMPARE(runningTunnel(), netName);
        QTRY_VERIFY(enabledAtService(id));
        fixtures::await(loop->onRefresh());
        QTest::qWait(100);
        QCOMPARE(runningTunnel(), netName);
        QVERIFY(enabledAtService(id));
        const Ptr<VPN> enabled = vpnApi().findOurEnabledVPN(*message);
        QVERIFY(enabled);
        QCOMPARE(enabled->id, id);
    }

    Ptr<Server> servedLocation(const QString& id) {
        const RecordList<Server> servers = fixtures::await(api().getServers());
        for (const auto& server : servers)
            if (server->id == id)
                return server;
        return nullptr;
    }

    QStringList snackBarTexts() const {
        QStringList texts;
        for (const auto& bar : recording->snackBars)
            texts.append(bar.text);
        return texts;
    }

    // Runs the "Vacation Mode" wizard over a wizards screen whose form picks
    // the location labelled `label` and presses "vacation".
    bool runVacation(const QString& label) {
        recording->onScreen = [label](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            auto* form =
                qobject_cast<VacationModeDialogState*>(request.properties.value("dialogState").value<QObject*>());
            if (!form)
                co_return std::nullopt;
            std::optional<QString> answer;
            const auto closing = QObject::connect(form, &ScreenState::closeRequested, form, [&](const QVariant& v) {
                if (v.isValid())
                    answer = v.toString();
            });
            const QVariantList rows = form->regionRows();
            for (int i = 0; i < rows.size(); ++i)
                if (rows.at(i).toMap().value("text").toString() == label)
                    form->chooseRegion(i);
            form->confirm();
            QObject::disconnect(closing);
            co_return answer;
        };
        ScreenState screen;
        return fixtures::await(vacationModeWizard(&screen));
    }

    // The account's network "home" as its vacation network, with this
    // device's VPN "vpn-home-this" in it and the service `serviceId`.
    void seedVacationNetwork(const QString& serviceId) {
        service->network("net-home")->netName = QStringLiteral("vacation");
        for (const auto& vpn : service->vpnsOfNetwork("net-home"))
            vpn->netName = QStringLiteral("vacation");
        addService(serviceId, "net-home");
        message = api().saveSettings(fixtures::demoRecord(*service, true));
    }

    // This device's VPNs in the network `netId` at the service.
    RecordList<VPN> ourVpnsIn(const QString& netId) const {
        RecordList<VPN> ours;
        for (const auto& vpn : service->vpnsOfNetwork(netId))
            if (vpn->deviceid == standin::kDemoDeviceId)
                ours.append(vpn);
        return ours;
    }

    // The calls that provision `made`: the service, then its device and VPN
    // renamed.
    static QStringList provisioned(const Ptr<Service>& made) {
        return calls({"POST service", "GET device/" + *made->device->id, "PATCH device/" + *made->device->id,
                      "GET vpn/" + *made->vpn->id, "PATCH vpn/" + *made->vpn->id});
    }

  private slots:
    void init() { start(); }

    void cleanup() { stop(); }

    // ---- Configure VPN

    // A new network with a location: the network with its default settings,
    // the service at the location named by the table, this device's VPN in
    // the network switched off, and nothing else.
    void newNetworkWithLocation_data() {
        QTest::addColumn<QString>("netName");
        QTest::addColumn<QString>("locationId");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("dnsPreset"); // -1: none given, the first preset
        QTest::addColumn<QString>("serviceName");
        QTest::addRow("location named apart") << "travel"
                                              << "srv-lisbon"
                                              << "Tunnel" << 2 << "Lisbon.travel";
        QTest::addRow("location named as the network") << "Toronto"
                                                       << "srv-toronto"
                                                       << "Relay" << -1 << "Relay.Toronto";
    }
    void newNetworkWithLocation() {
        QFETCH(QString, netName);
        QFETCH(QString, locationId);
        QFETCH(QString, type);
        QFETCH(int, dnsPreset);
        QFETCH(QString, serviceName);
        const Ptr<Server> location = servedLocation(locationId);
        QVERIFY(location);
        const auto dns = dnsPreset < 0 ? nullptr : dnsItems().at(dnsPreset);
        const QStringList addresses = dnsItems().at(std::max(dnsPreset, 0))->addresses;
        const QString dnsJson = jsonList(addresses);
        service->clearJournal();

        ScreenState form;
        QVERIFY(fixtures::await(createSeamlessNetwork(&form, netName, "on the road", location, type, dns)));
        QVERIFY(refreshNeeded);
        QVERIFY(snackBarTexts().isEmpty());
        QVERIFY(!recording->progressDialogs.first()->isOpen());

        Ptr<Service> made;
        for (const auto& candidate : service->services)
            if (candidate->name == serviceName)
                made = candidate;
        QVERIFY(made);
        const QString deviceId = *made->device->id;
        const QString vpnId = *made->vpn->id;
        QCOMPARE(journalLines(*service),
                 calls({"GET net", "POST net", "GET service", "POST service", "GET device/" + deviceId,
                        "PATCH device/" + deviceId, "GET vpn/" + vpnId, "PATCH vpn/" + vpnId, "POST vpn"}));

        const nlohmann::json network = bodyOf(service->requests("POST", kApi + "net").first());
        QCOMPARE(field(network["netName"]), netName);
        QCOMPARE(field(network["description"]), "on the road");
        QCOMPARE(field(network["accountid"]), standin::kDemoAccountId);
        const nlohmann::json& defaults = network["default"];
        const QString range = field(defaults["address"][0]);
        QVERIFY2(QRegularExpression("^10\\.\\d+\\.\\d+\\.0/24$").match(range).hasMatch(), qPrintable(range));
        QCOMPARE(field(defaults["address"]), "[\"" + range + "\"]");
        QCOMPARE(field(defaults["allowedIPs"]), "[\"" + range + "\"]");
        QCOMPARE(field(defaults["dns"]), dnsJson);
        const QString presharedKey = field(defaults["presharedKey"]);
        QVERIFY(!presharedKey.isEmpty());

        const nlohmann::json sent = bodyOf(service->requests("POST", kApi + "service").first());
        QCOMPARE(field(sent["name"]), serviceName);
        QCOMPARE(field(sent["description"]), "on the road");
        QCOMPARE(field(sent["serviceType"]), type);
        QCOMPARE(field(sent["defaultSubnet"]), range);
        QCOMPARE(field(sent["net"]["netName"]), netName);
        QCOMPARE(field(sent["vpn"]["name"]), serviceName);
        QCOMPARE(field(sent["vpn"]["current"]["dns"]), dnsJson);
        QCOMPARE(field(sent["vpn"]["current"]["presharedKey"]), presharedKey);
        QCOMPARE(service->device(deviceId)->name, serviceName);
        QCOMPARE(service->vpn(vpnId)->name, serviceName);

        const nlohmann::json ours = bodyOf(service->requests("POST", kApi + "vpn").first());
        QCOMPARE(field(ours["deviceid"]), standin::kDemoDeviceId);
        QCOMPARE(field(ours["netid"]), *made->net->id);
        QCOMPARE(field(ours["enable"]), "false");
        QCOMPARE(field(ours["current"]["address"]), "[\"" + range + "\"]");
        QCOMPARE(field(ours["current"]["dns"]), dnsJson);
        QCOMPARE(field(ours["current"]["presharedKey"]), presharedKey);
        QCOMPARE(runningTunnel(), QString());
    }

    // An existing network, matched by its name in another case, with this
    // device's VPN in it connected: the VPN goes down before the network
    // changes, every old service of that network goes before the new one is
    // made, and the VPN comes back enabled and connected, as the sync run
    // then keeps it.
    void existingNetworkWithOurVpnUp() {
        const Ptr<Server> toronto = servedLocation("srv-toronto");
        addService("svc-lab-old", "net-lab");
        addService("svc-office", "net-office");
        bringUp("lab");
        if (QTest::currentTestFailed())
            return;

        ScreenState form;
        QVERIFY(fixtures::await(
            createSeamlessNetwork(&form, "LAB", "new benches", toronto, "Tunnel", dnsItems().at(1))));
        QVERIFY(refreshNeeded);
        QVERIFY(snackBarTexts().isEmpty());

        const Ptr<Service> made = service->services.last();
        QCOMPARE(made->name, QStringLiteral("Toronto.lab"));
        QTRY_COMPARE(journalLines(*service),
                     calls({"GET net", "PATCH vpn/vpn-lab-this/disable", "PATCH net/net-lab", "GET service",
                            "DELETE service/svc-relay", "DELETE service/svc-lab-old", "POST service",
                            "GET device/" + *made->device->id, "PATCH device/" + *made->device->id,
                            "GET vpn/" + *made->vpn->id, "PATCH vpn/" + *made->vpn->id,
                            "PATCH vpn/vpn-lab-this/enable"}));
        QVERIFY(service->service("svc-office"));

        const nlohmann::json updated = bodyOf(service->requests("PATCH", kApi + "net/net-lab").first());
        QCOMPARE(field(updated["netName"]), "lab");
        QCOMPARE(field(updated["description"]), "new benches");
        QCOMPARE(field(updated["default"]["dns"]), jsonList(dnsItems().at(1)->addresses));

        verifyUpThroughSync("lab");
    }

    // The networks cannot be read while this device's VPN is up: the VPN is
    // stopped, the second read goes through, and the VPN comes back after the
    // run. Without a location no service is touched.
    void readingNetworksFailsOnceWhileConnected() {
        bringUp("home");
        if (QTest::currentTestFailed())
            return;
        service->override("GET", kApi + "net",
                          [](const Request&) { return Response::error(502, "tunnel in the way"); });

        ScreenState form;
        QVERIFY(
            fixtures::await(createSeamlessNetwork(&form, "travel", QString(), nullptr, "Tunnel", nullptr)));
        QTRY_COMPARE(journalLines(*service),
                     calls({"GET net", "PATCH vpn/vpn-home-this/disable", "GET net", "POST net", "POST vpn",
                            "PATCH vpn/vpn-home-this/enable"}));
        QVERIFY(servedNetwork("travel"));
        verifyUpThroughSync("home");
    }

    // Without an enabled VPN a failed read of the networks ends the run
    // before it changes anything.
    void readingNetworksFailsWithoutOurVpn() {
        const Ptr<Server> lisbon = servedLocation("srv-lisbon");
        service->clearJournal();
        service->override("GET", kApi + "net", [](const Request&) { return Response::error(500, "down"); });
        ScreenState form;
        QVERIFY(
            !fixtures::await(createSeamlessNetwork(&form, "travel", QString(), lisbon, "Tunnel", nullptr)));
        QCOMPARE(journalLines(*service), calls({"GET net"}));
        QVERIFY(!refreshNeeded);
        QCOMPARE(recording->snackBars.size(), 1);
        QVERIFY2(recording->snackBars.first().text.startsWith("error creating seamless network: "),
                 qPrintable(recording->snackBars.first().text));
        QCOMPARE(recording->snackBars.first().background, Theme::refusal());
        QVERIFY(!recording->progressDialogs.first()->isOpen());
    }

    // The wizard as the wizards screen runs it: the loader, the form, and
    // the run on its action. True only once a run succeeded; a cancelled
    // form, a failed load or a failed run keeps the wizards screen open.
    void loaderFormAndAction_data() {
        QTest::addColumn<QString>("form");  // what the user does in the form
        QTest::addColumn<QString>("fault"); // a route that fails, or none
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("sent");
        QTest::addRow("create") << "create" << QString() << true
                                << calls({"GET server", "GET service", "GET net", "GET net", "POST net", "POST vpn"});
        QTest::addRow("cancel") << "cancel" << QString() << false
                                << calls({"GET server", "GET service", "GET net"});
        QTest::addRow("load fails") << "create" << "GET server" << false << calls({"GET server"});
        QTest::addRow("run fails") << "create" << "POST net" << false
                                   << calls({"GET server", "GET service", "GET net", "GET net", "POST net"});
    }
    void loaderFormAndAction() {
        QFETCH(QString, form);
        QFETCH(QString, fault);
        QFETCH(bool, result);
        QFETCH(QStringList, sent);
        if (!fault.isEmpty())
            service->override(fault.section(' ', 0, 0).toLatin1(), kApi + fault.section(' ', 1),
                              [](const Request&) { return Response::error(500, "down"); });
        int forms = 0;
        recording->onScreen = [&forms, form](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            auto* dialog =
                qobject_cast<ConfigureVpnDialogState*>(request.properties.value("dialogState").value<QObject*>());
            if (!dialog)
                co_return std::nullopt;
            ++forms;
            if (form == "cancel")
                co_return std::nullopt;
            Waker closed;
            std::optional<QString> answer;
            QObject::connect(dialog, &ScreenState::closeRequested, dialog, [&](const QVariant& value) {
                if (value.isValid())
                    answer = value.toString();
                closed.wake();
            });
            dialog->typeName("travel");
            dialog->confirm();
            auto waiting = closed.wait(10s);
            co_await std::move(waiting);
            co_return answer;
        };
        ScreenState screen;
        QCOMPARE(fixtures::await(createSeamless(&screen)), result);
        QCOMPARE(forms, fault == "GET server" ? 0 : 1);
        QCOMPARE(journalLines(*service), sent);
        // The loader's spinner is closed whatever happened.
        QVERIFY(!recording->progressDialogs.isEmpty());
        QVERIFY(!recording->progressDialogs.first()->isOpen());
    }

    // The service fails to be made after the old ones were deleted: the run
    // says so, the paused VPN comes back enabled and connected, and the
    // partial change asks for a refresh.
    void creatingTheServiceFailsAfterTheDeletions() {
        const Ptr<Server> lisbon = servedLocation("srv-lisbon");
        bringUp("lab");
        if (QTest::currentTestFailed())
            return;
        service->override("POST", kApi + "service",
                          [](const Request&) { return Response::error(500, "no capacity"); });

        ScreenState form;
        QVERIFY(!fixtures::await(createSeamlessNetwork(&form, "lab", "benches", lisbon, "Relay", nullptr)));
        QTRY_COMPARE(journalLines(*service),
                     calls({"GET net", "PATCH vpn/vpn-lab-this/disable", "PATCH net/net-lab", "GET service",
                            "DELETE service/svc-relay", "POST service", "PATCH vpn/vpn-lab-this/enable"}));
        QCOMPARE(recording->snackBars.size(), 1);
        const SnackBar& told = recording->snackBars.first();
        QVERIFY2(told.text.startsWith("error creating seamless network: Exception: Failed to create service"),
                 qPrintable(told.text));
        QCOMPARE(told.background, Theme::refusal());
        QVERIFY(!recording->progressDialogs.first()->isOpen());
        QVERIFY(refreshNeeded);
        verifyUpThroughSync("lab");
    }

    // ---- Switch Locations

    // The new service keeps the old one's type, subnet, keys and DNS, and is
    // named by the table; this device's VPN in the network goes down around
    // the change and comes back connected.
    void switchKeepsTheOldService_data() {
        QTest::addColumn<QString>("locationName");
        QTest::addColumn<QString>("serviceName");
        QTest::addColumn<QString>("vpnName");
        QTest::addRow("location named apart") << "Toronto"
                                              << "Toronto.lab"
                                              << "Toronto.lab";
        QTest::addRow("location named as the network") << "lab"
                                                       << "relay.lab"
                                                       << "lab.lab";
    }
    void switchKeepsTheOldService() {
        QFETCH(QString, locationName);
        QFETCH(QString, serviceName);
        QFETCH(QString, vpnName);
        QCOMPARE(service->servers.last()->id, QStringLiteral("srv-toronto"));
        service->servers.last()->name = locationName;
        const Ptr<Server> toronto = servedLocation("srv-toronto");
        const Ptr<Network> lab = servedNetwork("lab");
        // A service without a network comes first and is passed over.
        addService("svc-loose", QString());
        service->services.move(service->services.size() - 1, 0);
        const Ptr<Settings> old = service->vpn("vpn-lab-relay")->current;
        const QString presharedKey = standin::wireGuardKeyPair("the relay's preshared key").privateKey;
        old->presharedKey = presharedKey;
        old->dns = QStringList{"10.0.0.53"};
        const QString privateKey = *old->privateKey;
        const QString publicKey = *old->publicKey;
        bringUp("lab");
        if (QTest::currentTestFailed())
            return;

        ScreenState form;
        QVERIFY(fixtures::await(switchServer(&form, lab, toronto)));
        QVERIFY(refreshNeeded);
        QVERIFY(snackBarTexts().isEmpty());
        QVERIFY(!recording->progressDialogs.first()->isOpen());

        const Ptr<Service> made = service->services.last();
        const QString deviceId = *made->device->id;
        const QString vpnId = *made->vpn->id;
        QTRY_COMPARE(journalLines(*service),
                     calls({"GET service", "PATCH vpn/vpn-lab-this/disable", "DELETE service/svc-relay",
                            "POST service", "GET device/" + deviceId, "PATCH device/" + deviceId,
                            "GET vpn/" + vpnId, "PATCH vpn/" + vpnId, "PATCH vpn/vpn-lab-this/enable"}));
        QVERIFY(service->service("svc-loose"));

        const nlohmann::json sent = bodyOf(service->requests("POST", kApi + "service").first());
        QCOMPARE(field(sent["name"]), serviceName);
        QCOMPARE(field(sent["description"]), "Test benches (" + locationName + ")");
        QCOMPARE(field(sent["serviceType"]), "Relay");
        QCOMPARE(field(sent["defaultSubnet"]), "100.64.20.0/24");
        QCOMPARE(field(sent["serviceGroup"]), "grp-na");
        QCOMPARE(field(sent["vpn"]["name"]), vpnName);
        const nlohmann::json& current = sent["vpn"]["current"];
        QCOMPARE(field(current["privateKey"]), privateKey);
        QCOMPARE(field(current["publicKey"]), publicKey);
        QCOMPARE(field(current["presharedKey"]), presharedKey);
        QCOMPARE(field(current["dns"]), R"(["10.0.0.53"])");
        QCOMPARE(service->device(deviceId)->name, serviceName);
        QCOMPARE(service->vpn(vpnId)->name, serviceName);
        QCOMPARE(service->vpn(vpnId)->current->publicKey, publicKey);

        verifyUpThroughSync("lab");
    }

    // Without a service in the network, or without a location, the switch
    // fails before it pauses or deletes anything.
    void switchRefusedBeforeAnyChange_data() {
        QTest::addColumn<QString>("netName");
        QTest::addColumn<bool>("withLocation");
        QTest::addColumn<QStringList>("journal");
        QTest::addColumn<QString>("failure");
        QTest::addRow("no service") << "home" << true << calls({"GET service"})
                                    << "No service found for network home";
        QTest::addRow("no location") << "lab" << false << QStringList{} << "No location chosen";
    }
    void switchRefusedBeforeAnyChange() {
        QFETCH(QString, netName);
        QFETCH(bool, withLocation);
        QFETCH(QStringList, journal);
        QFETCH(QString, failure);
        const Ptr<Server> location = withLocation ? servedLocation("srv-lisbon") : nullptr;
        const Ptr<Network> network = servedNetwork(netName);
        bringUp(netName);
        if (QTest::currentTestFailed())
            return;

        ScreenState form;
        QVERIFY(!fixtures::await(switchServer(&form, network, location)));
        QCOMPARE(journalLines(*service), journal);
        QCOMPARE(snackBarTexts(), QStringList{"Error creating service: Exception: " + failure});
        QVERIFY(!refreshNeeded);
        QVERIFY(!recording->progressDialogs.first()->isOpen());
        verifyUpThroughSync(netName);
    }

    // ---- Configure Multi-Hop VPN

  private:
    // The service the run made in `netName` with `role`, checked against
    // what it sent: named after the network, its VPN and device after the
    // location, its DNS the run's.
    void verifyHop(const QString& netName, const QString& role, const QString& locationName, const QString& dnsJson,
                   const QString& range) {
        Ptr<Service> made;
        for (const auto& candidate : service->services)
            if (candidate->net && candidate->net->netName == netName && candidate->vpn &&
                candidate->vpn->role == role && candidate->device)
                made = candidate;
        QVERIFY2(made, qPrintable(role));
        const QString suffix = role == "Ingress" ? " (ingress)" : " (egress)";
        nlohmann::json sent;
        for (const auto& request : service->requests("POST", kApi + "service"))
            if (field(bodyOf(request)["serviceType"]) == role)
                sent = bodyOf(request);
        QCOMPARE(field(sent["name"]), netName);
        QCOMPARE(field(sent["description"]), locationName + " relay location" + suffix);
        QCOMPARE(field(sent["defaultSubnet"]), range);
        QCOMPARE(field(sent["net"]["netName"]), netName);
        QCOMPARE(field(sent["vpn"]["name"]), locationName + "." + netName);
        QCOMPARE(field(sent["vpn"]["current"]["dns"]), dnsJson);
        QCOMPARE(service->device(*made->device->id)->name, locationName + "." + netName);
        QCOMPARE(service->vpn(*made->vpn->id)->name, locationName + "." + netName);
    }

    // The calls of one provisioned service, found by its name.
    QStringList provisionCalls(const QString& vpnName) {
        for (const auto& made : service->services)
            if (made->vpn && made->vpn->name == vpnName && made->device)
                return provisioned(made);
        return {"(no service " + vpnName + ")"};
    }

  private slots:
    // A new network: the network with both locations in its description,
    // an ingress and an egress service named after it, and this device's
    // VPN in it switched off.
    void multiHopNewNetwork() {
        const Ptr<Server> lisbon = servedLocation("srv-lisbon");
        const Ptr<Server> toronto = servedLocation("srv-toronto");
        const QString dnsJson = jsonList(dnsItems().at(2)->addresses);
        service->clearJournal();

        ScreenState form;
        QVERIFY(fixtures::await(
            createMultiHop(&form, "hops", nullptr, lisbon, nullptr, toronto, dnsItems().at(2), std::nullopt)));
        QVERIFY(refreshNeeded);
        QVERIFY(snackBarTexts().isEmpty());
        QCOMPARE(recording->progressDialogs.size(), 1);
        QCOMPARE(recording->progressDialogs.first()->text, QString("multi-hopping it..."));
        QVERIFY(!recording->progressDialogs.first()->isOpen());

        QCOMPARE(journalLines(*service), calls({"GET net", "GET service", "POST net"}) +
                                             provisionCalls("Lisbon.hops") + provisionCalls("Toronto.hops") +
                                             calls({"POST vpn"}));
        const nlohmann::json network = bodyOf(service->requests("POST", kApi + "net").first());
        QCOMPARE(field(network["netName"]), "hops");
        QCOMPARE(field(network["description"]), "Lisbon relay location to Toronto relay location");
        QCOMPARE(field(network["accountid"]), standin::kDemoAccountId);
        const QString range = field(network["default"]["address"][0]);
        QVERIFY2(QRegularExpression("^10\\.\\d+\\.\\d+\\.0/24$").match(range).hasMatch(), qPrintable(range));
        QCOMPARE(field(network["default"]["allowedIPs"]), "[\"" + range + "\"]");
        QCOMPARE(field(network["default"]["dns"]), dnsJson);
        QVERIFY(!field(network["default"]["presharedKey"]).isEmpty());
        verifyHop("hops", "Ingress", "Lisbon", dnsJson, range);
        verifyHop("hops", "Egress", "Toronto", dnsJson, range);

        const nlohmann::json ours = bodyOf(service->requests("POST", kApi + "vpn").first());
        QCOMPARE(field(ours["deviceid"]), standin::kDemoDeviceId);
        QCOMPARE(field(ours["netName"]), "hops");
        QCOMPARE(field(ours["enable"]), "false");
        QCOMPARE(field(ours["current"]["address"]), "[\"" + range + "\"]");
        QCOMPARE(field(ours["current"]["dns"]), dnsJson);
    }

    // Another exit on the multi-hop network "lab": the ingress stays, the
    // egress goes and comes back at the new exit, and the description names
    // the new exit. This device's VPN in "lab", when up, goes down around
    // the change and comes back up; a failed deletion is logged and the run
    // goes on.
    void multiHopOtherExit_data() {
        QTest::addColumn<bool>("ourVpnUp");
        QTest::addColumn<bool>("deletionFails");
        QTest::addRow("our vpn up") << true << false;
        QTest::addRow("deletion fails") << false << true;
    }
    void multiHopOtherExit() {
        QFETCH(bool, ourVpnUp);
        QFETCH(bool, deletionFails);
        addHop("svc-in", "net-lab", "Ingress", "grp-eu");
        addHop("svc-out", "net-lab", "Egress", "grp-eu");
        const Ptr<Server> lisbon = servedLocation("srv-lisbon");
        const Ptr<Server> toronto = servedLocation("srv-toronto");
        if (ourVpnUp) {
            bringUp("lab");
            if (QTest::currentTestFailed())
                return;
        }
        if (deletionFails) {
            service->override("DELETE", kApi + "service/svc-out",
                              [](const Request&) { return Response::error(500, "stuck"); });
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^error deleting old egress service: .*Failed to delete"));
        }
        service->clearJournal();

        ScreenState form;
        QVERIFY(fixtures::await(
            createMultiHop(&form, "lab", lisbon, lisbon, lisbon, toronto, nullptr, QStringList{})));
        QVERIFY(snackBarTexts().isEmpty());
        const QStringList paused = ourVpnUp ? calls({"PATCH vpn/vpn-lab-this/disable"}) : QStringList{};
        const QStringList resumed = ourVpnUp ? calls({"PATCH vpn/vpn-lab-this/enable"}) : QStringList{};
        QTRY_COMPARE(journalLines(*service), calls({"GET net", "GET service"}) + paused +
                                                 calls({"PATCH net/net-lab", "DELETE service/svc-out"}) +
                                                 provisionCalls("Toronto.lab") + resumed);
        QVERIFY(service->service("svc-in"));
        QCOMPARE(bool(service->service("svc-out")), deletionFails);
        const nlohmann::json updated = bodyOf(service->requests("PATCH", kApi + "net/net-lab").first());
        QCOMPARE(field(updated["description"]), "Lisbon relay location to Toronto relay location");
        QCOMPARE(field(updated["default"]["dns"]), jsonList(dnsItems().first()->addresses));
        const nlohmann::json sent = bodyOf(service->requests("POST", kApi + "service").first());
        QCOMPARE(field(sent["name"]), "lab");
        QCOMPARE(field(sent["serviceType"]), "Egress");
        QCOMPARE(field(sent["description"]), "Toronto relay location (egress)");
        QCOMPARE(field(sent["net"]["id"]), "net-lab");
        if (ourVpnUp)
            verifyUpThroughSync("lab");
    }

    // An ingress service at a location the server list lacks has no old
    // entry, and still goes when the run places the entry: the network
    // keeps one ingress service. Its deletion answering 404 is logged and
    // the run goes on.
    void multiHopUnlistedHopReplaced_data() {
        QTest::addColumn<bool>("gone");
        QTest::addRow("deleted") << false;
        QTest::addRow("already gone") << true;
    }
    void multiHopUnlistedHopReplaced() {
        QFETCH(bool, gone);
        addHop("svc-in", "net-lab", "Ingress", "grp-closed");
        addHop("svc-out", "net-lab", "Egress", "grp-eu");
        const Ptr<Server> lisbon = servedLocation("srv-lisbon");
        if (gone) {
            service->override("DELETE", kApi + "service/svc-in",
                              [](const Request&) { return Response::error(404, "no such service"); });
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^error deleting old ingress service: "));
        }
        service->clearJournal();

        ScreenState form;
        QVERIFY(fixtures::await(
            createMultiHop(&form, "lab", nullptr, lisbon, lisbon, lisbon, nullptr, QStringList{})));
        QCOMPARE(journalLines(*service), calls({"GET net", "GET service", "PATCH net/net-lab",
                                                "DELETE service/svc-in"}) +
                                             provisionCalls("Lisbon.lab"));
        QCOMPARE(bool(service->service("svc-in")), gone);
        QVERIFY(service->service("svc-out"));
    }

    // A location said to stay whose service is not there: the run fails
    // after the network's update, and says so.
    void multiHopKeptServiceMissing() {
        addHop("svc-out", "net-lab", "Egress", "grp-eu");
        const Ptr<Server> lisbon = servedLocation("srv-lisbon");
        service->clearJournal();
        ScreenState form;
        QVERIFY(!fixtures::await(
            createMultiHop(&form, "lab", lisbon, lisbon, lisbon, lisbon, dnsItems().at(1), QStringList{})));
        QCOMPARE(journalLines(*service), calls({"GET net", "GET service", "PATCH net/net-lab"}));
        QCOMPARE(snackBarTexts(), QStringList{"error creating multi-hop: Exception: no Ingress service in lab"});
        QVERIFY(refreshNeeded);
    }

    // The wizard over the multi-hop network "lab" (Google's DNS, both hops
    // at Lisbon), picked and left as it is, or with another DNS only: no
    // change sends nothing and shows no progress, a DNS change updates the
    // network alone; either way the form finishes and the wizard is done.
    void multiHopWizardOnExistingNetwork_data() {
        QTest::addColumn<int>("dnsPreset"); // -1: as the network has it
        QTest::addColumn<QStringList>("sent");
        const QStringList loading = calls({"GET server", "GET net", "GET service"});
        QTest::addRow("unchanged") << -1 << loading;
        QTest::addRow("dns only") << 2 << loading + calls({"GET net", "GET service", "PATCH net/net-lab"});
    }
    void multiHopWizardOnExistingNetwork() {
        QFETCH(int, dnsPreset);
        QFETCH(QStringList, sent);
        service->network("net-lab")->defaultSettings->dns = dnsItems().at(1)->addresses;
        addHop("svc-in", "net-lab", "Ingress", "grp-eu");
        addHop("svc-out", "net-lab", "Egress", "grp-eu");
        service->clearJournal();

        std::optional<QString> closedWith;
        recording->onScreen = [&, dnsPreset](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            auto* dialog =
                qobject_cast<MultiHopDialogState*>(request.properties.value("dialogState").value<QObject*>());
            if (!dialog)
                co_return std::nullopt;
            Waker closed;
            QObject::connect(dialog, &ScreenState::closeRequested, dialog, [&](const QVariant& value) {
                if (value.isValid())
                    closedWith = value.toString();
                closed.wake();
            });
            dialog->typeName("lab");
            if (dnsPreset >= 0)
                dialog->chooseDns(dnsPreset);
            dialog->confirm();
            auto waiting = closed.wait(10s);
            co_await std::move(waiting);
            // A copy: co_return moves out of a variable that is not local.
            co_return std::optional<QString>(closedWith);
        };
        ScreenState screen;
        QVERIFY(fixtures::await(multihopWizard(&screen)));
        QCOMPARE(closedWith, std::optional<QString>("update"));
        QCOMPARE(journalLines(*service), sent);
        QVERIFY(service->service("svc-in"));
        QVERIFY(service->service("svc-out"));
        // The loader's spinner, and the run's progress only for a change.
        QCOMPARE(recording->progressDialogs.size(), dnsPreset < 0 ? 1 : 2);
        QCOMPARE(refreshNeeded, dnsPreset >= 0);
        if (dnsPreset >= 0) {
            const nlohmann::json updated = bodyOf(service->requests("PATCH", kApi + "net/net-lab").first());
            QCOMPARE(field(updated["default"]["dns"]), jsonList(dnsItems().at(dnsPreset)->addresses));
        }
    }

    // ---- Vacation Mode

    // The first run adds "vacation" at the location with the first preset's
    // DNS, one "Tunnel" service there and this device's VPN, switched off.
    // A network named "Vacation" is another network.
    void vacationFirstRun_data() {
        QTest::addColumn<bool>("otherCase");
        QTest::addRow("no vacation network") << false;
        QTest::addRow("one named Vacation") << true;
    }
    void vacationFirstRun() {
        QFETCH(bool, otherCase);
        if (otherCase) {
            // Its DNS is not what the run sends.
            service->network("net-guest")->netName = QStringLiteral("Vacation");
            service->network("net-guest")->defaultSettings->dns = QStringList{"9.9.9.9"};
        }
        const QString dnsJson = jsonList(dnsItems().first()->addresses);

        QVERIFY(runVacation("Lisbon relay location"));
        QVERIFY(refreshNeeded);
        QVERIFY(snackBarTexts().isEmpty());
        // The loader's spinner and nothing else.
        QCOMPARE(recording->progressDialogs.size(), 1);
        QVERIFY(!recording->progressDialogs.first()->isOpen());

        const Ptr<Service> made = service->services.last();
        QCOMPARE(journalLines(*service), calls({"GET net", "GET server", "GET service", "POST net"}) +
                                             provisioned(made) + calls({"POST vpn"}));
        QCOMPARE(service->network("net-guest")->netName, otherCase ? "Vacation" : "guest");

        const nlohmann::json network = bodyOf(service->requests("POST", kApi + "net").first());
        QCOMPARE(field(network["netName"]), "vacation");
        QCOMPARE(field(network["description"]), "Lisbon relay location");
        QCOMPARE(field(network["accountid"]), standin::kDemoAccountId);
        const nlohmann::json& defaults = network["default"];
        const QString range = field(defaults["address"][0]);
        QVERIFY2(QRegularExpression("^10\\.\\d+\\.\\d+\\.0/24$").match(range).hasMatch(), qPrintable(range));
        QCOMPARE(field(defaults["allowedIPs"]), "[\"" + range + "\"]");
        QCOMPARE(field(defaults["dns"]), dnsJson);
        const QString presharedKey = field(defaults["presharedKey"]);
        QVERIFY(!presharedKey.isEmpty());

        const nlohmann::json sent = bodyOf(service->requests("POST", kApi + "service").first());
        QCOMPARE(field(sent["name"]), "vacation");
        QCOMPARE(field(sent["description"]), "Lisbon relay location");
        QCOMPARE(field(sent["serviceType"]), "Tunnel");
        QCOMPARE(field(sent["serviceGroup"]), "grp-eu");
        QCOMPARE(field(sent["defaultSubnet"]), range);
        QCOMPARE(field(sent["vpn"]["name"]), "Lisbon.vacation");
        QCOMPARE(field(sent["vpn"]["current"]["dns"]), dnsJson);
        QCOMPARE(field(sent["vpn"]["current"]["presharedKey"]), presharedKey);
        QCOMPARE(service->device(*made->device->id)->name, QStringLiteral("Lisbon.vacation"));
        QCOMPARE(service->vpn(*made->vpn->id)->name, QStringLiteral("Lisbon.vacation"));

        const nlohmann::json ours = bodyOf(service->requests("POST", kApi + "vpn").first());
        QCOMPARE(field(ours["name"]), *message->device->name + ".vacation");
        QCOMPARE(field(ours["netid"]), *made->net->id);
        QCOMPARE(field(ours["enable"]), "false");
        QCOMPARE(field(ours["current"]["address"]), "[\"" + range + "\"]");
        QCOMPARE(field(ours["current"]["dns"]), dnsJson);
        QCOMPARE(field(ours["current"]["presharedKey"]), presharedKey);
    }

    // A later run with another location: the network's description follows
    // it, the services the wizard loaded in the network go, one is made at
    // the new location, and this device gets no second VPN. This device's
    // VPN in the network, when up, goes down around the change and comes
    // back connected.
    void vacationLaterRun_data() {
        QTest::addColumn<bool>("ourVpnUp");
        QTest::addRow("after a first run") << false;
        QTest::addRow("over our VPN, connected") << true;
    }
    void vacationLaterRun() {
        QFETCH(bool, ourVpnUp);
        QStringList oldServices;
        if (ourVpnUp) {
            seedVacationNetwork("svc-vacation-1");
            addService("svc-vacation-2", "net-home");
            oldServices = QStringList{"svc-vacation-1", "svc-vacation-2"};
            bringUp("vacation", "vpn-home-this");
            if (QTest::currentTestFailed())
                return;
        } else {
            QVERIFY(runVacation("Lisbon relay location"));
            oldServices = QStringList{*service->services.last()->id};
        }
        const QString netId = *servedNetwork("vacation")->id;
        const QString ourId = *ourVpnsIn(netId).first()->id;
        service->clearJournal();
        recording->forget();
        refreshNeeded = false;

        QVERIFY(runVacation("Toronto relay location"));
        QVERIFY(refreshNeeded);
        QVERIFY(snackBarTexts().isEmpty());

        const Ptr<Service> made = service->services.last();
        QStringList expected = calls({"GET net", "GET server", "GET service", "PATCH net/" + netId});
        for (const QString& id : oldServices)
            expected += calls({"DELETE service/" + id});
        if (ourVpnUp)
            expected += calls({"PATCH vpn/" + ourId + "/disable"});
        expected += provisioned(made);
        if (ourVpnUp)
            expected += calls({"PATCH vpn/" + ourId + "/enable"});
        QTRY_COMPARE(journalLines(*service), expected);

        const nlohmann::json updated = bodyOf(service->requests("PATCH", kApi + "net/" + netId).first());
        QCOMPARE(field(updated["netName"]), "vacation");
        QCOMPARE(field(updated["description"]), "Toronto relay location");
        const nlohmann::json sent = bodyOf(service->requests("POST", kApi + "service").first());
        QCOMPARE(field(sent["serviceGroup"]), "grp-na");
        QCOMPARE(field(sent["vpn"]["name"]), "Toronto.vacation");
        QCOMPARE(field(sent["vpn"]["current"]["dns"]), jsonList(dnsItems().first()->addresses));
        QCOMPARE(ourVpnsIn(netId).size(), 1);
        if (ourVpnUp)
            verifyUpThroughSync("vacation", ourId);
    }

    // A step that fails ends the wizard with its failure: the paused VPN
    // comes back connected and the change so far asks for a refresh.
    void vacationFailureResumesOurVpn() {
        seedVacationNetwork("svc-vacation-1");
        bringUp("vacation", "vpn-home-this");
        if (QTest::currentTestFailed())
            return;
        service->override("POST", kApi + "service",
                          [](const Request&) { return Response::error(500, "no capacity"); });

        QString failure;
        try {
            runVacation("Toronto relay location");
        } catch (const Exception& e) {
            failure = e.toString();
        }
        QVERIFY2(failure.startsWith("Exception: Failed to create service"), qPrintable(failure));
        QTRY_COMPARE(journalLines(*service),
                     calls({"GET net", "GET server", "GET service", "PATCH net/net-home",
                            "DELETE service/svc-vacation-1", "PATCH vpn/vpn-home-this/disable", "POST service",
                            "PATCH vpn/vpn-home-this/enable"}));
        QVERIFY(refreshNeeded);
        QVERIFY(snackBarTexts().isEmpty());
        QCOMPARE(recording->progressDialogs.size(), 1);
        verifyUpThroughSync("vacation", "vpn-home-this");
    }

    // While another wizard run is under way the vacation run refuses to
    // start: it fails after the loads and changes nothing.
    void vacationWhileAnotherRunIsUnderWay() {
        Waker release;
        const WizardBody waiting = [&release](std::shared_ptr<WizardRun>) -> QCoro::Task<> {
            auto held = release.wait(10s);
            co_await std::move(held);
        };
        ScreenState form;
        bool other = false;
        auto otherRun = [&]() -> QCoro::Task<> {
            auto running = runWizard(&form, "busy", "busy: ", waiting);
            other = co_await std::move(running);
        };
        detach(otherRun(), "the other run");
        QVERIFY(wizardRunning());

        QString failure;
        try {
            runVacation("Lisbon relay location");
        } catch (const Exception& e) {
            failure = e.toString();
        }
        QCOMPARE(failure, QString("Exception: A wizard run is under way"));
        QCOMPARE(journalLines(*service), calls({"GET net", "GET server", "GET service"}));
        QVERIFY(!refreshNeeded);

        release.wake();
        QTRY_VERIFY(other);
    }
};

QTEST_MAIN(TstWizardFlows)
#include "tst_wizard_flows.moc"
