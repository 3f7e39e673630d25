/*
 * Settles the performance tier at start and publishes it to the views. init() awaits getTier(),
 * which takes the tier named in the cache file or else sorts by memory and hands the file write to
 * a worker. init() then sets the fields, emits changed() and starts a timer probe that can only
 * lower the tier. The cached path and the count of running writes are process-wide variables
 * without a lock, so they must be used from one thread.
 */
#include "screens/home/performance.h"

#include "performance_classifier.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "utilities/async.h"
#include "utilities/background.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QFile>
#include <QJSEngine>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <array>

namespace corvane {

namespace {

// tierFromName() searches only this list: a tier left out would still be written by name but never
// recognised when read back.
constexpr std::array kTiers{PerformanceTier::low, PerformanceTier::medium, PerformanceTier::high};

// The tier file's path, once worked out.
std::optional<QString> perfTierPath;

} // namespace

QString tierName(PerformanceTier tier) {
    switch (tier) {
    case PerformanceTier::low:
        return QStringLiteral("low");
    case PerformanceTier::medium:
        return QStringLiteral("medium");
    case PerformanceTier::high:
        // Falls out to the last return, so a value outside the enum also reads as "high".
        break;
    }
    return QStringLiteral("high");
}

std::optional<PerformanceTier> tierFromName(const QString& name) {
    for (PerformanceTier tier : kTiers) {
        if (tierName(tier) == name)
            return tier;
    }
    return std::nullopt;
}

QCoro::Task<QString> PerformanceConfig::_getPath() {
    if (!perfTierPath) {
        // The path is stored only after the folder check, so a failure is not remembered and the
        // next call asks again.
        const QString folder = platform::folders().applicationSupport;
        if (folder.isEmpty())
            throw Exception(QStringLiteral("No application-support folder"));
        perfTierPath = folder + QStringLiteral("/perf_tier");
    }
    QString path = *perfTierPath;
    co_return path;
}

QCoro::Task<PerformanceTier> PerformanceConfig::_detectTier() {
    auto asking = PerformanceClassifier::instance().getDetailedDeviceInfo();
    const QVariantMap info = co_await std::move(asking);
    const double memory = info.value(QStringLiteral("memory"), 0).toDouble();
    // 2 GiB is 2147483648 / 1073741824 = 2.0, so low; exactly 3 GiB gives 3.0, so high. Detection
    // never yields medium; that tier comes only from the file.
    const PerformanceTier tier = memory / 1073741824.0 < 3.0 ? PerformanceTier::low : PerformanceTier::high;
    co_return tier;
}

namespace {

// Tier files being written on a worker.
int tierWrites = 0;

QCoro::Task<> writeTierFile(QString path, PerformanceTier tier) {
    ++tierWrites;
    // The guard sits in the coroutine's frame, so the count drops when the write throws as well;
    // otherwise writing() would stay true for good.
    const auto finished = qScopeGuard([] { --tierWrites; });
    const auto writing = [](const std::pair<QString, QByteArray>& file) {
        platform::writeFileAtomically(file.first, file.second);
        return true;
    };
    auto written = safeCompute(writing, std::make_pair(std::move(path), tierName(tier).toUtf8()));
    co_await std::move(written);
}

} // namespace

bool PerformanceConfig::writing() { return tierWrites > 0; }

QCoro::Task<PerformanceTier> PerformanceConfig::getTier() {
    try {
        auto pathing = _getPath();
        const QString path = co_await std::move(pathing);
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw Exception(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
            // Trimmed so that a line break left by a text editor does not hide the name: "low"
            // followed by a newline still reads as low.
            const QString text = QString::fromUtf8(file.readAll()).trimmed();
            if (const auto tier = tierFromName(text))
                co_return *tier;
            qCInfo(lcShell).noquote() << "The tier file names no tier; detecting the tier";
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Reading the performance tier failed:" << failureText(e);
    }

    PerformanceTier tier = PerformanceTier::low;
    try {
        auto detecting = _detectTier();
        tier = co_await std::move(detecting);
    } catch (const std::exception& e) {
        // The start goes on in the lightest tier; the file is left for the
        // next start to detect again.
        qCWarning(lcShell).noquote() << "Detecting the performance tier failed:" << failureText(e);
        co_return tier;
    }

    // The tier is already known here, so a failed path lookup is logged and costs only the
    // caching.
    try {
        auto pathing = _getPath();
        const QString path = co_await std::move(pathing);
        // The window waits for the tier, not for its file: the file is
        // written on a worker, where a slow disk's flush holds nobody up.
        detach(writeTierFile(path, tier), QStringLiteral("Writing the performance tier"));
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Writing the performance tier failed:" << failureText(e);
    }
    co_return tier;
}

AppPerformanceController::AppPerformanceController(QObject* parent) : QObject(parent) {}

AppPerformanceController* AppPerformanceController::create(QQmlEngine*, QJSEngine*) {
    AppPerformanceController* controller = &perf();
    // Without this the QML engine could take ownership and delete the object while C++ code still
    // uses perf().
    QJSEngine::setObjectOwnership(controller, QJSEngine::CppOwnership);
    return controller;
}

std::chrono::microseconds AppPerformanceController::now() const {
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

QCoro::Task<> AppPerformanceController::init() {
    QPointer<AppPerformanceController> self(this);
    auto loading = PerformanceConfig::getTier();
    const PerformanceTier loaded = co_await std::move(loading);
    // The controller may be destroyed during the wait, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    m_tier = loaded;
    m_isLowEnd = loaded == PerformanceTier::low;
    m_ready = true;
    qCInfo(lcShell).noquote() << "Performance tier" << tierName(loaded);
    emit changed();
    startProbe();
}

void AppPerformanceController::startProbe() {
    const std::chrono::microseconds started = now();
    QTimer::singleShot(kProbeDelay, this, [this, started] {
        // Counts the whole time since the start, the 100 ms wait included: firing at 130 ms keeps
        // the tier, at 180 ms drops it. The cast cuts fractions, so 150.9 ms still passes.
        const auto lateness = std::chrono::duration_cast<std::chrono::milliseconds>(now() - started);
        if (lateness <= kProbeLimit || m_tier == PerformanceTier::low)
            return;
        qCInfo(lcShell).noquote() << "The event loop ran" << lateness.count()
                                  << "ms late; using the low tier for this start";
        m_tier = PerformanceTier::low;
        m_isLowEnd = true;
        emit changed();
    });
}

AppPerformanceController& perf() {
    static auto* controller = new AppPerformanceController(nullptr);
    return *controller;
}

} // namespace corvane
