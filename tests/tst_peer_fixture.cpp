// The corvane-peer program as the demo runs it: this device, with the demo's
// call lab switched on, opens a chat to the program on 127.77.0.3 (on a free
// port) over a real WebRTC data channel, and the program echoes a text; a
// video call to it brings both sides' pictures up. The program also dials
// this device, listening on 127.77.0.2 with the program's peer rule: its
// connections must come from 127.77.0.3. With a conference server on the
// lab peer's address it joins the call lab's room beside this device.

#include "fixtures/await.h"
#include "fixtures/conference_server.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"

#include "calls/call_service.h"
#include "calls/conference_service.h"
#include "calls/gst_media.h"
#include "calls/gst_webrtc_engine.h"
#include "calls/signaling_service.h"
#include "models/json_codec.h"
#include "models/message.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"

#include <QProcess>
#include <QTest>
#include <QWebSocket>

#include <algorithm>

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

// The program on 127.77.0.3, on a free port, and the lines it prints.
struct PeerProgram {
    QProcess process;
    quint16 port = 0;
    QStringList printed;

    bool start(const QString& host, const QStringList& options = {}) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList arguments{QStringLiteral("--address"), host, QStringLiteral("--port"), QStringLiteral("0"),
                                    QStringLiteral("--caller"), QStringLiteral("127.77.0.2")};
        process.start(QStringLiteral(PEER_PATH), arguments + options);
        if (!process.waitForStarted() || !QTest::qWaitFor([this] { return process.canReadLine(); }, 10000))
            return false;
        const QString first = QString::fromUtf8(process.readLine()).trimmed();
        port = first.section(QLatin1Char(':'), -1).toUShort();
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine())
                printed << QString::fromUtf8(process.readLine()).trimmed();
        });
        return port > 0;
    }

    ~PeerProgram() {
        process.kill();
        process.waitForFinished();
    }
};

CallService::Environment environmentOf(const Ptr<Message>& status, quint16 port) {
    CallService::Environment environment;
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
    environment.busyTime = 100ms;
    return environment;
}

// This side of a video call: the real engine, silent, with test sources.
struct VideoCaller {
    VideoCaller(const Ptr<Message>& status, quint16 port)
        : engine(GstWebRtcEngine::Options{false}), media(GstMediaProvider::Options{true}) {
        CallService::Environment environment = environmentOf(status, port);
        environment.engine = &engine;
        environment.media = &media;
        calls = std::make_unique<CallService>(std::move(environment));
    }

    GstWebRtcEngine engine;
    GstMediaProvider media;
    std::unique_ptr<CallService> calls;
};

// This device taking calls: its listener on 127.77.0.2 (a free port), with
// the program's peer rule, hands them to its call service.
struct Answerer {
    explicit Answerer(const Ptr<Message>& status)
        : side(status, 0), listener([status] { return std::shared_ptr<const Message>(status); }) {
        listener.setAddress(QHostAddress(QStringLiteral("127.77.0.2")), 0);
        listener.setTunnelConnected([]() -> QCoro::Task<bool> { co_return true; });
        listener.setHandler([this](QWebSocket* socket, SignalingPeer peer) {
            peers << peer;
            side.calls->onIncomingConnection(socket, std::move(peer));
        });
        QObject::connect(side.calls.get(), &CallService::onMessage,
                         [this](const QString& text) { received << text; });
        QObject::connect(side.calls.get(), &CallService::onCallEnded, [this] { ++ended; });
    }

    // The program's options to dial this device, on a free relay port.
    QStringList dialOptions(const QString& kind) const {
        return {QStringLiteral("--dial"), kind, QStringLiteral("--dial-delay"), QStringLiteral("0"),
                QStringLiteral("--dial-port"), QString::number(listener.port()), QStringLiteral("--dial-via-port"),
                QStringLiteral("0")};
    }

    VideoCaller side;
    SignalingService listener;
    QList<SignalingPeer> peers;
    QStringList received;
    int ended = 0;
};

} // namespace

class TstPeerFixture : public QObject {
    Q_OBJECT

