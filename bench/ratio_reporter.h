#pragma once

// Console output as usual, plus the real time of each benchmark kept, so that
// a run can print ratios between benchmarks of the same run: they hold on any
// machine, the times do not. With --benchmark_repetitions the ratio is of the
// medians, which a busy machine moves least.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            const std::string& name = run.run_name.function_name;
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median")
                    m_medians[name] = run.GetAdjustedRealTime();
            } else {
                m_times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "ours / baseline = ratio" when both ran.
    void printRatio(const std::string& ours, const std::string& baseline) {
        const bool medians = m_medians.count(ours) && m_medians.count(baseline);
        auto& times = medians ? m_medians : m_times;
        if (times.count(ours) && times.count(baseline))
            std::printf("%s / %s = %.2f%s\n", ours.c_str(), baseline.c_str(), times[ours] / times[baseline],
                        medians ? " (medians)" : "");
    }

private:
    std::map<std::string, double> m_times;
    std::map<std::string, double> m_medians;
};
