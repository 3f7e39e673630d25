/*
 * Sorts the machine into low, average, high or unknown by its memory and thread count, and hands
 * the same facts out as maps. The facts come from the source set on the shared instance or, with
 * none set, from the texts under /proc and /sys, where a value that cannot be read becomes 0 or -1
 * instead of an error. Each request takes the facts anew, as nothing is cached, and works on that
 * one reading. The CPU frequency is reported but has no say in the class.
 */
#include "performance_classifier.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <algorithm>

namespace corvane {

namespace {

constexpr qint64 kGiB = qint64(1) << 30;
constexpr qint64 kMiB = qint64(1) << 20;

// Small system files only (at most 4 MiB are read); anything unreadable
// reads as empty. Read in pieces: the files of /proc announce no size, and
// one buffer of the whole bound would be taken for a text of a few pages.
QByteArray readSmallFile(const QString& path) {
    constexpr qint64 kBound = 4 * kMiB;
    constexpr qint64 kPiece = 64 * 1024;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text;
    // The last piece is cut to what is left of the bound, so the text never grows past it. An
    // empty piece means the end or a read error; what was read before is kept.
    while (text.size() < kBound) {
        const QByteArray piece = file.read(std::min(kPiece, kBound - text.size()));
        if (piece.isEmpty())
            break;
        text += piece;
    }
    return text;
}

// "key<blanks>:<blanks>value" of a /proc text, or a null array.
QByteArray valueOf(const QByteArray& line, const QByteArray& key) {
    // The whole trimmed text before the first colon must equal the key, so a longer name that
    // merely contains it does not match.
    const int colon = line.indexOf(':');
    if (colon < 0 || line.left(colon).trimmed() != key)
        return {};
    return line.mid(colon + 1).trimmed();
}

int maxFreqFromSysfs(const QString& sysRoot) {
    const QDir cpus(sysRoot + QStringLiteral("/devices/system/cpu"));
    int best = -1;
    // The digit in the pattern keeps out neighbours such as cpufreq and cpuidle.
    const QStringList entries = cpus.entryList({QStringLiteral("cpu[0-9]*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& cpu : entries) {
        bool ok = false;
        const qint64 khz =
            readSmallFile(cpus.filePath(cpu + QStringLiteral("/cpufreq/cpuinfo_max_freq"))).trimmed().toLongLong(&ok);
        // The file gives kHz: 3600000 becomes 3600 MHz. Cores may differ, so the fastest counts;
        // -1 stays when no core has a readable value.
        if (ok && khz > 0)
            best = std::max<qint64>(best, khz / 1000);
    }
    return best;
}

} // namespace

int performanceClassRaw(PerformanceClass value) { return static_cast<int>(value); }

QString performanceClassName(PerformanceClass value) {
    switch (value) {
    case PerformanceClass::low:
        return QStringLiteral("Low");
    case PerformanceClass::average:
        return QStringLiteral("Average");
    case PerformanceClass::high:
        return QStringLiteral("High");
    case PerformanceClass::unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

qint64 parseMemTotal(const QByteArray& meminfo) {
    for (const QByteArray& line : meminfo.split('\n')) {
        const QByteArray value = valueOf(line, "MemTotal");
        if (value.isNull())
            continue;
        // "16318480 kB"
        const QList<QByteArray> parts = value.simplified().split(' ');
        bool ok = false;
        const qint64 amount = parts.value(0).toLongLong(&ok);
        if (!ok || amount <= 0)
            return 0;
        const QByteArray unit = parts.value(1).toLower();
        // 16318480 kB gives 16710123520 bytes. A number without a unit is taken as bytes, and an
        // unfamiliar unit gives 0, which classify answers with unknown.
        if (unit == "kb")
            return amount * 1024;
        return unit.isEmpty() ? amount : 0;
    }
    return 0;
}

int parseMaxCpuMhz(const QByteArray& cpuinfo) {
    int best = -1;
    for (const QByteArray& line : cpuinfo.split('\n')) {
        const QByteArray value = valueOf(line, "cpu MHz");
        if (value.isNull())
            continue;
        bool ok = false;
        const double mhz = value.toDouble(&ok);
        if (ok && mhz > 0 && mhz < 1e6)
            best = std::max(best, int(mhz));
    }
    return best;
}

DeviceFacts readLinuxDeviceFacts(const QString& procRoot, const QString& sysRoot) {
    DeviceFacts facts;
    facts.cpuCount = std::max(0, QThread::idealThreadCount());
    facts.memoryBytes = parseMemTotal(readSmallFile(procRoot + QStringLiteral("/meminfo")));
    facts.maxCpuFreqMhz = maxFreqFromSysfs(sysRoot);
    // Second choice only, since cpuinfo gives the momentary speed of each processor and not its
    // maximum. With neither readable the value stays -1.
    if (facts.maxCpuFreqMhz < 0)
        facts.maxCpuFreqMhz = parseMaxCpuMhz(readSmallFile(procRoot + QStringLiteral("/cpuinfo")));
    return facts;
}

PerformanceClassifier& PerformanceClassifier::instance() {
    static PerformanceClassifier classifier;
    return classifier;
}

void PerformanceClassifier::setFactsSource(FactsSource source) { m_source = std::move(source); }

DeviceFacts PerformanceClassifier::facts() const {
    // An empty source falls back to the system's files.
    return m_source ? m_source() : readLinuxDeviceFacts();
}

PerformanceClass PerformanceClassifier::classify(const DeviceFacts& facts) {
    // Must come first: a missing value is 0 and would otherwise pass for a low device.
    if (facts.cpuCount <= 0 || facts.memoryBytes <= 0)
        return PerformanceClass::unknown;
    // Either shortage alone is enough for low, while high needs both: 2 GiB with 16 threads is
    // low, 7.6 GiB with 16 threads is average, 15.6 GiB with 8 threads is high.
    if (facts.memoryBytes < 3 * kGiB || facts.cpuCount <= 2)
        return PerformanceClass::low;
    if (facts.memoryBytes >= 8 * kGiB && facts.cpuCount >= 8)
        return PerformanceClass::high;
    return PerformanceClass::average;
}

QCoro::Task<PerformanceClass> PerformanceClassifier::getPerformanceClass() {
    const PerformanceClass value = classify(facts());
    co_return value;
}

namespace {

QVariantMap deviceInfoOf(const DeviceFacts& known) {
    QVariantMap info{
        {QStringLiteral("android_version"), -1},
        {QStringLiteral("cpu_count"), known.cpuCount},
        {QStringLiteral("memory_class_mb"), known.memoryBytes > 0 ? known.memoryBytes / kMiB : qint64(0)},
        {QStringLiteral("max_cpu_freq_mhz"), known.maxCpuFreqMhz},
        {QStringLiteral("media_performance_class"), -1},
    };
    // Unknown memory leaves this key out, while memory_class_mb is present with 0.
    if (known.memoryBytes > 0)
        info.insert(QStringLiteral("memory"), known.memoryBytes);
    return info;
}

} // namespace

QCoro::Task<QVariantMap> PerformanceClassifier::getDeviceInfo() {
    const QVariantMap info = deviceInfoOf(facts());
    co_return info;
}

QCoro::Task<QVariantMap> PerformanceClassifier::getDetailedDeviceInfo() {
    // One reading of the system's files for both the class and the details.
    const DeviceFacts known = facts();
    const PerformanceClass value = classify(known);
    const QVariantMap info = deviceInfoOf(known);
    QVariantMap detailed{
        {QStringLiteral("performanceClass"), performanceClassName(value)},
        {QStringLiteral("performanceClassRaw"), performanceClassRaw(value)},
        {QStringLiteral("androidVersion"), info.value(QStringLiteral("android_version"))},
        {QStringLiteral("cpuCount"), info.value(QStringLiteral("cpu_count"))},
        {QStringLiteral("memoryClassMb"), info.value(QStringLiteral("memory_class_mb"))},
        {QStringLiteral("maxCpuFreqMhz"), info.value(QStringLiteral("max_cpu_freq_mhz"))},
        {QStringLiteral("mediaPerformanceClass"), info.value(QStringLiteral("media_performance_class"))},
        {QStringLiteral("isHighEnd"), value == PerformanceClass::high},
        {QStringLiteral("isLowEnd"), value == PerformanceClass::low},
    };
    // Without this test a missing entry would be inserted as an invalid QVariant.
    if (info.contains(QStringLiteral("memory")))
        detailed.insert(QStringLiteral("memory"), info.value(QStringLiteral("memory")));
    co_return detailed;
}

} // namespace corvane