  private slots:
    void init() {
        m_status = callLabStatus();
        QVERIFY(m_status);
        m_peerVpn = vpnOf(*m_status, QStringLiteral("call lab"), QStringLiteral("dev-labpeer"));
        QVERIFY(m_peerVpn);
        // The panel offers the chat with the lab peer, at the address the
        // program serves.
        QVERIFY(rowButtons(true, *m_peerVpn).chat);
        m_host = hostOf(*m_peerVpn);
        QCOMPARE(m_host, QStringLiteral("127.77.0.3"));
    }

    void chatIsEchoed() {
        PeerProgram peer;
        QVERIFY(peer.start(m_host));

        GstWebRtcEngine engine;
        CallService::Environment environment = environmentOf(m_status, peer.port);
        environment.engine = &engine;
        CallService calls(std::move(environment));
        QStringList received;
        connect(&calls, &CallService::onMessage, this, [&](const QString& text) { received << text; });

        fixtures::await(calls.startDataCall(m_host, *m_peerVpn->deviceid, *m_peerVpn->netid), 10s);
        QTRY_VERIFY_WITH_TIMEOUT(
            calls.dataChannel() && calls.dataChannel()->state() == DataChannelState::Open, 15000);
        calls.sendMessage(QStringLiteral("hello lab"));
        QTRY_COMPARE_WITH_TIMEOUT(received, QStringList{QStringLiteral("echo: hello lab")}, 10000);

        fixtures::await(calls.hangUp(), 10s);
        QTRY_VERIFY_WITH_TIMEOUT(peer.printed.contains(QStringLiteral("bye")), 10000);
        QCOMPARE(peer.printed,
                 (QStringList{QStringLiteral("chat offered by Tester"), QStringLiteral("channel open"),
                              QStringLiteral("received: hello lab"), QStringLiteral("bye")}));
    }

    // The program takes the call with its camera: this side gets its
    // pictures, and it gets this side's.
    void videoCallIsTaken() {
        PeerProgram peer;
        QVERIFY(peer.start(m_host));

        VideoCaller caller(m_status, peer.port);
        CallService& calls = *caller.calls;

        fixtures::await(calls.startCall(m_host), 15s);
        QTRY_VERIFY_WITH_TIMEOUT(calls.inCall(), 20000);
        QVERIFY(!calls.isLoopback());
        QTRY_VERIFY_WITH_TIMEOUT(peer.printed.contains(QStringLiteral("in call")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!calls.remoteRenderer()->frameSize().isEmpty(), 15000);
        QCOMPARE(peer.printed.value(0), QStringLiteral("video call from Tester"));

        fixtures::await(calls.hangUp(), 10s);
        QTRY_VERIFY_WITH_TIMEOUT(peer.printed.contains(QStringLiteral("bye")), 10000);
        QCOMPARE(peer.printed.last(), QStringLiteral("bye"));
        QVERIFY2(!peer.printed.join(QLatin1Char('\n')).contains(QLatin1String("failed")),
                 qPrintable(peer.printed.join(QLatin1Char('\n'))));
    }

    // Calls the program does not take: it says why and hangs up.
    void videoCallIsRefused_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("lines");
        // "busy" ends this side's call after the busy tone; a failed call
        // is only dropped by the program.
        QTest::addColumn<bool>("busy");
        QTest::addRow("busy") << QStringList{QStringLiteral("--busy")}
                              << QStringList{QStringLiteral("video call refused: busy"), QStringLiteral("bye")}
                              << true;
        QTest::addRow("no camera") << QStringList{QStringLiteral("--camera"), QStringLiteral("missing")}
                                   << QStringList{QStringLiteral("video call from Tester"),
                                                  QStringLiteral("call failed: Exception: NotFoundError: No camera was found"),
                                                  QStringLiteral("bye")}
                                   << false;
        QTest::addRow("no such pattern")
            << QStringList{QStringLiteral("--camera"), QStringLiteral("plaid")}
            << QStringList{QStringLiteral("video call from Tester"),
                           QStringLiteral("call failed: Exception: There is no test pattern \"plaid\""), QStringLiteral("bye")}
            << false;
    }

