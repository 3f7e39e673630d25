/*
 * Checks the WireGuard text that generateConfig builds from a status record, and the errors it
 * raises for values it refuses. Both table-driven tests work the same way: the data slot pairs a
 * patch with an expected result, and the test slot builds a fresh baseline record, applies the
 * patch and calls generateConfig on the first entry of the first network. Accepted records are
 * compared with the full text. Refused ones must raise an Exception and log a reason, naming the
 * field without repeating its value. The last two tests cover how the network is looked up, and
 * they replace the process-wide message record while they run.
 */
#include "fixtures/records.h"

#include "api/api.h"
#include "api/wireguard_config.h"

#include <QTest>

#include <functional>

using namespace corvane;
using fixtures::Json;

namespace {

// A valid key: Base64 of 32 bytes, told apart by its first 42 characters.
QString key(char c) { return QString(42, QLatin1Char(c)) + QStringLiteral("A="); }

using Patch = std::function<void(Message&)>;

// The baseline status record: network net-net0 with this device (dev0,
// enabled, no endpoint of its own) and three members:
// A (index 1): enabled, endpoint, allowed IPs 10.10.0.1 and 0.0.0.0/0, keep-alive 25;
// B (index 2): enabled, empty endpoint, empty preshared key;
// C (index 3): disabled.
Ptr<Message> baseline() {
    // The code below writes to vpns[0] through vpns[3], so the fixture must supply four entries.
    // Entry 0 is this device and the others are its possible peers.
    Json json = fixtures::message(1, 4);
    auto& vpns = json["config"][0]["vpns"];
    auto& own = vpns[0]["current"];
    vpns[0]["enable"] = true;
    own["privateKey"] = key('P').toStdString();
    own["publicKey"] = key('O').toStdString();
    own["address"] = {"10.10.0.2"};
    own["dns"] = Json::array();
    own["enableDns"] = false;
    // Zero for listenPort and mtu means the line is left out, as the expected texts show. The row
    // with both fields absent gives the same result.
    own["listenPort"] = 0;
    own["mtu"] = 0;
    own["endpoint"] = "";
    // The enable flag sits on the entry itself, while the other values sit under its current
    // settings. Public keys use capital letters and preshared keys small ones, so a swapped key
    // shows up in the comparison.
    const auto member = [&](int i, bool enable, const char* endpoint, Json allowed, char pub, const std::string& psk,
                            int keepalive) {
        vpns[i]["enable"] = enable;
        auto& s = vpns[i]["current"];
        s["endpoint"] = endpoint;
        s["allowedIPs"] = std::move(allowed);
        s["publicKey"] = key(pub).toStdString();
        s["presharedKey"] = psk;
        s["persistentKeepalive"] = keepalive;
    };
    member(1, true, "1.2.3.4:51820", {"10.10.0.1", "0.0.0.0/0"}, 'A', key('a').toStdString(), 25);
    member(2, true, "", {"10.10.0.3/32"}, 'B', "", 0);
    member(3, false, "5.6.7.8:51820", {"10.10.0.4/32"}, 'C', key('c').toStdString(), 0);
    // Going through JSON text and parseMessage gives the tests a record built by the real parser.
    // A new record per call also keeps one row's patch from reaching the next.
    return parseMessage(QString::fromStdString(json.dump()));
}

// Dereferences current without a check, so a patch that resets current must do so after its last
// use of this helper or of memberSettings.
Settings& ownSettings(Message& m) { return *m.config[0]->vpns[0]->current; }
Settings& memberSettings(Message& m, int i) { return *m.config[0]->vpns[i]->current; }

const QString interfaceHead = QStringLiteral("[Interface]\nPrivateKey=") + key('P') + QLatin1Char('\n');
const QString peerA = QStringLiteral("[Peer]\nPublicKey=") + key('A') + QStringLiteral("\nPresharedKey=") + key('a')
                      + QStringLiteral("\nAllowedIPs=10.10.0.1/32,0.0.0.0/0\nEndpoint=1.2.3.4:51820\nPersistentKeepalive=25\n");
const QString peerAWithOwnEndpoint = QStringLiteral("[Peer]\nPublicKey=") + key('A') + QStringLiteral("\nPresharedKey=")
                                     + key('a')
                                     + QStringLiteral("\nAllowedIPs=10.10.0.1/32\nEndpoint=1.2.3.4:51820\nPersistentKeepalive=25\n");
// An empty preshared key still gives a PresharedKey line with nothing after the equals sign,
// whereas an empty endpoint and a keep-alive of 0 give no line.
const QString peerB = QStringLiteral("[Peer]\nPublicKey=") + key('B') + QStringLiteral("\nPresharedKey=\nAllowedIPs=10.10.0.3/32\n");

// Collects every log line written while it lives.
struct LogCapture {
    // Static because qInstallMessageHandler takes a plain function pointer, so the lambda cannot
    // capture the object. Two captures alive at once would therefore share this list, and the
    // second would clear it.
    static inline QStringList lines;
    QtMessageHandler previous;
    LogCapture() {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { lines << text; });
    }
    // Restoring in the destructor also covers the early return made by a failing QVERIFY or QFAIL.
    ~LogCapture() { qInstallMessageHandler(previous); }
};

} // namespace

