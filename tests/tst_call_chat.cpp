// Two call services in one process chat over a real WebRTC data channel, and
// hold a video call with generated pictures (each side's its own colour):
// device A at 127.0.0.2 and device B at 127.0.0.3, members of one network,
// each with its own listener on port 3000 of its own address. That needs the
// private network namespace (see fixtures/netns.h), where nothing can leave
// loopback anyway; the test also checks that ICE ran on the VPN addresses
// alone.

#include "fixtures/colours.h"
#include "fixtures/await.h"
#include "fixtures/netns.h"
#include "fixtures/records.h"
#include "fixtures/step.h"
#include "fixtures/watched_engine.h"

#include "api/config.h"
#include "calls/call_service.h"
#include "calls/gst_media.h"
#include "models/message.h"
#include "screens/chat/text_chat_screen.h"

#include <QWebSocket>
#include <QWebSocketServer>

#include <nlohmann/json.hpp>

using namespace corvane;

namespace {

constexpr int kLimitMs = 20000;

QCoro::Task<bool> pushAccepted() { co_return true; }
const QString kNetId = QStringLiteral("net-lab");

// A's and B's memberships of "lab"; `self` is the device the status is of.
std::shared_ptr<const Message> statusOf(const std::string& self) {
    fixtures::Json network{{"netName", "lab"},
                           {"netid", "net-lab"},
                           {"description", nullptr},
                           {"vpns", fixtures::Json::array()}};
    for (const auto& [device, address, n] :
         {std::tuple{"devA", "127.0.0.2/8", 1}, std::tuple{"devB", "127.0.0.3/8", 2}}) {
        fixtures::Json vpn = fixtures::vpn(std::string("vpn-") + device, device, "lab", n);
        vpn["enable"] = true;
        vpn["current"]["address"] = {address};
        network["vpns"].push_back(vpn);
    }
    fixtures::Json status = fixtures::message(0, 0);
    status["device"] = fixtures::device(self);
    status["config"] = {network};
    return parseMessage(QString::fromStdString(status.dump()));
}

// One device: its call service with the real engine, and a listener that
// hands over what the program's listener would, with the peer it matched.
struct Peer {
    // `camera` is the colour of this device's generated pictures.
    Peer(const char* name, const char* deviceId, const char* address, const char* camera)
        : name(QString::fromLatin1(name)), deviceId(QString::fromLatin1(deviceId)),
          address(QString::fromLatin1(address)), status(statusOf(deviceId)),
          media(GstMediaProvider::Options{true, QString::fromLatin1(camera), QStringLiteral("green")}),
          listener([this] { return status; }) {
        CallService::Environment environment;
        environment.engine = &engine;
        environment.media = &media;
        environment.status = [this] { return status; };
        environment.tunnelConnected = []() -> QCoro::Task<bool> { co_return true; };
        environment.conferenceOpen = [] { return false; };
        environment.identity = [this] {
            return Identity{this->name, {}, QStringLiteral("device ") + this->name, {}};
        };
        // The account service takes every push; the test reads them here.
        environment.sendPush = [this](DevicePush push) {
            pushes << push;
            return pushAccepted();
        };
        environment.senderName = [this] { return this->name; };
        environment.peerPort = SignalingService::kPort;
        calls = std::make_unique<CallService>(std::move(environment));

        QObject::connect(calls.get(), &CallService::onIncomingTextChat, [this] { ++incomingChats; });
        QObject::connect(calls.get(), &CallService::onIncomingCall, [this] { ++incomingCalls; });
        QObject::connect(calls.get(), &CallService::onCallEnded, [this] { ++callsEnded; });
        QObject::connect(calls.get(), &CallService::onMessage,
                         [this](const QString& text) { received << text; });
        // The program's listener, with its peer rule, on this device's address.
        listener.setAddress(this->address, SignalingService::kPort);
        listener.setTunnelConnected([]() -> QCoro::Task<bool> { co_return true; });
        listener.setHandler([this](QWebSocket* socket, SignalingPeer peer) {
            peers << peer.deviceId;
            QObject::connect(socket, &QWebSocket::textMessageReceived, [this](const QString& frame) {
                const auto message = nlohmann::json::parse(frame.toStdString(), nullptr, false);
                if (message.is_object() && message.contains("type"))
                    inboundTypes << QString::fromStdString(message["type"].get<std::string>());
            });
            calls->onIncomingConnection(socket, std::move(peer));
        });
    }

