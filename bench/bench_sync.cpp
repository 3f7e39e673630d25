// One sync run on a large status record (50 networks of 200 members, this
// device in every one) against the stand-in account service on loopback,
// against a bare parse (nlohmann::json::parse) of the same answer's bytes.
// The stand-in answers the status request with bytes prepared once, so the
// run's time is the client's own: the HTTP exchange on loopback, the read on
// the worker, the tunnel status read, the comparison with the stored record
// and the bookkeeping. No eTag is sent, so every run takes the whole record.
// Prints the ratio at the end: it holds on any machine, the times do not.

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

QByteArray answer; // the status answer's body, as the stand-in sends it

void BM_BareParse(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::json::parse(answer.cbegin(), answer.cend()));
    state.SetBytesProcessed(state.iterations() * answer.size());
}

void BM_SyncRun(benchmark::State& state) {
    for (auto _ : state) {
        message->eTag = QString();
        fixtures::await(loop->onRefresh(), std::chrono::minutes(2));
    }
    state.SetBytesProcessed(state.iterations() * answer.size());
    if (message->config.size() != kNetworks || message->config[0]->vpns.size() != kMembers)
        state.SkipWithError("the run did not store the large record");
}

BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SyncRun)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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

    // The route's answer once, kept; from then on the stand-in sends those
    // bytes as they are.
    const QString statusPath = QStringLiteral("/api/v1.0/device/*/status");
    QByteArray eTag;
    standIn.override("GET", statusPath, [&](const standin::Request& request) {
        standin::Response response = standIn.serve(request);
        answer = response.body;
        eTag = response.headerValue("etag");
        return response;
    });
    fixtures::await(api().getStatus(), std::chrono::minutes(2));
    if (answer.isEmpty() || eTag.isEmpty()) {
        std::fprintf(stderr, "the stand-in gave no status answer\n");
        return 1;
    }
    standIn.override("GET", statusPath, [&](const standin::Request&) {
        return standin::Response::bytes(200, answer, "application/json").withHeader("etag", eTag);
    }, standin::StandIn::kAlways);

    SyncLoop sync;
    loop = &sync;
    std::printf("status record: %d networks of %d members, %.1f MiB\n", kNetworks, kMembers,
                answer.size() / 1048576.0);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_SyncRun", "BM_BareParse");
    benchmark::Shutdown();
    loop = nullptr;
    return 0;
}