// Qt Test stores column values by metatype, so Patch must be declared as one before addColumn and
// QFETCH can use it.
Q_DECLARE_METATYPE(Patch)

class TestWireGuardConfig : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs slots by name: the one ending in _data fills the table, then its partner runs
    // once per row.
    void writesText_data();
    void writesText();
    void rejectsHostileValues_data();
    void rejectsHostileValues();
    void networkNotInStatusGivesEmptyText();
    void usesOnlyTheRecordPassed();
};

void TestWireGuardConfig::writesText_data() {
    QTest::addColumn<Patch>("patch");
    QTest::addColumn<QString>("expected");
    const QString address = QStringLiteral("Address=10.10.0.2/32\n");

    // B is left out because neither it nor this device has an endpoint, and C because it is
    // disabled.
    QTest::newRow("no own endpoint: only A") << Patch([](Message&) {}) << interfaceHead + address + peerA;
    // With an endpoint on this device, B can be listed without one of its own. The device's own
    // endpoint does not appear in the text.
    QTest::newRow("own endpoint: A without default routes, B without Endpoint")
        << Patch([](Message& m) { ownSettings(m).endpoint = QStringLiteral("9.9.9.9:51820"); })
        << interfaceHead + address + peerAWithOwnEndpoint + peerB;
    // Without an address the text stops after the private key, even though A would otherwise
    // qualify as a peer.
    QTest::newRow("empty address list: two lines, no peers")
        << Patch([](Message& m) { ownSettings(m).address = QStringList(); }) << interfaceHead;
    // Bare addresses get the full prefix of their family, /32 or /128, while a given prefix such
    // as /24 is kept.
    QTest::newRow("addresses normalised, listen port and mtu")
        << Patch([](Message& m) {
               ownSettings(m).address = QStringList{"10.10.0.2", "fd00::2", "10.10.0.5/24"};
               ownSettings(m).listenPort = 51820;
               ownSettings(m).mtu = 1420;
           })
        << interfaceHead + QStringLiteral("Address=10.10.0.2/32,fd00::2/128,10.10.0.5/24\nListenPort=51820\nMTU=1420\n") + peerA;
    QTest::newRow("listen port and mtu absent")
        << Patch([](Message& m) {
               ownSettings(m).listenPort.reset();
               ownSettings(m).mtu.reset();
           })
        << interfaceHead + address + peerA;

    // Captures by value because the patch runs in writesText, after this function and its locals
    // are gone. Two own addresses are set so that the DNS filter has more than one entry to
    // remove.
    const auto dns = [](Opt<bool> enable, QStringList entries) {
        return Patch([=](Message& m) {
            ownSettings(m).address = QStringList{"10.10.0.2", "10.10.0.3"};
            ownSettings(m).dns = entries;
            ownSettings(m).enableDns = enable;
        });
    };
    const QString twoAddresses = QStringLiteral("Address=10.10.0.2/32,10.10.0.3/32\n");
    const QStringList threeDns{"10.10.0.2", "10.10.0.3", "1.1.1.1"};
    QTest::newRow("enableDns drops own addresses") << dns(true, threeDns) << interfaceHead + twoAddresses + "DNS=1.1.1.1\n" + peerA;
    QTest::newRow("enableDns false keeps all")
        << dns(false, threeDns) << interfaceHead + twoAddresses + "DNS=10.10.0.2,10.10.0.3,1.1.1.1\n" + peerA;
    QTest::newRow("enableDns absent keeps all")
        << dns(std::nullopt, threeDns) << interfaceHead + twoAddresses + "DNS=10.10.0.2,10.10.0.3,1.1.1.1\n" + peerA;
    // The entries are in the opposite order to the addresses, so the filter must match by value
    // and not by position.
    QTest::newRow("enableDns removing every entry: no DNS line")
        << dns(true, {"10.10.0.3", "10.10.0.2"}) << interfaceHead + twoAddresses + peerA;
    QTest::newRow("IPv6 DNS entry")
        << dns(false, {"fd00::53"}) << interfaceHead + twoAddresses + "DNS=fd00::53\n" + peerA;

    // A list that becomes empty by dropping default routes still gives a blank AllowedIPs line.
    // The next row shows the contrast: a list that is empty from the start gives no line.
    QTest::newRow("only default routes with own endpoint: empty AllowedIPs")
        << Patch([](Message& m) {
               ownSettings(m).endpoint = QStringLiteral("9.9.9.9:51820");
               memberSettings(m, 1).allowedIPs = QStringList{"0.0.0.0/0", "::/0"};
           })
        << interfaceHead + address + "[Peer]\nPublicKey=" + key('A') + "\nPresharedKey=" + key('a')
               + "\nAllowedIPs=\nEndpoint=1.2.3.4:51820\nPersistentKeepalive=25\n" + peerB;
    // An absent preshared key is written like an empty one.
    QTest::newRow("empty allowed IPs, no keep-alive, IPv6 endpoint, absent preshared key")
        << Patch([](Message& m) {
               memberSettings(m, 1).allowedIPs = QStringList();
               memberSettings(m, 1).persistentKeepalive = 0;
               memberSettings(m, 1).endpoint = QStringLiteral("[fd00::1]:51820");
               memberSettings(m, 1).presharedKey.reset();
           })
        << interfaceHead + address + "[Peer]\nPublicKey=" + key('A') + "\nPresharedKey=\nEndpoint=[fd00::1]:51820\n";
    QTest::newRow("host name endpoint, IPv6 allowed IPs")
        << Patch([](Message& m) {
               memberSettings(m, 1).endpoint = QStringLiteral("relay-1.example.test:443");
               memberSettings(m, 1).allowedIPs = QStringList{"fd00::1", "fd00:1::/64"};
           })
        << interfaceHead + address + "[Peer]\nPublicKey=" + key('A') + "\nPresharedKey=" + key('a')
               + "\nAllowedIPs=fd00::1/128,fd00:1::/64\nEndpoint=relay-1.example.test:443\nPersistentKeepalive=25\n";
    // The own endpoint is set so that B would be listed if it had a key. One key is absent and the
    // other empty, and both count as missing.
    QTest::newRow("members without a public key are left out")
        << Patch([](Message& m) {
               ownSettings(m).endpoint = QStringLiteral("9.9.9.9:51820");
               memberSettings(m, 1).publicKey.reset();
               memberSettings(m, 2).publicKey = QString();
           })
        << interfaceHead + address;
    // The refusal rows show that missing settings on an enabled member raise an error; here the
    // member is disabled, so they must not. B's malformed key must pass as well, since B is
    // skipped before its key matters.
    QTest::newRow("values of left-out members are not read")
        << Patch([](Message& m) {
               memberSettings(m, 3).endpoint = QStringLiteral("x\nPostUp = rm -rf /:1");
               memberSettings(m, 3).publicKey = QStringLiteral("short");
               m.config[0]->vpns[3]->current.reset();
               memberSettings(m, 2).publicKey = QStringLiteral("PostUp = x"); // B: no endpoint on either side
           })
        << interfaceHead + address + peerA;
}

