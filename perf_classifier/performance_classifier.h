#pragma once

// The device performance classifier: a rough class of this computer and the
// facts it rests on (processor count, memory, processor speed), read from
// the system.

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace corvane {

// From least to most capable.
enum class PerformanceClass {
    unknown, // the facts were not enough to judge
    low,
    average,
    high,
};

// The class's raw number (0 to 3, in the order above).
int performanceClassRaw(PerformanceClass value);
// "Unknown", "Low", "Average" or "High".
QString performanceClassName(PerformanceClass value);

// What the system tells about this computer. A fact the system does not
// give stays at its "unknown" value.
struct DeviceFacts {
    // Logical processors; 0 unknown.
    int cpuCount = 0;
    // Physical memory in bytes; 0 unknown.
    qint64 memoryBytes = 0;
    // The fastest processor's top clock in MHz; -1 unknown.
    int maxCpuFreqMhz = -1;
};

// Reads the facts on Linux: the processor count as the system reports it,
// MemTotal of <procRoot>/meminfo, and the highest cpuinfo_max_freq of
// <sysRoot>/devices/system/cpu/cpu*/cpufreq (else the highest "cpu MHz" of
// <procRoot>/cpuinfo). Never fails.
DeviceFacts readLinuxDeviceFacts(const QString& procRoot = QStringLiteral("/proc"),
                                 const QString& sysRoot = QStringLiteral("/sys"));

// MemTotal of a /proc/meminfo text in bytes; 0 when absent or malformed.
qint64 parseMemTotal(const QByteArray& meminfo);
// The highest "cpu MHz" of a /proc/cpuinfo text, whole MHz; -1 when none.
int parseMaxCpuMhz(const QByteArray& cpuinfo);

class PerformanceClassifier {
public:
    using FactsSource = std::function<DeviceFacts()>;

    // The process-wide classifier, made on first use. It keeps no state
    // besides its source of facts.
    static PerformanceClassifier& instance();

    // Replaces where the facts come from (tests); null goes back to the
    // system's.
    void setFactsSource(FactsSource source);

    // Unknown without a processor count or memory; low under 3 GiB or with
    // at most 2 processors; high from 8 GiB and 8 processors; average
    // otherwise.
    QCoro::Task<PerformanceClass> getPerformanceClass();

    // "android_version" -1, "cpu_count", "memory_class_mb" (memory in MiB,
    // 0 unknown), "max_cpu_freq_mhz" (-1 unknown), "media_performance_class"
    // -1, and "memory" in bytes when the memory is known.
    QCoro::Task<QVariantMap> getDeviceInfo();

    // The class ("performanceClass", "performanceClassRaw", "isHighEnd",
    // "isLowEnd") with the device information under "androidVersion",
    // "cpuCount", "memoryClassMb", "maxCpuFreqMhz", "mediaPerformanceClass"
    // and, when known, "memory".
    QCoro::Task<QVariantMap> getDetailedDeviceInfo();

    static PerformanceClass classify(const DeviceFacts& facts);

private:
    PerformanceClassifier() = default;
    DeviceFacts facts() const;

    FactsSource m_source;
};

} // namespace corvane
