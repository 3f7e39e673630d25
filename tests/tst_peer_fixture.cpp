// The corvane-peer program as the demo runs it: this device, with the demo's
// call lab switched on, opens a chat to the program on 127.77.0.3 (on a free
// port) over a real WebRTC data channel, and the program echoes a text.

#include "fixtures/await.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"

#include "calls/call_service.h"
#include "calls/gst_webrtc_engine.h"
#include "models/json_codec.h"
#include "models/message.h"
#include "widgets/vpn_panel/vpn_panel_state.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// This device's status in the demo with the call lab, its membership there
// switched on as the panel's switch leaves it.
Ptr<Message> callLabStatus() {
    standin::StandIn service;
    if (!service.start())
        return nullptr;
    standin::seedDemo(service, QStringLiteral("this-pc"));
    standin::addCallLab(service);
    Ptr<Message> status = parseMessage(encodeJson(service.statusOf(standin::kDemoDeviceId)->toJson()));
    for (const auto& config : status->config)
        for (const auto& vpn : config->vpns)
            if (config->netName == QLatin1String("call lab") && vpn->deviceid == standin::kDemoDeviceId)
                vpn->enable = true;
    return status;
}

Ptr<VPN> vpnOf(const Message& status, const QString& netName, const QString& deviceId) {
    for (const auto& config : status.config)
        for (const auto& vpn : config->vpns)
            if (config->netName == netName && vpn->deviceid == deviceId)
                return vpn;
    return nullptr;
}

} // namespace

class TstPeerFixture : public QObject {
    Q_OBJECT

  private slots:
    void chatIsEchoed() {
        const Ptr<Message> status = callLabStatus();
        QVERIFY(status);
        const Ptr<VPN> peerVpn = vpnOf(*status, QStringLiteral("call lab"), QStringLiteral("dev-labpeer"));
        QVERIFY(peerVpn);
        // The panel offers the chat with the lab peer, at the address the
        // program serves.
        QVERIFY(rowButtons(true, *peerVpn).chat);
        const QString host = hostOf(*peerVpn);
        QCOMPARE(host, QStringLiteral("127.77.0.3"));

        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(QStringLiteral(PEER_PATH),
                   {QStringLiteral("--address"), host, QStringLiteral("--port"), QStringLiteral("0"),
                    QStringLiteral("--caller"), QStringLiteral("127.77.0.2")});
        QVERIFY(peer.waitForStarted());
        const auto stop = qScopeGuard([&] {
            peer.kill();
            peer.waitForFinished();
        });
        QTRY_VERIFY_WITH_TIMEOUT(peer.canReadLine(), 10000);
        const QString first = QString::fromUtf8(peer.readLine()).trimmed();
        const quint16 port = first.section(QLatin1Char(':'), -1).toUShort();
        QVERIFY2(port > 0, qPrintable(first));
        QStringList printed;
        connect(&peer, &QProcess::readyReadStandardOutput, this, [&] {
            while (peer.canReadLine())
                printed << QString::fromUtf8(peer.readLine()).trimmed();
        });

        GstWebRtcEngine engine;
        CallService::Environment environment;
        environment.engine = &engine;
        environment.status = [status] { return std::shared_ptr<const Message>(status); };
        environment.tunnelConnected = []() -> QCoro::Task<bool> { co_return true; };
        environment.conferenceOpen = [] { return false; };
        environment.identity = [] {
            return Identity{QStringLiteral("Tester"), QString(), QString(), QString()};
        };
            environment.sendPush = [](DevicePush) -> QCoro::Task<bool> { co_return false; };
        environment.senderName = [] { return QStringLiteral("Tester"); };
        environment.peerPort = port;
        environment.attemptTime = 2s;
        environment.pause = 100ms;
        CallService calls(std::move(environment));
        QStringList received;
        connect(&calls, &CallService::onMessage, this, [&](const QString& text) { received << text; });

        fixtures::await(calls.startDataCall(host, *peerVpn->deviceid, *peerVpn->netid), 10s);
        QTRY_VERIFY_WITH_TIMEOUT(
            calls.dataChannel() && calls.dataChannel()->state() == DataChannelState::Open, 15000);
        calls.sendMessage(QStringLiteral("hello lab"));
        QTRY_COMPARE_WITH_TIMEOUT(received, QStringList{QStringLiteral("echo: hello lab")}, 10000);

        fixtures::await(calls.hangUp(), 10s);
        QTRY_VERIFY_WITH_TIMEOUT(printed.contains(QStringLiteral("bye")), 10000);
        QCOMPARE(printed,
                 (QStringList{QStringLiteral("chat offered by Tester"), QStringLiteral("channel open"),
                              QStringLiteral("received: hello lab"), QStringLiteral("bye")}));
    }
};

QTEST_MAIN(TstPeerFixture)
#include "tst_peer_fixture.moc"
