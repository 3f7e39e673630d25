// The home page's handling of calls and chats that peers start, on a call
// service over the scripted engine: this device is 127.0.0.2 and the peer
// 127.0.0.3 (device dev0-1 of net0) dials in.

#include "fixtures/await.h"
#include "fixtures/fake_audio.h"
#include "fixtures/fake_media.h"
#include "fixtures/fake_webrtc.h"
#include "fixtures/loop_watch.h"
#include "fixtures/pictures.h"
#include "fixtures/records.h"
#include "fixtures/scripted_calls.h"
#include "fixtures/signaling_peer.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/config.h"
#include "calls/call_service.h"
#include "calls/signaling_messages.h"
#include "screens/chat/text_chat_screen.h"
#include "screens/home/home_calls.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "screens/incoming/incoming_call_dialog.h"
#include "screens/kit/pictures.h"
#include "utilities/async.h"

#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

const QHostAddress kOwn(QStringLiteral("127.0.0.2"));
const QString kRing = QStringLiteral("play sounds/ringtone.mp3 loop 1");
const QString kRingStop = QStringLiteral("stop sounds/ringtone.mp3");

// The screen state a request carries, if any.
ScreenState* stateOf(const ScreenRequest& request) {
    for (const char* key : {"callState", "chatState"})
        if (auto* state = qobject_cast<ScreenState*>(request.properties.value(key).value<QObject*>()))
            return state;
    return nullptr;
}

// This device (dev0) in net0, the caller's network, and in net1; `inCallers`
// and `inOther` say which of its two VPNs is enabled.
Ptr<Message> homeStatus(bool inCallers, bool inOther) {
    fixtures::Json record = fixtures::message(2, 2);
    record["config"][0]["vpns"][0]["enable"] = inCallers;
    record["config"][1]["vpns"][0]["enable"] = inOther;
    return parseMessage(QString::fromStdString(record.dump()));
}

} // namespace

class TstHomeCalls : public QObject {
    Q_OBJECT

    std::unique_ptr<fixtures::FakeWebRtcEngine> m_engine;
    std::unique_ptr<fixtures::FakeMediaProvider> m_media;
    fixtures::RecordingAudio m_audio;
    fixtures::RecordingAudio m_ringAudio;
    std::unique_ptr<CallService> m_service;
    std::unique_ptr<fixtures::InboundServer> m_inbound;
    std::unique_ptr<fixtures::RecordingUi> m_ui;
    std::unique_ptr<HomeCalls> m_calls;
    QList<QPointer<ScreenState>> m_open;
    bool m_pageShown = true;
    int m_raises = 0;
    int m_fabUpdates = 0;
    QString m_tunnel;
    QStringList m_started;
    QList<DevicePush> m_pushes;

    QStringList screenNames() const {
        QStringList names;
        for (const auto& screen : m_ui->screens)
            names << screen.name;
        return names;
    }
    int ringsStarted() const { return int(m_ringAudio.log->journal.count(kRing)); }

    // A peer that dialled in and offered a video call, or a chat (which may
    // have been taken already).
    // `name` and `picture` (in Base64) are the caller's.
    std::unique_ptr<fixtures::DialingPeer> dialIn(bool chat, const QString& picture = QString(),
                                                  const QString& name = QStringLiteral("Bo")) {
        auto peer = std::make_unique<fixtures::DialingPeer>(*m_inbound);
        if (!peer->open())
            return nullptr;
        peer->send(offerMessage(fixtures::fakeSdp("offer", chat), std::nullopt));
        peer->send(identityMessage(Identity{name, "bo@example.org", "desk", picture}));
        const bool waiting = QTest::qWaitFor([&] {
            const bool offered = chat ? m_service->pendingTextOffer() : m_service->pendingVideoOffer();
            return (offered || m_service->pcReady()) && m_service->remoteName() == name &&
                   m_service->remoteAvatar() == picture;
        });
        return waiting ? std::move(peer) : nullptr;
    }

