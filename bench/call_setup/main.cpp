// bench_call_setup: one video call placed from the VPN panel, as a new user
// places it, timed step by step; the client side of bench/call_setup.py.
//
// The program's window (Main.qml with the QML UI service, offscreen), the
// program's call service (GStreamer loaded at the first call, test sources),
// the stand-in account service in this process with the demo account and
// its call lab, this device's VPN there switched on over the simulated
// tunnel. The panel's camera action on the lab peer's row calls the peer
// program (corvane-peer) listening on 127.77.0.3 at the given port. The
// clock starts at the action and stops at the first frame the window
// swaps with the peer's picture on it.
//
// Prints one line of milliseconds since the action, -1 for a step not
// reached: "client rung=N placed=N camera=N connected=N offer=N ice=N
// track=N decoded=N painted=N pause=N" (rung: the ring push answered;
// placed: the call service asked to place the call; pause: the panel's
// wait after the push). Exits 1 when the call was not up within 30 s. With
// --unprepared the panel's prepareCall is not passed on: the call service
// takes the camera, makes the peer connection and its offer only once the
// ring's wait is over, as it did before those overlapped the wait.
//
//   bench_call_setup PEER-PORT [--unprepared]

#include "fixtures/call_timeline.h"
#include "fixtures/demo.h"
#include "fixtures/main_window.h"
#include "fixtures/quick.h"

#include "api/api.h"
#include "calls/call_service.h"
#include "calls/panel_calls.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "utilities/async.h"
#include "utilities/environment.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// The panel's wait after the ring push (VpnExpansionPanelState's default).
constexpr qint64 kCallPauseMs = 2000;

// The program's call service behind the panel, with the moment it is asked
// to place the call taken.
class TimedPanelCalls final : public PanelCalls {
  public:
    TimedPanelCalls(CallService& calls, fixtures::CallTimeline& timeline, bool prepared)
        : m_calls(calls), m_timeline(timeline), m_prepared(prepared) {}

    bool outgoingCall() const override { return m_calls.outgoingCall(); }
    bool inCall() const override { return m_calls.inCall(); }
    void setOutgoingCall(bool placing) override { m_calls.setOutgoingCall(placing); }
    void prepareCall(QString host) override {
        if (m_prepared)
            m_calls.prepareCall(std::move(host));
    }
    QCoro::Task<> startCall(QString host) override {
        m_timeline.mark(QStringLiteral("placed"));
        return m_calls.startCall(std::move(host));
    }
    QCoro::Task<> startDataCall(QString host, QString deviceId, QString netId) override {
        return m_calls.startDataCall(std::move(host), std::move(deviceId), std::move(netId));
    }
    QCoro::Task<> hangUp(bool sendBye) override { return m_calls.hangUp(sendBye); }
    QCoro::Task<> trySendByeTo(QString host) override { return m_calls.trySendByeTo(std::move(host)); }

  private:
    CallService& m_calls;
    fixtures::CallTimeline& m_timeline;
    bool m_prepared;
};

