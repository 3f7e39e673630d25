// The chat page's state on a call service over the scripted engine (this
// device is 127.0.0.2; the scripted peer Bo listens at 127.0.0.3 and dials
// in from there), and a picture of the page.

#include "fixtures/await.h"
#include "fixtures/colours.h"
#include "fixtures/fake_audio.h"
#include "fixtures/fake_media.h"
#include "fixtures/fake_webrtc.h"
#include "fixtures/main_window.h"
#include "fixtures/pictures.h"
#include "fixtures/records.h"
#include "fixtures/scripted_calls.h"
#include "fixtures/signaling_peer.h"
#include "fixtures/ui.h"

#include "api/auth.h"
#include "calls/call_service.h"
#include "calls/signaling_messages.h"
#include "screens/chat/text_chat_screen.h"
#include "screens/home/home_calls.h"
#include "screens/kit/pictures.h"
#include "utilities/async.h"

#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

const QHostAddress kOwn(QStringLiteral("127.0.0.2"));
const QHostAddress kPeer(QStringLiteral("127.0.0.3"));
const Identity kBo{"Bo", "bo@example.org", "desk", "not a picture"};
// How long an accepted chat waits for its channel: until the test ends it.
constexpr std::chrono::milliseconds kChannelTime = 13ms;

// The service's waits: instant, but for the channel's, which lasts until
// `channelTime` is woken.
QCoro::Task<> heldWait(std::shared_ptr<Waker> channelTime, std::chrono::milliseconds duration) {
    if (duration != kChannelTime)
        co_return;
    auto woken = channelTime->wait();
    co_await std::move(woken);
}

QString field(const QVariantList& rows, int i, const char* name) { return rows.at(i).toMap().value(name).toString(); }
bool flag(const QVariantList& rows, int i, const char* name) { return rows.at(i).toMap().value(name).toBool(); }

// Each row's text and mark, "text:mark", newest first.
QStringList marksOf(const QVariantList& rows) {
    QStringList marks;
    for (int i = 0; i < rows.size(); ++i)
        marks << field(rows, i, "text") + ":" + field(rows, i, "mark");
    return marks;
}

} // namespace

class TstChatScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<fixtures::FakeWebRtcEngine> m_engine;
    std::unique_ptr<fixtures::FakeMediaProvider> m_media;
    fixtures::RecordingAudio m_audio;
    std::unique_ptr<fixtures::ListeningPeer> m_peer;
    std::unique_ptr<fixtures::InboundServer> m_inbound;
    std::unique_ptr<CallService> m_service;
    // The answer to the next push; none: the push fails.
    std::optional<bool> m_pushAnswer = true;
    QStringList m_pushes;
    std::shared_ptr<Waker> m_channelTime;

    std::unique_ptr<TextChatScreenState> openState(const QString& description = QStringLiteral("desk")) {
        auto state = std::make_unique<TextChatScreenState>(*m_service, description);
        state->setRequestId(5);
        state->set24HourClock(true);
        state->start();
        return state;
    }

    // A chat placed to Bo, answered; its channel is not open yet.
    fixtures::FakeDataChannel* placeChat() {
        fixtures::await(m_service->startDataCall(kPeer.toString(), "dev0-1", "net-net0"));
        if (!QTest::qWaitFor([&] { return m_engine->journal().contains("remote answer"); }))
            return nullptr;
        return m_engine->last()->channels().value(0);
    }

    void sayIdentity() {
        m_peer->send(identityMessage(kBo));
        QTRY_COMPARE(m_service->remoteName(), QString("Bo"));
    }

