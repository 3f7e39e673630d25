/*
 * Checks the built-in DNS list and how normalizeDns turns typed text into an item. Each row of
 * normalize_data feeds one run of normalize, which takes one of three paths: an expected exception
 * text, identity with a listed preset, or a fresh item whose fields derive from the parsed
 * addresses.
 */
#include "models/dns_item.h"
#include "utilities/exceptions.h"

#include <QTest>

using namespace corvane;

class TstDns : public QObject {
    Q_OBJECT

private slots:
    void presets() {
        const auto& items = dnsItems();
        QCOMPARE(items.size(), 7);
        QCOMPARE(items.first()->name, QString("Cloudflare DNS"));
        QCOMPARE(items[3]->description, QString("208.67.222.222, 208.67.220.222"));
        // The trailing blank is part of the name, and lookups by name depend on it: "Custom "
        // finds this entry, while "custom" is parsed as an address and rejected.
        QCOMPARE(items.last()->name, QString("Custom "));
        QVERIFY(items.last()->addresses.isEmpty());
        QCOMPARE(items.last()->description, QString());
    }

    void normalize_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("preset");        // index into dnsItems, or -1 for a new item
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("failure");   // expected failure text, empty when it succeeds

        QTest::addRow("preset lower case") << "google dns" << 1 << QStringList() << "";
        QTest::addRow("preset upper case") << "GOOGLE DNS" << 1 << QStringList() << "";
        QTest::addRow("custom with blank") << "Custom " << 6 << QStringList() << "";
        // Presets match by name only, so typing a preset's addresses still yields a separate item.
        QTest::addRow("addresses of a preset are not the preset")
            << "1.1.1.1, 1.0.0.1" << -1 << QStringList{"1.1.1.1", "1.0.0.1"} << "";
        QTest::addRow("doubled semicolons") << "1.1.1.1;;8.8.8.8" << -1 << QStringList{"1.1.1.1", "8.8.8.8"} << "";
        QTest::addRow("blanks around") << " 1.1.1.1 , 8.8.8.8 " << -1 << QStringList{"1.1.1.1", "8.8.8.8"} << "";
        QTest::addRow("empty") << "" << -1 << QStringList() << "";
        QTest::addRow("ipv6") << "2606:4700:4700::1111" << -1 << QStringList{"2606:4700:4700::1111"} << "";
        QTest::addRow("custom without blank") << "custom" << -1 << QStringList() << "Invalid IP address: custom";
        // The leading blank defeats the name match, and blanks also separate addresses, so the
        // error quotes just the first piece, "Google".
        QTest::addRow("preset after a blank") << " Google DNS" << -1 << QStringList()
                                              << "Invalid IP address: Google";
        QTest::addRow("trailing letter") << "1.1.1.1x" << -1 << QStringList() << "Invalid IP address: 1.1.1.1x";
        QTest::addRow("bad in the middle") << "1.1.1.1, bad, 2.2.2.2" << -1 << QStringList()
                                           << "Invalid IP address: bad";
        QTest::addRow("tab is no separator") << "1.1.1.1\t8.8.8.8" << -1 << QStringList()
                                             << "Invalid IP address: 1.1.1.1\t8.8.8.8";
        QTest::addRow("short ipv4") << "1.1.1" << -1 << QStringList() << "Invalid IP address: 1.1.1";
    }
    void normalize() {
        QFETCH(QString, text);
        QFETCH(int, preset);
        QFETCH(QStringList, addresses);
        QFETCH(QString, failure);

        if (!failure.isEmpty()) {
            try {
                normalizeDns(text);
                // QFAIL records the failure and returns from the function, so a missing exception
                // can't pass unnoticed.
                QFAIL("accepted");
            } catch (const Exception& e) {
                QCOMPARE(e.text(), failure);
            }
            return;
        }
        const auto item = normalizeDns(text);
        if (preset >= 0) {
            // Compares pointers, not contents: a preset must come back as the shared list object.
            // The addresses column is not checked for these rows.
            QCOMPARE(item.get(), dnsItems()[preset].get());
            return;
        }
        for (const auto& p : dnsItems())
            QVERIFY(item.get() != p.get());
        QCOMPARE(item->addresses, addresses);
        QCOMPARE(item->description, addresses.join(", "));
        // Empty input gives "Custom " with no addresses, equal in content to the last preset yet a
        // distinct object.
        QCOMPARE(item->name, "Custom " + addresses.join(", "));
    }
};

QTEST_GUILESS_MAIN(TstDns)
#include "tst_dns.moc"
