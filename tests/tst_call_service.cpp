// The call service on the scripted engine, with scripted peers over real
// WebSockets on loopback: the inbound state machine, acceptance, placing a
// call (the preview, refusals, a busy peer, hang-ups in the middle), the
// hang-up's steps, the chat operations, and the local media (the camera,
// screen sharing, the outgoing tracks, the surfaces). This device is 127.0.0.2 in
// net0, beside the peers 127.0.0.3 and 127.0.0.4. Every wait of the service
// is instant, except the busy tone's, which the test ends.

#include "fixtures/await.h"
#include "fixtures/ports.h"
#include "fixtures/fake_audio.h"
#include "fixtures/fake_media.h"
#include "fixtures/fake_webrtc.h"
#include "fixtures/records.h"
#include "fixtures/signaling_peer.h"

#include "api/config.h"
#include "calls/call_service.h"
#include "calls/signaling_messages.h"
#include "models/message.h"
#include "platform/single_instance.h"
#include "utilities/async.h"
#include "utilities/exceptions.h"

#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>
#include <QWebSocket>

#include <chrono>
#include <map>

using namespace corvane;
using namespace std::chrono_literals;
using fixtures::frameTypes;

namespace {

const QHostAddress kOwn(QStringLiteral("127.0.0.2"));
const QHostAddress kPeer(QStringLiteral("127.0.0.3"));
const QHostAddress kOther(QStringLiteral("127.0.0.4"));
constexpr std::chrono::milliseconds kPause = 7ms;
constexpr std::chrono::milliseconds kBusyTime = 11ms;
constexpr std::chrono::milliseconds kChannelTime = 13ms;
const Identity kMe{"Ann", "ann@example.org", "laptop", "iVBORw0KGgo="};
const Identity kBo{"Bo", "bo@example.org", "desk", "AVATAR"};
const QString kC1 = QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.3 40001 typ host");
const QString kC2 = QStringLiteral("candidate:2 1 UDP 2015363327 127.0.0.3 40002 typ host");
const QString kStray = QStringLiteral("candidate:3 1 UDP 2015363327 127.0.0.9 40003 typ host");

// dev0, this device, is enabled in net0 at 127.0.0.2/8 beside the enabled
// peers dev0-1 at 127.0.0.3 and dev0-2 at 127.0.0.4.
std::shared_ptr<const Message> peersStatus() {
    fixtures::Json record = fixtures::message(1, 3);
    const char* addresses[] = {"127.0.0.2/8", "127.0.0.3/8", "127.0.0.4/8"};
    for (int i = 0; i < 3; ++i) {
        auto& vpn = record["config"][0]["vpns"][i];
        vpn["enable"] = true;
        vpn["current"]["address"] = fixtures::Json::array({addresses[i]});
    }
    return parseMessage(QString::fromStdString(record.dump()));
}

SignalingPeer peerAt(const QHostAddress& address) {
    const QString device = address == kPeer ? QStringLiteral("dev0-1") : QStringLiteral("dev0-2");
    return {device, QStringLiteral("net-net0"), device + QStringLiteral(".net0"), address};
}

// The frames the dialling peers of the inbound table send, by name.
QString frameNamed(const QString& name) {
    static const std::map<QString, QString> frames{
        {"offer-video", offerMessage(fixtures::fakeSdp("offer", false), kBo)},
        {"offer-chat", offerMessage(fixtures::fakeSdp("offer", true), std::nullopt)},
        {"offer-chat-audio",
         offerMessage("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 96\r\nm=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n",
                      std::nullopt)},
        {"identity", identityMessage(kBo)},
        {"bye", byeMessage()},
        {"c1", *candidateMessage({kC1, QString("0"), 0})},
        {"c2", *candidateMessage({kC2, QString("0"), 0})},
        {"stray", *candidateMessage({kStray, QString("0"), 0})},
        {"wobble", "{\"type\":\"wobble\"}"},
        {"garbage", "not json {"},
    };
    const auto found = frames.find(name);
    return found == frames.end() ? QString() : found->second;
}

// The service's waits: all instant, except the busy tone's and an accepted
// chat's wait for its channel, which last until the test wakes `busy` or
// `channel`.
struct Clock {
    QList<std::chrono::milliseconds> waits;
    Waker busy;
    int busyWaiting = 0;
    Waker channel;
};

QCoro::Task<> fakeWait(std::shared_ptr<Clock> clock, std::chrono::milliseconds duration) {
    clock->waits.append(duration);
    if (duration == kChannelTime) {
        auto woken = clock->channel.wait();
        co_await std::move(woken);
        co_return;
    }
    if (duration != kBusyTime)
        co_return;
    ++clock->busyWaiting;
    auto woken = clock->busy.wait();
    co_await std::move(woken);
    --clock->busyWaiting;
}

QCoro::Task<bool> takePush(QList<DevicePush>* pushes, std::optional<bool> answer, DevicePush push) {
    pushes->append(push);
    if (!answer)
        throw Exception(QStringLiteral("no network"));
    co_return *answer;
}

QString failureOf(QCoro::Task<> task) {
    try {
        fixtures::await(std::move(task));
    } catch (const Exception& e) {
        return e.text();
    }
    return QString();
}


} // namespace

class TstCallService : public QObject {
    Q_OBJECT

    std::unique_ptr<fixtures::FakeWebRtcEngine> m_engine;
    std::shared_ptr<Clock> m_clock;
    fixtures::RecordingAudio m_audio;
    QStringList& m_tones = m_audio.log->journal;
    bool m_tunnel = true;
    bool m_conference = false;
    QList<DevicePush> m_pushes;
    std::optional<bool> m_pushAnswer = true; // none: the push fails
    std::unique_ptr<fixtures::ListeningPeer> m_listening;
    std::unique_ptr<fixtures::InboundServer> m_inbound;
    // Who the next inbound socket comes from.
    SignalingPeer m_nextPeer = peerAt(kPeer);
    std::unique_ptr<fixtures::FakeMediaProvider> m_media;
    std::unique_ptr<CallService> m_service;
    // The service's events in order: "state", "call", "chat", "ended", "message <text>".
    QStringList m_events;

    void makeService(quint16 peerPort) {
        m_service.reset();
        m_media = std::make_unique<fixtures::FakeMediaProvider>();
        CallService::Environment env;
        env.engine = m_engine.get();
        env.media = m_media.get();
        const auto status = peersStatus();
        env.status = [status] { return status; };
        env.tunnelConnected = [this]() -> QCoro::Task<bool> { co_return m_tunnel; };
        env.conferenceOpen = [this] { return m_conference; };
        env.identity = [] { return kMe; };
        env.audio = m_audio.factory();
        env.sendPush = [this](DevicePush push) { return takePush(&m_pushes, m_pushAnswer, std::move(push)); };
        env.senderName = [] { return QStringLiteral("Ann"); };
        env.peerPort = peerPort;
        env.attemptTime = 500ms;
        env.pause = kPause;
        env.busyTime = kBusyTime;
        env.channelTime = kChannelTime;
        env.wait = [clock = m_clock](std::chrono::milliseconds duration) { return fakeWait(clock, duration); };
        m_service = std::make_unique<CallService>(std::move(env));
        CallService* service = m_service.get();
        connect(service, &CallService::onStateChanged, this, [this] { m_events << "state"; });
        connect(service, &CallService::onIncomingCall, this, [this] { m_events << "call"; });
        connect(service, &CallService::onIncomingTextChat, this, [this] { m_events << "chat"; });
        connect(service, &CallService::onCallEnded, this, [this] { m_events << "ended"; });
        connect(service, &CallService::onMessage, this, [this](const QString& text) { m_events << "message " + text; });
    }