    IncomingCallDialogState* openDialog() const {
        for (const auto& state : m_open)
            if (auto* dialog = qobject_cast<IncomingCallDialogState*>(state.data()); dialog && dialog->shown())
                return dialog;
        return nullptr;
    }
    TextChatScreenState* openChat() const {
        for (const auto& state : m_open)
            if (auto* chat = qobject_cast<TextChatScreenState*>(state.data()); chat && chat->shown())
                return chat;
        return nullptr;
    }

private slots:
    void init() {
        config = originalConfig();
        textChatOpen = false;
        message = homeStatus(true, false);
        m_pageShown = true;
        m_raises = m_fabUpdates = 0;
        m_tunnel = QStringLiteral("ConnectionStatus.connected");
        m_started.clear();
        m_pushes.clear();
        m_ringAudio.log->journal.clear();
        m_engine = std::make_unique<fixtures::FakeWebRtcEngine>();
        m_media = std::make_unique<fixtures::FakeMediaProvider>();
        CallService::Environment env = fixtures::scriptedCallEnvironment(*m_engine, *m_media, m_audio, 1);
        env.sendPush = [this](DevicePush push) -> QCoro::Task<bool> {
            m_pushes << push;
            co_return true;
        };
        m_service = std::make_unique<CallService>(std::move(env));
        m_inbound = std::make_unique<fixtures::InboundServer>(kOwn, [this](QWebSocket* socket) {
            m_service->onIncomingConnection(socket, {"dev0-1", "net-net0", "dev0-1.net0", QHostAddress("127.0.0.3")});
        });

        // Pages stay open until they close themselves, as in the window.
        m_ui = std::make_unique<fixtures::RecordingUi>();
        m_open.clear();
        m_ui->onScreen = [this](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            QPointer<ScreenState> state = stateOf(request);
            if (!state)
                co_return std::nullopt;
            state->setRequestId(int(m_open.size()) + 1);
            m_open << state;
            auto closed = std::make_shared<std::optional<QString>>();
            Waker waker;
            connect(state.data(), &ScreenState::closeRequested, &waker, [&waker, closed](const QVariant& result) {
                if (result.isValid())
                    *closed = result.toString();
                waker.wake();
            });
            if (auto* chat = qobject_cast<TextChatScreenState*>(state.data()))
                chat->start();
            auto waiting = waker.wait();
            co_await std::move(waiting);
            co_return *closed;
        };

        HomeCalls::Hooks hooks;
        hooks.pageShown = [this] { return m_pageShown; };
        hooks.bringWindowToFront = [this] { ++m_raises; };
        hooks.updateFabState = [this] { ++m_fabUpdates; };
        hooks.tunnelStatus = [this]() -> QCoro::Task<QString> { co_return m_tunnel; };
        hooks.startTunnel = [this](QString netName) -> QCoro::Task<> {
            m_started << netName;
            co_return;
        };
        m_calls = std::make_unique<HomeCalls>(*m_service, m_ringAudio.factory(), std::move(hooks));
        m_calls->listen();
    }

    void cleanup() {
        m_calls.reset();
        for (const auto& state : m_open)
            if (state)
                state->close();
        QTest::qWait(20);
        m_service.reset();
        m_inbound.reset();
        m_ui.reset();
        m_engine.reset();
        config = originalConfig();
        textChatOpen = false;
    }

    // An incoming call while this device places one, or looks at the
    // preview of a call to itself, neither raises the window nor rings.
    void ignoredWhilePlacingOrPreviewing_data() {
        QTest::addColumn<bool>("preview");
        QTest::addRow("placing a call") << false;
        QTest::addRow("preview of a call to this device") << true;
    }
    void ignoredWhilePlacingOrPreviewing() {
        QFETCH(bool, preview);
        if (preview) {
            fixtures::await(m_service->startCall(kOwn.toString()));
            QVERIFY(m_service->isLoopback());
            m_service->setOutgoingCall(false);
        } else {
            m_service->setOutgoingCall(true);
        }
        emit m_service->onIncomingCall();
        QTest::qWait(20);
        QCOMPARE(m_raises, 0);
        QVERIFY(m_ui->screens.isEmpty());
        QCOMPARE(ringsStarted(), 0);
    }

