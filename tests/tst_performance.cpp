/*
 * Checks how a performance tier is detected, stored in a file and lowered after a late probe, and
 * the device classifier underneath. One scripted set of device facts stands in for the real
 * machine: a case sets it, awaits the asynchronous call, then compares the result and the tier
 * file in a temporary folder. The facts, the platform folders and the classifier are process-wide,
 * so what one case leaves behind is what the next one starts from. Qt Test runs the slots in the
 * order they are declared, and the first case depends on that.
 */
#include "fixtures/await.h"

#include "performance_classifier.h"
#include "platform/folders.h"
#include "screens/home/performance.h"

#include <QDir>
#include <QFile>
#include <QJSEngine>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The plugin is linked in statically and nothing else here refers to its symbols. This reference
// keeps it in the program, so that "import Corvane" in qmlSingleton can be resolved.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;

namespace {

// The 64-bit type matters for the products below: 2 * kGiB is already 2147483648, one more than a
// 32-bit int can hold.
constexpr qint64 kGiB = qint64(1) << 30;

// What the scripted classifier tells about this computer.
DeviceFacts scripted{.cpuCount = 4, .memoryBytes = 2 * kGiB, .maxCpuFreqMhz = 2400};

// A failed QVERIFY returns from this helper and not from the case that called it. The file is
// closed when the helper ends, so the bytes are there for the code under test.
void writeText(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A file that cannot be opened reads as empty. The retrying comparisons rely on this: a tier file
// that does not exist yet is simply not equal yet, and they try again.
QByteArray readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TstPerformance : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;

    // The tier file holds `content`, or is missing for a null one.
    void placeFile(const QByteArray& content) {
        // The path can hold a file or, in unusableFileKeepsDetectedTier, a folder. QFile::remove
        // does not delete a folder, so the second call is needed to clear the path in both
        // situations.
        QFile::remove(m_file);
        QDir(m_file).removeRecursively();
        // This asks for null and not for empty: QByteArray("") is not null and makes a file of
        // zero bytes, which the "empty" row needs, while QByteArray() leaves the path free.
        if (!content.isNull())
            writeText(m_file, content);
    }

private slots:
    // A tier file still being written would land in the next case's folder.
    void cleanup() { QTRY_VERIFY(!PerformanceConfig::writing()); }

    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.path() + "/support/perf_tier";
        // The lambda copies the facts at the moment it is called, so a case can change `scripted`
        // later without installing the source again.
        PerformanceClassifier::instance().setFactsSource([] { return scripted; });
    }

    // Runs before any tier path is known: without an application-support
    // folder the tier is still detected, and nothing is written.
    void withoutFolderStillDetects() {
        // The null first entry is the missing application-support folder. The other two stay
        // usable, so just the tier file has no place to go.
        platform::setFolders({QString(), m_dir.path() + "/docs", QDir::tempPath()});
        scripted.memoryBytes = 16 * kGiB;
        QCOMPARE(fixtures::await(PerformanceConfig::getTier()), PerformanceTier::high);
        // An empty folder joined with the file name would give a path in the root folder. A file
        // of that name that was there before does not fail the case, unless it holds the tier
        // detected here.
        QVERIFY(!QFile::exists("/perf_tier") || readText("/perf_tier") != "high");
        // The later cases look for the tier below m_dir/support, so the folder has to be in place
        // before this case ends.
        platform::setFolders({m_dir.path() + "/support", m_dir.path() + "/docs", QDir::tempPath()});
    }

