// What the Linux tunnel side lets through to wg-quick.

#include "method_channel.h"
#include "wireguard_text.h"

#include <QTest>

using namespace corvane;
using namespace corvane::wireguard;

namespace {

// Both keys are 44 characters of base64 ending in one "=", the form of 32 bytes. They have to
// differ, because rows below swap out kPublic by its text and must leave the PrivateKey line
// alone.
const QString kPrivate = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
const QString kPublic = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");

// A text as the configuration writer makes it, with `extra` lines added to
// the interface and `peerExtra` to the peer.
QString text(const QString& extra = QString(), const QString& peerExtra = QString()) {
    return QStringLiteral("[Interface]\nPrivateKey=%1\nAddress=100.64.1.2/24\n%3[Peer]\nPublicKey=%2\n"
                          "PresharedKey=\nAllowedIPs=100.64.1.3/32\nEndpoint=127.0.0.3:51820\n"
                          "PersistentKeepalive=25\n%4")
        .arg(kPrivate, kPublic, extra, peerExtra);
}

} // namespace

// Feeds texts to readConfigText and program output to redactToolOutput, all in memory. A refusal
// arrives as a PlatformException; an accepted text comes back rewritten in SafeConfig::text, with
// dnsLeftOut beside it.
class TstWireGuardText : public QObject {
    Q_OBJECT

private slots:
    void rendersOnlyWhatWasGiven() {
        const SafeConfig safe = readConfigText(
            text(QStringLiteral("DNS=100.64.1.1, fd00::1\nListenPort=51820\nMTU=1420\n"),
                 QStringLiteral("AllowedIPs = 100.64.9.0/24\n")),
            true);
        // The whole text is compared, so this pins the normal form: spaces around "=", the empty
        // PresharedKey dropped, and the peer's two AllowedIPs lines joined into one list in the
        // order given.
        QCOMPARE(safe.text, QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 100.64.1.2/24\n"
                                           "DNS = 100.64.1.1, fd00::1\nListenPort = 51820\nMTU = 1420\n"
                                           "[Peer]\nPublicKey = %2\nAllowedIPs = 100.64.1.3/32, 100.64.9.0/24\n"
                                           "Endpoint = 127.0.0.3:51820\nPersistentKeepalive = 25\n")
                                .arg(kPrivate, kPublic));
        QVERIFY(!safe.dnsLeftOut);
    }

    void dnsIsLeftOutWithoutResolvconf() {
        const SafeConfig safe = readConfigText(text(QStringLiteral("DNS=100.64.1.1\n")), false);
        QVERIFY(!safe.text.contains(QLatin1String("DNS")));
        QVERIFY(safe.dnsLeftOut);
        // The flag reports a DNS line that was dropped, not the missing resolvconf: with no DNS in
        // the input it stays false.
        QVERIFY(!readConfigText(text(), false).dnsLeftOut);
    }

    void acceptedSpellings_data() {
        QTest::addColumn<QString>("config");
        QTest::addRow("CRLF lines") << text().replace(QLatin1String("\n"), QLatin1String("\r\n"));
        QTest::addRow("blanks and comments") << QStringLiteral("# ours\n\n") + text() + QStringLiteral("\n  \n");
        QTest::addRow("key case") << text(QStringLiteral("listenport = 51820\nmtu=1280\n"));
        // The template's own keepalive of 25 is cut out, so that "off" is the only value the peer
        // has.
        QTest::addRow("keepalive off") << text(QString(), QStringLiteral("PersistentKeepalive=off\n")).replace(
            QStringLiteral("PersistentKeepalive=25\n"), QString());
        QTest::addRow("host name endpoint")
            << text().replace(QStringLiteral("127.0.0.3:51820"), QStringLiteral("peer.example.test:51820"));
        QTest::addRow("bracketed IPv6 endpoint")
            << text().replace(QStringLiteral("127.0.0.3:51820"), QStringLiteral("[::1]:51820"));
        // The second peer has a PublicKey and nothing else, which is enough for a peer.
        QTest::addRow("two peers") << text() + QStringLiteral("[Peer]\nPublicKey=%1\n").arg(kPublic);
        QTest::addRow("interface only") << QStringLiteral("[Interface]\nPrivateKey=%1\n").arg(kPrivate);
    }

    void acceptedSpellings() {
        QFETCH(QString, config);
        // Only the start is compared, since the rows differ further on. A refused text would throw
        // here and fail the row.
        QVERIFY(readConfigText(config, true).text.startsWith(QLatin1String("[Interface]\nPrivateKey = ")));
    }

    // Every refusal names the line, never the value.
    void hostileTextsAreRefused_data() {
        QTest::addColumn<QString>("config");
        // A fragment that the message must contain, so a row can leave out the line number where
        // it does not matter.
        QTest::addColumn<QString>("reason");
        QTest::addRow("PostUp") << text(QStringLiteral("PostUp=touch /tmp/owned\n")) << "line 4: PostUp is not allowed";
        QTest::addRow("PreDown in a peer") << text(QString(), QStringLiteral("PreDown=rm -rf /\n"))
                                           << "PreDown is not allowed in [Peer]";
        QTest::addRow("Table") << text(QStringLiteral("Table=off\n")) << "Table is not allowed";
        QTest::addRow("SaveConfig") << text(QStringLiteral("SaveConfig=true\n")) << "SaveConfig is not allowed";
        QTest::addRow("peer key in the interface")
            << text(QStringLiteral("Endpoint=127.0.0.3:1\n")) << "Endpoint is not allowed in [Interface]";
        // The key's name holds a control character, and the message says "unknown" instead of
        // repeating it.
        QTest::addRow("odd key name") << text(QStringLiteral("Post Up\x01=x\n")) << "an unknown key is not allowed";
        QTest::addRow("line injected into a value")
            << QStringLiteral("[Interface]\nPrivateKey=%1\nAddress=100.64.1.2/24 PostUp=id\n").arg(kPrivate)
            << "line 3: the value of Address is not valid";
        QTest::addRow("short key") << text().replace(kPublic, QStringLiteral("c2hvcnQ=")) << "value of PublicKey";
        // The 43 characters before "=" carry 258 bits, two more than a 32-byte key needs. Changing
        // the last one from "g" (32) to "h" (33) sets one of those spare bits, so a lenient
        // decoder would still yield the same key.
        QTest::addRow("key with a stray bit")
            << text().replace(kPublic, QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dh="))
            << "value of PublicKey";
        QTest::addRow("port out of range") << text(QStringLiteral("ListenPort=70000\n")) << "value of ListenPort";
        QTest::addRow("mtu too small") << text(QStringLiteral("MTU=100\n")) << "value of MTU";
        // A host name is accepted in Endpoint but not in DNS.
        QTest::addRow("dns name") << text(QStringLiteral("DNS=resolver.test\n")) << "value of DNS";
        QTest::addRow("endpoint without port")
            << text().replace(QStringLiteral("127.0.0.3:51820"), QStringLiteral("127.0.0.3")) << "value of Endpoint";
        // "/24" occurs only in Address; AllowedIPs has "/32" and stays valid, so the refusal can
        // only be about Address.
        QTest::addRow("prefix out of range") << text().replace(QStringLiteral("/24"), QStringLiteral("/33"))
                                             << "value of Address";
        // The repeated value is identical, and the second line is refused all the same.
        QTest::addRow("two private keys") << text(QStringLiteral("PrivateKey=%1\n").arg(kPrivate))
                                          << "PrivateKey is given twice";
        QTest::addRow("second interface") << text() + QStringLiteral("[Interface]\n") << "[Interface] must come once";
        QTest::addRow("peer first") << QStringLiteral("[Peer]\nPublicKey=%1\n").arg(kPublic)
                                    << "[Interface] must come once";
        QTest::addRow("unknown section") << text() + QStringLiteral("[Peers]\n") << "unknown section";
        QTest::addRow("line before a section") << QStringLiteral("PrivateKey=%1\n").arg(kPrivate) + text()
                                               << "line 1 stands before [Interface]";
        QTest::addRow("no equals") << text(QStringLiteral("ListenPort 51820\n")) << "is not \"key = value\"";
        QTest::addRow("no private key") << QStringLiteral("[Interface]\nAddress=100.64.1.2/24\n") << "no PrivateKey";
        // The first peer's PublicKey does not count for the second: each [Peer] needs its own.
        QTest::addRow("peer without public key") << text() + QStringLiteral("[Peer]\nAllowedIPs=10.0.0.0/8\n")
                                                 << "no PublicKey";
        QTest::addRow("empty text") << QString() << "there is no [Interface]";
    }

    void hostileTextsAreRefused() {
        QFETCH(QString, config);
        QFETCH(QString, reason);
        try {
            readConfigText(config, true);
            QFAIL("the text was accepted");
        } catch (const PlatformException& e) {
            QCOMPARE(e.code(), QStringLiteral("bad_config"));
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
            // Matters most for the "two private keys" row, where the refused line itself holds the
            // key.
            QVERIFY(!e.message().contains(kPrivate));
            QVERIFY(!e.message().contains(QLatin1String("/tmp/owned")));
        }
    }

    void toolOutputIsRedacted() {
        // Three ways a key can show up: quoted in an error message, after the name PrivateKey, and
        // as a bare peer key.
        const QByteArray output = "[#] wg setconf corvane0 /dev/fd/63\n"
                                  "Key is not the correct length or format: `" +
                                  kPrivate.toLatin1() +
                                  "'\n"
                                  "PrivateKey = abc\n"
                                  "peer: " +
                                  kPublic.toLatin1() + "\n";
        const QString logged = redactToolOutput(output);
        QVERIFY(!logged.contains(kPrivate));
        QVERIFY(!logged.contains(kPublic));
        // "abc" does not have the shape of a key, so matching 44-character base64 alone would let
        // it through; the name before it has to count too.
        QVERIFY(!logged.contains(QLatin1String("abc")));
        // The rest of the output must survive, or the log would be no help in finding a failure.
        QVERIFY(logged.contains(QLatin1String("wg setconf corvane0")));
        QVERIFY(logged.contains(QLatin1String("(key)")));
        // Long output is bounded as well: 100000 characters in, fewer than 5000 out.
        QVERIFY(redactToolOutput(QByteArray(100000, 'x')).size() < 5000);
    }
};

// Runs without a GUI application, so the test needs no display.
QTEST_GUILESS_MAIN(TstWireGuardText)
#include "tst_wireguard_text.moc"