void TestWireGuardConfig::writesText() {
    QFETCH(Patch, patch);
    QFETCH(QString, expected);
    const auto status = baseline();
    patch(*status);
    const VPN& vpn = *status->config[0]->vpns[0];
    // Taken as a copy because vpn refers into the record. Comparing afterwards shows that the
    // enableDns filter worked on its own list and left the record's list as it was.
    const Opt<QStringList> dnsBefore = vpn.current->dns;
    QCOMPARE(generateConfig(vpn, *status), expected);
    QCOMPARE(vpn.current->dns, dnsBefore);
}

// The field column holds text that both the log and the exception must contain. The value column
// holds text that neither may repeat; an empty one turns that check off. Peers are numbered by
// position in the network starting at 1 for this device, so member index 1 is reported as peer 2.
void TestWireGuardConfig::rejectsHostileValues_data() {
    QTest::addColumn<Patch>("patch");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");

    const auto own = [](auto set) { return Patch([=](Message& m) { set(ownSettings(m)); }); };
    const auto peer = [](int i, auto set) { return Patch([=](Message& m) { set(memberSettings(m, i)); }); };
    // B is skipped while neither side has an endpoint, and its values would then go unchecked.
    // Setting the own endpoint brings B into the text.
    const auto withOwnEndpoint = [](Patch inner) {
        return Patch([=](Message& m) {
            ownSettings(m).endpoint = QStringLiteral("9.9.9.9:51820");
            inner(m);
        });
    };

    const QString injected = QStringLiteral("1.2.3.4:51820\nPostUp = rm -rf /");
    QTest::newRow("newline in endpoint")
        << peer(1, [=](Settings& s) { s.endpoint = injected; }) << "peer 2 field endpoint" << injected;
    const QString postUp = QStringLiteral("PostUp = rm -rf /");
    QTest::newRow("PostUp as address") << own([=](Settings& s) { s.address = QStringList{postUp}; })
                                       << "interface field address" << postUp;
    // The first address is valid, so the row passes only if checking goes on past the first list
    // entry.
    const QString addressLine = QStringLiteral("10.10.0.2\nPostUp = rm -rf /");
    QTest::newRow("newline in address") << own([=](Settings& s) { s.address = QStringList{"10.10.0.3", addressLine}; })
                                        << "interface field address" << addressLine;
    // Drops the closing equals sign, leaving 43 of the 44 characters.
    const QString shortKey = key('P').left(43);
    QTest::newRow("private key too short") << own([=](Settings& s) { s.privateKey = shortKey; })
                                           << "interface field privateKey" << shortKey;
    QTest::newRow("private key empty") << own([](Settings& s) { s.privateKey = QString(); })
                                       << "interface field privateKey" << QString();
    // Well-formed Base64 of the wrong size: 48 characters make 12 groups of 3 bytes, less one for
    // the padding, which gives 35 instead of 32.
    const QString longKey = QString(47, QLatin1Char('Q')) + QLatin1Char('=');
    QTest::newRow("public key of 35 bytes") << peer(1, [=](Settings& s) { s.publicKey = longKey; })
                                            << "peer 2 field publicKey" << longKey;
    // Starts with a complete valid key, so matching just the beginning is not enough.
    const QString keyWithLine = key('A') + QStringLiteral("\nEndpoint=6.6.6.6:1");
    QTest::newRow("stray line after a public key") << peer(1, [=](Settings& s) { s.publicKey = keyWithLine; })
                                                   << "peer 2 field publicKey" << keyWithLine;
    // 43 Base64 characters carry 258 bits, but a key has 256, so the last two bits must be zero.
    // The final A stands for 0 and fits; B stands for 1 and leaves a stray bit set.
    const QString loose = QString(42, QLatin1Char('A')) + QStringLiteral("B=");
    QTest::newRow("key with stray low bits") << peer(1, [=](Settings& s) { s.presharedKey = loose; })
                                             << "peer 2 field presharedKey" << loose;
    const QString notBase64 = QString(42, QLatin1Char('A')) + QStringLiteral("*=");
    QTest::newRow("preshared key not Base64") << peer(1, [=](Settings& s) { s.presharedKey = notBase64; })
                                              << "peer 2 field presharedKey" << notBase64;
    QTest::newRow("IPv4 prefix 33") << peer(1, [](Settings& s) { s.allowedIPs = QStringList{"10.0.0.0/33"}; })
                                    << "peer 2 field allowedIPs" << "10.0.0.0/33";
    QTest::newRow("IPv6 prefix 129") << own([](Settings& s) { s.address = QStringList{"fd00::/129"}; })
                                     << "interface field address" << "fd00::/129";
    QTest::newRow("octet 256") << peer(1, [](Settings& s) { s.allowedIPs = QStringList{"10.0.256.1"}; })
                               << "peer 2 field allowedIPs" << "10.0.256.1";
    QTest::newRow("garbage allowed IP of a member without endpoint")
        << withOwnEndpoint(peer(2, [](Settings& s) { s.allowedIPs = QStringList{"everything"}; }))
        << "peer 3 field allowedIPs" << "everything";
    // The value column is just the port, so even that part of the endpoint must stay out of the
    // messages.
    QTest::newRow("endpoint port 70000") << peer(1, [](Settings& s) { s.endpoint = QStringLiteral("1.2.3.4:70000"); })
                                         << "peer 2 field endpoint" << "70000";
    QTest::newRow("endpoint port 0") << peer(1, [](Settings& s) { s.endpoint = QStringLiteral("relay.test:0"); })
                                     << "peer 2 field endpoint" << "relay.test:0";
    QTest::newRow("endpoint without port") << peer(1, [](Settings& s) { s.endpoint = QStringLiteral("relay.test"); })
                                           << "peer 2 field endpoint" << "relay.test";
    // Without brackets the end of the address and the start of the port cannot be told apart. The
    // bracketed form is accepted in writesText.
    QTest::newRow("unbracketed IPv6 endpoint") << peer(1, [](Settings& s) { s.endpoint = QStringLiteral("fd00::1:51820"); })
                                               << "peer 2 field endpoint" << "fd00::1:51820";
    QTest::newRow("endpoint host with space") << peer(1, [](Settings& s) { s.endpoint = QStringLiteral("a b:1"); })
                                              << "peer 2 field endpoint" << "a b:1";
    const QString dnsLine = QStringLiteral("1.1.1.1\nPostUp=curl x");
    QTest::newRow("newline in DNS") << own([=](Settings& s) { s.dns = QStringList{dnsLine}; }) << "interface field dns"
                                    << dnsLine;
    // DNS entries must be IP addresses, unlike endpoints, where a host name is accepted.
    QTest::newRow("DNS name") << own([](Settings& s) { s.dns = QStringList{"resolver.test"}; }) << "interface field dns"
                              << "resolver.test";
    QTest::newRow("listen port 70000") << own([](Settings& s) { s.listenPort = 70000; }) << "interface field listenPort"
                                       << "70000";
    QTest::newRow("listen port negative") << own([](Settings& s) { s.listenPort = -7; }) << "interface field listenPort"
                                          << "-7";
    // The baseline's 0 is accepted as unset, so 100 is refused for being too small and not merely
    // for being below 1420.
    QTest::newRow("mtu 100") << own([](Settings& s) { s.mtu = 100; }) << "interface field mtu" << "100";
    QTest::newRow("mtu 70000") << own([](Settings& s) { s.mtu = 70000; }) << "interface field mtu" << "70000";
    QTest::newRow("keep-alive 70000") << peer(1, [](Settings& s) { s.persistentKeepalive = 70000; })
                                      << "peer 2 field persistentKeepalive" << "70000";
    QTest::newRow("missing own settings") << Patch([](Message& m) { m.config[0]->vpns[0]->current.reset(); })
                                          << "interface field current" << QString();
    // An absent list is an error, while the empty list in the baseline is fine.
    QTest::newRow("missing own DNS list") << own([](Settings& s) { s.dns.reset(); }) << "interface field dns" << QString();
    QTest::newRow("missing member settings") << Patch([](Message& m) { m.config[0]->vpns[1]->current.reset(); })
                                             << "peer 2 field current" << QString();
    // An absent endpoint is an error even though an empty one merely leaves B out, so this check
    // comes before the decision to skip the member.
    QTest::newRow("missing member endpoint") << peer(2, [](Settings& s) { s.endpoint.reset(); }) << "peer 3 field endpoint"
                                             << QString();
    QTest::newRow("status without device id") << Patch([](Message& m) { m.device->id.reset(); })
                                              << "interface field device.id" << QString();
}