    bool listen() { return listener.start(); }

    // Nothing of a call is left.
    bool idle() const {
        return !calls->socket() && !calls->peerConnection() && !calls->dataChannel() && !calls->inCall() &&
               !calls->pcReady() && !calls->pendingTextOffer() && !calls->pendingVideoOffer() &&
               !calls->dataChannelOpen() && !calls->hangupRequested() && !calls->remoteDescriptionSet() &&
               calls->pendingMessages().isEmpty() && calls->pendingCandidates().isEmpty();
    }

    const QString name;
    const QString deviceId;
    const QHostAddress address;
    std::shared_ptr<const Message> status;
    fixtures::WatchedEngine engine;
    GstMediaProvider media;
    std::unique_ptr<CallService> calls;
    SignalingService listener;

    QList<DevicePush> pushes;
    int incomingChats = 0;
    int incomingCalls = 0;
    int callsEnded = 0;
    QStringList received;
    // The "type" of every frame that reached this device's listener.
    QStringList inboundTypes;
    // The devices the listener handed connections over from.
    QStringList peers;
};

using fixtures::shows;

bool channelOpen(const Peer& device) {
    return device.calls->dataChannelOpen() && device.calls->dataChannel() &&
           device.calls->dataChannel()->state() == DataChannelState::Open;
}

} // namespace

class CallChatTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Peer> a;
    std::unique_ptr<Peer> b;

    // B accepts the chat A opened (by startDataCall or retryConnection) and
    // both channels open.
    void acceptChat(int chatsBefore) {
        QTRY_COMPARE_WITH_TIMEOUT(b->incomingChats, chatsBefore + 1, kLimitMs);
        QVERIFY(b->calls->pendingTextOffer());
        QVERIFY(!b->calls->pendingVideoOffer());
        QVERIFY(a->calls->socket());
        QCOMPARE(a->calls->socket()->localAddress(), a->address);
        QCOMPARE(a->calls->socket()->peerAddress(), b->address);
        // The opener's identity follows its offer; the waiting chat shows it.
        QTRY_COMPARE_WITH_TIMEOUT(b->calls->remoteName(), QStringLiteral("A"), kLimitMs);
        QCOMPARE(b->calls->remoteDescription(), QStringLiteral("device A"));
        fixtures::await(b->calls->acceptCall());
        QTRY_VERIFY_WITH_TIMEOUT(channelOpen(*a), kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(channelOpen(*b), kLimitMs);
        QCOMPARE(b->calls->dataChannel()->label(), QStringLiteral("chat"));
        QVERIFY(b->calls->pcReady());
        QVERIFY(!b->calls->pendingTextOffer());
        QTRY_COMPARE_WITH_TIMEOUT(a->calls->remoteName(), QStringLiteral("B"), kLimitMs);
    }

    // Texts both ways, each received once and in the order sent.
    void chat(const QStringList& fromA, const QStringList& fromB) {
        a->received.clear();
        b->received.clear();
        for (const QString& text : fromA)
            a->calls->sendMessage(text);
        for (const QString& text : fromB)
            b->calls->sendMessage(text);
        QTRY_COMPARE_WITH_TIMEOUT(b->received, fromA, kLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(a->received, fromB, kLimitMs);
        // Nothing more comes in meanwhile.
        QTest::qWait(200);
        QCOMPARE(b->received, fromA);
        QCOMPARE(a->received, fromB);
    }

    void openChat() {
        fixtures::await(a->calls->startDataCall(b->address.toString(), b->deviceId, kNetId));
        QCOMPARE(a->calls->chatPeerHost(), b->address.toString());
        STEP(acceptChat(0));
    }

    // A hangs up with farewell; B ends its side on the "bye", once.
    void hangUp() {
        const int aEnded = a->callsEnded;
        const int bEnded = b->callsEnded;
        fixtures::await(a->calls->hangUp());
        QTRY_VERIFY_WITH_TIMEOUT(b->inboundTypes.contains(QStringLiteral("bye")), kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(b->idle(), kLimitMs);
        QVERIFY(a->idle());
        // The closing socket and channel end nothing more.
        QTest::qWait(300);
        QCOMPARE(a->callsEnded, aEnded + 1);
        QCOMPARE(b->callsEnded, bEnded + 1);
    }

private slots:
    void initTestCase() { CORVANE_REQUIRE_PRIVATE_NETWORK(); }

    void init() {
        a = std::make_unique<Peer>("A", "devA", "127.0.0.2", "red");
        b = std::make_unique<Peer>("B", "devB", "127.0.0.3", "blue");
        // Both on port 3000, each on its own address.
        QVERIFY(a->listen());
        QVERIFY(b->listen());
    }

    void cleanup() {
        if (a && b) {
            // ICE ran between the two VPN addresses and nothing else.
            for (const auto& [self, other] : {std::pair{a.get(), b.get()}, std::pair{b.get(), a.get()}}) {
                for (const QString& peer : self->peers)
                    QCOMPARE(peer, other->deviceId);
                for (const IceSettings& settings : self->engine.settingsMade) {
                    QCOMPARE(settings.localAddress, self->address);
                    QCOMPARE(settings.peerAddress, other->address);
                }
                for (const QString& candidate : self->engine.gathered)
                    QVERIFY2(isHostUdpCandidateAt(candidate, self->address), qPrintable(candidate));
            }
        }
        b.reset();
        a.reset();
        config = Config{};
    }

    void chatBothWays() {
        STEP(openChat());
        QCOMPARE(a->engine.settingsMade.size(), 1);
        QCOMPARE(b->engine.settingsMade.size(), 1);
        chat({QStringLiteral("hello B"), QStringLiteral("second"), QStringLiteral("Grüße ✓")},
             {QStringLiteral("hello A"), QStringLiteral("two")});
        QVERIFY(!a->engine.gathered.isEmpty());
        QVERIFY(!b->engine.gathered.isEmpty());
    }

    // The chat pages on both sides: texts go both ways on the channel; once
    // B has left without a farewell, A's next text goes to B by push.
    void chatPagesBothWays() {
        STEP(openChat());
        TextChatScreenState pageA(*a->calls, QStringLiteral("B"));
        TextChatScreenState pageB(*b->calls, QStringLiteral("A"));
        pageA.start();
        pageB.start();
        QVERIFY(pageA.connected() && pageB.connected());

        const auto newest = [](const TextChatScreenState& page) -> std::optional<ChatMessage> {
            if (page.shownMessages().isEmpty())
                return std::nullopt;
            return page.shownMessages().first();
        };
        const auto fromPeer = [&](const TextChatScreenState& page, const QString& text) {
            const std::optional<ChatMessage> message = newest(page);
            return message && message->text == text && message->author.id == page.peer().id &&
                   message->author.id != page.me().id;
        };
        pageA.send(QStringLiteral("hello"));
        QTRY_VERIFY_WITH_TIMEOUT(fromPeer(pageB, QStringLiteral("hello")), kLimitMs);
        QCOMPARE(pageB.shownMessages().first().author.firstName, QStringLiteral("A"));
        pageB.send(QStringLiteral("hello yourself"));
        QTRY_VERIFY_WITH_TIMEOUT(fromPeer(pageA, QStringLiteral("hello yourself")), kLimitMs);
        QCOMPARE(pageA.shownMessages().size(), 2);
        QCOMPARE(pageB.shownMessages().size(), 2);
        QVERIFY(a->pushes.isEmpty());
        for (const ChatMessage& message : pageA.shownMessages() + pageB.shownMessages())
            QCOMPARE(message.mark, ChatMark::None);

        // B leaves without a farewell: A only loses its channel, its page
        // stays.
        fixtures::await(b->calls->hangUp(false));
        QTRY_VERIFY_WITH_TIMEOUT(!a->calls->dataChannelOpen(), kLimitMs);
        // Its signalling connection is gone too, so the text also sets it
        // reconnecting.
        QTRY_VERIFY_WITH_TIMEOUT(
            !a->calls->socket() || a->calls->socket()->state() != QAbstractSocket::ConnectedState, kLimitMs);
        QVERIFY(!pageA.connected());
        QVERIFY(pageA.shown());
        QCOMPARE(a->callsEnded, 0);

        pageA.send(QStringLiteral("are you there?"));
        QTRY_COMPARE_WITH_TIMEOUT(pageA.shownMessages().size(), 3, kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(pageA.shownMessages().first().mark != ChatMark::Waiting, kLimitMs);
        const ChatMessage pushed = pageA.shownMessages().first();
        QCOMPARE(pushed.text, QStringLiteral("are you there?"));
        QCOMPARE(pushed.author.id, pageA.me().id);
        QCOMPARE(pushed.mark, ChatMark::Sent);
        QCOMPARE(a->pushes.size(), 1);
        QCOMPARE(a->pushes.first().toDeviceId.value_or(QString()), b->deviceId);
        QCOMPARE(a->pushes.first().netid.value_or(QString()), kNetId);
        QCOMPARE(a->pushes.first().message.value_or(QString()), QStringLiteral("are you there?"));
        QVERIFY(b->received.size() == 1 && b->received.first() == QStringLiteral("hello"));

        // B is offered the chat again; its page has closed, so the offer
        // waits until B takes it.
        QVERIFY(!pageB.shown());
        STEP(acceptChat(1));
        STEP(hangUp());
    }

    void hangUpEndsTheOtherSide() {
        STEP(openChat());
        STEP(hangUp());
        // A keeps its chat peer for pushes and reconnection.
        QCOMPARE(a->calls->chatPeerHost(), b->address.toString());
        QCOMPARE(a->calls->toDeviceId(), b->deviceId);
        QCOMPARE(a->calls->netId(), kNetId);
    }

    void reconnectAfterHangUp() {
        STEP(openChat());
        STEP(hangUp());
        fixtures::await(a->calls->retryConnection());
        STEP(acceptChat(1));
        QCOMPARE(a->engine.settingsMade.size(), 2);
        chat({QStringLiteral("back again")}, {QStringLiteral("welcome back")});
    }

    // A calls B, B takes its camera and answers: each sees the other's
    // picture; A's shared screen replaces its camera at B and back; in
    // low-bandwidth mode the outgoing pictures are capped; the hang-up
    // releases the media on both sides.
    void videoCall() {
        config.lowBandwidth = true;
        fixtures::await(a->calls->startCall(b->address.toString()));
        QVERIFY(a->calls->localReady());
        QTRY_COMPARE_WITH_TIMEOUT(b->incomingCalls, 1, kLimitMs);
        QVERIFY(b->calls->pendingVideoOffer());
        fixtures::await(b->calls->initCamera());
        fixtures::await(b->calls->acceptCall());
        QTRY_VERIFY_WITH_TIMEOUT(a->calls->inCall() && b->calls->inCall(), kLimitMs);
        QVERIFY(!a->calls->isLoopback() && !b->calls->isLoopback());
        QCOMPARE(a->calls->remoteRenderer()->stream(), a->calls->remoteStream());
        QTRY_VERIFY_WITH_TIMEOUT(shows(a->calls->remoteRenderer(), Qt::blue), kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(shows(b->calls->remoteRenderer(), Qt::red), kLimitMs);
        QVERIFY(shows(a->calls->localRenderer(), Qt::red));
        // Low bandwidth: the camera is asked for no more than 640 by 480.
        QVERIFY(a->calls->remoteRenderer()->frameSize().width() <= 640);

        const auto videoLimit = [](const Peer& side) -> std::optional<int> {
            for (RtpSender* sender : side.calls->peerConnection()->senders()) {
                if (sender->track() && sender->track()->isVideo() && !sender->parameters().encodings.isEmpty())
                    return sender->parameters().encodings.first().maxBitrate;
            }
            return std::nullopt;
        };
        QTRY_VERIFY_WITH_TIMEOUT(videoLimit(*a).value_or(INT_MAX) <= 128000, kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(videoLimit(*b).value_or(INT_MAX) <= 128000, kLimitMs);

        fixtures::await(a->calls->startScreenShare());
        QTRY_VERIFY_WITH_TIMEOUT(shows(b->calls->remoteRenderer(), Qt::green), kLimitMs);
        QTRY_COMPARE_WITH_TIMEOUT(b->calls->remoteRenderer()->frameSize(), QSize(1280, 720), kLimitMs);
        QVERIFY(shows(a->calls->localRenderer(), Qt::green));
        QVERIFY(videoLimit(*a).value_or(INT_MAX) <= 128000);
        fixtures::await(a->calls->stopScreenShare());
        QTRY_VERIFY_WITH_TIMEOUT(shows(b->calls->remoteRenderer(), Qt::red), kLimitMs);

        STEP(hangUp());
        for (const Peer* side : {a.get(), b.get()}) {
            QVERIFY(!side->calls->localReady());
            QVERIFY(!side->calls->cameraStream());
            QVERIFY(!side->calls->remoteStream());
            QVERIFY(!side->calls->remoteRenderer()->hasFrame());
        }
    }
};

CORVANE_NETNS_TEST_MAIN(CallChatTest)
#include "tst_call_chat.moc"
