// The VPN editor against the stand-in account service: the form's rules, the
// load with its fallback and its DNS choice, typing a DNS, the save's body
// (port mapping, listen port, empty entries, numbers), the outcomes of a save
// with their snack bars, auto-detecting the endpoint, the refresh, cancelling,
// and the page itself drawn offscreen.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/nat_pmp.h"
#include "fixtures/quick.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "screens/home/vpn_panel/panel_screens.h"
#include "screens/kit/validators.h"
#include "screens/vpn/vpn_screen_state.h"
#include "utilities/net.h"
#include "widgets/theme.h"

#include <QDir>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Drives the VPN editor's state object, mostly without a window, against an account service and a
// router on loopback, and checks what the form shows, what the service received and what the user
// was told. init() builds a new service, device record and UI recorder for each test and data row,
// because the record, the credentials and the network environment are globals that would otherwise
// carry over. A typical test changes the service's copy of a VPN, loads the editor with opened(),
// edits through the setters, awaits saveSettings() and reads the PATCH body back with sent(). The
// service's copy and the device's copy from given() are separate records, so differences between
// them show where a value came from. The last test loads the QML page and types into it.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace std::chrono_literals;
using standin::Response;
using standin::StandIn;

namespace {

// Both ids have to exist in the demo record, or given() ends the run. The editor reports ownVpn()
// for this one and not for kPeerVpn, which decides whether a save asks the router for a port
// mapping.
const QString kOwnVpn = QStringLiteral("vpn-home-this");
const QString kPeerVpn = QStringLiteral("vpn-home-nas");
const QString kPublicAddress = QStringLiteral("203.0.113.7");

// Lets a plain lambda serve as an update callback: it does its work before the call and returns
// this finished task, so no coroutine of its own holds on to its captures.
QCoro::Task<> done() { co_return; }

// A router on loopback that answers with `mapping`, and the public-address
// service on loopback answering `reply`.
struct Outside {
    explicit Outside(QByteArray mapping = {}, QByteArray reply = R"({"ip":"203.0.113.7"})")
        : router(QHostAddress(QStringLiteral("127.0.1.1"))) {
        if (!mapping.isEmpty())
            router.answers = {{fixtures::natpmp::From::Gateway, mapping}};
        // The reply is captured by value because the handler runs after the constructor has
        // returned, when a reference to the parameter would dangle.
        publicAddress.route("/", [reply] { return QHttpServerResponse("application/json", reply); });
        // Port 0 lets the system pick a free port, so parallel runs do not collide. listen()
        // returns the chosen port, or 0 when it failed, which `ready` takes into account.
        const quint16 port = publicAddress.listen(QHostAddress::LocalHost, 0);
        // Starts from the quiet environment and replaces just the parts this test needs, so the
        // remaining settings stay as quietNetwork() has them.
        net::NetworkEnvironment env = fixtures::quietNetwork();
        env.natPmpPort = router.port();
        env.publicAddressHost = QStringLiteral("127.0.0.1");
        env.publicAddressPort = port;
        // Any host name resolves to loopback without a DNS query. The lambda captures nothing, so
        // the coroutine has no closure data that could go away under it.
        env.resolve = [](QString) -> QCoro::Task<QList<QHostAddress>> {
            co_return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.0.1"))};
        };
        env.localAddresses = [] { return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.1.20"))}; };
        // Installed after both servers are set up, since the environment carries the ports they
        // were given.
        net::setNetworkEnvironment(env);
        // A failed check in a constructor would not end the test that created the object, so the
        // result is kept here and each test verifies it before going on.
        ready = router.bound && port != 0;
    }
    // Runs before the members are destroyed, so the global environment stops pointing at the two
    // servers while they still exist.
    ~Outside() { net::setNetworkEnvironment(fixtures::quietNetwork()); }

    fixtures::natpmp::Responder router;
    QHttpServer publicAddress;
    bool ready = false;
};

} // namespace

class TstVpnScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Works inside `dir`. cleanup() drops the service and leaves the directory, which goes when
    // the next init() replaces it, so the files outlive their user.
    std::unique_ptr<StandIn> service;
    // Records the snack bars and progress dialogs that the code under test raises; the tests read
    // them from here instead of from a screen.
    std::unique_ptr<fixtures::RecordingUi> ui;

    // The record of `id` as this device's status record holds it.
    Ptr<VPN> given(const QString& id) const {
        for (const auto& config : message->config)
            for (const auto& vpn : config->vpns)
                if (vpn->id == id)
                    return vpn;
        // qFatal() aborts the whole run, so a wrong id cannot reach a test as a null record, and
        // no return is needed after it.
        qFatal("no VPN %s", qPrintable(id));
    }

    // The editor on `id`, loaded.
    std::unique_ptr<VpnScreenState> opened(const QString& id, VpnScreen::OnVpnUpdated onVpnUpdated = {}) {
        auto state = std::make_unique<VpnScreenState>();
        // open() hands over the device's record and has to come before the load, which asks the
        // account service. Changes to the service's copy or its overrides must therefore be made
        // before opened() is called.
        state->open(given(id), std::move(onVpnUpdated));
        // Waits until the load has finished, whether the service answered or the given record was
        // used, so callers can compare fields at once.
        fixtures::await(state->initializeSettings());
        return state;
    }

