#pragma once

// Console output as usual, plus the real time of each benchmark kept, so that
// a run can print ratios between benchmarks of the same run: they hold on any
// machine, the times do not.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Prints "ours / baseline = ratio" when both ran.
    void printRatio(const std::string& ours, const std::string& baseline) {
        if (m_times.count(ours) && m_times.count(baseline))
            std::printf("%s / %s = %.2f\n", ours.c_str(), baseline.c_str(), m_times[ours] / m_times[baseline]);
    }

private:
    std::map<std::string, double> m_times;
};