void TestWireGuardConfig::rejectsHostileValues() {
    QFETCH(Patch, patch);
    QFETCH(QString, field);
    QFETCH(QString, value);
    const auto status = baseline();
    patch(*status);
    // Declared outside the block so that the exception text outlives the log capture, which ends
    // with the block.
    QString failure;
    {
        LogCapture log;
        try {
            const QString text = generateConfig(*status->config[0]->vpns[0], *status);
            QFAIL(qPrintable(QStringLiteral("a text was produced: ") + text));
        } catch (const Exception& e) {
            failure = e.text();
        }
        // Must come before the loop below, which would pass on an empty list without checking
        // anything.
        QVERIFY2(!LogCapture::lines.isEmpty(), "no reason was logged");
        QVERIFY(LogCapture::lines.join(QLatin1Char('\n')).contains(field));
        // Every string contains the empty string, so rows without a value have to skip this check.
        if (!value.isEmpty())
            for (const QString& line : LogCapture::lines)
                QVERIFY2(!line.contains(value), qPrintable(line));
    }
    QVERIFY2(failure.contains(field), qPrintable(failure));
    if (!value.isEmpty())
        QVERIFY2(!failure.contains(value), qPrintable(failure));
    // Catches a message that quotes just part of a multi-line value, which the whole-value check
    // above would miss.
    QVERIFY(!failure.contains(QStringLiteral("PostUp")));
}