    // The pattern accepts any VPN id, so a save sent to the wrong VPN is counted too and does not
    // pass as "nothing sent".
    QList<standin::Request> updates() const { return service->requests("PATCH", "/api/v1.0/vpn/*"); }

    // The record that the last update sent.
    Ptr<VPN> sent() const {
        const auto all = updates();
        // Null when nothing was sent. Callers that dereference the result directly do so after
        // saveSettings() has returned true.
        return all.isEmpty() ? nullptr : parseVpn(QString::fromUtf8(all.last().body));
    }

    QStringList snackLines() const {
        QStringList lines;
        // Joins both parts into one string for comparison, such as "vpn updated / vpn edited.home
        // (home) updated"; a bar without a subtitle gives its text alone.
        for (const SnackBar& bar : ui->snackBars)
            lines.append(bar.subtitle.isEmpty() ? bar.text : bar.text + " / " + bar.subtitle);
        return lines;
    }

private slots:
    // Qt Quick Controls takes its style before the first QML file that imports it is loaded, so
    // this is done once ahead of all tests.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    // Qt Test calls this before each test function and again before each data row, so a record
    // changed in one row is back to the demo data in the next. The service has to come first, as
    // the device record and the sign-in are made from it.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        message = fixtures::demoRecord(*service, true);
        fixtures::signInDemoOwner(*service);
        firstLoad = false;
        // Waits requested through api() end at once, so rows in which the service answers with an
        // error are not slowed down by them.
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        // Tests that need a router or the public-address service replace this with an Outside of
        // their own.
        net::setNetworkEnvironment(fixtures::quietNetwork());
        ui = std::make_unique<fixtures::RecordingUi>();
    }

    void cleanup() {
        // Fails the test when the service noted a malformed exchange, even if the test's own
        // comparisons all passed.
        QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n')));
        ui.reset();
        service.reset();
        // The credentials are global and would leave the next test signed in to a service that is
        // gone.
        credentials.reset();
    }

    // ---- The rules of the fields --------------------------------------------------

    void rules_data() {
        // An empty `error` means that the text is accepted; otherwise the message has to match
        // word for word.
        QTest::addColumn<QString>("rule");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");

        QTest::addRow("name") << "name" << "dev-this.home" << "";
        QTest::addRow("name empty") << "name" << "" << "dns name is required";
        // 64 letters is the shortest text over the limit of 63.
        QTest::addRow("name too long") << "name" << QString(64, 'a') << "dns name must be no more than 63 characters";
        QTest::addRow("name with a leading hyphen") << "name" << "-dev" << "invalid dns hostname";
        // In a regular expression `$` also matches just before a final newline, so a pattern that
        // ends in `$` alone would let this name through.
        QTest::addRow("name with a newline") << "name" << "dev\n" << "invalid dns hostname";
        // A check by "is a letter" in the Unicode sense would accept the ä; host names are held to
        // ASCII here.
        QTest::addRow("name not ASCII") << "name" << "gerät" << "invalid dns hostname";

        QTest::addRow("endpoint empty") << "endpoint" << "" << "";
        QTest::addRow("endpoint") << "endpoint" << "1.2.3.4:51820" << "";
        QTest::addRow("endpoint without port") << "endpoint" << "1.2.3.4" << "invalid endpoint format. use ip:port";
        QTest::addRow("endpoint port too big") << "endpoint" << "1.2.3.4:70000" << "port must be between 0 and 65535";
        QTest::addRow("endpoint octet too big") << "endpoint" << "256.2.3.4:51820" << "invalid ipv4 address";
        // Digits and dots alone count as an IPv4 address and not as a host name, so three octets
        // are refused with the IPv4 message.
        QTest::addRow("endpoint three octets") << "endpoint" << "1.2.3:51820" << "invalid ipv4 address";
        QTest::addRow("endpoint bracketed") << "endpoint" << "[2001:db8::1]:51820" << "";
        // Port 0 is the lower end of the accepted range; 65536, tried further down, is the first
        // value above it.
        QTest::addRow("endpoint loopback v6") << "endpoint" << "[::1]:0" << "";
        // An IPv6 group has at most four hex digits. "12345" has five, and the message names that
        // group and not the whole address.
        QTest::addRow("endpoint long group") << "endpoint" << "[2001:db8::12345]:51820"
                                             << "invalid ipv6 address segment: 12345";
        // Three groups without "::" cannot be filled up to eight. This gets another message than
        // the row below, where a character is not hex at all.
        QTest::addRow("endpoint v6 too few groups") << "endpoint" << "[fd00:1:2]:51820" << "invalid ipv6 address";
        QTest::addRow("endpoint v6 not hex") << "endpoint" << "[fd00::g]:51820" << "invalid ip address";
        QTest::addRow("endpoint bracketed port") << "endpoint" << "[::1]:65536" << "port must be between 0 and 65535";
        QTest::addRow("endpoint host name") << "endpoint" << "vpn.example.com:51820" << "";
        QTest::addRow("endpoint bad host name") << "endpoint" << "-vpn.example.com:51820"
                                                << "invalid endpoint format. use ip:port";
        // Without brackets the colon before the port cannot be told from the colons of the
        // address, so the form is refused as a whole.
        QTest::addRow("endpoint bare v6") << "endpoint" << "fd00::1:51820" << "invalid endpoint format. use ip:port";
        QTest::addRow("endpoint with a newline") << "endpoint" << "1.2.3.4:51820\n"
                                                 << "invalid endpoint format. use ip:port";
        // Full-width digits are digits to Unicode-aware checks, but they do not make a usable port
        // number.
        QTest::addRow("endpoint wide digits") << "endpoint" << QString::fromUtf8("1.2.3.4:５１８２０")
                                              << "invalid endpoint format. use ip:port";

        QTest::addRow("address empty") << "address" << "" << "";
        QTest::addRow("addresses") << "address" << "10.0.0.1/24, fd00::1" << "";
        QTest::addRow("address v6 prefix") << "address" << "fd00::1/64" << "";
        QTest::addRow("address default routes") << "address" << "0.0.0.0/0, ::/0" << "";
        // Empty entries are skipped and not reported: this text counts as two addresses. The save
        // drops them in the same way, as savedRecord() checks.
        QTest::addRow("address empty entries") << "address" << "10.0.0.1, , 10.0.0.2," << "";
        // One bad entry fails the list, and the message quotes that entry alone, here the second.
        QTest::addRow("address octet too big") << "address" << "10.0.0.1, 10.0.0.300"
                                               << "invalid ipv4 address: 10.0.0.300";
        // The longest prefix is 32 bits for IPv4 and 128 for IPv6; this row and the next go one
        // above each.
        QTest::addRow("address v4 prefix too long") << "address" << "10.0.0.1/33" << "invalid ipv4 address: 10.0.0.1/33";
        QTest::addRow("address v6 prefix too long") << "address" << "fd00::1/129"
                                                    << "invalid ipv6 address: fd00::1/129";
        QTest::addRow("address v6 malformed") << "address" << "fd00:::1" << "invalid ipv6 address: fd00:::1";
        // Host names are accepted in an endpoint but not in an address list.
        QTest::addRow("address host name") << "address" << "nas.home" << "invalid ip address: nas.home";
        QTest::addRow("address wide digits") << "address" << QString::fromUtf8("١٠.0.0.1")
                                             << QString::fromUtf8("invalid ip address: ١٠.0.0.1");
    }

    void rules() {
        QFETCH(QString, rule);
        QFETCH(QString, text);
        QFETCH(QString, error);
        // Any rule other than "name" and "endpoint" runs the address check, so a row for a further
        // rule needs its own branch here.
        const QString found = rule == "name"       ? validateDnsName(text)
                              : rule == "endpoint" ? validateEndpoint(text)
                                                   : validateAddresses(text);
        QCOMPARE(found, error);
    }

    // ---- The load -------------------------------------------------------------------

    void load_data() {
        QTest::addColumn<QStringList>("dns");
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<QString>("dnsText");
        QTest::addColumn<QString>("customName");
        QTest::addRow("no DNS") << QStringList{} << false << "" << "Custom ";
        // The whole list matches a preset, so the field shows the preset's name and the custom
        // entry stays empty, with the trailing space in its name.
        QTest::addRow("a preset") << QStringList{"8.8.8.8", "8.8.4.4"} << false << "Google DNS" << "Custom ";
        QTest::addRow("own addresses") << QStringList{"9.9.9.9", "1.1.1.1"} << false << "9.9.9.9, 1.1.1.1"
                                       << "Custom 9.9.9.9, 1.1.1.1";
        QTest::addRow("read fails") << QStringList{} << true << "" << "Custom ";
    }

    // The form shows the account service's record (the one given when it
    // cannot be read), and saving it unchanged sends the DNS it showed.
    void load() {
        QFETCH(QStringList, dns);
        QFETCH(bool, readFails);
        QFETCH(QString, dnsText);
        QFETCH(QString, customName);
        // Edited after init() has made the device's record, so "renamed.home" in the form can only
        // have come from the service.
        const Ptr<VPN> stored = service->vpn(kPeerVpn);
        stored->name = QStringLiteral("renamed.home");
        stored->enable = true;
        stored->current->dns = dns;
        stored->current->address = QStringList{"100.64.1.12/24", "fd00::12/64"};
        stored->current->persistentKeepalive = 21;
        // Has to be in place before opened(), which does the read. Only GET is overridden, so the
        // save at the end still goes through in this row.
        if (readFails)
            service->override("GET", "/api/v1.0/vpn/*", [](const standin::Request&) {
                return Response::error(500, "down");
            });

        auto state = opened(kPeerVpn);
        QVERIFY(state->loaded());
        QCOMPARE(state->dnsText(), dnsText);
        // The custom entry is the last of the seven, which is why chosenDns() selects it with
        // index 6.
        QCOMPARE(state->dnsNames().size(), 7);
        QCOMPARE(state->dnsNames().last(), customName);
        // The shared list keeps its bare "Custom " entry while the editor shows one with
        // addresses; otherwise one editor's addresses would turn up in the next.
        QCOMPARE(dnsItems().last()->name, QStringLiteral("Custom "));
        QVERIFY(!state->ownVpn());
        if (readFails) {
            QCOMPARE(state->fullVpn(), given(kPeerVpn));
            QCOMPARE(state->name(), *given(kPeerVpn)->name);
            // One address and not the two stored on the service, which shows that the form fell
            // back to the device's record.
            QCOMPARE(state->address(), QStringLiteral("100.64.1.12/24"));
        } else {
            QCOMPARE(state->name(), QStringLiteral("renamed.home"));
            QVERIFY(state->enabled());
            QCOMPARE(state->address(), QStringLiteral("100.64.1.12/24, fd00::12/64"));
            QCOMPARE(state->keepalive(), QStringLiteral("21"));
        }
        // The test leaves the endpoint alone in the service's copy, so the same value is expected
        // from either source.
        QCOMPARE(state->endpoint(), QStringLiteral("127.0.0.12:51821"));
        QCOMPARE(state->title(), QStringLiteral("vpn: ") + state->fullVpn()->name.value_or("") + " (home) ");
        QVERIFY(state->validate());

        QCOMPARE(fixtures::await(state->saveSettings()), std::optional<bool>(true));
        QCOMPARE(*sent()->current->dns, dns);
    }

    // ---- The DNS field -----------------------------------------------------------------

    void typedDns_data() {
        // `selected` is the choice in force after typing, and `saved` the list the PATCH must
        // carry; a row with an error sends nothing, so its `saved` goes unused.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("saved");
        QTest::addRow("a preset's name in other case") << "google dns" << "Google DNS" << "" << QStringList{"8.8.8.8", "8.8.4.4"};
        QTest::addRow("a preset's addresses") << "1.1.1.1, 1.0.0.1" << "Cloudflare DNS" << "" << QStringList{"1.1.1.1", "1.0.0.1"};
        QTest::addRow("own addresses") << "9.9.9.9 1.1.1.1" << "Custom 9.9.9.9, 1.1.1.1" << ""
                                       << QStringList{"9.9.9.9", "1.1.1.1"};
        // Spaces, commas and semicolons all separate, and a run of them such as ";; " yields no
        // empty entry.
        QTest::addRow("v6 and separators") << "2606:4700::1111;; 9.9.9.9" << "Custom 2606:4700::1111, 9.9.9.9" << ""
                                           << QStringList{"2606:4700::1111", "9.9.9.9"};
        // Clearing the field is a valid choice: it selects the empty custom entry and saves an
        // empty list.
        QTest::addRow("nothing") << "" << "Custom " << "" << QStringList{};
        QTest::addRow("an incomplete address") << "1.1.1" << "Quad9 DNS" << "Invalid IP address: 1.1.1" << QStringList{};
    }

    // A typed DNS selects the choice it names; one that names no addresses
    // keeps the selection and holds the save back.
    void typedDns() {
        QFETCH(QString, typed);
        QFETCH(QString, selected);
        QFETCH(QString, error);
        QFETCH(QStringList, saved);
        // No row types Quad9, so finding it still selected afterwards means that the typed text
        // was not taken over.
        service->vpn(kPeerVpn)->current->dns = QStringList{"9.9.9.9", "149.112.112.112"};
        auto state = opened(kPeerVpn);
        QCOMPARE(state->dnsText(), QStringLiteral("Quad9 DNS"));

        state->typeDns(typed);
        // The field keeps the text as typed, "google dns" for example, while the selected choice
        // carries the preset's own spelling.
        QCOMPARE(state->dnsText(), typed);
        QCOMPARE(state->selectedDns()->name, selected);
        QCOMPARE(state->dnsError(), error);
        QCOMPARE(state->validate(), error.isEmpty());
        if (!error.isEmpty()) {
            state->save();
            // That nothing was sent cannot be awaited, so the event loop runs for 50 ms to give an
            // unwanted PATCH time to arrive.
            QTest::qWait(50);
            QVERIFY(updates().isEmpty());
            return;
        }
        QCOMPARE(fixtures::await(state->saveSettings()), std::optional<bool>(true));
        QCOMPARE(*sent()->current->dns, saved);
    }

    // A choice from the menu shows a preset by its name and the custom entry
    // by its addresses; it clears a typing error.
    void chosenDns() {
        auto state = opened(kPeerVpn);
        // Fills the custom entry. The next text breaks off at "1.1" and raises an error without
        // replacing these addresses, which is why they come back when index 6 is chosen below.
        state->typeDns(QStringLiteral("9.9.9.9 1.1.1.1"));
        state->typeDns(QStringLiteral("9.9.9.9 1.1"));
        QVERIFY(!state->dnsError().isEmpty());
        state->chooseDns(state->dnsNames().indexOf(QStringLiteral("OpenDNS")));
        QCOMPARE(state->dnsText(), QStringLiteral("OpenDNS"));
        QCOMPARE(state->dnsError(), QString());
        state->chooseDns(6);
        QCOMPARE(state->dnsText(), QStringLiteral("9.9.9.9, 1.1.1.1"));
        QCOMPARE(state->selectedDns()->addresses, (QStringList{"9.9.9.9", "1.1.1.1"}));
    }

    // ---- The save's body ---------------------------------------------------------------

    void savedRecord_data() {
        // The first columns are what is put into the form, those from `savedEndpoint` on what the
        // PATCH must hold; `mappings` counts the requests the router should have received.
        QTest::addColumn<QString>("vpnId");
        QTest::addColumn<bool>("withoutSettings");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("addresses");
        QTest::addColumn<QString>("allowedIps");
        QTest::addColumn<QString>("numbers"); // keep-alive and MTU, split at "|"
        QTest::addColumn<QString>("savedEndpoint");
        QTest::addColumn<int>("listenPort");
        QTest::addColumn<bool>("upnp");
        QTest::addColumn<QStringList>("savedAddresses");
        QTest::addColumn<QStringList>("savedAllowedIps");
        QTest::addColumn<QList<int>>("savedNumbers");
        QTest::addColumn<int>("mappings");

        const QStringList address{"100.64.1.11/24"};
        const QStringList allowed{"100.64.1.0/24"};
        QTest::addRow("own VPN: the router's mapping")
            << kOwnVpn << false << "198.51.100.1:4500" << "100.64.1.11/24" << "100.64.1.0/24" << "25|1420"
            << kPublicAddress + ":4600" << 51821 << true << address << allowed << QList<int>{25, 1420} << 1;
        // This device's router says nothing about another device, so the endpoint is saved as
        // typed and the router is not asked.
        QTest::addRow("another device's VPN: no mapping")
            << kPeerVpn << false << "198.51.100.2:4500" << "100.64.1.11/24" << "100.64.1.0/24" << "25|1420"
            << "198.51.100.2:4500" << 51821 << false << address << allowed << QList<int>{25, 1420} << 0;
        QTest::addRow("a host name")
            << kPeerVpn << false << "nas.example.net:51821" << "100.64.1.11/24" << "100.64.1.0/24" << "25|1420"
            << "nas.example.net:51821" << 51821 << false << address << allowed << QList<int>{25, 1420} << 0;
        // Even on the own VPN an IPv6 endpoint is saved as typed, without a mapping, and the
        // listen port goes from 51821 to 0.
        QTest::addRow("bracketed: the port chosen anew")
            << kOwnVpn << false << "[2001:db8::1]:51820" << "100.64.1.11/24" << "100.64.1.0/24" << "25|1420"
            << "[2001:db8::1]:51820" << 0 << false << address << allowed << QList<int>{25, 1420} << 0;
        // An empty text has to become an empty list and not a list with one empty string; the
        // ragged one comes down to its two addresses.
        QTest::addRow("emptied and ragged lists")
            << kPeerVpn << false << "" << "" << "10.0.0.1/32, , 10.0.0.2/32," << "25|1420"
            << "" << 51821 << false << QStringList{} << QStringList{"10.0.0.1/32", "10.0.0.2/32"}
            << QList<int>{25, 1420} << 0;
        // Neither text breaks a rule of the form, and both are saved as 0. "1420 bytes" is not
        // read as far as its leading number.
        QTest::addRow("numbers that are not")
            << kPeerVpn << false << "" << "100.64.1.11/24" << "100.64.1.0/24" << "often|1420 bytes"
            << "" << 51821 << false << address << allowed << QList<int>{0, 0} << 0;
        // The service's record has no settings block at all, so the save has to create one; with
        // no earlier port to keep, the listen port is 0.
        QTest::addRow("a record without settings")
            << kPeerVpn << true << "198.51.100.2:4500" << "100.64.1.11/24" << "100.64.1.0/24" << "25|1420"
            << "198.51.100.2:4500" << 0 << false << address << allowed << QList<int>{25, 1420} << 0;
    }

    void savedRecord() {
        QFETCH(QString, vpnId);
        QFETCH(bool, withoutSettings);
        QFETCH(QString, endpoint);
        QFETCH(QString, addresses);
        QFETCH(QString, allowedIps);
        QFETCH(QString, numbers);
        QFETCH(QString, savedEndpoint);
        QFETCH(int, listenPort);
        QFETCH(bool, upnp);
        QFETCH(QStringList, savedAddresses);
        QFETCH(QStringList, savedAllowedIps);
        QFETCH(QList<int>, savedNumbers);
        QFETCH(int, mappings);
        // The router maps the listen port 51821 to the public port 4600.
        Outside outside(fixtures::natpmp::reply(0, 129, 0, 51821, 4600, 7200));
        QVERIFY(outside.ready);
        // Has to happen before opened(), so that the editor loads the record without its settings.
        if (withoutSettings)
            service->vpn(vpnId)->current.reset();
        QList<Ptr<VPN>> reported;
        auto state = opened(vpnId, [&](Ptr<VPN> saved) {
            reported.append(saved);
            return done();
        });

        state->setName(QStringLiteral("edited.home"));
        state->setEndpoint(endpoint);
        state->setAddress(addresses);
        state->setAllowedIps(allowedIps);
        // "25|1420" gives "25" for the keep-alive here and "1420" for the MTU in the next line.
        state->setKeepalive(numbers.section('|', 0, 0));
        state->setMtu(numbers.section('|', 1, 1));
        QVERIFY(state->validate());
        QCOMPARE(fixtures::await(state->saveSettings()), std::optional<bool>(true));

        const Ptr<VPN> body = sent();
        // The comparisons below dereference optional fields, so a missing body or settings block
        // has to fail here and not crash.
        QVERIFY(body && body->current);
        QCOMPARE(*body->name, QStringLiteral("edited.home"));
        QCOMPARE(*body->current->endpoint, savedEndpoint);
        QCOMPARE(int(*body->current->listenPort), listenPort);
        // The flag may be absent from the body, which counts as not set.
        QCOMPARE(body->current->upnp.value_or(false), upnp);
        QCOMPARE(*body->current->address, savedAddresses);
        QCOMPARE(*body->current->allowedIPs, savedAllowedIps);
        QCOMPARE(int(*body->current->persistentKeepalive), savedNumbers[0]);
        QCOMPARE(int(*body->current->mtu), savedNumbers[1]);
        QCOMPARE(outside.router.requests.size(), mappings);
        QCOMPARE(state->endpoint(), savedEndpoint);
        // The callback gets the record as the account service stored it.
        QCOMPARE(reported.size(), 1);
        QCOMPARE(*reported.first()->current->endpoint, savedEndpoint);
        QCOMPARE(*service->vpn(vpnId)->current->address, savedAddresses);
    }

    // Two presses in a row save once.
    void doublePressSavesOnce() {
        int reported = 0;
        auto state = opened(kPeerVpn, [&](Ptr<VPN>) {
            ++reported;
            return done();
        });
        // save() returns nothing to await, so the request to close the page serves as the sign
        // that the save is over.
        QSignalSpy closing(state.get(), &ScreenState::closeRequested);
        state->save();
        // The flag is up as soon as save() returns, before any reply, which is what lets the
        // second press be ignored.
        QVERIFY(state->saving());
        state->save();
        QTRY_COMPARE(closing.size(), 1);
        // Leaves time for a second PATCH or callback, which could come after the first close
        // request.
        QTest::qWait(50);
        QCOMPARE(updates().size(), 1);
        QCOMPARE(reported, 1);
        QVERIFY(!state->saving());
    }

    // A form whose fields break a rule is not saved, and every field shows
    // its rule from then on.
    void brokenFieldsAreNotSaved() {
        auto state = opened(kPeerVpn);
        QCOMPARE(state->nameError(), QString());
        state->setName(QString());
        // A prefix of 40 is above the 32 bits of IPv4; allowed IPs follow the same rule as
        // addresses.
        state->setAllowedIps(QStringLiteral("10.0.0.1/40"));
        QCOMPARE(state->nameError(), QStringLiteral("dns name is required"));
        QCOMPARE(state->allowedIpsError(), QStringLiteral("invalid ipv4 address: 10.0.0.1/40"));
        state->save();
        QTest::qWait(50);
        QVERIFY(updates().isEmpty());
        // A refused save must not leave the flag up, or later presses would be ignored as repeats.
        QVERIFY(!state->saving());
    }

    // ---- The outcomes of a save -------------------------------------------------------

    void outcome_data() {
        QTest::addColumn<QString>("trouble");
        QTest::addColumn<QStringList>("snackBars");
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("reports");
        QTest::addRow("saved") << "" << QStringList{"vpn updated / vpn edited.home (home) updated"} << true << 1;
        QTest::addRow("refused") << "refused"
                                 << QStringList{"update failed / you must be logged in, and an admin to change this"}
                                 << false << 0;
        // The service has already stored the record when the callback throws, so one report is
        // expected although the save as a whole returns false.
        QTest::addRow("callback fails") << "callback" << QStringList{"error updating vpn: Exception: no tunnel"}
                                        << false << 1;
        // The save carries on without its page: the callback still runs and the result is true,
        // but no snack bar appears.
        QTest::addRow("page gone meanwhile") << "gone" << QStringList{} << true << 1;
    }

    void outcome() {
        QFETCH(QString, trouble);
        QFETCH(QStringList, snackBars);
        QFETCH(bool, result);
        QFETCH(int, reports);
        if (trouble == "refused")
            service->override("PATCH", "/api/v1.0/vpn/*", [](const standin::Request&) {
                return Response::error(403, "not an admin");
            });
        QStringList reported;
        // Written as a coroutine so that the exception travels through the task the save awaits,
        // as it would from a real callback.
        auto state = opened(kPeerVpn, [&](Ptr<VPN> saved) -> QCoro::Task<> {
            reported.append(saved->name.value_or(QString()));
            if (trouble == "callback")
                throw Exception(QStringLiteral("no tunnel"));
            co_return;
        });
        QSignalSpy closing(state.get(), &ScreenState::closeRequested);
        state->setName(QStringLiteral("edited.home"));

        // A QCoro task starts running when it is called, so the save is already under way when the
        // next lines destroy the state.
        auto saving = state->saveSettings();
        if (trouble == "gone")
            state.reset();
        QCOMPARE(fixtures::await(std::move(saving)), std::optional<bool>(result));

        // Builds a list of `reports` equal names, so 0 expects an empty list, meaning that the
        // callback was not called.
        QCOMPARE(reported, QStringList(reports, QStringLiteral("edited.home")));
        QCOMPARE(snackLines(), snackBars);
        // The state is gone in this row, so the test has to return before the checks below use it.
        if (trouble == "gone") {
            QVERIFY(ui->progressDialogs.isEmpty());
            return;
        }
        QVERIFY(!state->saving());
        if (!snackBars.isEmpty()) {
            const SnackBar& bar = ui->snackBars.first();
            // A refusal by the service keeps the brand colour and is told apart by its icon, its
            // larger size and its longer time, 5 seconds against 3; the refusal colour belongs to
            // the failing callback.
            const QColor colour = trouble == "callback" ? Theme::refusal() : Theme::brand();
            QCOMPARE(bar.background, colour);
            if (trouble != "callback") {
                QCOMPARE(bar.duration, trouble == "refused" ? 5000ms : 3000ms);
                QCOMPARE(bar.icon, trouble == "refused" ? QStringLiteral("block") : QStringLiteral("check"));
                QCOMPARE(bar.iconSize, trouble == "refused" ? 40 : 32);
            }
        }
        // The "saving..." dialog is up once the record is saved, and its
        // owner closes it.
        QCOMPARE(ui->progressDialogs.size(), reports);
        for (const auto& progress : ui->progressDialogs) {
            QCOMPARE(progress->text, QStringLiteral("saving..."));
            QVERIFY(progress->closedByOwner);
        }
        QCOMPARE(closing.size(), result ? 1 : 0);
        // A finished save closes the page without a result, unlike cancel(), which passes
        // kScreenCancelled.
        if (result)
            QVERIFY(!closing.first().first().isValid());
        // After a failure the page stays up with the edited values.
        QCOMPARE(state->shown(), !result);
    }

    void cancelClosesWithCancelled() {
        auto state = opened(kPeerVpn);
        QSignalSpy closing(state.get(), &ScreenState::closeRequested);
        state->cancel();
        // The second call must not ask for another close, since the page is already on its way
        // out.
        state->cancel();
        QCOMPARE(closing.size(), 1);
        QCOMPARE(closing.first().first().toString(), kScreenCancelled);
        QVERIFY(updates().isEmpty());
    }

    // ---- Auto-detect and refresh -------------------------------------------------------

    // The public address with a random port of 30000 and up, then the router's
    // mapping of that port; a reply without an address, a snack bar.
    void autoDetect_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QStringList>("snackBars");
        // The endpoint takes its address from this reply and its port, 4700, from the router, not
        // the random port itself.
        QTest::addRow("mapped") << QByteArray(R"({"ip":"203.0.113.7"})") << kPublicAddress + ":4700" << QStringList{};
        const QStringList failed{
            "Failed to auto-detect endpoint: Exception: the public-address service answered no IPv4 address"};
        // Valid JSON without the "ip" key. The endpoint has to stay as the demo record has it.
        QTest::addRow("no address") << QByteArray(R"({"address":"203.0.113.7"})") << "127.0.0.11:51821" << failed;
        // An address with a port attached is refused as a whole and not cut down to its first
        // part.
        QTest::addRow("not an address") << QByteArray(R"({"ip":"203.0.113.7:80"})") << "127.0.0.11:51821" << failed;
    }

    void autoDetect() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, endpoint);
        QFETCH(QStringList, snackBars);
        QRandomGenerator seeded(1234);
        // A second generator with the same seed foretells the editor's first draw, between 30000
        // and 59999. It holds as long as the editor draws this port first and with the same bound.
        const int port = 30000 + int(QRandomGenerator(1234).bounded(30000));
        // The router's reply has to name the port it maps, so the port must be known before the
        // router is set up.
        Outside outside(fixtures::natpmp::reply(0, 129, 0, quint16(port), 4700, 7200), reply);
        QVERIFY(outside.ready);
        auto state = opened(kOwnVpn);
        QVERIFY(state->ownVpn());
        // The state is given a pointer, so `seeded` is declared ahead of it and outlives it.
        state->setRandomGenerator(&seeded);

        fixtures::await(state->autoDetectEndpoint());
        QCOMPARE(state->endpoint(), endpoint);
        QCOMPARE(snackLines(), snackBars);
        // Detection stops at the missing address: the keep-alive stays at 25 and the router is not
        // asked at all.
        if (!snackBars.isEmpty()) {
            QCOMPARE(state->keepalive(), QStringLiteral("25"));
            QVERIFY(outside.router.requests.isEmpty());
            return;
        }
        // A successful detection also lowers the keep-alive from 25 to 13.
        QCOMPARE(state->keepalive(), QStringLiteral("13"));
        // The device listens on the random port while the endpoint shows the router's public port
        // 4700, so the two differ on purpose.
        QCOMPARE(int(*state->fullVpn()->current->listenPort), port);
        QVERIFY(*state->fullVpn()->current->upnp);
        QCOMPARE(outside.router.requests, QList<QByteArray>{net::natPmpRequest(quint16(port), quint16(port))});
    }

    // A pull reads the record again into the form; a failed read says so.
    void refresh() {
        auto state = opened(kPeerVpn);
        state->typeDns(QStringLiteral("google dns"));
        state->setName(QStringLiteral("typed.home"));
        // Changed after the form was loaded, so the new endpoint can only come from a second read;
        // that read also discards the unsaved name.
        service->vpn(kPeerVpn)->current->endpoint = QStringLiteral("127.0.0.99:4000");

        fixtures::await(state->refreshSettings());
        QCOMPARE(state->name(), *service->vpn(kPeerVpn)->name);
        QCOMPARE(state->endpoint(), QStringLiteral("127.0.0.99:4000"));
        QCOMPARE(state->dnsText(), QStringLiteral("Google DNS"));
        QVERIFY(ui->snackBars.isEmpty());

        // Set after the first refresh, so the same open form sees one good and one failed read.
        service->override("GET", "/api/v1.0/vpn/*", [](const standin::Request&) {
            return Response::error(500, "down");
        });
        fixtures::await(state->refreshSettings());
        QCOMPARE(snackLines(), QStringList{"Error refreshing VPN configuration"});
        // The flag has to drop after a failed read as well, or the page would go on showing a
        // refresh in progress.
        QVERIFY(!state->refreshing());
    }

    // ---- The page -------------------------------------------------------------------------

    // The editor as drawn, before and after a field broke its rule; typing in
    // a field reaches the state. Pictures go to the build tree's artifacts.
    void page() {
        QQmlEngine engine;
        // The page's modules are compiled into the resources, with their plugin linked in
        // statically, so the engine has to be told to look there.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QStringList warnings;
        // Connected before the component is created, so that warnings from loading the page are
        // caught along with later ones.
        connect(&engine, &QQmlEngine::warnings, this, [&](const QList<QQmlError>& list) {
            for (const auto& warning : list)
                warnings << warning.toString();
        });
        service->vpn(kOwnVpn)->current->dns = QStringList{"8.8.8.8", "8.8.4.4"};
        // Declared before the page object, which keeps a pointer to it; locals are destroyed in
        // reverse order, so the page goes first.
        VpnScreen screen(given(kOwnVpn), {});
        QQuickWindow window;
        window.resize(480, 1040);
        QQmlComponent component(&engine, kVpnScreenPage);
        // Initial properties are set before the bindings are first evaluated. Setting `screen`
        // afterwards would let them run once without it and produce warnings.
        std::unique_ptr<QObject> created(component.createWithInitialProperties(
            {{QStringLiteral("screen"), QVariant::fromValue<QObject*>(&screen)}}));
        QVERIFY2(created, qPrintable(component.errorString()));
        auto* item = qobject_cast<QQuickItem*>(created.get());
        // Gives the item a place in the window's scene, without which it would not be drawn.
        // Ownership stays with `created`.
        item->setParentItem(window.contentItem());
        item->setSize(window.size());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The page makes its own state and starts the load itself, unlike in opened(), so the test
        // has to find the object and wait for it.
        auto* state = created->findChild<VpnScreenState*>();
        QVERIFY(state);
        QTRY_VERIFY(state->loaded());

        const auto picture = [&](const QString& name) {
            fixtures::picture(&window, QStringLiteral(ARTIFACTS_DIR), name);
        };
        QObject* title = fixtures::findNamed(item, QStringLiteral("appBarTitle"));
        QVERIFY(title);
        QCOMPARE(title->property("text").toString(), state->title());
        QObject* endpoint = fixtures::findNamed(item, QStringLiteral("endpointField"));
        QVERIFY(endpoint);
        QCOMPARE(endpoint->property("actionIcon").toString(), QStringLiteral("auto_fix_high"));
        QCOMPARE(fixtures::findNamed(item, QStringLiteral("dnsField"))->property("text").toString(),
                 QStringLiteral("Google DNS"));
        picture(QStringLiteral("vpn-editor"));

        // Looked up inside the endpoint field and not in the whole page, so that another field's
        // input is not picked up.
        auto* input = qobject_cast<QQuickItem*>(fixtures::findNamed(endpoint, QStringLiteral("fieldInput")));
        QVERIFY(input);
        input->forceActiveFocus();
        // Moves the cursor to the end, so the typed "x" lands after the port wherever the cursor
        // was before.
        QTest::keyClick(&window, Qt::Key_End);
        QTest::keyClick(&window, 'x');
        QCOMPARE(state->endpoint(), QStringLiteral("127.0.0.11:51821x"));
        auto* error = qobject_cast<QQuickItem*>(fixtures::findNamed(endpoint, QStringLiteral("fieldError")));
        QVERIFY(error && error->isVisible());
        QCOMPARE(error->property("text").toString(), QStringLiteral("invalid endpoint format. use ip:port"));
        picture(QStringLiteral("vpn-editor-rule"));
        // Checked last, so that it also covers warnings raised by typing and by showing the error.
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }
};

// Creates the application object that windows and the event loop need and runs the private slots.
// The class is defined in a source file, so its moc output is included below it.
QTEST_MAIN(TstVpnScreen)
#include "tst_vpn_screen.moc"