    // The events but "state", which the service raises at every change.
    QStringList callEvents() const {
        QStringList events = m_events;
        events.removeAll(QStringLiteral("state"));
        return events;
    }

    QStringList pendingTypes() const {
        QStringList types;
        for (const nlohmann::json& message : m_service->pendingMessages())
            types << QString::fromStdString(message.value("type", std::string()));
        return types;
    }

    // An inbound offer from 127.0.0.3, accepted; the peer has had the answer.
    std::unique_ptr<fixtures::DialingPeer> acceptedCall(const QString& offer) {
        m_nextPeer = peerAt(kPeer);
        auto peer = std::make_unique<fixtures::DialingPeer>(*m_inbound);
        peer->send(frameNamed(offer));
        if (offer == QLatin1String("offer-chat"))
            peer->send(frameNamed("identity"));
        if (!QTest::qWaitFor([&] { return m_service->pendingVideoOffer() || m_service->pendingTextOffer(); }))
            return nullptr;
        fixtures::await(m_service->acceptCall());
        if (!QTest::qWaitFor([&] { return frameTypes(peer->received()).contains("identity"); }))
            return nullptr;
        return peer;
    }

private slots:
    void init() {
        m_engine = std::make_unique<fixtures::FakeWebRtcEngine>();
        m_clock = std::make_shared<Clock>();
        m_tones.clear();
        m_tunnel = true;
        m_conference = false;
        m_pushes.clear();
        m_pushAnswer = true;
        m_events.clear();
        m_listening = std::make_unique<fixtures::ListeningPeer>(kPeer);
        QVERIFY(m_listening->listening());
        m_inbound = std::make_unique<fixtures::InboundServer>(
            kOwn, [this](QWebSocket* socket) { m_service->onIncomingConnection(socket, m_nextPeer); });
        makeService(m_listening->port());
    }

    void cleanup() {
        config = Config{};
        m_service.reset();
        m_inbound.reset();
        m_listening.reset();
        m_engine.reset();
    }