    void videoCallIsRefused() {
        QFETCH(QStringList, options);
        QFETCH(QStringList, lines);
        QFETCH(bool, busy);
        PeerProgram peer;
        QVERIFY(peer.start(m_host, options));

        VideoCaller caller(m_status, peer.port);
        CallService& calls = *caller.calls;
        int ended = 0;
        connect(&calls, &CallService::onCallEnded, this, [&] { ++ended; });

        fixtures::await(calls.startCall(m_host), 15s);
        QTRY_VERIFY_WITH_TIMEOUT(peer.printed.contains(QStringLiteral("bye")), 15000);
        QCOMPARE(peer.printed, lines);
        QVERIFY(!calls.inCall());
        // The busy tone's wait is over before the service goes.
        if (busy)
            QTRY_COMPARE_WITH_TIMEOUT(ended, 1, 10000);
        fixtures::await(calls.hangUp(false), 10s);
    }

    // The program opens a chat: it arrives from the program's own address;
    // texts go both ways without an echo, the program's typed on its input;
    // "/bye" ends it with a farewell, "/drop" only drops the channel. Either
    // way the program ends with its chat.
    void dialledChat_data() {
        QTest::addColumn<QString>("ending");
        QTest::addRow("farewell") << QStringLiteral("/bye");
        QTest::addRow("dropped") << QStringLiteral("/drop");
    }