private slots:
    void init() {
        userEmail = QStringLiteral("ann@example.org");
        userName = QStringLiteral("Ann");
        userPicture.clear();
        m_pushAnswer = true;
        m_pushes.clear();
        m_peer = std::make_unique<fixtures::ListeningPeer>(kPeer);
        QVERIFY(m_peer->listening());
        m_engine = std::make_unique<fixtures::FakeWebRtcEngine>();
        m_media = std::make_unique<fixtures::FakeMediaProvider>();
        CallService::Environment env = fixtures::scriptedCallEnvironment(*m_engine, *m_media, m_audio, m_peer->port());
        env.sendPush = [this](DevicePush push) -> QCoro::Task<bool> {
            m_pushes << push.message.value_or(QString());
            if (!m_pushAnswer)
                throw Exception(QStringLiteral("no network"));
            co_return *m_pushAnswer;
        };
        m_channelTime = std::make_shared<Waker>();
        env.channelTime = kChannelTime;
        env.wait = [channelTime = m_channelTime](std::chrono::milliseconds duration) {
            return heldWait(channelTime, duration);
        };
        m_service = std::make_unique<CallService>(std::move(env));
        m_inbound = std::make_unique<fixtures::InboundServer>(kOwn, [this](QWebSocket* socket) {
            m_service->onIncomingConnection(socket, {"dev0-1", "net-net0", "dev0-1.net0", kPeer});
        });
    }

    void cleanup() {
        m_service.reset();
        m_inbound.reset();
        m_peer.reset();
        m_engine.reset();
        userEmail.clear();
        userName.clear();
    }

    // Texts go by push, with their marks, until the channel is open, and
    // over it without a mark after; the strip follows the channel.
    void sending() {
        QCOMPARE(openState(QString())->stripText(), QString("Connecting..."));
        auto state = openState();
        fixtures::FakeDataChannel* channel = placeChat();
        QVERIFY(channel);
        QCOMPARE(state->stripText(), QString("Connecting to desk..."));

        state->send(QString());
        fixtures::await(state->sendMessage({state->me(), QDateTime::currentDateTime(), "pushed"}));
        m_pushAnswer = false;
        fixtures::await(state->sendMessage({state->me(), QDateTime::currentDateTime(), "refused"}));
        m_pushAnswer.reset();
        fixtures::await(state->sendMessage({state->me(), QDateTime::currentDateTime(), "unsent"}));
        QCOMPARE(m_pushes, (QStringList{"pushed", "refused", "unsent"}));

        QSignalSpy changed(state.get(), &TextChatScreenState::changed);
        channel->setState(DataChannelState::Open);
        QVERIFY(!changed.isEmpty());
        // The peer's identity has not arrived yet.
        QCOMPARE(state->stripText(), QString("Connected to "));
        sayIdentity();
        QCOMPARE(state->stripText(), QString("Connected to Bo"));
        state->send("direct");
        QTRY_COMPARE(state->shownMessages().size(), 4);
        QCOMPARE(m_engine->journal().last(), QString("send direct"));
        QCOMPARE(m_pushes.size(), 3);

        const QVariantList rows = state->messages();
        QCOMPARE(marksOf(rows), (QStringList{"direct:", "unsent:failed", "refused:failed", "pushed:sent"}));
        QVERIFY(flag(rows, 0, "own"));
    }

    // The peer's picture, a 4096 by 4096 PNG, is decoded once, off the event
    // loop, however often the rows are made again, kept small, and let go
    // with the page.
    void peerPictureIsDecodedOnce() {
        auto state = openState();
        fixtures::FakeDataChannel* channel = placeChat();
        QVERIFY(channel);
        channel->setState(DataChannelState::Open);
        const QString picture = fixtures::pngBase64(QSize(4096, 4096), QColor(30, 90, 200));
        m_peer->send(identityMessage(Identity{"Bo", "bo@example.org", "desk", picture}));
        QTRY_COMPARE(m_service->remoteAvatar(), picture);
        channel->receive("one");
        channel->receive("two");
        QTRY_COMPARE(state->shownMessages().size(), 2);
        // Decoded on the pictures' workers: shown once it is held.
        QTRY_VERIFY_WITH_TIMEOUT(!field(state->messages(), 0, "avatar").isEmpty(), 30000);
        const QString source = field(state->messages(), 0, "avatar");
        const QImage held = heldPicture(source);
        QVERIFY2(!held.isNull(), qPrintable(source.left(80)));
        QVERIFY(held.width() <= kHeldPictureSide && held.height() <= kHeldPictureSide);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(field(state->messages(), 1, "avatar"), source);
        QCOMPARE(heldPicture(source).cacheKey(), held.cacheKey());
        state.reset();
        QVERIFY(heldPicture(source).isNull());
    }

    // Received and sent texts share the list, newest first, with runs per
    // author, a date line at each new day and at most 100 entries.
    void listing() {
        auto state = openState();
        fixtures::FakeDataChannel* channel = placeChat();
        QVERIFY(channel);
        channel->setState(DataChannelState::Open);
        sayIdentity();
        QDateTime now(QDate(2026, 12, 16), QTime(14, 5));
        state->setClock([&now] { return now; });

        QSignalSpy scrolls(state.get(), &TextChatScreenState::scrollToNewest);
        channel->receive("yesterday");
        now = now.addDays(1);
        channel->receive("\u2764\uFE0F");
        channel->receive("there?");
        state->send("yes");
        QTRY_COMPARE(state->shownMessages().size(), 4);
        QCOMPARE(scrolls.size(), 4);

        const QVariantList rows = state->messages();
        QCOMPARE(field(rows, 0, "text"), QString("yes"));
        QVERIFY(flag(rows, 0, "own"));
        QCOMPARE(field(rows, 1, "author"), QString("Bo"));
        // Bo's picture is no valid Base64 picture.
        QCOMPARE(field(rows, 1, "avatar"), QString());
        QCOMPARE(field(rows, 1, "time"), QString("14:05"));
        QVERIFY(flag(rows, 2, "large"));
        QVERIFY(!flag(rows, 1, "large"));
        // Runs: Bo's "yesterday", heart, "there?", then Ann's "yes".
        QVERIFY(flag(rows, 0, "firstOfRun") && flag(rows, 0, "lastOfRun"));
        QVERIFY(flag(rows, 1, "lastOfRun") && !flag(rows, 1, "firstOfRun"));
        QVERIFY(!flag(rows, 3, "lastOfRun") && flag(rows, 3, "firstOfRun"));
        QCOMPARE(field(rows, 3, "dateLine"), QString("Wed 14:05"));
        QCOMPARE(field(rows, 2, "dateLine"), QString("14:05"));
        QCOMPARE(field(rows, 1, "dateLine"), QString());

        for (int i = 0; i < 96; ++i)
            channel->receive(QString::number(i));
        QCOMPARE(state->shownMessages().size(), 100);
        channel->receive("101st");
        QCOMPARE(state->shownMessages().size(), 100);
        QCOMPARE(state->shownMessages().first().text, QString("101st"));
        QCOMPARE(state->shownMessages().last().text, QString("\u2764\uFE0F"));
        // The oldest shown now starts the list's first day.
        QCOMPARE(field(state->messages(), 99, "dateLine"), QString("14:05"));
    }

    // "End call" beside a running video call closes only the page; in a
    // chat of its own it hangs up, and the call's end closes the page once.
    void endCall() {
        fixtures::await(m_service->startCall(kPeer.toString()));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        sayIdentity();
        auto remote = std::make_shared<MediaStream>("peer");
        auto picture = std::make_shared<fixtures::FakeTrack>(TrackKind::Video, "peer-video");
        remote->addTrack(picture);
        m_engine->last()->sendTrack(picture, remote);
        QVERIFY(m_service->inCall());

        auto beside = openState();
        QSignalSpy besideClosed(beside.get(), &ScreenState::closeRequested);
        beside->hangUp();
        QCOMPARE(besideClosed.size(), 1);
        QVERIFY(m_service->inCall());
        QVERIFY(!fixtures::frameTypes(m_peer->received()).contains("bye"));
        fixtures::await(m_service->hangUp());

        auto state = openState();
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        QVERIFY(placeChat());
        state->hangUp();
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(fixtures::frameTypes(m_peer->received()).count("bye"), 2);
        QTest::qWait(20);
        QCOMPARE(closed.size(), 1);
    }

    // A chat whose peer later offers media cannot follow it, where the peer
    // would wait for an answer for good: the chat ends, and the page says
    // why in red as it closes.
    void laterOfferWithMediaEndsTheChat() {
        fixtures::RecordingUi ui;
        auto state = openState();
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        QVERIFY(placeChat());
        m_peer->send(offerMessage(fixtures::fakeSdp("offer", false), std::nullopt));
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(ui.snackBars.size(), 1);
        QCOMPARE(ui.snackBars[0].text,
                 QString("The chat ended: the other side changed the chat in a way this computer cannot follow."));
        QCOMPARE(ui.snackBars[0].background, QColor(Qt::red));
        QTRY_VERIFY(fixtures::frameTypes(m_peer->received()).contains("bye"));
        QCOMPARE(fixtures::frameTypes(m_peer->received()).count("answer"), 0);
    }

    // Back during a chat of its own hangs up with the bye and closes the
    // page once; a second back does nothing.
    void back() {
        auto state = openState();
        fixtures::FakeDataChannel* channel = placeChat();
        QVERIFY(channel);
        channel->setState(DataChannelState::Open);
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        state->backPressed();
        state->backPressed();
        QTRY_COMPARE(closed.size(), 1);
        QTRY_COMPARE(fixtures::frameTypes(m_peer->received()).count("bye"), 1);
        QVERIFY(!m_service->dataChannelOpen());
        QTest::qWait(20);
        QCOMPARE(closed.size(), 1);
        // Gone: the peer's texts change nothing.
        emit m_service->onMessage("late");
        QVERIFY(state->shownMessages().isEmpty());
    }

    // A chat the page accepted is connecting until the peer's channel is
    // there: a text sent meanwhile shows at once, marked as waiting, and
    // loses the mark once it went out on the channel. When the channel does
    // not come in time, the connection fails or the chat ends, the texts held
    // for it go by push instead; after a failed connection the page is
    // connecting again and its texts go by push.
    void heldTexts_data() {
        QTest::addColumn<QStringList>("steps");    // "send <text>", "open", "time", "fail", "hang up"
        QTest::addColumn<QStringList>("atOnce");   // "<text>:<mark>" of each text as it was sent
        QTest::addColumn<QStringList>("shown");    // "<text>:<mark>", newest first
        QTest::addColumn<QStringList>("pushed");
        QTest::addColumn<QString>("strip");
        QTest::addRow("the channel opens") << QStringList{"send early", "open"} << QStringList{"early:waiting"}
                                           << QStringList{"early:"} << QStringList{} << "Connected to Bo";
        QTest::addRow("no channel in time")
            << QStringList{"send early", "send soon", "time"} << QStringList{"early:waiting", "soon:waiting"}
            << QStringList{"soon:sent", "early:sent"} << QStringList{"early", "soon"} << "Connecting to desk...";
        QTest::addRow("the connection fails")
            << QStringList{"send early", "fail"} << QStringList{"early:waiting"} << QStringList{"early:sent"}
            << QStringList{"early"} << "Connecting to desk...";
        QTest::addRow("hung up") << QStringList{"send early", "hang up"} << QStringList{"early:waiting"}
                                 << QStringList{"early:sent"} << QStringList{"early"} << "Connecting to desk...";
        QTest::addRow("lost after it opened")
            << QStringList{"open", "send direct", "fail", "send later"} << QStringList{"direct:", "later:sent"}
            << QStringList{"later:sent", "direct:"} << QStringList{"later"} << "Connecting to desk...";
    }
    void heldTexts() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, atOnce);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, pushed);
        QFETCH(QString, strip);
        auto state = openState();
        fixtures::DialingPeer peer(*m_inbound);
        QVERIFY(peer.open());
        peer.send(offerMessage(fixtures::fakeSdp("offer", true), std::nullopt));
        peer.send(identityMessage(kBo));
        QTRY_VERIFY(m_service->pcReady());
        QTRY_VERIFY(fixtures::frameTypes(peer.received()).contains("answer"));
        QCOMPARE(state->stripText(), QString("Connecting to desk..."));

        QStringList sentRows;
        for (const QString& step : steps) {
            if (step.startsWith("send ")) {
                state->send(step.mid(5));
                // Listed at once, whatever becomes of it.
                QVERIFY(!state->shownMessages().isEmpty());
                sentRows << marksOf(state->messages()).first();
                QTest::qWait(20);
            } else if (step == "open") {
                m_engine->last()->offerChannel("chat");
                QCOMPARE(state->stripText(), QString("Connected to Bo"));
            } else if (step == "time") {
                m_channelTime->wake();
            } else if (step == "fail") {
                m_engine->last()->setState(PeerConnectionState::Failed);
            } else if (step == "hang up") {
                state->hangUp();
            }
        }
        QCOMPARE(sentRows, atOnce);
        QTRY_VERIFY(std::none_of(state->shownMessages().begin(), state->shownMessages().end(),
                                 [](const ChatMessage& message) { return message.mark == ChatMark::Waiting; }));
        QCOMPARE(marksOf(state->messages()), shown);
        QCOMPARE(m_pushes, pushed);
        for (const QString& text : pushed)
            QVERIFY(!m_engine->journal().contains("send " + text));
        if (m_service->pcReady())
            QCOMPARE(state->stripText(), strip);
    }

    // The strip names the peer of the chat's own connection. The peer that
    // dialled leaves without a farewell; a text goes to its device by push,
    // and the chat connects again to that device's address, where another
    // program answers (as in the demo's call lab): until that one's identity
    // comes the strip names nobody, then it names that one.
    void stripNamesThePeerOfTheConnection() {
        auto state = openState();
        auto dialler = std::make_unique<fixtures::DialingPeer>(*m_inbound);
        QVERIFY(dialler->open());
        dialler->send(offerMessage(fixtures::fakeSdp("offer", true), std::nullopt));
        dialler->send(identityMessage(kBo));
        QTRY_VERIFY(m_service->pcReady());
        m_engine->last()->offerChannel("chat");
        QCOMPARE(state->stripText(), QString("Connected to Bo"));
        m_engine->last()->setState(PeerConnectionState::Failed);
        dialler->close();
        QTRY_VERIFY(!m_service->socket() || m_service->socket()->state() != QAbstractSocket::ConnectedState);

        state->send("still there?");
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        QCOMPARE(m_pushes, QStringList{"still there?"});
        QCOMPARE(m_peer->connections(), 1);
        fixtures::FakeDataChannel* channel = m_engine->last()->channels().value(0);
        QVERIFY(channel);
        channel->setState(DataChannelState::Open);
        QCOMPARE(state->stripText(), QString("Connected to "));
        m_peer->send(identityMessage(Identity{"Lab peer", "", "The peer program", ""}));
        QTRY_COMPARE(state->stripText(), QString("Connected to Lab peer"));
    }

    // The peer dialling in again while the page is open is accepted by it.
    void reconnectAccepted() {
        auto state = openState();
        fixtures::DialingPeer peer(*m_inbound);
        QVERIFY(peer.open());
        peer.send(offerMessage(fixtures::fakeSdp("offer", true), std::nullopt));
        peer.send(identityMessage(kBo));
        QTRY_VERIFY(m_service->pcReady());
        QTRY_VERIFY(fixtures::frameTypes(peer.received()).contains("answer"));
        QVERIFY(m_service->textOnlyCall());
    }

    // In the page: a text sent with the send button while an accepted chat
    // waits for its channel is listed at once with the grey clock, which
    // goes once the channel has taken the text.
    void waitingTextInThePage() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        auto state = std::make_unique<TextChatScreenState>(*m_service, QStringLiteral("desk"));
        state->set24HourClock(true);
        detach(ui().showScreen(main.window, textChatScreenRequest(state.get())), "chat page");
        QTRY_VERIFY(main.named("textChatScreen"));
        fixtures::DialingPeer peer(*m_inbound);
        QVERIFY(peer.open());
        peer.send(offerMessage(fixtures::fakeSdp("offer", true), std::nullopt));
        peer.send(identityMessage(kBo));
        QTRY_VERIFY(m_service->pcReady());
        QTRY_VERIFY(m_service->channelExpected());

        main.named("messageField")->setProperty("text", "are you there yet?");
        QMetaObject::invokeMethod(main.named("sendButton"), "clicked");
        QQuickItem* mark = nullptr;
        QTRY_VERIFY((mark = fixtures::findShown(main.window->contentItem(), "deliveryMark")));
        QCOMPARE(mark->property("name").toString(), QString("schedule"));
        const QImage image = main.picture(ARTIFACTS_DIR, "chat-screen-waiting");
        const QRectF markRect = mark->mapRectToScene(QRectF(0, 0, mark->width(), mark->height()));
        const QColor under = image.pixelColor(QPoint(int(markRect.left()) + 1, int(markRect.center().y())));
        const QColor clock = mark->property("color").value<QColor>();
        QVERIFY2(fixtures::contrastRatio(clock, under) >= 3,
                 qPrintable(QString("%1 on %2").arg(clock.name(), under.name())));

        m_engine->last()->offerChannel("chat");
        QTRY_VERIFY(!fixtures::findShown(main.window->contentItem(), "deliveryMark"));
        QCOMPARE(state->shownMessages().size(), 1);
        QVERIFY(m_pushes.isEmpty());
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // Return in the field sends what is typed and clears the field, as the
    // send button does; Shift+Return starts a new line of the same text; an
    // empty field sends nothing.
    void returnSends() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        auto state = std::make_unique<TextChatScreenState>(*m_service, QStringLiteral("desk"));
        detach(ui().showScreen(main.window, textChatScreenRequest(state.get())), "chat page");
        QTRY_VERIFY(main.named("textChatScreen"));
        fixtures::FakeDataChannel* channel = placeChat();
        QVERIFY(channel);
        channel->setState(DataChannelState::Open);
        sayIdentity();
        auto* field = qobject_cast<QQuickItem*>(main.named("messageField"));
        QVERIFY(field);
        fixtures::waitUntilScreenTakesClicks();
        QTRY_VERIFY(field->hasActiveFocus());
        const auto type = [&](const char* text) {
            for (const char* c = text; *c; ++c)
                QTest::keyClick(main.window, *c);
        };

        QTest::keyClick(main.window, Qt::Key_Return);
        type("see you");
        QTest::keyClick(main.window, Qt::Key_Return, Qt::ShiftModifier);
        type("at three");
        QCOMPARE(field->property("text").toString(), QString("see you\nat three"));
        QVERIFY(state->shownMessages().isEmpty());
        main.picture(ARTIFACTS_DIR, "chat-screen-two-lines");
        QTest::keyClick(main.window, Qt::Key_Return);
        QTRY_COMPARE(state->shownMessages().size(), 1);
        QCOMPARE(state->shownMessages().first().text, QString("see you\nat three"));
        QCOMPARE(field->property("text").toString(), QString());
        QVERIFY(field->hasActiveFocus());

        // The keypad's Enter sends too.
        type("ok");
        QTest::keyClick(main.window, Qt::Key_Enter, Qt::KeypadModifier);
        QTRY_COMPARE(state->shownMessages().size(), 2);
        QCOMPARE(state->shownMessages().first().text, QString("ok"));
        main.picture(ARTIFACTS_DIR, "chat-screen-return-sent");
        state->close();
        QTRY_VERIFY(!main.named("textChatScreen"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // In the narrowest window the program allows, long texts both ways, an
    // own one with its mark, keep their bubbles inside the page.
    void bubblesStayInsideANarrowWindow() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        main.window->resize(400, 500);
        auto state = std::make_unique<TextChatScreenState>(*m_service, QStringLiteral("desk"));
        detach(ui().showScreen(main.window, textChatScreenRequest(state.get())), "chat page");
        QTRY_VERIFY(main.named("textChatScreen"));
        fixtures::FakeDataChannel* channel = placeChat();
        QVERIFY(channel);
        const QString longText = QStringLiteral("a text long enough to wrap over several lines of the bubble");
        fixtures::await(state->sendMessage({state->me(), QDateTime::currentDateTime(), longText}));
        channel->setState(DataChannelState::Open);
        sayIdentity();
        channel->receive(longText);
        QTRY_COMPARE(state->shownMessages().size(), 2);

        QTRY_VERIFY(fixtures::findShown(main.window->contentItem(), "deliveryMark"));
        const QList<QQuickItem*> bubbles = fixtures::findAllShown(main.window->contentItem(), "bubble");
        QCOMPARE(bubbles.size(), 2);
        const QRectF page = fixtures::sceneRect(main.named("messageList"));
        for (QQuickItem* bubble : bubbles) {
            const QRectF shown = fixtures::sceneRect(bubble);
            QVERIFY2(shown.left() >= page.left() && shown.right() <= page.right(), qPrintable(QString("bubble at %1..%2 of a page at %3..%4")
                                                          .arg(shown.left()).arg(shown.right())
                                                          .arg(page.left()).arg(page.right())));
        }
        main.picture(ARTIFACTS_DIR, "chat-screen-narrow");
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // A text's snack bar that stays (the peer wrote while no chat page was
    // open, and then opened the chat) leaves the input bar clear: the first
    // click on "send", low on the button, sends.
    void sendBesideASnackBar() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        auto state = std::make_unique<TextChatScreenState>(*m_service, QStringLiteral("desk"));
        detach(ui().showScreen(main.window, textChatScreenRequest(state.get())), "chat page");
        QTRY_VERIFY(fixtures::visibleItem(main.named("sendButton")));
        ui().showSnackBar(main.window, HomeCalls::messageSnackBar(QStringLiteral("Bo"), QStringLiteral("are you there?")));
        QTRY_VERIFY(fixtures::visibleItem(main.named("snackBar")));
        // The input bar follows the snack bar once it is in place.
        QVERIFY(fixtures::waitUntilAtRest(main.window));
        QTRY_COMPARE(main.firstCovered("snackBar", {"sendButton"}), QString());
        fixtures::waitUntilScreenTakesClicks();
        const QRectF send = fixtures::sceneRect(main.named("sendButton"));

        main.named("messageField")->setProperty("text", "typed");
        main.picture(ARTIFACTS_DIR, "chat-screen-snack-bar");
        QTest::mouseClick(main.window, Qt::LeftButton, {}, QPoint(int(send.center().x()), int(send.bottom()) - 4));
        QCOMPARE(main.named("messageField")->property("text").toString(), QString());
        QTRY_COMPARE(state->shownMessages().first().text, QString("typed"));
        QVERIFY(fixtures::visibleItem(main.named("snackBar")));
        state->close();
        QTRY_VERIFY(!main.named("textChatScreen"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // The page in the program's window with a few texts both ways, one of
    // them sent by push; neither a click beside it nor Escape closes it
    // outright: Escape goes through the back action, hung up, then closed
    // once.
    void picture() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        userEmail = QStringLiteral("ann@example.org");
        userName = QStringLiteral("Ann");
        // The user's own picture, at the size a hostile peer might send.
        userPicture = fixtures::pngBase64(QSize(4096, 4096), QColor(200, 60, 60));
        auto state = std::make_unique<TextChatScreenState>(*m_service, QStringLiteral("desk"));
        state->set24HourClock(true);
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        detach(ui().showScreen(main.window, textChatScreenRequest(state.get())), "chat page");
        QTRY_VERIFY(main.named("textChatScreen"));
        fixtures::FakeDataChannel* channel = placeChat();
        QVERIFY(channel);
        QTRY_COMPARE(main.named("stripText")->property("text").toString(), QString("Connecting to desk..."));
        fixtures::await(state->sendMessage({state->me(), QDateTime::currentDateTime(), "are you there?"}));
        channel->setState(DataChannelState::Open);
        sayIdentity();
        channel->receive("Hi Ann! <b>not bold</b>");
        channel->receive("\U0001F600\U0001F389");
        state->send("Good to see you.\nShall we talk at three?");
        QTRY_COMPARE(state->shownMessages().size(), 4);
        QTRY_COMPARE(main.named("stripText")->property("text").toString(), QString("Connected to Bo"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
        const QImage image = main.picture(ARTIFACTS_DIR, "chat-screen");
        // The bell of the pushed text stands out from what lies under it.
        QQuickItem* mark = fixtures::findShown(main.window->contentItem(), "deliveryMark");
        QVERIFY(mark);
        const QRectF markRect = mark->mapRectToScene(QRectF(0, 0, mark->width(), mark->height()));
        const QColor under = image.pixelColor(QPoint(int(markRect.left()) + 1, int(markRect.center().y())));
        const QColor bell = mark->property("color").value<QColor>();
        QVERIFY2(fixtures::contrastRatio(bell, under) >= 3,
                 qPrintable(QString("%1 on %2").arg(bell.name(), under.name())));

        // What is typed goes out with the send button, which clears the field.
        main.named("messageField")->setProperty("text", "typed");
        QMetaObject::invokeMethod(main.named("sendButton"), "clicked");
        QTRY_COMPARE(state->shownMessages().first().text, QString("typed"));
        QCOMPARE(main.named("messageField")->property("text").toString(), QString());

        // Scrolled far from the newest text, a button leads back to it.
        for (int i = 0; i < 30; ++i)
            channel->receive(QStringLiteral("line %1").arg(i));
        QObject* list = main.named("messageList");
        QObject* jump = main.named("jumpToNewest");
        QTRY_VERIFY(!fixtures::visibleItem(jump));
        QMetaObject::invokeMethod(list, "positionViewAtEnd");
        QTRY_VERIFY(fixtures::visibleItem(jump));
        QMetaObject::invokeMethod(jump, "clicked");
        QTRY_VERIFY(!fixtures::visibleItem(jump));

        // A click beside the page leaves it open, and the chat with it.
        QTest::mouseClick(main.window, Qt::LeftButton, {}, QPoint(8, 8));
        QTest::qWait(300);
        QVERIFY(main.named("textChatScreen"));
        QVERIFY(state->shown());
        QVERIFY(m_service->dataChannelOpen());

        // The page stays while the hang-up runs.
        m_engine->hold("close");
        QTest::keyClick(main.window, Qt::Key_Escape);
        QTest::qWait(300);
        QVERIFY(main.named("textChatScreen"));
        QVERIFY(state->shown());
        m_engine->release("close");
        QTRY_COMPARE(closed.size(), 1);
        QTRY_VERIFY(!main.named("textChatScreen"));
        QTRY_COMPARE(fixtures::frameTypes(m_peer->received()).count("bye"), 1);
    }
};

QTEST_MAIN(TstChatScreen)
#include "tst_chat_screen.moc"
