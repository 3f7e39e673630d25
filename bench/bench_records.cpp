// Reading and writing a large status record (50 networks of 200 members, each
// with full settings), against a bare JSON parse and dump of the same text.
// Prints the ratios at the end: they hold on any machine, the times do not.

#include "fixtures/records.h"
#include "models/message.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

using namespace corvane;

namespace {

const QByteArray& recordText() {
    static const QByteArray text = [] {
        const std::string dumped = fixtures::message(50, 200).dump();
        return QByteArray(dumped.data(), qsizetype(dumped.size()));
    }();
    return text;
}

void BM_BareParse(benchmark::State& state) {
    const QByteArray& text = recordText();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(text.cbegin(), text.cend()));
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_ReadMessage(benchmark::State& state) {
    const QByteArray& text = recordText();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseMessage(text));
    state.SetBytesProcessed(state.iterations() * text.size());
}

void BM_BareDump(benchmark::State& state) {
    const QByteArray& text = recordText();
    const auto parsed = nlohmann::ordered_json::parse(text.cbegin(), text.cend());
    for (auto _ : state)
        benchmark::DoNotOptimize(parsed.dump());
}

void BM_WriteMessage(benchmark::State& state) {
    const auto message = parseMessage(recordText());
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJson(message->toJson(JsonForm::SettingsFile)));
}

BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMessage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareDump)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMessage)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("status record: %.1f MiB\n", recordText().size() / 1048576.0);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_ReadMessage", "BM_BareParse");
    reporter.printRatio("BM_WriteMessage", "BM_BareDump");
    benchmark::Shutdown();
    return 0;
}
