// The preferences file: defaults, reading rules, the move from the Documents
// folder, recovery from a damaged file, and whole, owner-only writes.

#include "fixtures/await.h"
#include "fixtures/failure.h"

#include "api/config.h"
#include "platform/folders.h"
#include "utilities/environment.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <limits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <time.h>

using namespace corvane;

namespace {

const QString kServer = QStringLiteral("https://account.corvane.test");

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

using fixtures::failureOf;

// A complete file with every key, as the program writes it.
OrderedJson fullFile() {
    return originalConfig().toJson();
}

const QByteArray kDefaultText =
    "{\"lastEmail\":\"\",\"lastServer\":\"\",\"eTag\":\"\",\"showcase\":{\"One\":false,\"Two\":false,"
    "\"Three\":false},"
    "\"android\":false,\"servers\":{\"https://"
    "account.corvane.test\":{\"accounts\":{}}},\"trustedNetworks\":[],"
    "\"fabVisible\":true,\"autoAccept\":false,\"startMuted\":false,\"startCameraOff\":false,"
    "\"useRearCamera\":false,"
    "\"lowBandwidth\":false,\"mirrorMode\":true,\"fullScreenIntentDeclined\":false,\"activeSpeaker\":true,"
    "\"fadeHangup\":false,\"speakerOn\":true}";

} // namespace

