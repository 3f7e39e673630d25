// The WireGuard configuration text of one device in a network of 1000
// members, against a plain join of the same peer lines. Prints the ratio.

#include "fixtures/records.h"
#include "api/wireguard_config.h"

#include "ratio_reporter.h"

#include <benchmark/benchmark.h>

#include <QStringList>

#include <cstdio>
#include <map>
#include <string>

using namespace corvane;

namespace {

Ptr<Message> network() {
    static const Ptr<Message> status = [] {
        auto json = fixtures::message(1, 1000);
        for (auto& vpn : json["config"][0]["vpns"])
            vpn["enable"] = true;
        auto parsed = parseMessage(QString::fromStdString(json.dump()));
        // Well-formed keys: Base64 of 32 bytes, distinct per member.
        int n = 0;
        for (const auto& vpn : parsed->config[0]->vpns) {
            QByteArray raw(32, '\0');
            raw[0] = char(n & 0xff);
            raw[1] = char(n >> 8);
            ++n;
            vpn->current->publicKey = QString::fromLatin1(raw.toBase64());
            raw[2] = 1;
            vpn->current->presharedKey = QString::fromLatin1(raw.toBase64());
        }
        // This device's own key, as the tunnel controller puts it in.
        parsed->config[0]->vpns[0]->current->privateKey = parsed->config[0]->vpns[1]->current->publicKey;
        return parsed;
    }();
    return status;
}

void BM_GenerateConfig(benchmark::State& state) {
    const auto status = network();
    const VPN& own = *status->config[0]->vpns[0];
    for (auto _ : state)
        benchmark::DoNotOptimize(generateConfig(own, *status));
}

// The same peer lines, joined without any checks.
void BM_PlainJoin(benchmark::State& state) {
    const auto status = network();
    for (auto _ : state) {
        QStringList lines{QStringLiteral("[Interface]")};
        for (const auto& vpn : status->config[0]->vpns) {
            const Settings& s = *vpn->current;
            lines << QStringLiteral("[Peer]") << QStringLiteral("PublicKey=") + *s.publicKey
                  << QStringLiteral("PresharedKey=") + *s.presharedKey
                  << QStringLiteral("AllowedIPs=") + s.allowedIPs->join(QLatin1Char(','))
                  << QStringLiteral("Endpoint=") + *s.endpoint
                  << QStringLiteral("PersistentKeepalive=") + QString::number(*s.persistentKeepalive);
        }
        benchmark::DoNotOptimize(lines.join(QLatin1Char('\n')));
    }
}

BENCHMARK(BM_GenerateConfig)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainJoin)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_GenerateConfig", "BM_PlainJoin");
    benchmark::Shutdown();
    return 0;
}
