#pragma once

// Performance tiers: the computer is sorted into a tier once per start, so
// that the views can choose lighter settings on weak machines. The tier is
// cached in the file "perf_tier" of the application-support folder (the user
// may put another tier's name there); without a usable file it is detected
// from the device performance classifier and written there.

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace corvane {

// From lightest to fullest.
enum class PerformanceTier { low, medium, high };

// The stored form: "low", "medium" or "high".
QString tierName(PerformanceTier tier);
// The tier whose name is exactly `name` (case-sensitive), if any.
std::optional<PerformanceTier> tierFromName(const QString& name);

class PerformanceConfig {
public:
    // The tier of this start: the tier file's when it names one (the file is
    // then left alone), else a detected one, which is written to the file
    // without waiting. Never fails: failures of the file go to the debug log.
    static QCoro::Task<PerformanceTier> getTier();
    // A detected tier's file is still being written.
    static bool writing();

private:
    // Low under 3 GiB of memory (unknown memory counts as none), else high.
    static QCoro::Task<PerformanceTier> _detectTier();
    // <applicationSupport>/perf_tier, worked out once per process. Fails when
    // there is no application-support folder.
    static QCoro::Task<QString> _getPath();
};

// The process-wide holder of the tier. Views bind to its properties; C++
// listeners connect to `changed`, which is emitted on every change.
class AppPerformanceController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The tier's name.
    Q_PROPERTY(QString tier READ tierText NOTIFY changed)
    Q_PROPERTY(bool isLowEnd READ isLowEnd NOTIFY changed)
    // The tier of this start is known.
    Q_PROPERTY(bool ready READ ready NOTIFY changed)

public:
    // Steady time, for the event-loop probe.
    using Clock = std::function<std::chrono::microseconds()>;

    // How late the probe may run before the tier drops to low: its wait plus
    // 50 ms.
    static constexpr std::chrono::milliseconds kProbeDelay{100};
    static constexpr std::chrono::milliseconds kProbeLimit{150};

    // Tests make their own controllers; everyone else uses perf(). Not
    // default-constructible, so QML takes the process-wide one from create().
    explicit AppPerformanceController(QObject* parent);

    static AppPerformanceController* create(QQmlEngine*, QJSEngine*);

    PerformanceTier tier() const { return m_tier; }
    QString tierText() const { return tierName(m_tier); }
    bool isLowEnd() const { return m_isLowEnd; }
    bool ready() const { return m_ready; }

    // Loads the tier, announces it (ready), then starts one event-loop probe
    // without waiting for it: when the event loop runs the probe's 100 ms
    // timer more than 50 ms late, the tier drops to low for this start (the
    // file is left alone). Never fails.
    QCoro::Task<> init();

    // Replaces the probe's clock (tests); null goes back to the steady clock.
    void setClock(Clock clock) { m_clock = std::move(clock); }

signals:
    void changed();

private:
    void startProbe();
    std::chrono::microseconds now() const;

    PerformanceTier m_tier = PerformanceTier::high;
    bool m_isLowEnd = false;
    bool m_ready = false;
    Clock m_clock;
};

// The process-wide controller, made on first use and kept for the life of
// the process.
AppPerformanceController& perf();

} // namespace corvane