    void dialledChat() {
        QFETCH(QString, ending);
        Answerer answerer(m_status);
        QVERIFY(answerer.listener.start());
        CallService& calls = *answerer.side.calls;
        int offers = 0;
        connect(&calls, &CallService::onIncomingTextChat, this, [&] { ++offers; });
        PeerProgram peer;
        QVERIFY(peer.start(m_host, answerer.dialOptions(QStringLiteral("chat"))));

        QTRY_COMPARE_WITH_TIMEOUT(offers, 1, 15000);
        QCOMPARE(answerer.peers.size(), 1);
        QCOMPARE(answerer.peers.first().deviceId, QStringLiteral("dev-labpeer"));
        QCOMPARE(answerer.peers.first().address, QHostAddress(QStringLiteral("127.77.0.3")));
        // A line before the channel is open goes nowhere.
        peer.process.write("too early\n");
        fixtures::await(calls.acceptCall(), 10s);
        // The accepted chat waits for the peer's channel: a text sent before
        // it has arrived goes out when it opens.
        QVERIFY(calls.channelExpected());
        calls.sendMessage(QStringLiteral("hello peer"));
        QTRY_VERIFY_WITH_TIMEOUT(peer.printed.contains(QStringLiteral("channel open")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(peer.printed.contains(QStringLiteral("received: hello peer")), 10000);
        // Typed in two pieces: a line goes out once it is whole.
        peer.process.write("typed on ");
        peer.process.write("the peer\n");
        // An echo would have come first on the ordered channel.
        QTRY_COMPARE_WITH_TIMEOUT(answerer.received, QStringList{QStringLiteral("typed on the peer")}, 10000);

        peer.process.write(ending.toUtf8() + '\n');
        QTRY_VERIFY_WITH_TIMEOUT(peer.printed.contains(QStringLiteral("bye")), 10000);
        if (ending == QLatin1String("/bye")) {
            QTRY_COMPARE_WITH_TIMEOUT(answerer.ended, 1, 10000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!calls.dataChannelOpen(), 15000);
            QCOMPARE(answerer.ended, 0);
        }
        QCOMPARE(peer.printed, (QStringList{QStringLiteral("dialling 127.77.0.2"), QStringLiteral("channel open"),
                                            QStringLiteral("received: hello peer"), QStringLiteral("bye")}));
        QTRY_COMPARE_WITH_TIMEOUT(peer.process.state(), QProcess::NotRunning, 10000);
        QCOMPARE(peer.process.exitCode(), 0);
        fixtures::await(calls.hangUp(false), 10s);
    }

    // The program places a video call, its input already at its end: this
    // device's call rings from the program's address and brings its picture.
    // The program ends with the call, so that the next one can take its
    // relay's port.
    void dialledVideoCall() {
        Answerer answerer(m_status);
        QVERIFY(answerer.listener.start());
        CallService& calls = *answerer.side.calls;
        int rings = 0;
        connect(&calls, &CallService::onIncomingCall, this, [&] { ++rings; });
        PeerProgram peer;
        QVERIFY(peer.start(m_host, answerer.dialOptions(QStringLiteral("video"))));
        peer.process.closeWriteChannel();

        QTRY_COMPARE_WITH_TIMEOUT(rings, 1, 20000);
        QCOMPARE(answerer.peers.size(), 1);
        QCOMPARE(answerer.peers.first().address, QHostAddress(QStringLiteral("127.77.0.3")));
        QTRY_COMPARE_WITH_TIMEOUT(calls.remoteName(), QStringLiteral("Lab peer"), 10000);
        fixtures::await(calls.initCamera(), 10s);
        fixtures::await(calls.acceptCall(), 10s);
        QTRY_VERIFY_WITH_TIMEOUT(calls.inCall(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(peer.printed.contains(QStringLiteral("in call")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!calls.remoteRenderer()->frameSize().isEmpty(), 15000);

        fixtures::await(calls.hangUp(), 10s);
        QTRY_VERIFY_WITH_TIMEOUT(peer.printed.contains(QStringLiteral("bye")), 10000);
        // The call's chat channel opens beside its media, in either order.
        QStringList printed = peer.printed;
        std::sort(printed.begin() + 1, printed.end() - 1);
        QCOMPARE(printed.join(QLatin1Char('\n')), QStringLiteral("dialling 127.77.0.2\nchannel open\nin call\nbye"));
        QTRY_COMPARE_WITH_TIMEOUT(peer.process.state(), QProcess::NotRunning, 10000);
        QCOMPARE(peer.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(peer.process.exitCode(), 0);
    }

    // The program joins the room this device is in, by its name and with its
    // picture; "/leave" on its input makes it go.
    void joinsConference() {
        fixtures::ConferenceServer server;
        QVERIFY(server.listen(QHostAddress(m_host)));
        GstWebRtcEngine engine(GstWebRtcEngine::Options{false});
        ConferenceService::Environment environment;
        environment.engine = &engine;
        environment.status = [status = m_status] { return std::shared_ptr<const Message>(status); };
        environment.tunnelConnected = []() -> QCoro::Task<bool> { co_return true; };
        environment.identity = [] { return Identity{QStringLiteral("Tester"), QString(), QString(), QString()}; };
        ConferenceService conference(std::move(environment));
        QStringList errors;
        connect(&conference, &ConferenceService::onError, this, [&](const QString& error) { errors << error; });
        fixtures::await(conference.joinRoom(server.url(), QStringLiteral("net-call-lab")), 10s);
        QTRY_VERIFY2(!conference.myId().isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));

        PeerProgram peer;
        QVERIFY(peer.start(m_host, {QStringLiteral("--conference"), server.url()}));
        QTRY_COMPARE_WITH_TIMEOUT(conference.participants().size(), 1, 15000);
        QCOMPARE(conference.participants().first().name, QStringLiteral("Lab peer"));
        QTRY_VERIFY_WITH_TIMEOUT(conference.participants().first().renderer &&
                                     !conference.participants().first().renderer->frameSize().isEmpty(),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(peer.printed.contains(QStringLiteral("participant Tester joined")), 10000);

        peer.process.write("/leave\n");
        QTRY_VERIFY_WITH_TIMEOUT(conference.participants().isEmpty(), 10000);
        QCOMPARE(peer.printed,
                 (QStringList{QStringLiteral("joined net-call-lab"), QStringLiteral("participant Tester joined")}));
        QVERIFY(errors.isEmpty());
        fixtures::await(conference.leaveRoom(), 10s);
    }

  private:
    Ptr<Message> m_status;
    Ptr<VPN> m_peerVpn;
    QString m_host;
};

QTEST_MAIN(TstPeerFixture)
#include "tst_peer_fixture.moc"