    // Scripted sequences of peers "a" and "b" (127.0.0.3 and 127.0.0.4; "a2"
    // is a second connection of a) and of this device: "<peer> dial",
    // "<peer> close", "<peer> <frame>", "wait offered", "wait ended",
    // "accept", "conference" (one opens), "preview" (a call to this device),
    // "placing" (the panel starts placing a call).
    void inbound_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("events");  // but "state"
        QTest::addColumn<QStringList>("pending"); // the held messages' types
        QTest::addColumn<QStringList>("frames");  // "<peer> <type>" received, by peer
        QTest::addColumn<QStringList>("ended");   // the peers whose connection ended
        QTest::addColumn<QStringList>("journal");
        QTest::addColumn<QString>("remoteName");
        const QString create = QStringLiteral("create 127.0.0.2>127.0.0.3");
        const QStringList accepted{create, "remote offer", "answer", "local answer"};
        QTest::addRow("identity before the offer")
            << QStringList{"a dial", "a identity", "a offer-video"} << QStringList{"call"}
            << QStringList{"identity", "offer"} << QStringList{} << QStringList{} << QStringList{} << "Bo";
        QTest::addRow("bye before acceptance")
            << QStringList{"a dial", "a offer-chat", "a bye", "wait ended", "accept"} << QStringList{"chat", "ended"}
            << QStringList{"offer"} << QStringList{} << QStringList{} << QStringList{} << "";
        QTest::addRow("closed while the offer waits")
            << QStringList{"a dial", "a offer-video", "wait offered", "a close"} << QStringList{"call", "ended"}
            << QStringList{"offer"} << QStringList{} << QStringList{"a"} << QStringList{} << "Bo";
        QTest::addRow("not JSON") << QStringList{"a dial", "a garbage", "a offer-chat"} << QStringList{"chat"}
                                  << QStringList{"offer"} << QStringList{} << QStringList{} << QStringList{} << "";
        QTest::addRow("unknown type while offered")
            << QStringList{"a dial", "a offer-chat", "a wobble"} << QStringList{"chat"} << QStringList{"offer", "wobble"}
            << QStringList{} << QStringList{} << QStringList{} << "";
        QTest::addRow("busy: a call accepted")
            << QStringList{"a dial", "a offer-chat", "wait offered", "accept", "b dial"} << QStringList{"chat"}
            << QStringList{} << QStringList{"a answer", "a identity", "b busy"} << QStringList{"b"} << accepted << "";
        QTest::addRow("busy: a conference open") << QStringList{"conference", "a dial"} << QStringList{}
                                                 << QStringList{} << QStringList{"a busy"} << QStringList{"a"}
                                                 << QStringList{} << "";
        QTest::addRow("busy: the preview") << QStringList{"preview", "a dial"} << QStringList{} << QStringList{}
                                           << QStringList{"a busy"} << QStringList{"a"} << QStringList{} << "";
        QTest::addRow("busy: a call being placed") << QStringList{"placing", "a dial"} << QStringList{}
                                                   << QStringList{} << QStringList{"a busy"} << QStringList{"a"}
                                                   << QStringList{} << "";
        QTest::addRow("busy: another peer while an offer waits")
            << QStringList{"a dial", "a offer-video", "wait offered", "b dial"} << QStringList{"call"}
            << QStringList{"offer"} << QStringList{"b busy"} << QStringList{"b"} << QStringList{} << "Bo";
        QTest::addRow("busy: a chat offer with audio")
            << QStringList{"a dial", "a offer-chat-audio"} << QStringList{} << QStringList{} << QStringList{"a busy"}
            << QStringList{"a"} << QStringList{} << "";
        // The old connection is closed; neither its end nor its bye touches
        // the new offer.
        QTest::addRow("the same peer reconnects")
            << QStringList{"a dial", "a offer-video", "wait offered", "a2 dial", "a bye", "a2 offer-chat"}
            << QStringList{"call", "chat"} << QStringList{"offer"} << QStringList{} << QStringList{"a"}
            << QStringList{} << "Bo";
        // Its side of the accepted chat is gone: that chat ends, and the new
        // offer waits as any other.
        QTest::addRow("busy: a second offer on one connection")
            << QStringList{"a dial", "a offer-chat", "wait offered", "a offer-video"} << QStringList{"chat", "ended"}
            << QStringList{} << QStringList{"a busy"} << QStringList{"a"} << QStringList{} << "";
        QTest::addRow("the same peer dials again during its chat")
            << QStringList{"a dial", "a offer-chat", "wait offered", "accept", "a2 dial", "a2 offer-chat"}
            << QStringList{"chat", "ended", "chat"} << QStringList{"offer"}
            << QStringList{"a answer", "a identity"} << QStringList{"a"} << accepted + QStringList{"close"} << "";
    }
    void inbound() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, events);
        QFETCH(QStringList, pending);
        QFETCH(QStringList, frames);
        QFETCH(QStringList, ended);
        QFETCH(QStringList, journal);
        QFETCH(QString, remoteName);
        const QStringList names{"a", "a2", "b"};
        std::map<QString, std::unique_ptr<fixtures::DialingPeer>> peers;
        for (const QString& step : steps) {
            const QString who = step.section(' ', 0, 0);
            const QString what = step.section(' ', 1);
            if (step == QLatin1String("accept")) {
                fixtures::await(m_service->acceptCall());
            } else if (step == QLatin1String("conference")) {
                m_conference = true;
            } else if (step == QLatin1String("preview")) {
                fixtures::await(m_service->startCall(QStringLiteral("127.0.0.2")));
            } else if (step == QLatin1String("placing")) {
                m_service->setOutgoingCall(true);
            } else if (step == QLatin1String("wait offered")) {
                QVERIFY(QTest::qWaitFor([&] { return m_service->pendingVideoOffer() || m_service->pendingTextOffer(); }));
            } else if (step == QLatin1String("wait ended")) {
                QVERIFY(QTest::qWaitFor([&] { return m_events.contains("ended"); }));
            } else if (what == QLatin1String("dial")) {
                QVERIFY2(names.contains(who), qPrintable(step));
                m_nextPeer = peerAt(who == QLatin1String("b") ? kOther : kPeer);
                peers[who] = std::make_unique<fixtures::DialingPeer>(*m_inbound);
                QVERIFY2(peers[who]->open(), qPrintable(step));
            } else if (what == QLatin1String("close")) {
                peers.at(who)->close();
            } else {
                QVERIFY2(!frameNamed(what).isEmpty() && peers.count(who), qPrintable(step));
                peers.at(who)->send(frameNamed(what));
            }
        }
        const auto receivedFrames = [&] {
            QStringList all;
            for (const QString& name : names)
                if (peers.count(name))
                    for (const QString& type : frameTypes(peers.at(name)->received()))
                        all << name + " " + type;
            return all;
        };
        const auto endedPeers = [&] {
            QStringList all;
            for (const QString& name : names)
                if (peers.count(name) && peers.at(name)->ended())
                    all << name;
            return all;
        };
        QTRY_COMPARE(callEvents(), events);
        QTRY_COMPARE(receivedFrames(), frames);
        QTRY_COMPARE(endedPeers(), ended);
        QCOMPARE(pendingTypes(), pending);
        QCOMPARE(m_engine->journal(), journal);
        QCOMPARE(m_service->remoteName(), remoteName);
    }

    // A chat's offer is data-only when it has media sections and all of them
    // are the application's.
    void dataOnlyOffer_data() {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<bool>("dataOnly");
        const QString head = QStringLiteral("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n");
        const QString application = QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n");
        QTest::addRow("application only") << head + application << true;
        QTest::addRow("two application sections") << head + application + application << true;
        QTest::addRow("with audio") << head + "m=audio 9 UDP/TLS/RTP/SAVPF 96\r\n" + application << false;
        QTest::addRow("with video after it") << head + application + "m=video 9 UDP/TLS/RTP/SAVPF 97\r\n" << false;
        QTest::addRow("no media section") << head << false;
        QTest::addRow("named only in an attribute")
            << head + "a=note:m=application\r\nm=audio 9 UDP/TLS/RTP/SAVPF 96\r\n" << false;
    }
    void dataOnlyOffer() {
        QFETCH(QString, sdp);
        QFETCH(bool, dataOnly);
        QCOMPARE(isDataOnlyOffer(sdp), dataOnly);
    }

    // Nothing waiting: acceptCall raises no event at all. After acceptance a
    // message of an unknown type only raises onStateChanged.
    void quietMessages() {
        fixtures::await(m_service->acceptCall());
        QCOMPARE(m_events, QStringList{});
        QVERIFY(m_engine->journal().isEmpty());

        auto peer = acceptedCall("offer-chat");
        QVERIFY(peer);
        const QStringList journal = m_engine->journal();
        m_events.clear();
        peer->send(frameNamed("wobble"));
        QTRY_COMPARE(m_events, QStringList{"state"});
        QCOMPARE(m_engine->journal(), journal);
    }

    // Candidates that came before the offer are added in arrival order right
    // after the answer; later ones at once, at the peer's address only. The
    // answer goes out, then this device's identity; a local candidate goes
    // out unless it has no text. A chat is usable once the channel the peer
    // opens is there, and texts flow on it.
    void acceptance_data() {
        QTest::addColumn<bool>("chat");
        QTest::addRow("chat") << true;
        QTest::addRow("video") << false;
    }
    void acceptance() {
        QFETCH(bool, chat);
        m_nextPeer = peerAt(kPeer);
        fixtures::DialingPeer peer(*m_inbound);
        QVERIFY(peer.open());
        peer.send(frameNamed("c1"));
        peer.send(frameNamed(chat ? "offer-chat" : "offer-video"));
        if (chat)
            peer.send(frameNamed("identity"));
        peer.send(frameNamed("c2"));
        QTRY_COMPARE(pendingTypes().size(), chat ? 4 : 3);
        QCOMPARE(callEvents(), QStringList{chat ? "chat" : "call"});
        QCOMPARE(m_service->remoteName(), QString("Bo"));
        // The listener's match stays with the connection.
        QCOMPARE(m_service->socketPeer().deviceId, QString("dev0-1"));
        QCOMPARE(m_service->socketPeer().netId, QString("net-net0"));

        fixtures::await(m_service->acceptCall());
        QVERIFY(m_service->pcReady());
        QVERIFY(!m_service->dataChannelOpen());
        QCOMPARE(m_service->channelExpected(), chat);
        QCOMPARE(m_service->textOnlyCall(), chat);
        QVERIFY(m_service->pendingMessages().isEmpty());
        QTRY_COMPARE(frameTypes(peer.received()), (QStringList{"answer", "identity"}));
        QCOMPARE(peer.received().at(1), identityMessage(kMe));
        peer.send(frameNamed("stray"));
        QTRY_COMPARE(m_engine->journal(),
                     (QStringList{"create 127.0.0.2>127.0.0.3", "remote offer", "answer", "local answer",
                                  "candidate " + kC1, "candidate " + kC2, "dropped " + kStray}));
        QCOMPARE(m_engine->last()->ice().localAddress, kOwn);
        QCOMPARE(m_engine->last()->ice().peerAddress, kPeer);

        m_engine->last()->gather({QString(), QString("0"), 0});
        m_engine->last()->gather({"candidate:9 1 UDP 2015363327 127.0.0.2 50000 typ host", QString("0"), 0});
        QTRY_COMPARE(frameTypes(peer.received()), (QStringList{"answer", "identity", "candidate"}));
        QVERIFY(peer.received().at(2).contains("candidate:9"));

        if (chat) {
            // Texts sent before the peer's channel has arrived wait for it,
            // in order.
            m_service->sendMessage("early");
            m_service->sendMessage("soon");
            QVERIFY(!m_engine->journal().contains("send early"));
            fixtures::FakeDataChannel* channel = m_engine->last()->offerChannel("chat");
            QCOMPARE(m_service->dataChannel(), channel);
            QVERIFY(m_service->dataChannelOpen());
            QVERIFY(!m_service->channelExpected());
            QCOMPARE(m_engine->journal().mid(m_engine->journal().size() - 2), (QStringList{"send early", "send soon"}));
            channel->receive("hello");
            QCOMPARE(callEvents().last(), QString("message hello"));
            m_service->sendMessage("hi");
            QCOMPARE(m_engine->journal().last(), QString("send hi"));
        }
    }

    // ICE gathers as soon as the local description is set, before the offer
    // or answer has gone out; a peer drops a candidate that comes before its
    // description, so this device's candidates wait for it.
    void candidatesFollowTheirDescription_data() {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QStringList>("frames"); // what the peer receives
        QTest::addRow("placed call") << "call" << QStringList{"offer", "candidate"};
        QTest::addRow("opened chat") << "chat" << QStringList{"offer", "candidate", "identity"};
        QTest::addRow("accepted call") << "accept" << QStringList{"answer", "candidate", "identity"};
    }
    void candidatesFollowTheirDescription() {
        QFETCH(QString, flow);
        QFETCH(QStringList, frames);
        m_engine->hold("local");
        std::unique_ptr<fixtures::DialingPeer> dialling;
        std::optional<QCoro::Task<>> running;
        if (flow == QLatin1String("call")) {
            running = m_service->startCall(QStringLiteral("127.0.0.3"));
        } else if (flow == QLatin1String("chat")) {
            running = m_service->startDataCall(QStringLiteral("127.0.0.3"), "dev0-1", "net-net0");
        } else {
            m_nextPeer = peerAt(kPeer);
            dialling = std::make_unique<fixtures::DialingPeer>(*m_inbound);
            dialling->send(frameNamed("offer-video"));
            QTRY_VERIFY(m_service->pendingVideoOffer());
            running = m_service->acceptCall();
        }
        QTRY_COMPARE(m_engine->waiting("local"), 1);
        m_engine->last()->gather({"candidate:9 1 UDP 2015363327 127.0.0.2 50000 typ host", QString("0"), 0});
        m_engine->release("local");
        fixtures::await(std::move(*running));
        const auto received = [&] { return frameTypes(dialling ? dialling->received() : m_listening->received()); };
        QTRY_COMPARE(received(), frames);
        // Later candidates go out at once.
        m_engine->last()->gather({"candidate:10 1 UDP 2015363327 127.0.0.2 50001 typ host", QString("0"), 0});
        QTRY_COMPARE(received(), frames + QStringList{"candidate"});
    }

    // With an empty host or while in a call, placing does nothing. A call to
    // this device's own address is only the preview: no connection, no tone.
    void placingWithoutPeer() {
        fixtures::await(m_service->startCall(QString()));
        QCOMPARE(m_events, QStringList{});
        QVERIFY(!m_service->outgoingCall());

        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.2")));
        QVERIFY(m_service->inCall());
        QVERIFY(m_service->isLoopback());
        QVERIFY(!m_service->socket());
        QVERIFY(m_tones.isEmpty());

        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        fixtures::await(m_service->startDataCall(QStringLiteral("127.0.0.3"), "dev0-1", "net-net0"));
        QVERIFY(!m_service->chatPeerHost());
        QCOMPARE(m_listening->connections(), 0);
        QCOMPARE(m_engine->journal(), QStringList{});
        QCOMPARE(m_media->journal->count("camera"), 1);
    }

    // A chat with this device's own address is refused at once, and records
    // no peer: texts typed after it are pushed nowhere.
    void chatWithItself() {
        QCOMPARE(failureOf(m_service->startDataCall(QStringLiteral("127.0.0.2"), "dev0", "net-net0")),
                 QString("A chat cannot be opened with this computer itself"));
        QVERIFY(!m_service->chatPeerHost());
        QVERIFY(!fixtures::await(m_service->pushTextMessage("hello")));
        QVERIFY(m_pushes.isEmpty());
        fixtures::await(m_service->retryConnection());
        QCOMPARE(m_listening->connections(), 0);
        QCOMPARE(m_engine->journal(), QStringList{});
    }

    // A host that is no peer of a connected network is refused with a reason,
    // before anything is dialled; a call prepared while the peer was rung
    // fails the same way, from startCall.
    void placementRefused_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<bool>("chat");
        QTest::addColumn<bool>("prepared");
        QTest::addRow("outside the subnet") << "::1" << true << false << false;
        QTest::addRow("with a prefix") << "127.0.0.3/8" << true << false << false;
        QTest::addRow("tunnel down") << "127.0.0.3" << false << false << false;
        QTest::addRow("prepared, outside the subnet") << "::1" << true << false << true;
        QTest::addRow("prepared, tunnel down") << "127.0.0.3" << false << false << true;
        QTest::addRow("chat, outside the subnet") << "::1" << true << true << false;
        QTest::addRow("chat, tunnel down") << "127.0.0.3" << false << true << false;
    }
    void placementRefused() {
        QFETCH(QString, host);
        QFETCH(bool, tunnel);
        QFETCH(bool, chat);
        QFETCH(bool, prepared);
        m_tunnel = tunnel;
        if (prepared) {
            m_service->setOutgoingCall(true);
            m_service->prepareCall(host);
            QTest::qWait(20);
        }
        const QString failure = failureOf(chat ? m_service->startDataCall(host, "dev0-1", "net-net0")
                                               : m_service->startCall(host));
        QVERIFY2(!failure.isEmpty() && !failure.startsWith("Call cancelled"), qPrintable(failure));
        QCOMPARE(m_listening->connections(), 0);
        QVERIFY(!m_engine->journal().contains("create 127.0.0.2>127.0.0.3"));
    }

    // A busy peer: "callee is busy", the busy tone in place of the ring-back,
    // and the end once the busy time is over, without a bye.
    void busyPeer() {
        m_listening->reply = fixtures::ListeningPeer::Reply::Busy;
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_COMPARE(m_service->statusText(), QString("callee is busy"));
        QTRY_COMPARE(m_clock->busyWaiting, 1);
        QCOMPARE(m_tones, (QStringList{"play sounds/ringback.mp3 loop 0.2", "stop sounds/ringback.mp3",
                                       "play sounds/busysignal.mp3 loop 1"}));
        QVERIFY(!m_events.contains("ended"));

        m_clock->busy.wake();
        QTRY_VERIFY(m_events.contains("ended"));
        QTRY_COMPARE(m_listening->ended(), 1);
        QCOMPARE(frameTypes(m_listening->received()), QStringList{"offer"});
        QCOMPARE(m_tones.last(), QString("stop sounds/busysignal.mp3"));
        QVERIFY(m_service->statusText().isEmpty());
        QVERIFY(!m_service->socket());
    }

    // The busy time of a call hung up meanwhile does not end the next call.
    void staleBusyTime() {
        m_listening->reply = fixtures::ListeningPeer::Reply::Busy;
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_COMPARE(m_clock->busyWaiting, 1);
        fixtures::await(m_service->hangUp());

        m_listening->reply = fixtures::ListeningPeer::Reply::Answer;
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        m_events.clear();
        m_clock->busy.wake();
        QTRY_COMPARE(m_clock->busyWaiting, 0);
        QVERIFY(!m_events.contains("ended"));
        QVERIFY(m_service->socket());
        QVERIFY(m_service->peerConnection());
        QCOMPARE(m_service->statusText(), QString("Waiting for answer\u2026"));
    }

    // A service that goes while the busy time runs is not touched when it
    // is over.
    void serviceGoneDuringBusyTime() {
        m_listening->reply = fixtures::ListeningPeer::Reply::Busy;
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_COMPARE(m_clock->busyWaiting, 1);
        m_service.reset();
        m_clock->busy.wake();
        QTRY_COMPARE(m_clock->busyWaiting, 0);
    }

    // A call prepared while the peer is rung has its camera, its peer
    // connection and its offer, and ICE gathers, while the peer hears
    // nothing; startCall then dials, and the peer gets the offer before the
    // candidates, and no second connection is made.
    void preparedCall() {
        // Nothing is prepared unless the call is being placed.
        m_service->prepareCall(QStringLiteral("127.0.0.3"));
        QTest::qWait(20);
        QVERIFY(m_engine->journal().isEmpty());
        QCOMPARE(m_media->journal->count("camera"), 0);

        m_service->setOutgoingCall(true);
        m_service->prepareCall(QStringLiteral("127.0.0.3"));
        QVERIFY(m_service->outgoingCall());
        QTRY_VERIFY(m_engine->journal().contains("local offer"));
        QVERIFY(m_service->localReady());
        m_engine->last()->gather({"candidate:9 1 UDP 2015363327 127.0.0.2 50000 typ host", QString("0"), 0});
        QTest::qWait(20);
        QCOMPARE(m_listening->connections(), 0);
        QVERIFY(m_tones.isEmpty());

        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_COMPARE(frameTypes(m_listening->received()), (QStringList{"offer", "candidate"}));
        QCOMPARE(m_tones.value(0), QString("play sounds/ringback.mp3 loop 0.2"));
        QCOMPARE(m_engine->journal().count("create 127.0.0.2>127.0.0.3"), 1);
        QCOMPARE(m_media->journal->count("camera"), 1);
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        QCOMPARE(m_service->statusText(), QString("Waiting for answer\u2026"));
    }

    // A hang-up while the call is prepared, or after, drops what was made;
    // the peer hears nothing, and the next call is placed from the start.
    void hangUpWhilePrepared_data() {
        QTest::addColumn<QString>("at"); // empty: once prepared
        QTest::addRow("camera") << "camera";
        QTest::addRow("offer") << "offer";
        QTest::addRow("prepared") << "";
    }
    void hangUpWhilePrepared() {
        QFETCH(QString, at);
        if (at == QLatin1String("camera"))
            m_media->holdCamera();
        else if (!at.isEmpty())
            m_engine->hold(at);
        m_service->setOutgoingCall(true);
        m_service->prepareCall(QStringLiteral("127.0.0.3"));
        if (at == QLatin1String("camera"))
            QTRY_COMPARE(m_media->waitingForCamera(), 1);
        else if (!at.isEmpty())
            QTRY_COMPARE(m_engine->waiting(at), 1);
        else
            QTRY_VERIFY(m_engine->journal().contains("local offer"));

        fixtures::await(m_service->hangUp(false));
        m_media->releaseCamera();
        m_engine->release(at);
        QTest::qWait(20);
        QVERIFY(!m_service->peerConnection());
        QVERIFY(!m_service->outgoingCall());
        QCOMPARE(m_listening->connections(), 0);
        const QStringList journal = m_engine->journal();
        QCOMPARE(journal.contains("create 127.0.0.2>127.0.0.3"), at != QLatin1String("camera"));
        if (journal.contains("create 127.0.0.2>127.0.0.3"))
            QCOMPARE(journal.last(), QString("close"));

        m_engine->journal().clear();
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        QCOMPARE(m_engine->journal().count("create 127.0.0.2>127.0.0.3"), 1);
        QCOMPARE(frameTypes(m_listening->received()), QStringList{"offer"});
    }

    // A hang-up while placing waits ends the placement as cancelled, and no
    // offer goes out.
    void hangUpWhilePlacing_data() {
        QTest::addColumn<QString>("at");
        QTest::addRow("camera") << "camera";
        QTest::addRow("connection") << "connection";
        QTest::addRow("offer") << "offer";
    }
    void hangUpWhilePlacing() {
        QFETCH(QString, at);
        QTcpServer silent; // takes the connection, never upgrades it
        if (at == QLatin1String("camera")) {
            m_media->holdCamera();
        } else if (at == QLatin1String("connection")) {
            QVERIFY(silent.listen(kPeer, 0));
            makeService(silent.serverPort());
        } else {
            m_engine->hold(at);
        }
        auto placing = m_service->startCall(QStringLiteral("127.0.0.3"));
        if (at == QLatin1String("camera"))
            QTRY_COMPARE(m_media->waitingForCamera(), 1);
        else if (at == QLatin1String("connection"))
            QTRY_VERIFY(silent.hasPendingConnections());
        else
            QTRY_COMPARE(m_engine->waiting(at), 1);

        fixtures::await(m_service->hangUp());
        m_media->releaseCamera();
        m_engine->release(at);
        const QString failure = failureOf(std::move(placing));
        QVERIFY2(failure.startsWith("Call cancelled"), qPrintable(failure));
        QVERIFY(!frameTypes(m_listening->received()).contains("offer"));
    }

    // The peer says bye while this device answers its offer: the acceptance
    // stops there, fails as cancelled, and leaves nothing of the call behind.
    void byeWhileAccepting() {
        m_nextPeer = peerAt(kPeer);
        fixtures::DialingPeer peer(*m_inbound);
        QVERIFY(peer.open());
        peer.send(frameNamed("identity"));
        peer.send(frameNamed("offer-chat"));
        QTRY_VERIFY(m_service->pendingTextOffer());
        m_engine->hold("answer");
        auto accepting = m_service->acceptCall();
        QTRY_COMPARE(m_engine->waiting("answer"), 1);
        peer.send(byeMessage());
        QTRY_VERIFY(!m_service->pcReady());
        m_engine->release("answer");
        // Nothing was answered.
        QVERIFY(failureOf(std::move(accepting)).startsWith("Call cancelled"));
        QVERIFY(!m_service->pcReady());
        QVERIFY(!m_service->dataChannelOpen());
        QVERIFY(!m_service->peerConnection());
        QVERIFY(m_service->remoteName().isEmpty());
        QVERIFY(!frameTypes(peer.received()).contains("identity"));
    }

    // The hang-up's steps: the bye, the channel, the senders' tracks, the peer
    // connection, and only then the socket.
    void hangUpOrder() {
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        // The bye is still on its way out when the channel closes.
        qint64 unsentAtChannelClose = -1;
        m_engine->observe([&](const QString& entry) {
            if (entry == QLatin1String("channel close") && m_service->socket())
                unsentAtChannelClose = m_service->socket()->bytesToWrite();
        });
        m_engine->hold("close");
        auto ending = m_service->hangUp();
        QTRY_COMPARE(m_engine->waiting("close"), 1);
        QTRY_COMPARE(frameTypes(m_listening->received()), (QStringList{"offer", "bye"}));
        QCOMPARE(m_engine->journal().mid(m_engine->journal().size() - 4),
                 (QStringList{"channel close", "remove audio", "remove video", "close"}));
        QCOMPARE(m_listening->ended(), 0);
        QVERIFY(unsentAtChannelClose > 0);

        m_engine->release("close");
        fixtures::await(std::move(ending));
        m_engine->observe(nullptr);
        QTRY_COMPARE(m_listening->ended(), 1);
        QCOMPARE(callEvents(), QStringList{"ended"});
    }

    // The program ends during a call it placed, a call or a chat it took, or
    // with an offer still waiting: the peer gets its bye, although the
    // connection is cut as the process's end cuts it (abort drops whatever
    // was not yet handed to the system).
    void exitSaysByeToThePeer_data() {
        QTest::addColumn<QString>("call");
        QTest::addRow("placed") << "placed";
        QTest::addRow("video taken") << "offer-video";
        QTest::addRow("chat taken") << "offer-chat";
        QTest::addRow("offer waiting") << "waiting";
    }
    void exitSaysByeToThePeer() {
        QFETCH(QString, call);
        std::unique_ptr<fixtures::DialingPeer> dialing;
        if (call == QLatin1String("placed")) {
            fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
            QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        } else if (call == QLatin1String("waiting")) {
            m_nextPeer = peerAt(kPeer);
            dialing = std::make_unique<fixtures::DialingPeer>(*m_inbound);
            dialing->send(frameNamed("offer-video"));
            QTRY_VERIFY(m_service->pendingVideoOffer());
        } else {
            dialing = acceptedCall(call);
            QVERIFY(dialing);
        }
        const auto received = [&] { return frameTypes(dialing ? dialing->received() : m_listening->received()); };
        QVERIFY(!received().contains("bye"));
        QVERIFY(m_service->socket());

        setBeforeExit([this] { m_service->farewellBeforeExit(); });
        setExitZero([this] { m_service->socket()->abort(); });
        exitZero();
        setBeforeExit(nullptr);
        setExitZero(nullptr);
        QTRY_VERIFY(received().contains("bye"));
    }

    // A second hang-up finds nothing to close and still tells the listeners.
    void hangUpTwice() {
        fixtures::await(m_service->hangUp());
        m_events.clear();
        fixtures::await(m_service->hangUp());
        QCOMPARE(m_events, (QStringList{"state", "ended"}));
    }

    // A text held for a chat whose channel never came ends with that chat:
    // the next chat's channel does not carry it.
    void heldTextEndsWithItsChat() {
        auto first = acceptedCall("offer-chat");
        QVERIFY(first);
        m_service->sendMessage("for the first peer");
        fixtures::await(m_service->hangUp());
        first.reset();

        auto second = acceptedCall("offer-chat");
        QVERIFY(second);
        m_engine->last()->offerChannel("chat");
        m_service->sendMessage("for the second");
        QVERIFY(!m_engine->journal().contains("send for the first peer"));
        QCOMPARE(m_engine->journal().last(), QString("send for the second"));
    }

    // Every flag goes back, also when closing the peer connection fails; the
    // peer's identity is forgotten but its description stays.
    void hangUpResets_data() {
        QTest::addColumn<bool>("closeFails");
        QTest::addRow("closing works") << false;
        QTest::addRow("closing fails") << true;
    }
    void hangUpResets() {
        QFETCH(bool, closeFails);
        auto peer = acceptedCall("offer-video");
        QVERIFY(peer);
        QCOMPARE(m_service->remoteEmail(), QString("bo@example.org"));
        if (closeFails)
            m_engine->fail("close");
        failureOf(m_service->hangUp());
        QVERIFY(m_events.contains("ended"));
        QVERIFY(!m_service->pcReady());
        QVERIFY(!m_service->inCall());
        QVERIFY(!m_service->hangupRequested());
        QVERIFY(!m_service->peerConnection());
        QVERIFY(!m_service->socket());
        QVERIFY(!m_service->dataChannel());
        QVERIFY(!m_service->remoteDescriptionSet());
        QVERIFY(m_service->remoteName().isEmpty());
        QVERIFY(m_service->remoteEmail().isEmpty());
        QVERIFY(m_service->remoteAvatar().isEmpty());
        QCOMPARE(m_service->remoteDescription(), QString("desk"));
        QTRY_VERIFY(peer->ended());
        QCOMPARE(frameTypes(peer->received()).last(), QString("bye"));
    }

    // Opening a chat: the data-only offer, then the identity; the pushes to
    // the chat peer; no second connection while one is open, and a new one
    // to the same peer after the hang-up.
    void chat() {
        QVERIFY(!fixtures::await(m_service->pushTextMessage("hi")));
        QVERIFY(m_pushes.isEmpty());
        m_service->sendMessage("hi");
        QVERIFY(m_engine->journal().isEmpty());

        fixtures::await(m_service->startDataCall(QStringLiteral("127.0.0.3"), "dev0-1", "net-net0"));
        QTRY_COMPARE(m_listening->received(),
                     (QStringList{offerMessage(fixtures::fakeSdp("offer", true), std::nullopt), identityMessage(kMe)}));
        QTRY_COMPARE(m_engine->journal(), (QStringList{"create 127.0.0.2>127.0.0.3", "channel chat", "offer data",
                                                       "local offer", "remote answer"}));
        QCOMPARE(m_service->chatPeerHost(), std::optional<QString>("127.0.0.3"));
        QVERIFY(m_tones.isEmpty());
        QVERIFY(!m_service->outgoingCall());

        QVERIFY(!fixtures::await(m_service->pushTextMessage(QString())));
        QVERIFY(m_pushes.isEmpty());
        QVERIFY(fixtures::await(m_service->pushTextMessage("hello")));
        QCOMPARE(m_pushes.size(), 1);
        const DevicePush& push = m_pushes.first();
        QCOMPARE(push.accountid, Opt<QString>("acct1"));
        QCOMPARE(push.deviceId, Opt<QString>("dev0"));
        QCOMPARE(push.apiKey, Opt<QString>("device-key-dev0"));
        QCOMPARE(push.netid, Opt<QString>("net-net0"));
        QCOMPARE(push.toDeviceId, Opt<QString>("dev0-1"));
        QCOMPARE(push.isVoIP, Opt<bool>(false));
        QCOMPARE(push.title, Opt<QString>("From: Ann"));
        QCOMPARE(push.message, Opt<QString>("hello"));
        m_pushAnswer = false;
        QVERIFY(!fixtures::await(m_service->pushTextMessage("hello")));
        m_pushAnswer.reset();
        QVERIFY(!fixtures::await(m_service->pushTextMessage("hello")));

        fixtures::await(m_service->retryConnection());
        QCOMPARE(m_listening->connections(), 1);
        QCOMPARE(m_engine->journal().count("create 127.0.0.2>127.0.0.3"), 1);

        fixtures::await(m_service->hangUp());
        fixtures::await(m_service->retryConnection());
        QTRY_COMPARE(m_listening->connections(), 2);
        QCOMPARE(m_engine->journal().count("offer data"), 2);
        m_pushAnswer = true;
        QVERIFY(fixtures::await(m_service->pushTextMessage("again")));
        QCOMPARE(m_pushes.last().toDeviceId, Opt<QString>("dev0-1"));
    }

    // --- Local media.

    void cameraConstraints_data() {
        QTest::addColumn<bool>("lowBandwidth");
        QTest::addColumn<bool>("rear");
        QTest::addColumn<QString>("video");
        QTest::addRow("normal") << false << false << R"({"facingMode":"user"})";
        QTest::addRow("rear") << false << true << R"({"facingMode":"environment"})";
        QTest::addRow("low bandwidth")
            << true << false
            << R"({"facingMode":"user","frameRate":{"max":15},"height":{"max":480},"width":{"max":640}})";
    }
    void cameraConstraints() {
        QFETCH(bool, lowBandwidth);
        QFETCH(bool, rear);
        QFETCH(QString, video);
        config.lowBandwidth = lowBandwidth;
        config.useRearCamera = rear;
        fixtures::await(m_service->initCamera());
        config = Config{};
        const QString expected =
            QStringLiteral(R"(camera {"audio":{"autoGainControl":true,"echoCancellation":true,"noiseSuppression":true},"video":)") +
            video + QLatin1Char('}');
        QCOMPARE(m_media->entries(), QStringList{expected});
    }

    // Callers at the same time share one acquisition; one after a refusal
    // tries again, and the refusal says what to do.
    void sharedAcquisitionAndRetry() {
        m_media->holdCamera();
        auto first = m_service->initCamera();
        auto second = m_service->initCamera();
        QTRY_COMPARE(m_media->waitingForCamera(), 1);
        m_media->camera = fixtures::FakeMediaProvider::Camera::Refused;
        m_media->releaseCamera();
        const QString refusal = failureOf(std::move(first));
        QVERIFY2(refusal.startsWith("Camera/microphone access was denied"), qPrintable(refusal));
        QCOMPARE(failureOf(std::move(second)), refusal);
        QCOMPARE(m_media->journal->count("camera"), 1);
        QVERIFY(!m_service->localReady());

        // Other failures pass through as they are.
        m_media->camera = fixtures::FakeMediaProvider::Camera::Missing;
        QVERIFY(failureOf(m_service->initCamera()).startsWith("NotFoundError"));

        m_media->camera = fixtures::FakeMediaProvider::Camera::Works;
        fixtures::await(m_service->initCamera());
        fixtures::await(m_service->initCamera());
        QCOMPARE(m_media->journal->count("camera"), 3);
        QVERIFY(m_service->localReady());
        QCOMPARE(m_service->localPresentationStream(), m_service->cameraStream());
        QCOMPARE(m_service->localRenderer()->stream(), m_service->cameraStream());
    }

    // A hang-up while the camera is asked for drops the stream when it comes,
    // also when that hang-up has finished by then: no camera stays on.
    void hangUpWhileTakingTheCamera() {
        m_media->holdCamera();
        auto taking = m_service->initCamera();
        QTRY_COMPARE(m_media->waitingForCamera(), 1);
        fixtures::await(m_service->hangUp());
        QVERIFY(!m_service->hangupRequested());
        m_media->releaseCamera();
        fixtures::await(std::move(taking));
        QVERIFY(!m_service->localReady());
        QVERIFY(!m_service->cameraStream());
        QCOMPARE(m_media->entries().mid(1), (QStringList{"stop mic-1", "stop cam-1", "dispose camera-1"}));
    }

    void startCameraOff() {
        config.startCameraOff = true;
        fixtures::await(m_service->initCamera());
        config = Config{};
        QVERIFY(!anyEnabled(m_service->cameraStream(), TrackKind::Video));
        QVERIFY(anyEnabled(m_service->cameraStream(), TrackKind::Audio));
    }

    // A share with the camera off sends a dark screen; the user sees the
    // camera's sound with the screen's picture; the end of the share goes back
    // to the camera, still off, and releases the capture and the composite but
    // never the camera's stream.
    void shareWithTheCameraOff() {
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        QCOMPARE(m_engine->journal().filter(QRegularExpression("^add ")),
                 (QStringList{"add audio mic-1 in camera-1", "add video cam-1 in camera-1"}));
        const StreamPtr camera = m_service->cameraStream();
        setAllEnabled(camera, TrackKind::Video, false);

        fixtures::await(m_service->startScreenShare());
        QVERIFY(m_service->isScreenSharing());
        const TrackPtr screen = m_service->screenStream()->firstVideoTrack();
        QVERIFY(!screen->enabled());
        QCOMPARE(m_engine->journal().last(), QString("replace video screen-1"));
        const StreamPtr composite = m_service->localPresentationStream();
        QVERIFY(composite->id().startsWith("local-"));
        QCOMPARE(composite->tracks(), (QList<TrackPtr>{camera->firstAudioTrack(), screen}));
        QCOMPARE(m_service->localRenderer()->stream(), composite);

        fixtures::await(m_service->stopScreenShare());
        QVERIFY(!m_service->isScreenSharing());
        QCOMPARE(m_engine->journal().last(), QString("replace video cam-1"));
        QCOMPARE(m_service->localPresentationStream(), camera);
        QVERIFY(!camera->firstVideoTrack()->enabled());
        QVERIFY(composite->disposed());
        QVERIFY(!camera->disposed());
        QCOMPARE(camera->tracks().size(), 2);
        QCOMPARE(m_media->entries().filter(QRegularExpression("^(stop|dispose)")),
                 (QStringList{"stop screen-1", "dispose screen-1"}));
    }

    void shareFailures_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("released");
        QTest::addRow("no screens") << "no screens" << "No screen sources were found" << QStringList{};
        QTest::addRow("no video") << "no video" << "Screen sharing did not return a video track"
                                  << QStringList{"stop screen-audio-1", "dispose screen-1"};
        QTest::addRow("capture fails") << "capture" << "The screen could not be captured" << QStringList{};
    }
    void shareFailures() {
        QFETCH(QString, what);
        QFETCH(QString, failure);
        QFETCH(QStringList, released);
        if (what == QLatin1String("no screens"))
            m_media->screens.clear();
        m_media->captureWithoutVideo = what == QLatin1String("no video");
        m_media->captureFails = what == QLatin1String("capture");
        QCOMPARE(failureOf(m_service->startScreenShare()), failure);
        QVERIFY(!m_service->isScreenSharing());
        QCOMPARE(m_service->localPresentationStream(), m_service->cameraStream());
        QCOMPARE(m_media->entries().filter(QRegularExpression("^(stop|dispose)")), released);
    }

    // A new camera while sharing: the senders keep the screen and only take
    // the new microphone, muted as the old one was; the composite keeps the
    // screen's picture with the new microphone; the old camera is released.
    void resetCameraWhileSharing() {
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        fixtures::await(m_service->startScreenShare());
        setAllEnabled(m_service->localPresentationStream(), TrackKind::Audio, false);
        const StreamPtr oldComposite = m_service->localPresentationStream();
        m_engine->journal().clear();

        fixtures::await(m_service->resetCamera());
        QCOMPARE(m_engine->journal(), QStringList{"replace audio mic-2"});
        const StreamPtr camera = m_service->cameraStream();
        QCOMPARE(camera->id(), QString("camera-2"));
        QVERIFY(!camera->firstAudioTrack()->enabled());
        const QList<TrackPtr> shown = m_service->localPresentationStream()->tracks();
        QCOMPARE(shown, (QList<TrackPtr>{camera->firstAudioTrack(), m_service->screenStream()->firstVideoTrack()}));
        QVERIFY(oldComposite->disposed());
        QCOMPARE(m_media->entries().filter(QRegularExpression("^(stop|dispose) .*-1$")),
                 (QStringList{"stop mic-1", "stop cam-1", "dispose camera-1"}));
    }

    // The cap goes on every video sender once connected, and after each
    // change of the outgoing picture, only in low-bandwidth mode.
    void bandwidthCap() {
        config.lowBandwidth = true;
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        m_engine->last()->setState(PeerConnectionState::Connected);
        QTRY_COMPARE(m_engine->journal().filter("limit"), QStringList{"limit video 128000"});
        fixtures::await(m_service->startScreenShare());
        QCOMPARE(m_engine->journal().filter("limit").size(), 2);
        // A failing change is only logged.
        m_engine->fail("limit");
        fixtures::await(m_service->stopScreenShare());
        config = Config{};
        QCOMPARE(m_engine->journal().filter("limit").size(), 3);
        fixtures::await(m_service->startScreenShare());
        QCOMPARE(m_engine->journal().filter("limit").size(), 3);
    }

    // Streams that arrive while the surfaces are paused are attached when
    // they resume, however often they were paused.
    void pausedSurfaces() {
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        m_service->pauseRendering();
        m_service->pauseRendering();
        QVERIFY(!m_service->localRenderer()->stream());
        auto remote = std::make_shared<MediaStream>("peer");
        auto picture = std::make_shared<fixtures::FakeTrack>(TrackKind::Video, "peer-video");
        remote->addTrack(picture);
        m_engine->last()->sendTrack(picture, remote);
        QVERIFY(m_service->inCall());
        QCOMPARE(m_service->remoteStream(), remote);
        QVERIFY(!m_service->remoteRenderer()->stream());
        m_service->resumeRendering();
        QCOMPARE(m_service->remoteRenderer()->stream(), remote);
        QCOMPARE(m_service->localRenderer()->stream(), m_service->cameraStream());
        picture->show(QSize(64, 48), Qt::blue);
        QTRY_COMPARE(m_service->remoteRenderer()->frameSize(), QSize(64, 48));
        QCOMPARE(m_service->remoteRenderer()->frame().pixelColor(10, 10), QColor(Qt::blue));
    }

    // A stop that is running holds off a new share.
    void shareDuringStop() {
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        fixtures::await(m_service->startScreenShare());
        m_engine->hold("replace");
        auto stopping = m_service->stopScreenShare();
        QTRY_COMPARE(m_engine->waiting("replace"), 1);
        fixtures::await(m_service->startScreenShare());
        QCOMPARE(m_media->journal->count("display"), 1);
        m_engine->release("replace");
        fixtures::await(std::move(stopping));
        QVERIFY(!m_service->isScreenSharing());
        QVERIFY(!m_service->stoppingScreenShare());
    }

    // A hang-up while the outgoing picture is being swapped: nothing the
    // swap took stays on after the call.
    void hangUpWhileSwapping_data() {
        QTest::addColumn<QString>("swap");
        QTest::addRow("share") << "share";
        QTest::addRow("new camera") << "new camera";
    }
    void hangUpWhileSwapping() {
        QFETCH(QString, swap);
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        m_engine->hold("replace");
        auto swapping = swap == QLatin1String("share") ? m_service->startScreenShare() : m_service->resetCamera();
        QTRY_VERIFY(m_engine->waiting("replace") >= 1);
        m_engine->release("replace");
        fixtures::await(m_service->hangUp());
        failureOf(std::move(swapping));
        QVERIFY(!m_service->localPresentationStream() && !m_service->cameraStream() && !m_service->screenStream());
        QVERIFY(!m_service->localRenderer()->stream());
        const QStringList made = swap == QLatin1String("share") ? QStringList{"screen-1"} : QStringList{"mic-2", "cam-2"};
        for (const QString& track : made)
            QVERIFY2(m_media->entries().contains("stop " + track), qPrintable(m_media->entries().join(", ")));
    }

    // An answer that cannot be applied leaves the local preview.
    void unusableAnswer() {
        m_engine->fail("remote");
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        QTRY_VERIFY(m_service->inCall());
        QVERIFY(m_service->isLoopback());
    }

    // An offer within the call that the engine cannot apply or answer ends
    // the call, with a text for the user and a farewell to the peer, where
    // the peer would wait for its answer for good.
    void unanswerableLaterOffer_data() {
        QTest::addColumn<QString>("step");
        for (const char* step : {"remote", "answer", "local"})
            QTest::addRow("%s", step) << QString::fromLatin1(step);
    }
    void unanswerableLaterOffer() {
        QFETCH(QString, step);
        QSignalSpy lost(m_service.get(), &CallService::onCallLost);
        const auto peer = acceptedCall(QStringLiteral("offer-video"));
        QVERIFY(peer);
        QCOMPARE(frameTypes(peer->received()).count("answer"), 1);
        m_engine->fail(step);
        peer->send(frameNamed("offer-video"));
        QTRY_COMPARE(callEvents().count("ended"), 1);
        QCOMPARE(lost.size(), 1);
        QVERIFY2(lost.first().first().toString().contains("cannot follow"),
                 qPrintable(lost.first().first().toString()));
        QTRY_VERIFY(frameTypes(peer->received()).contains("bye"));
        QCOMPARE(frameTypes(peer->received()).count("answer"), 1);
        QVERIFY(!m_service->peerConnection());
        QVERIFY(!m_service->inCall());
    }

    // The end of a call releases every track and stream once and detaches
    // the surfaces; the next call takes the camera anew.
    void releaseAtHangUp() {
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.3")));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        fixtures::await(m_service->startScreenShare());
        fixtures::await(m_service->hangUp());
        QCOMPARE(m_media->entries().filter(QRegularExpression("^(stop|dispose)")),
                 (QStringList{"stop mic-1", "stop screen-1", "stop cam-1", "dispose camera-1", "dispose screen-1"}));
        QVERIFY(!m_service->localReady());
        QVERIFY(!m_service->renderersReady());
        QVERIFY(!m_service->localPresentationStream() && !m_service->cameraStream() && !m_service->screenStream());
        QVERIFY(!m_service->localRenderer()->stream());
        fixtures::await(m_service->initCamera());
        QCOMPARE(m_media->journal->count("camera"), 2);
    }

    // Reconnecting to a peer that does not answer: two attempts, one pause.
    void retryUnreachable() {
        makeService(fixtures::closedPort());
        QVERIFY(!failureOf(m_service->startDataCall(QStringLiteral("127.0.0.3"), "dev0-1", "net-net0")).isEmpty());
        m_clock->waits.clear();
        QVERIFY(!failureOf(m_service->retryConnection()).isEmpty());
        QCOMPARE(m_clock->waits, QList<std::chrono::milliseconds>{kPause});
        QVERIFY2(m_service->statusText().endsWith("(attempt 2 of 2)"), qPrintable(m_service->statusText()));
    }
};

QTEST_GUILESS_MAIN(TstCallService)
#include "tst_call_service.moc"
