// Switching a VPN on with real WireGuard: the tunnel controller's enable of
// this device's "home" VPN, from the switch to the status "connected", against
// a bare "wg-quick up" of the very configuration file the client installed,
// in the same network namespace. "wg-quick down" (or the switch off) between
// iterations is not timed. Prints the ratio at the end: it holds on any
// machine, the times do not.
//
// The program makes two network namespaces of its own (the fixture that
// tst_wireguard_side uses) and runs itself again inside the first through
// "ip netns exec", so that the client's WireGuard side works as it does on a
// machine: no command prefix, /sys showing the namespace's interfaces. The
// peers of the demo account's "home" network have loopback endpoints, which
// exist only inside the namespace. The namespaces go when the run ends.
// Without root, or without namespaces or WireGuard, it prints why and skips.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"
#include "fixtures/wireguard_lab.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "tunnel_native_side.h"
#include "utilities/environment.h"
#include "wireguard_native_side.h"

#include "ratio_reporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

constexpr const char* kNamespaceVariable = "CORVANE_BENCH_NAMESPACE";
constexpr const char* kInterfaceVariable = "CORVANE_BENCH_INTERFACE";
const QString kNetwork = QStringLiteral("home");

// Inside the namespace.
QString interfaceName;
QString bareFile;
QProcessEnvironment bareEnvironment;

bool interfaceExists() { return QFile::exists(QStringLiteral("/sys/class/net/") + interfaceName); }

// Runs wg-quick as the client's side does: an argument list, no shell.
bool wgQuick(const QString& action) {
    QProcess process;
    process.setProcessEnvironment(bareEnvironment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("wg-quick"), {action, bareFile});
    const bool finished = process.waitForFinished(30000);
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
    }
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Lets the requests that the switch sent without waiting reach the stand-in,
// so that they do not run into the next timed part.
void settle() { QTest::qWait(50); }

void BM_BareWgQuickUp(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const bool up = wgQuick(QStringLiteral("up"));
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!up || !interfaceExists()) {
            state.SkipWithError("wg-quick up failed");
            break;
        }
        if (!wgQuick(QStringLiteral("down"))) {
            state.SkipWithError("wg-quick down failed");
            break;
        }
        settle();
    }
}

void BM_ClientSwitchOn(benchmark::State& state) {
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const bool connected = fixtures::await(vpnApi().start(kNetwork, message), 60s);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        if (!connected || !interfaceExists()) {
            state.SkipWithError("the switch did not connect");
            break;
        }
        if (!fixtures::await(vpnApi().stop(kNetwork, message), 60s) || interfaceExists()) {
            state.SkipWithError("the switch off did not take the tunnel down");
            break;
        }
        settle();
    }
}

BENCHMARK(BM_BareWgQuickUp)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_ClientSwitchOn)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// The benchmarks, inside the namespace.
int runInside(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    benchmark::Initialize(&argc, argv);
    interfaceName = qEnvironmentVariable(kInterfaceVariable);

    QTemporaryDir dir;
    platform::setFolders({dir.filePath("support"), dir.filePath("documents"), dir.filePath("tmp")});
    platform::setDataProtection(nullptr);
    standin::StandIn service;
    if (!service.start()) {
        std::fprintf(stderr, "the stand-in could not listen\n");
        return 1;
    }
    standin::seedDemo(service, QStringLiteral("this-pc"));
    setEnvironment({service.baseUrl(), service.baseUrl()});
    message = parseMessage(encodeJson(service.statusOf(standin::kDemoDeviceId)->toJson()));
    fixtures::signInDemoOwner(service);
    firstLoad = false;

    WireGuardNativeSide::Options options;
    options.interfaceName = interfaceName;
    options.folder = dir.filePath("tunnel");
    // No resolver of the host is touched.
    options.dnsSupported = false;
    auto side = std::make_shared<WireGuardNativeSide>(options);
    setTunnelNativeSide(side);

    // The first switch makes this device's key pair and sends it; the key
    // stays in the store for the timed ones.
    if (!fixtures::await(vpnApi().start(kNetwork, message), 60s) ||
        !fixtures::await(vpnApi().stop(kNetwork, message), 60s)) {
        std::fprintf(stderr, "the first switch on and off failed\n");
        return 1;
    }
    settle();

    // The bare run reads the same file, under the name wg-quick makes the
    // interface from, in an owner-only folder.
    const QString bareFolder = dir.filePath("bare");
    QFile installed(options.folder + QStringLiteral("/installed/") + interfaceName + QStringLiteral(".conf"));
    bareFile = bareFolder + QLatin1Char('/') + interfaceName + QStringLiteral(".conf");
    if (!QDir().mkpath(bareFolder) ||
        !QFile::setPermissions(bareFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
        !installed.copy(bareFile) || !QFile::setPermissions(bareFile, QFile::ReadOwner | QFile::WriteOwner)) {
        std::fprintf(stderr, "the installed configuration could not be copied\n");
        return 1;
    }
    // The environment the side gives wg-quick.
    bareEnvironment = QProcessEnvironment::systemEnvironment();
    bareEnvironment.remove(QStringLiteral("LOG_LEVEL"));
    if (!bareEnvironment.contains(QStringLiteral("WG_QUICK_USERSPACE_IMPLEMENTATION")))
        bareEnvironment.insert(QStringLiteral("WG_QUICK_USERSPACE_IMPLEMENTATION"), QStringLiteral("wireguard-go"));
    std::printf("WireGuard: %s\n", QFile::exists(QStringLiteral("/sys/module/wireguard")) ? "the kernel's"
                                                                                          : "wireguard-go");

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_ClientSwitchOn", "BM_BareWgQuickUp");
    benchmark::Shutdown();
    credentials.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kNamespaceVariable))
        return runInside(argc, argv);

    QCoreApplication app(argc, argv);
    const QString refused = fixtures::WireGuardLab::refusal();
    if (!refused.isEmpty()) {
        std::printf("bench_wireguard skipped: %s\n", qPrintable(refused));
        return 0;
    }
    fixtures::WireGuardLab lab;
    const fixtures::WireGuardLab::Made made = lab.make();
    if (made == fixtures::WireGuardLab::Made::Refused) {
        std::printf("bench_wireguard skipped: this machine cannot make network namespaces\n");
        return 0;
    }
    if (made == fixtures::WireGuardLab::Made::Failed) {
        std::fprintf(stderr, "bench_wireguard: %s failed\n", qPrintable(lab.failedStep()));
        return 1;
    }

    QProcess inside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kNamespaceVariable), lab.nsA);
    environment.insert(QString::fromLatin1(kInterfaceVariable), lab.ifA);
    inside.setProcessEnvironment(environment);
    inside.setProcessChannelMode(QProcess::ForwardedChannels);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    inside.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), lab.nsA,
                                                   QCoreApplication::applicationFilePath()} +
                                           arguments);
    // Bounded: a run of the two benchmarks takes well under a minute.
    if (!inside.waitForFinished(20 * 60 * 1000)) {
        std::fprintf(stderr, "bench_wireguard: the run inside the namespace did not end\n");
        inside.kill();
        inside.waitForFinished(5000);
        return 1;
    }
    return inside.exitStatus() == QProcess::NormalExit ? inside.exitCode() : 1;
}
