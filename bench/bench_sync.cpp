// One sync run on a large status record (50 networks of 200 members, this
// device in every one) against the stand-in account service on loopback,
// against the bare status fetch of the same record from the same service.
// Both fetch the whole record (no eTag is sent), so the ratio shows what the
// run adds to the fetch: the tunnel status read, the comparison with the
// stored record and the bookkeeping. Prints the ratio at the end: it holds on
// any machine, the times do not.

#include "fixtures/await.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "screens/home/shell_flags.h"
#include "screens/home/sync_loop.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_native_side.h"
#include "utilities/environment.h"

#include "ratio_reporter.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace corvane;

namespace {

constexpr int kNetworks = 50;
constexpr int kMembers = 200;

SyncLoop* loop = nullptr;

// The demo account, with its networks replaced by kNetworks networks of
// kMembers members each; this device is the first member of every one.
void seedLarge(standin::StandIn& s) {
    standin::seedDemo(s, QStringLiteral("this-pc"));
    const Ptr<VPN> ownTemplate = s.vpn(QStringLiteral("vpn-home-this"));
    const Ptr<VPN> peerTemplate = s.vpn(QStringLiteral("vpn-home-nas"));
    const Ptr<Network> netTemplate = s.network(QStringLiteral("net-home"));
    s.networks.clear();
    s.vpns.clear();
    s.services.clear();
    for (int n = 0; n < kNetworks; ++n) {
        auto net = std::make_shared<Network>(*netTemplate);
        net->id = QStringLiteral("net-%1").arg(n);
        net->netName = QStringLiteral("network-%1").arg(n);
        s.networks.append(net);
        for (int m = 0; m < kMembers; ++m) {
            auto vpn = std::make_shared<VPN>(m == 0 ? *ownTemplate : *peerTemplate);
            vpn->netid = net->id;
            vpn->netName = net->netName;
            if (m == 0) {
                vpn->id = QStringLiteral("vpn-%1-this").arg(n);
            } else {
                vpn->id = QStringLiteral("vpn-%1-%2").arg(n).arg(m);
                vpn->deviceid = QStringLiteral("dev-peer-%1").arg(m);
                vpn->name = QStringLiteral("peer-%1.%2").arg(m).arg(*net->netName);
            }
            s.vpns.append(vpn);
        }
    }
}

void BM_BareFetch(benchmark::State& state) {
    for (auto _ : state) {
        message->eTag = QString();
        benchmark::DoNotOptimize(fixtures::await(api().getStatus(), std::chrono::minutes(2)));
    }
}

void BM_SyncRun(benchmark::State& state) {
    for (auto _ : state) {
        message->eTag = QString();
        fixtures::await(loop->onRefresh(), std::chrono::minutes(2));
    }
    if (message->config.size() != kNetworks || message->config[0]->vpns.size() != kMembers)
        state.SkipWithError("the run did not store the large record");
}

BENCHMARK(BM_BareFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SyncRun)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    benchmark::Initialize(&argc, argv);

    QTemporaryDir dir;
    platform::setFolders({dir.filePath("support"), dir.filePath("documents"), dir.filePath("tmp")});
    platform::setDataProtection(nullptr);
    standin::StandIn standIn;
    if (!standIn.start()) {
        std::fprintf(stderr, "the stand-in could not listen\n");
        return 1;
    }
    seedLarge(standIn);
    setEnvironment({standIn.baseUrl(), standIn.baseUrl()});
    firstLoad = false;
    message = parseMessage(encodeJson(standIn.statusOf(standin::kDemoDeviceId)->toJson()));
    auto side = std::make_shared<SimulatedTunnelNativeSide>();
    setTunnelNativeSide(side);
    // Not the process's first run; the tunnel is down and stays down.
    lastStatus = connectionStatusText(ConnectionStatus::disconnected);

    SyncLoop sync;
    loop = &sync;
    std::printf("status record: %d networks of %d members\n", kNetworks, kMembers);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_SyncRun", "BM_BareFetch");
    benchmark::Shutdown();
    loop = nullptr;
    return 0;
}