void TestWireGuardConfig::networkNotInStatusGivesEmptyText() {
    const auto status = baseline();
    VPN vpn = *status->config[0]->vpns[0];
    // Changes a copy of the entry, so the record keeps its own netid and the lookup finds no
    // match. An unknown or absent netid gives empty text, not an exception.
    vpn.netid = QStringLiteral("net-elsewhere");
    QCOMPARE(generateConfig(vpn, *status), QString());
    vpn.netid.reset();
    QCOMPARE(generateConfig(vpn, *status), QString());
}

void TestWireGuardConfig::usesOnlyTheRecordPassed() {
    // The status passed holds two networks; the VPN's own network is the second.
    const auto status = parseMessage(QString::fromStdString(fixtures::message(2, 2).dump()));
    // A reference into the record, so the edits below change what generateConfig reads. Values not
    // set here, such as the DNS entry, port and MTU, come from the fixture.
    auto& second = *status->config[1];
    second.vpns[0]->current->privateKey = key('P');
    second.vpns[0]->current->address = QStringList{"10.20.0.2"};
    second.vpns[1]->enable = true;
    second.vpns[1]->current->publicKey = key('N');
    second.vpns[1]->current->presharedKey = QString();
    // Enabled so that it would qualify as a peer if members were gathered across networks; the
    // expected text has just the one from the second network.
    status->config[0]->vpns[1]->enable = true; // a member of the other network
    const QString expected = interfaceHead + QStringLiteral("Address=10.20.0.2/32\nDNS=1.1.1.1\nListenPort=51820\nMTU=1420\n")
                             + QStringLiteral("[Peer]\nPublicKey=") + key('N')
                             + QStringLiteral("\nPresharedKey=\nAllowedIPs=100.64.0.5/32\nEndpoint=127.0.0.1:51820\nPersistentKeepalive=25\n");

    // A stored record that differs (the previous state of the same network).
    const Ptr<Message> saved = message;
    // The stored record gets the same netid but different peers. A lookup in the wrong record
    // would then succeed and show A in place of N, so the mix-up is visible.
    message = baseline();
    message->config[0]->netid = second.netid;
    QCOMPARE(generateConfig(*second.vpns[0], *status), expected);
    // The convenience form reads the stored record, and only it.
    const QString fromStored = generateConfig(*second.vpns[0]);
    QVERIFY(!fromStored.contains(key('N')));
    QVERIFY(fromStored.contains(key('A')));
    // With no stored record the one-argument form returns empty text.
    message.reset();
    QCOMPARE(generateConfig(*second.vpns[0]), QString());
    message = saved;
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestWireGuardConfig)
#include "tst_wireguard_config.moc"