[[noreturn]] void finish(int code, const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), code ? stderr : stdout);
    std::fflush(nullptr);
    // GStreamer's threads and the singletons are not taken down: the
    // process ends here.
    ::_exit(code);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    bool portOk = false;
    const int peerPort = arguments.value(1).toInt(&portOk);
    const bool prepared = !arguments.contains(QStringLiteral("--unprepared"));
    if (!portOk || peerPort <= 0 || peerPort > 65535)
        finish(2, QStringLiteral("usage: bench_call_setup PEER-PORT [--unprepared]"));

    QTemporaryDir dir;
    std::unique_ptr<standin::StandIn> service = fixtures::startDemoService(dir);
    if (!service)
        finish(1, QStringLiteral("failed: the stand-in did not start"));
    standin::addCallLab(*service);
    Environment environment = corvane::environment();
    environment.peerSignalingPort = peerPort;
    environment.mediaSources = QStringLiteral("test");
    setEnvironment(environment);
    net::setNetworkEnvironment(fixtures::quietNetwork());

    // The window first, signed out: its start sequence finds no settings.
    fixtures::MainWindow main;
    if (!main.window)
        finish(1, QStringLiteral("failed: no window"));

    // This device signed in, its call lab VPN switched on and the tunnel up.
    message = fixtures::demoRecord(*service, true);
    fixtures::signInDemoOwner(*service);
    int network = -1;
    int member = -1;
    Ptr<VPN> own;
    for (int i = 0; i < message->config.size(); ++i) {
        if (message->config[i]->netName != QLatin1String("call lab"))
            continue;
        network = i;
        const RecordList<VPN>& vpns = message->config[i]->vpns;
        for (int j = 0; j < vpns.size(); ++j) {
            if (vpns[j]->deviceid == QLatin1String("dev-labpeer"))
                member = j;
            else if (vpns[j]->deviceid == standin::kDemoDeviceId)
                own = vpns[j];
        }
    }
    if (network < 0 || member < 0 || !own)
        finish(1, QStringLiteral("failed: no call lab in the demo"));
    own->enable = true;
    std::shared_ptr<SimulatedTunnelNativeSide> side = fixtures::useSimulatedTunnel(0ms);
    fixtures::await(side->addTunnel(QStringLiteral("bench"), QStringLiteral("call lab"),
                                    QStringLiteral("[Interface]\nAddress = 127.77.0.2/24\n")));
    fixtures::await(side->start());
    // The home page's start sequence may find the signed-in device and bring
    // its tunnel up again: the call waits until the tunnel is up and the
    // tunnel side has been left alone for a second.
    QElapsedTimer settling;
    settling.start();
    qsizetype tunnelCalls = -1;
    QElapsedTimer quiet;
    quiet.start();
    while (side->state() != ConnectionStatus::connected || quiet.elapsed() < 1000) {
        if (settling.elapsed() > 15000)
            finish(1, QStringLiteral("failed: the tunnel did not settle"));
        if (side->calls().size() != tunnelCalls) {
            tunnelCalls = side->calls().size();
            quiet.restart();
        }
        QTest::qWait(20);
    }

    // As the program installs it after its first frame.
    CallService& calls = CallService::instance();
    fixtures::CallTimeline timeline(calls);
    TimedPanelCalls panelCalls(calls, timeline, prepared);
    setPanelCalls(&panelCalls);
    VpnExpansionPanelState panel;

    // The ring push, as the stand-in takes it.
    QTimer pushes;
    pushes.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pushes, &QTimer::timeout, [&] {
        if (!service->pushes.isEmpty())
            timeline.mark(QStringLiteral("rung"));
    });
    pushes.start(1);
    // The first frame swapped with the peer's picture in it.
    QObject::connect(
        main.window, &QQuickWindow::frameSwapped, &app,
        [&] {
            if (!timeline.at(QStringLiteral("decoded")) || timeline.at(QStringLiteral("painted")))
                return;
            auto* view = qobject_cast<QQuickItem*>(main.named(QStringLiteral("remoteVideo")));
            if (!view || !view->isVisible() || view->opacity() <= 0)
                return;
            timeline.mark(QStringLiteral("painted"));
            QStringList line{QStringLiteral("client")};
            QStringList steps{QStringLiteral("rung"), QStringLiteral("placed")};
            for (const QString& step : fixtures::CallTimeline::steps())
                steps << step;
            steps << QStringLiteral("painted");
            for (const QString& step : steps)
                line << step + QLatin1Char('=') + QString::number(timeline.at(step).value_or(-1));
            line << QStringLiteral("pause=") + QString::number(kCallPauseMs);
            fixtures::await(calls.hangUp(true), 5s);
            finish(0, line.join(QLatin1Char(' ')));
        },
        Qt::QueuedConnection);
    QTimer::singleShot(30s, &app, [&] {
        QStringList reached;
        for (const QString& step : fixtures::CallTimeline::steps())
            if (timeline.at(step))
                reached << step;
        finish(1, QStringLiteral("failed: no picture of the peer within 30 s (reached: ") +
                      reached.join(QStringLiteral(", ")) + QLatin1Char(')'));
    });

    timeline.restart();
    panel.videoCall(network, member);
    return app.exec();
}