    // Rows with a usable name pair it with memory that would be detected differently: "low" stays
    // low with 64 GiB, "medium" stays medium with 1 GiB. Rows with an unusable name expect `after`
    // to be the detected tier, which shows that the file was replaced.
    void tierFile_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<PerformanceTier>("tier");
        QTest::addColumn<QByteArray>("after");
        const QByteArray missing;
        QTest::addRow("missing, 2 GiB") << missing << 2 * kGiB << PerformanceTier::low << QByteArray("low");
        // Zero stands for memory that could not be determined, and gives the low tier.
        QTest::addRow("missing, memory unknown") << missing << qint64(0) << PerformanceTier::low << QByteArray("low");
        // The limit itself belongs to the high tier: 3221225471 bytes give low here, and
        // 3221225472 in the next row give high.
        QTest::addRow("missing, just under 3 GiB")
            << missing << 3 * kGiB - 1 << PerformanceTier::low << QByteArray("low");
        QTest::addRow("missing, 3 GiB") << missing << 3 * kGiB << PerformanceTier::high << QByteArray("high");
        QTest::addRow("high with blanks, left alone")
            << QByteArray(" high\n") << 1 * kGiB << PerformanceTier::high << QByteArray(" high\n");
        QTest::addRow("medium") << QByteArray("medium") << 1 * kGiB << PerformanceTier::medium << QByteArray("medium");
        QTest::addRow("low on a big machine") << QByteArray("low") << 64 * kGiB << PerformanceTier::low
                                              << QByteArray("low");
        QTest::addRow("wrong case") << QByteArray("High") << 1 * kGiB << PerformanceTier::low << QByteArray("low");
        QTest::addRow("unknown name") << QByteArray("fast") << 8 * kGiB << PerformanceTier::high
                                      << QByteArray("high");
        QTest::addRow("two names") << QByteArray("low high") << 1 * kGiB << PerformanceTier::low
                                   << QByteArray("low");
        // The length is passed because the bytes contain a NUL. Without it the array would end
        // after the second byte and the "low" behind the NUL would not be tested.
        QTest::addRow("binary garbage") << QByteArray("\xff\xfe\x00low", 6) << 1 * kGiB << PerformanceTier::low
                                        << QByteArray("low");
        QTest::addRow("empty") << QByteArray("") << 1 * kGiB << PerformanceTier::low << QByteArray("low");
    }
    void tierFile() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, memory);
        QFETCH(PerformanceTier, tier);
        QFETCH(QByteArray, after);
        // writeText does not create folders, and the support folder does not exist yet when the
        // first row runs.
        QDir().mkpath(m_dir.path() + "/support");
        placeFile(content);
        scripted.memoryBytes = memory;
        QCOMPARE(fixtures::await(PerformanceConfig::getTier()), tier);
        // A detected tier reaches its file a moment later, from a worker.
        QTRY_COMPARE(readText(m_file), after);
    }

    // A detected tier replaces the old file whole, owner-only, and leaves no
    // temporary file behind; a missing folder is made.
    void writtenOwnerOnly() {
        QDir(m_dir.path() + "/support").removeRecursively();
        scripted.memoryBytes = 1 * kGiB;
        QCOMPARE(fixtures::await(PerformanceConfig::getTier()), PerformanceTier::low);
        QTRY_COMPARE(readText(m_file), QByteArray("low"));

        // The old text is longer than the new one, so a write over it without truncation would
        // leave a tail behind "low" and fail the comparison.
        writeText(m_file, "garbage that is longer than any tier name");
        // The old file is made readable to group and others, so the check below fails if the
        // replacement takes over its permissions.
        QFile::setPermissions(m_file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        QCOMPARE(fixtures::await(PerformanceConfig::getTier()), PerformanceTier::low);
        QTRY_COMPARE(readText(m_file), QByteArray("low"));
        // Six bits, three for the group and three for others. The owner's bits are left out of the
        // comparison.
        const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                            QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile::permissions(m_file) & others, QFileDevice::Permissions());
        // The listing has to match exactly, so a leftover temporary file would show up as a second
        // entry.
        QCOMPARE(QDir(m_dir.path() + "/support").entryList(QDir::Files), QStringList{"perf_tier"});
    }

    // A tier file that can be neither read nor replaced (a folder in its
    // place): the detected tier is used for this start.
    void unusableFileKeepsDetectedTier() {
        placeFile(QByteArray());
        // mkpath creates a folder under the very name of the tier file, so that opening it for
        // reading or writing fails.
        QVERIFY(QDir().mkpath(m_file));
        scripted.memoryBytes = 32 * kGiB;
        QCOMPARE(fixtures::await(PerformanceConfig::getTier()), PerformanceTier::high);
        // The folder is examined after the write attempt has ended. Checked earlier, it could
        // still be there merely because the worker had not run.
        QTRY_VERIFY(!PerformanceConfig::writing());
        QVERIFY(QFileInfo(m_file).isDir());
        placeFile(QByteArray());
    }

    // Either shortage is enough for low: 16 processors with 2 GiB, or 2 processors with 16 GiB.
    // With the same 8 GiB, 4 processors give average and 8 give high. Unknown memory gives
    // unknown, even with 8 processors.
    void classify_data() {
        QTest::addColumn<int>("cpus");
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<PerformanceClass>("expected");
        QTest::addRow("nothing known") << 0 << qint64(0) << PerformanceClass::unknown;
        QTest::addRow("memory unknown") << 8 << qint64(0) << PerformanceClass::unknown;
        QTest::addRow("little memory") << 16 << 2 * kGiB << PerformanceClass::low;
        QTest::addRow("two processors") << 2 << 16 * kGiB << PerformanceClass::low;
        QTest::addRow("middle") << 4 << 8 * kGiB << PerformanceClass::average;
        QTest::addRow("big") << 8 << 8 * kGiB << PerformanceClass::high;
    }
    void classify() {
        QFETCH(int, cpus);
        QFETCH(qint64, memory);
        QFETCH(PerformanceClass, expected);
        QCOMPARE(PerformanceClassifier::classify({.cpuCount = cpus, .memoryBytes = memory}), expected);
    }

    void detailedInfo() {
        // This replaces the whole struct. The cases after this one set just the memory, so they
        // run with the processor count that this case leaves.
        scripted = {.cpuCount = 2, .memoryBytes = 4 * kGiB, .maxCpuFreqMhz = 1800};
        QVariantMap info = fixtures::await(PerformanceClassifier::instance().getDetailedDeviceInfo());
        QCOMPARE(info.value("performanceClass").toString(), QString("Low"));
        QCOMPARE(info.value("performanceClassRaw").toInt(), 1);
        QCOMPARE(info.value("isLowEnd").toBool(), true);
        QCOMPARE(info.value("isHighEnd").toBool(), false);
        QCOMPARE(info.value("cpuCount").toInt(), 2);
        // 4 GiB divided by 1048576 is 4096.
        QCOMPARE(info.value("memoryClassMb").toLongLong(), 4096);
        QCOMPARE(info.value("maxCpuFreqMhz").toInt(), 1800);
        QCOMPARE(info.value("androidVersion").toInt(), -1);
        QCOMPARE(info.value("mediaPerformanceClass").toInt(), -1);
        QCOMPARE(info.value("memory").toLongLong(), 4 * kGiB);

        // With default facts the unknown values are reported in three ways: the memory class is 0,
        // the clock is -1, and the "memory" key is left out altogether.
        scripted = {};
        info = fixtures::await(PerformanceClassifier::instance().getDetailedDeviceInfo());
        QCOMPARE(info.value("performanceClass").toString(), QString("Unknown"));
        QCOMPARE(info.value("memoryClassMb").toLongLong(), 0);
        QCOMPARE(info.value("maxCpuFreqMhz").toInt(), -1);
        QVERIFY(!info.contains("memory"));
    }

    // The Linux facts from /proc and /sys texts.
    void linuxFacts() {
        const QString proc = m_dir.path() + "/proc";
        const QString sys = m_dir.path() + "/sys";
        QDir().mkpath(proc);
        // MemTotal stands between two other entries, so it has to be found by its name. A kB
        // counts 1024 bytes: 16318480 * 1024 = 16710123520, which needs 64 bits.
        writeText(proc + "/meminfo", "MemFree:         1000 kB\nMemTotal:       16318480 kB\nSwapTotal: 0 kB\n");
        // The highest clock over the processors counts, in whole MHz: 1397.421 and 3400.002 give
        // 3400.
        writeText(proc + "/cpuinfo",
                  "processor\t: 0\ncpu MHz\t\t: 1397.421\n\nprocessor\t: 1\ncpu MHz\t\t: 3400.002\n");
        DeviceFacts facts = readLinuxDeviceFacts(proc, sys);
        QCOMPARE(facts.memoryBytes, qint64(16318480) * 1024);
        QCOMPARE(facts.maxCpuFreqMhz, 3400);
        QVERIFY(facts.cpuCount >= 1);

        // The top clock of cpufreq wins over the current clocks of cpuinfo.
        for (const auto& [cpu, khz] : {std::pair{"cpu0", "2100000\n"}, std::pair{"cpu11", "4700000\n"}}) {
            // cpufreq gives kHz, so 4700000 becomes 4700 MHz. The number in "cpu11" has two
            // digits; a search limited to one digit would find cpu0 alone and give 2100.
            QDir().mkpath(sys + "/devices/system/cpu/" + cpu + "/cpufreq");
            writeText(sys + "/devices/system/cpu/" + cpu + "/cpufreq/cpuinfo_max_freq", khz);
        }
        QCOMPARE(readLinuxDeviceFacts(proc, sys).maxCpuFreqMhz, 4700);

        // Missing folders are no error: the facts come back with the values for unknown, 0 bytes
        // and -1 MHz.
        facts = readLinuxDeviceFacts(m_dir.path() + "/nowhere", m_dir.path() + "/nowhere");
        QCOMPARE(facts.memoryBytes, qint64(0));
        QCOMPARE(facts.maxCpuFreqMhz, -1);

        // A value that is no number, or has a unit other than kB, gives 0, the same as unknown
        // memory.
        QCOMPARE(parseMemTotal("MemTotal: lots kB\n"), qint64(0));
        QCOMPARE(parseMemTotal("MemTotal: 12 MB\n"), qint64(0));
    }

    void controllerAnnouncesLoadedTier_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("memory");
        QTest::addColumn<QString>("tier");
        QTest::addColumn<bool>("lowEnd");
        QTest::addRow("no file, small machine") << QByteArray() << 2 * kGiB << "low" << true;
        // 1 GiB would be detected as low, so "medium" can come from the file alone.
        QTest::addRow("medium from file") << QByteArray("medium\n") << 1 * kGiB << "medium" << false;
    }
    void controllerAnnouncesLoadedTier() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, memory);
        QFETCH(QString, tier);
        QFETCH(bool, lowEnd);
        placeFile(content);
        scripted.memoryBytes = memory;
        AppPerformanceController controller(nullptr);
        // Until init has finished, the controller reports high and not low-end, with ready() false
        // to mark the tier as provisional.
        QCOMPARE(controller.ready(), false);
        QCOMPARE(controller.tier(), PerformanceTier::high);
        QCOMPARE(controller.isLowEnd(), false);
        QSignalSpy changed(&controller, &AppPerformanceController::changed);
        // Records what ready() says while the signal is being delivered. The state has to be
        // complete before listeners are told, or they would read the old values.
        bool readyWhenTold = false;
        connect(&controller, &AppPerformanceController::changed, this,
                [&] { readyWhenTold = controller.ready(); });
        fixtures::await(controller.init());
        QCOMPARE(changed.count(), 1);
        QVERIFY(readyWhenTold);
        QCOMPARE(controller.tierText(), tier);
        QCOMPARE(controller.isLowEnd(), lowEnd);
    }

    // The probe's callback runs `lateMs` after it was scheduled.
    void probe_data() {
        // `notices` counts the changed signals: one from init and a second one if the probe
        // demotes the tier. A tier that is already low does not change, so it stays at one.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("lateMs");
        QTest::addColumn<QString>("tier");
        QTest::addColumn<int>("notices");
        QTest::addRow("on time") << QByteArray("high") << 100 << "high" << 1;
        QTest::addRow("just under the limit") << QByteArray("high") << 150 << "high" << 1;
        QTest::addRow("151 ms demotes high") << QByteArray("high") << 151 << "low" << 2;
        QTest::addRow("late demotes medium") << QByteArray("medium") << 900 << "low" << 2;
        QTest::addRow("already low, nobody told") << QByteArray("low") << 900 << "low" << 1;
    }
    void probe() {
        QFETCH(QByteArray, content);
        QFETCH(int, lateMs);
        QFETCH(QString, tier);
        QFETCH(int, notices);
        placeFile(content);
        AppPerformanceController controller(nullptr);
        int reads = 0;
        // 150.999 ms counts as 150: whole milliseconds, fraction dropped.
        const std::chrono::microseconds late = std::chrono::milliseconds(lateMs) +
                                               std::chrono::microseconds(lateMs == 150 ? 999 : 0);
        // The first reading is 1 s and later ones are 1 s plus `late`, so the probe measures
        // exactly `late`. For the 150 ms row that is 1150999 - 1000000 = 150999 µs, which counts
        // as 150 and keeps the tier.
        controller.setClock([&reads, late] {
            return std::chrono::microseconds(1'000'000) + (reads++ == 0 ? std::chrono::microseconds(0) : late);
        });
        QSignalSpy changed(&controller, &AppPerformanceController::changed);
        fixtures::await(controller.init());
        QCOMPARE(changed.count(), 1);
        // The second clock reading shows that the probe's callback has run. The signals are
        // counted right after it, so the demotion has to happen in that same callback.
        QTRY_COMPARE_WITH_TIMEOUT(reads, 2, 2000);
        QCOMPARE(changed.count(), notices);
        QCOMPARE(controller.tierText(), tier);
        QCOMPARE(controller.isLowEnd(), tier == "low");
        QCOMPARE(controller.ready(), true);
        // The demotion lasts for this start only.
        QCOMPARE(readText(m_file), content);
    }

    // QML reads the process-wide controller, and its bindings follow it.
    void qmlSingleton() {
        placeFile("medium");
        QQmlEngine engine;
        engine.addImportPath("qrc:/qt/qml");
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Corvane\nQtObject {\n"
                          "  property bool ready: AppPerformanceController.ready\n"
                          "  property string tier: AppPerformanceController.tier\n"
                          "  property bool lowEnd: AppPerformanceController.isLowEnd\n}\n",
                          QUrl("qrc:/test/Probe.qml"));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // The object is created before init, so its bindings first hold the provisional values.
        // The new ones can reach it just through the change signal.
        QCOMPARE(object->property("ready").toBool(), false);
        QCOMPARE(object->property("tier").toString(), QString("high"));

        fixtures::await(perf().init());
        QCOMPARE(object->property("ready").toBool(), true);
        QCOMPARE(object->property("tier").toString(), QString("medium"));
        QCOMPARE(object->property("lowEnd").toBool(), false);
        // The engine has to be handed the same object that C++ uses. C++ ownership keeps the
        // engine from deleting it when the engine is destroyed at the end of this case.
        QCOMPARE(AppPerformanceController::create(&engine, &engine), &perf());
        QCOMPARE(QJSEngine::objectOwnership(&perf()), QJSEngine::CppOwnership);
    }
};

QTEST_MAIN(TstPerformance)
#include "tst_performance.moc"