    // A call rings with one dialog; a second event restarts the ring but
    // opens no second dialog; the caller giving up closes the dialog and
    // ends the ring.
    void ringsWithOneDialogUntilWithdrawn() {
        auto peer = dialIn(false);
        QVERIFY(peer);
        QTRY_VERIFY(openDialog());
        QCOMPARE(m_raises, 1);
        QVERIFY(m_calls->incomingCallDialogOpen());
        QTRY_COMPARE(ringsStarted(), 1);
        // The identity came after the offer; the dialog reads it again.
        QTRY_COMPARE(openDialog()->callerName(), QString("Bo"));

        emit m_service->onIncomingCall();
        QTRY_COMPARE(ringsStarted(), 2);
        QCOMPARE(screenNames(), QStringList{"IncomingCallDialog"});

        IncomingCallDialogState* dialog = openDialog();
        peer->close();
        QTRY_VERIFY(!m_calls->incomingCallDialogOpen());
        QVERIFY(!dialog->shown());
        QCOMPARE(m_ringAudio.log->journal.last(), kRingStop);
        QVERIFY(m_fabUpdates > 0);
    }

    // A peer that rings again and again, each time with another valid
    // 4096 by 4096 PNG as its picture (about 60 KB of text), leaves the event
    // loop free: the pictures are decoded on the pictures' workers, and a
    // dialog that closes drops its decode. The dialog shows the picture of
    // the latest call; one past the bounds (5600 by 5600) shows the initials.
    void ringingWithChangingPictures() {
        const QColor colours[] = {QColor(200, 40, 40), QColor(40, 160, 60)};
        const QString pictures[] = {fixtures::pngBase64(QSize(4096, 4096), colours[0]),
                                    fixtures::pngBase64(QSize(4096, 4096), colours[1])};
        const QString beyond = fixtures::pngBase64(QSize(5600, 5600), Qt::blue);
        const fixtures::LoopWatch watch;
        std::unique_ptr<fixtures::DialingPeer> peer;
        // Each ring under a name of its own: the dialog that shows it has
        // read that ring's picture too (they come in one message).
        const auto ring = [&](const QString& picture, const QString& name) {
            if (peer) {
                peer->close();
                QTRY_VERIFY(!m_calls->incomingCallDialogOpen());
            }
            peer = dialIn(false, picture, name);
            QVERIFY2(peer, qPrintable(name));
            QTRY_VERIFY(openDialog());
            QTRY_COMPARE(openDialog()->callerName(), name);
        };
        constexpr int kRings = 8;
        for (int i = 0; i < kRings; ++i) {
            ring(pictures[i % 2], QStringLiteral("Bo %1").arg(i));
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY2(watch.longestStall() < 100, qPrintable(QString::number(watch.longestStall())));
        const auto shownColour = [this] {
            const QImage shown = openDialog() ? heldPicture(openDialog()->avatar()) : QImage();
            return shown.isNull() ? QColor() : shown.pixelColor(shown.width() / 2, shown.height() / 2);
        };
        QTRY_COMPARE_WITH_TIMEOUT(shownColour(), colours[(kRings - 1) % 2], 30000);

        ring(beyond, QStringLiteral("Cy Dunn"));
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE(openDialog()->pictureLoading(), false);
        QCOMPARE(openDialog()->avatar(), QString());
        QCOMPARE(openDialog()->initials(), QString("CD"));
        QVERIFY2(watch.longestStall() < 100, qPrintable(QString::number(watch.longestStall())));
    }

    // Answer takes the camera and the call and opens the call page; Decline
    // hangs up with the farewell. Both stop the ring.
    void answerOrDecline_data() {
        QTest::addColumn<bool>("answer");
        QTest::addRow("answer") << true;
        QTest::addRow("decline") << false;
    }
    void answerOrDecline() {
        QFETCH(bool, answer);
        auto peer = dialIn(false);
        QVERIFY(peer);
        QTRY_VERIFY(openDialog());
        QTRY_COMPARE(ringsStarted(), 1);
        if (answer)
            openDialog()->answer();
        else
            openDialog()->decline();
        QVERIFY(!m_calls->incomingCallDialogOpen());
        QTRY_COMPARE(m_ringAudio.log->journal.last(), kRingStop);
        if (answer) {
            QTRY_COMPARE(screenNames(), (QStringList{"IncomingCallDialog", "VideoScreen"}));
            QVERIFY(m_service->pcReady());
            QVERIFY(m_service->cameraStream());
            QTRY_VERIFY(fixtures::frameTypes(peer->received()).contains("answer"));
        } else {
            QTRY_VERIFY(fixtures::frameTypes(peer->received()).contains("bye"));
            QVERIFY(!m_service->pendingVideoOffer());
            QCOMPARE(screenNames(), QStringList{"IncomingCallDialog"});
        }
    }

    // With auto-accept the call goes straight to the call page: no dialog,
    // no ring, and no tunnel is started for it.
    void autoAcceptAnswersAtOnce() {
        config.autoAccept = true;
        auto peer = dialIn(false);
        QVERIFY(peer);
        QTRY_COMPARE(screenNames(), QStringList{"VideoScreen"});
        QCOMPARE(m_raises, 1);
        QVERIFY(m_service->pcReady());
        QCOMPARE(ringsStarted(), 0);
        QVERIFY(m_started.isEmpty());
    }

    // Raising the window for an automatic answer brings the program back
    // while the camera starts: that return, and the offer sent again,
    // answer nothing a second time.
    // A caller who gives up meanwhile is not answered: no call page, the
    // camera given back.
    void answeredOnce_data() {
        QTest::addColumn<bool>("callerStays");
        QTest::addRow("the caller stays") << true;
        QTest::addRow("the caller gives up") << false;
    }
    void answeredOnce() {
        QFETCH(bool, callerStays);
        config.autoAccept = true;
        m_media->holdCamera();
        auto peer = dialIn(false);
        QVERIFY(peer);
        QVERIFY(fixtures::await(m_calls->resumed()));
        emit m_service->onIncomingCall();
        if (!callerStays) {
            peer->close();
            QTRY_VERIFY(!m_service->pendingVideoOffer());
        }
        m_media->releaseCamera();
        if (callerStays) {
            QTRY_COMPARE(screenNames(), QStringList{"VideoScreen"});
            QVERIFY(m_service->pcReady());
        } else {
            QTRY_VERIFY(!m_service->cameraStream());
            QVERIFY(!m_service->pcReady());
        }
        QTest::qWait(50);
        QCOMPARE(screenNames(), callerStays ? QStringList{"VideoScreen"} : QStringList{});
    }

    // A call that ends in the turn it came in leaves no ring behind.
    void endedAtOnceDoesNotRing() {
        emit m_service->onIncomingCall();
        emit m_service->onCallEnded();
        QTest::qWait(20);
        QCOMPARE(ringsStarted(), 0);
        QVERIFY(!m_calls->incomingCallDialogOpen());
    }

    // Back in the program with a video call waiting. With auto-accept, a
    // tunnel that is down is started first, but only the caller's network's
    // and only when this device's VPN there is enabled; otherwise the user
    // answers as usual. The window is not raised.
    void resumeWithWaitingCall_data() {
        QTest::addColumn<bool>("autoAccept");
        QTest::addColumn<QString>("tunnel");
        QTest::addColumn<bool>("inCallers"); // this device's VPN in net0 is enabled
        QTest::addColumn<QStringList>("started");
        QTest::addColumn<bool>("answered");
        QTest::addRow("auto, tunnel down, enabled in the caller's network")
            << true << "ConnectionStatus.disconnected" << true << QStringList{"net0"} << true;
        QTest::addRow("auto, tunnel down, enabled only elsewhere")
            << true << "ConnectionStatus.disconnected" << false << QStringList{} << false;
        QTest::addRow("auto, tunnel connecting") << true << "ConnectionStatus.connecting" << false << QStringList{}
                                                 << true;
        QTest::addRow("no auto-accept") << false << "ConnectionStatus.connected" << true << QStringList{} << false;
    }
    void resumeWithWaitingCall() {
        QFETCH(bool, autoAccept);
        QFETCH(QString, tunnel);
        QFETCH(bool, inCallers);
        QFETCH(QStringList, started);
        QFETCH(bool, answered);
        message = homeStatus(inCallers, !inCallers);
        // The page was away when the call came.
        m_pageShown = false;
        auto peer = dialIn(false);
        QVERIFY(peer);
        QTest::qWait(20);
        QVERIFY(m_ui->screens.isEmpty());
        m_pageShown = true;
        const int rings = ringsStarted();

        config.autoAccept = autoAccept;
        m_tunnel = tunnel;
        QVERIFY(fixtures::await(m_calls->resumed()));
        QCOMPARE(m_started, started);
        QCOMPARE(m_raises, 0);
        if (answered) {
            QTRY_COMPARE(screenNames(), QStringList{"VideoScreen"});
            QVERIFY(m_service->pcReady());
            QCOMPARE(ringsStarted(), rings);
        } else {
            QTRY_VERIFY(openDialog());
            QTRY_COMPARE(ringsStarted(), rings + 1);
            QVERIFY(m_service->pendingVideoOffer());
        }
    }

    // An incoming chat opens the chat page with this device's description;
    // texts while it is open raise no snack bar; a reconnect of the same
    // peer does not raise the window again. Its pushes go to that peer, not
    // to the one of a chat opened earlier from here.
    void incomingChatOpensThePage() {
        // An earlier chat from here, to another device.
        try {
            fixtures::await(m_service->startDataCall("10.9.9.9", "dev-old", "net-old"));
        } catch (const std::exception&) {
        }
        auto peer = dialIn(true);
        QVERIFY(peer);
        QTRY_VERIFY(openChat());
        QVERIFY(textChatOpen);
        QCOMPARE(m_raises, 1);
        QVERIFY(m_service->pcReady());
        // Connected once the peer's channel is there.
        QCOMPARE(openChat()->stripText(), QString("Connecting to test device..."));
        m_engine->last()->offerChannel("chat");
        QCOMPARE(openChat()->stripText(), QString("Connected to Bo"));

        emit m_service->onMessage("while open");
        QVERIFY(m_ui->snackBars.isEmpty());
        emit m_service->onIncomingTextChat();
        QCOMPARE(m_raises, 1);

        QVERIFY(fixtures::await(m_service->pushTextMessage("by push")));
        QCOMPARE(m_pushes.size(), 1);
        QCOMPARE(m_pushes.first().toDeviceId, std::optional<QString>("dev0-1"));
        QCOMPARE(m_pushes.first().netid, std::optional<QString>("net-net0"));

        openChat()->close();
        QTRY_VERIFY(!textChatOpen);
    }

    // A text while no chat page is open: a lasting snack bar with the
    // sender, the text and "Open", which opens the chat page showing the
    // texts the bars announced (a later bar takes the earlier one's place).
    // Once read there, they are not shown again.
    void textWithoutPageShowsSnackBar() {
        const auto shownTexts = [this] {
            QStringList texts;
            for (const ChatMessage& shown : openChat()->shownMessages())
                texts << shown.author.id + ": " + shown.text;
            return texts;
        };
        emit m_service->onMessage("hello there");
        emit m_service->onMessage("are you\nthere?");
        QCOMPARE(m_ui->snackBars.size(), 2);
        const SnackBar bar = m_ui->snackBars.last();
        QCOMPARE(bar.text, QString("New message"));
        QVERIFY(bar.bold);
        QCOMPARE(bar.subtitle, QString("are you there?"));
        QCOMPARE(bar.action, QString("Open"));
        QVERIFY(bar.stays);
        QVERIFY(bar.onAction);

        bar.onAction();
        QTRY_VERIFY(openChat());
        QVERIFY(textChatOpen);
        QCOMPARE(shownTexts(), (QStringList{"peer: are you\nthere?", "peer: hello there"}));
        // A second use of an old bar opens no second page.
        bar.onAction();
        QTest::qWait(20);
        QCOMPARE(screenNames(), QStringList{"TextChatScreen"});

        openChat()->close();
        QTRY_VERIFY(!textChatOpen);
        emit m_service->onMessage("later");
        m_ui->snackBars.last().onAction();
        QTRY_VERIFY(openChat());
        QCOMPARE(shownTexts(), QStringList{"peer: later"});
    }

    // Back in the program with a chat waiting: it is taken and its page
    // opened, and the return is not counted as a call (the sync run follows).
    void resumeWithWaitingChat() {
        // The page was away when the chat came.
        m_pageShown = false;
        auto peer = dialIn(true);
        QVERIFY(peer);
        QTest::qWait(20);
        QVERIFY(m_ui->screens.isEmpty());
        m_pageShown = true;
        QVERIFY(!fixtures::await(m_calls->resumed()));
        QTRY_VERIFY(openChat());
        QCOMPARE(screenNames(), QStringList{"TextChatScreen"});
    }
};

QTEST_MAIN(TstHomeCalls)
#include "tst_home_calls.moc"