class TstConfig : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    QString supportFile() const { return dir->filePath("support/corvane/config.json"); }
    QString documentsFile() const { return dir->filePath("documents/config.json"); }

  private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        platform::setFolders({dir->filePath("support"), dir->filePath("documents"), dir->filePath("tmp")});
        setEnvironment({kServer + "/", kServer});
        config = originalConfig();
        configPath.clear();
    }

    // No file yet: the defaults are written, in key order, owner-only.
    void firstStartWritesTheDefaults() {
        fixtures::await(loadConfig());
        QCOMPARE(configPath, supportFile());
        QCOMPARE(readFile(supportFile()), kDefaultText);
        QCOMPARE(config, originalConfig());
        QCOMPARE(config.servers.keys(), QStringList{kServer});
        QCOMPARE(QFile::permissions(supportFile()) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(QFile::permissions(QFileInfo(supportFile()).path()) & 0x0777,
                 QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    }

    // Optional keys read their defaults; "transactionIds" is dropped; the
    // order of servers and accounts survives a load and a save.
    void readsOptionalKeysAndKeepsOrder() {
        const QByteArray text =
            "{\"lastEmail\":\"b@x.test\",\"lastServer\":\"https://z.test\",\"showcase\":"
            "{\"One\":true,\"Two\":true,\"Three\":false},\"android\":true,\"transactionIds\":[\"t1\"],"
            "\"servers\":{\"https://z.test\":{\"accounts\":{\"b@x.test\":{\"device\":\"d2\"},"
            "\"a@x.test\":{\"device\":\"d1\"}}},\"https://a.test\":{\"accounts\":{}}}}";
        writeFile(supportFile(), text);
        fixtures::await(loadConfig());

        QCOMPARE(config.lastEmail, QString("b@x.test"));
        QVERIFY(config.android && config.showcase.one && config.showcase.two && !config.showcase.three);
        QVERIFY(config.trustedNetworks.isEmpty());
        QVERIFY(config.fabVisible && config.mirrorMode && config.activeSpeaker && config.speakerOn);
        QVERIFY(!config.autoAccept && !config.startMuted && !config.startCameraOff && !config.useRearCamera &&
                !config.lowBandwidth && !config.fullScreenIntentDeclined && !config.fadeHangup);
        QCOMPARE(config.servers.keys(), (QStringList{"https://z.test", "https://a.test"}));
        QCOMPARE(config.servers.find("https://z.test")->accounts.keys(),
                 (QStringList{"b@x.test", "a@x.test"}));

        config.servers.insert("https://m.test", {});
        fixtures::await(saveConfig());
        const QByteArray saved = readFile(supportFile());
        QVERIFY(!saved.contains("transactionIds"));
        const Config again = parseConfig(QString::fromUtf8(saved));
        QCOMPARE(again, config);
        QCOMPARE(again.servers.keys(), (QStringList{"https://z.test", "https://a.test", "https://m.test"}));
        QCOMPARE(again.servers.find("https://z.test")->accounts.keys(),
                 (QStringList{"b@x.test", "a@x.test"}));
    }

    // Reading and writing a file take time in proportion to its servers:
    // four times the servers take well under eight times as long (a reader
    // that searches the keys it has for each new one takes sixteen times).
    // The servers keep the file's order; of a server written twice the last
    // entry counts, in the place of the first.
    void manyServersTakeLinearTime() {
#if defined(__GLIBC__)
        // The allocator gives the large reading's memory back to the system
        // after a round or keeps it, as its history decides, and the next
        // round's page faults then cost more than the reading itself. Kept
        // memory leaves the rounds with the reader's own time.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
        const auto fileWith = [](int servers) {
            QByteArray entries;
            for (int i = 0; i < servers; ++i) {
                if (i)
                    entries += ',';
                entries += "\"https://s" + QByteArray::number(i) +
                           ".test\":{\"accounts\":{\"a@x.test\":"
                           "{\"device\":\"d" +
                           QByteArray::number(i) + "\"}}}";
            }
            QByteArray text = kDefaultText;
            return QString::fromUtf8(
                text.replace("\"https://account.corvane.test\":{\"accounts\":{}}", entries));
        };
        // The time this thread ran: what other processes of a busy machine
        // take from it does not count. A long round is interrupted more
        // often than a short one, and in wall-clock time a busy machine
        // pushed the ratio past the bound.
        const auto cpuNanos = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
        };
        bool writtenAsRead = true;
        const auto timeOf = [&](const QString &text) {
            const qint64 start = cpuNanos();
            const Config read = parseConfig(text);
            const QByteArray written = encodeJson(read.toJson());
            const qint64 elapsed = cpuNanos() - start;
            writtenAsRead = writtenAsRead && written == text.toUtf8();
            return elapsed;
        };
        // The two sizes take turns, so a busy spell of the machine (its caches
        // shared with others) slows both alike instead of deciding the ratio;
        // the best round counts.
        const QString fewText = fileWith(5000);
        const QString manyText = fileWith(20000);
        qint64 few = std::numeric_limits<qint64>::max();
        qint64 many = std::numeric_limits<qint64>::max();
        for (int round = 0; round < 7; ++round) {
            few = std::min(few, timeOf(fewText));
            many = std::min(many, timeOf(manyText));
        }
        QVERIFY(writtenAsRead);
        QVERIFY2(many < 8 * few,
                 qPrintable(QString("5000 servers: %1 ms, 20000: %2 ms").arg(few / 1e6).arg(many / 1e6)));

        const Config order = parseConfig(fileWith(3).replace("s2.test", "s0.test"));
        QCOMPARE(order.servers.keys(), (QStringList{"https://s0.test", "https://s1.test"}));
        QCOMPARE(order.servers.find("https://s0.test")->accounts.find("a@x.test")->device, QString("d2"));
    }

    // A file that breaks a rule is kept aside and replaced by the defaults.
    void damagedFileIsReplaced_data() {
        QTest::addColumn<QByteArray>("text");
        auto without = [](const char* key) {
            OrderedJson j = fullFile();
            j.erase(key);
            return encodeJson(j);
        };
        auto with = [](const std::function<void(OrderedJson&)>& change) {
            OrderedJson j = fullFile();
            change(j);
            return encodeJson(j);
        };
        QTest::addRow("not JSON") << QByteArray("{\"lastEmail\": ");
        QTest::addRow("a list") << QByteArray("[]");
        QTest::addRow("no android") << without("android");
        QTest::addRow("no showcase") << without("showcase");
        QTest::addRow("no servers") << without("servers");
        QTest::addRow("no lastEmail") << without("lastEmail");
        QTest::addRow("no lastServer") << without("lastServer");
        QTest::addRow("showcase without Three") << with([](OrderedJson& j) {
            j["showcase"] = {{"One", true}, {"Two", true}};
        });
        QTest::addRow("server without accounts")
            << with([](OrderedJson& j) { j["servers"]["https://x.test"] = OrderedJson::object(); });
        QTest::addRow("null device") << with([](OrderedJson& j) {
            j["servers"]["https://x.test"]["accounts"]["a@x.test"]["device"] = nullptr;
        });
        QTest::addRow("text for a bool") << with([](OrderedJson& j) { j["fabVisible"] = "true"; });
        QTest::addRow("trustedNetworks not a list")
            << with([](OrderedJson& j) { j["trustedNetworks"] = "home"; });
        QTest::addRow("a network that is not text")
            << with([](OrderedJson& j) { j["trustedNetworks"] = {1}; });
        QTest::addRow("number for eTag") << with([](OrderedJson& j) { j["eTag"] = 3; });
    }
    void damagedFileIsReplaced() {
        QFETCH(QByteArray, text);
        writeFile(supportFile(), text);
        config.lastEmail = "kept@x.test";
        fixtures::await(loadConfig());
        QCOMPARE(config, originalConfig());
        QCOMPARE(readFile(supportFile()), kDefaultText);
        QCOMPARE(readFile(supportFile() + ".damaged"), text);
    }

    void movesFromTheDocumentsFolder() {
        Config old = originalConfig();
        old.lastEmail = "old@x.test";
        writeFile(documentsFile(), encodeJson(old.toJson()));
        fixtures::await(loadConfig());
        QCOMPARE(config.lastEmail, QString("old@x.test"));
        QVERIFY(!QFile::exists(documentsFile()));
        QCOMPARE(QFile::permissions(supportFile()) & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
    }

    // With a file in both places the Documents one is neither read nor moved.
    void documentsFileLeftAloneWhenBothExist() {
        Config old = originalConfig();
        old.lastEmail = "old@x.test";
        writeFile(documentsFile(), encodeJson(old.toJson()));
        Config current = originalConfig();
        current.lastEmail = "new@x.test";
        writeFile(supportFile(), encodeJson(current.toJson()));
        fixtures::await(loadConfig());
        QCOMPARE(config.lastEmail, QString("new@x.test"));
        QCOMPARE(readFile(documentsFile()), encodeJson(old.toJson()));
    }

    void createRefusesAnExistingFile() {
        fixtures::await(loadConfig());
        config.lastEmail = "changed@x.test";
        QCOMPARE(failureOf([] { fixtures::await(createConfig()); }),
                 QString("Exception: Config file already exists"));
        QCOMPARE(readFile(supportFile()), kDefaultText);
    }

    // Saves replace the file whole, leave no temporary file behind, and a
    // save that cannot write fails to its caller.
    void savesAreWholeAndFailuresReachTheCaller() {
        fixtures::await(loadConfig());
        config.lastEmail = "a@x.test";
        fixtures::await(saveConfig());
        config.lastEmail = "b@x.test";
        fixtures::await(saveConfig());
        QCOMPARE(parseConfig(QString::fromUtf8(readFile(supportFile()))).lastEmail, QString("b@x.test"));
        QCOMPARE(QDir(QFileInfo(supportFile()).path()).entryList(QDir::Files), QStringList{"config.json"});

        writeFile(dir->filePath("blocker"), "a file, not a folder");
        configPath = dir->filePath("blocker/config.json");
        QVERIFY(!failureOf([] { fixtures::await(saveConfig()); }).isEmpty());
    }

    // A symbolic link planted in place of the file, pointing at a preferences
    // file outside: the load refuses it instead of reading or replacing it,
    // saves refuse it too, and the link and the outside file stay as they
    // were.
    void linkInPlaceOfTheFileIsRefused() {
        const QString outside = dir->filePath("outside.json");
        QByteArray text = kDefaultText;
        text.replace("\"lastEmail\":\"\"", "\"lastEmail\":\"outside@x.test\"");
        writeFile(outside, text);
        QVERIFY(QDir().mkpath(QFileInfo(supportFile()).path()));
        QVERIFY(QFile::link(outside, supportFile()));

        QVERIFY(failureOf([] { fixtures::await(loadConfig()); }).contains("symbolic link"));
        QCOMPARE(config, originalConfig());
        config.lastEmail = "a@x.test";
        QVERIFY(failureOf([] { fixtures::await(saveConfig()); }).contains("symbolic link"));
        QCOMPARE(readFile(outside), text);
        QCOMPARE(QFileInfo(supportFile()).symLinkTarget(), outside);
        QCOMPARE(QDir(QFileInfo(supportFile()).path())
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{"config.json"});
    }

    void deleteGoesBackToTheDefaults() {
        fixtures::await(loadConfig());
        config.lastEmail = "a@x.test";
        config.servers.insert("https://other.test", {});
        fixtures::await(saveConfig());
        fixtures::await(deleteConfig());
        QVERIFY(!QFile::exists(supportFile()));
        QCOMPARE(config, originalConfig());
    }
};

QTEST_GUILESS_MAIN(TstConfig)
#include "tst_config.moc"
