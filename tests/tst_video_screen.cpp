// The call screen: the picture-in-picture's geometry, its state on a call
// service over the scripted engine and media provider (this device is
// 127.0.0.2; a call to it is the local preview; the scripted peer Bo listens
// at 127.0.0.3), and pictures of the page.

#include "fixtures/colours.h"
#include "fixtures/display.h"
#include "fixtures/await.h"
#include "fixtures/fake_audio.h"
#include "fixtures/fake_media.h"
#include "fixtures/fake_webrtc.h"
#include "fixtures/main_window.h"
#include "fixtures/pictures.h"
#include "fixtures/quick.h"
#include "fixtures/records.h"
#include "fixtures/scripted_calls.h"
#include "fixtures/signaling_peer.h"
#include "fixtures/ui.h"

#include "api/config.h"
#include "calls/call_service.h"
#include "calls/signaling_messages.h"
#include "platform/display_control.h"
#include "screens/call/pip_geometry.h"
#include "screens/call/video_screen.h"
#include "screens/home/home_calls.h"
#include "screens/incoming/incoming_call_dialog.h"
#include "screens/kit/pictures.h"
#include "utilities/async.h"

#include <QPainter>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

const QHostAddress kPeer(QStringLiteral("127.0.0.3"));

// A frame of squares of `a` and `b`, so that a picture shows how it was
// scaled, cropped and mirrored.
QImage squares(QSize size, QColor a, QColor b) {
    QImage frame(size, QImage::Format_RGBX8888);
    frame.fill(a);
    QPainter painter(&frame);
    const int side = size.height() / 4;
    for (int y = 0; y < size.height(); y += side)
        for (int x = (y / side % 2) * side; x < size.width(); x += 2 * side)
            painter.fillRect(x, y, side, side, b);
    return frame;
}

using fixtures::sceneRect;

// The contrast of the text `label` (a Text item) in `image` with what lies
// just beside its letters: the brightest of its pixels against the pixel
// `gap` to the left of where its painted text starts.
double labelContrast(const QImage& image, QObject* label, int gap = 3) {
    auto* item = qobject_cast<QQuickItem*>(label);
    if (!item)
        return 0;
    const qreal painted = item->property("paintedWidth").toReal();
    const QRectF box = item->mapRectToScene(
        QRectF((item->width() - painted) / 2, (item->height() - item->property("paintedHeight").toReal()) / 2,
               painted, item->property("paintedHeight").toReal()));
    QColor brightest(Qt::black);
    for (int y = int(box.top()); y < int(box.bottom()); ++y)
        for (int x = int(box.left()); x < int(box.right()); ++x)
            if (image.pixelColor(x, y).lightness() > brightest.lightness())
                brightest = image.pixelColor(x, y);
    const QColor beside = image.pixelColor(int(box.left()) - gap, int(box.center().y()));
    return fixtures::contrastRatio(brightest, beside);
}

} // namespace

class TstVideoScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<fixtures::FakeWebRtcEngine> m_engine;
    std::unique_ptr<fixtures::FakeMediaProvider> m_media;
    fixtures::RecordingAudio m_audio;
    std::unique_ptr<fixtures::ListeningPeer> m_peer;
    std::unique_ptr<CallService> m_service;
    fixtures::RecordingDisplay m_display;
    std::unique_ptr<fixtures::InboundServer> m_inbound;

    void makeService() {
        m_service.reset();
        m_peer = std::make_unique<fixtures::ListeningPeer>(kPeer);
        m_engine = std::make_unique<fixtures::FakeWebRtcEngine>();
        m_media = std::make_unique<fixtures::FakeMediaProvider>();
        CallService::Environment env = fixtures::scriptedCallEnvironment(*m_engine, *m_media, m_audio, m_peer->port());
        m_service = std::make_unique<CallService>(std::move(env));
    }

    // Places a call to the peer, which answers and names itself; the call
    // is on once the peer's picture arrives. That picture's track, or none
    // when the call did not come about.
    std::shared_ptr<fixtures::FakeTrack> callPeer() {
        fixtures::await(m_service->startCall(kPeer.toString()));
        if (!QTest::qWaitFor([&] { return m_engine->journal().contains("remote answer"); }))
            return nullptr;
        m_peer->send(identityMessage(Identity{"Bo", "bo@example.org", "desk", ""}));
        if (!QTest::qWaitFor([&] { return m_service->remoteName() == "Bo"; }))
            return nullptr;
        auto remote = std::make_shared<MediaStream>("peer");
        auto picture = std::make_shared<fixtures::FakeTrack>(TrackKind::Video, "peer-video");
        remote->addTrack(picture);
        m_engine->last()->sendTrack(picture, remote);
        return m_service->inCall() ? picture : nullptr;
    }

    // Bo calls this device and the call is answered; its media have not
    // come up yet. Bo's side of the connection, or none when it failed.
    std::unique_ptr<fixtures::DialingPeer> answerBo(const QString& name = QStringLiteral("Bo")) {
        m_inbound = std::make_unique<fixtures::InboundServer>(QHostAddress(QStringLiteral("127.0.0.2")), [this](QWebSocket* socket) {
            m_service->onIncomingConnection(socket, {"dev0-1", "net-net0", "dev0-1.net0", kPeer});
        });
        auto bo = std::make_unique<fixtures::DialingPeer>(*m_inbound);
        if (!bo->open())
            return nullptr;
        bo->send(
            offerMessage(fixtures::fakeSdp("offer", false), Identity{name, "bo@example.org", "desk", ""}));
        if (!QTest::qWaitFor([&] { return m_service->pendingVideoOffer(); }))
            return nullptr;
        fixtures::await(m_service->initCamera());
        fixtures::await(m_service->acceptCall());
        return m_service->pcReady() ? std::move(bo) : nullptr;
    }

    // A started state on the service, with the camera up.
    std::unique_ptr<VideoScreenState> openState() {
        auto state = std::make_unique<VideoScreenState>(*m_service);
        state->setRequestId(3);
        state->setScreenSize(QSizeF(800, 600));
        state->start();
        return state;
    }

    fixtures::FakeTrack* localVideo() const {
        return static_cast<fixtures::FakeTrack*>(m_service->localPresentationStream()->firstVideoTrack().get());
    }

private slots:
    void init() {
        config = originalConfig();
        m_display.journal.clear();
        setDisplayControl(&m_display);
        makeService();
    }

    void cleanup() {
        m_service.reset();
        m_inbound.reset();
        m_peer.reset();
        setDisplayControl(nullptr);
    }

    void pipGeometry_data() {
        QTest::addColumn<QString>("step"); // size, start, open, drag, corner
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QRectF>("expected"); // size or place
        const QSizeF landscape(800, 600);
        const QSizeF portrait(600, 800);
        QTest::addRow("landscape picture, landscape screen")
            << "size" << QSize(640, 480) << landscape << QPointF() << QRectF(0, 0, 100.0 * 640 / 480, 100);
        QTest::addRow("landscape picture, portrait screen: swapped")
            << "size" << QSize(640, 480) << portrait << QPointF() << QRectF(0, 0, 100, 100.0 * 640 / 480);
        QTest::addRow("portrait picture, landscape screen: swapped")
            << "size" << QSize(480, 640) << landscape << QPointF() << QRectF(0, 0, 100.0 * 640 / 480, 100);
        QTest::addRow("before a frame") << "size" << QSize() << landscape << QPointF() << QRectF(0, 0, 100, 100);
        QTest::addRow("start: top right") << "start" << QSize() << landscape << QPointF()
                                          << QRectF(800 - 100 - 16, 72, 0, 0);
        QTest::addRow("open clamp: beyond the bottom right")
            << "open" << QSize() << landscape << QPointF(900, 900) << QRectF(800 - 116, 600 - 116, 0, 0);
        QTest::addRow("open clamp: beyond the top left")
            << "open" << QSize() << landscape << QPointF(-5, 3) << QRectF(16, 16, 0, 0);
        QTest::addRow("drag clamp: to the edges")
            << "drag" << QSize() << landscape << QPointF(-30, 900) << QRectF(0, 500, 0, 0);
        QTest::addRow("corner: nearest bottom left")
            << "corner" << QSize() << landscape << QPointF(40, 450) << QRectF(16, 484, 0, 0);
        // Half-way between the top corners (16 and 684): the later one.
        QTest::addRow("corner: tie goes to the later")
            << "corner" << QSize() << landscape << QPointF(350, 72) << QRectF(684, 72, 0, 0);
        // The middle of the screen is as far from all four: bottom right.
        QTest::addRow("corner: four-way tie")
            << "corner" << QSize() << landscape << QPointF(350, 278) << QRectF(684, 484, 0, 0);
    }

    void pipGeometry() {
        QFETCH(QString, step);
        QFETCH(QSize, frame);
        QFETCH(QSizeF, screen);
        QFETCH(QPointF, point);
        QFETCH(QRectF, expected);
        const QSizeF box = pipSize(frame, screen);
        if (step == "size") {
            QCOMPARE(box, expected.size());
            return;
        }
        QPointF place;
        if (step == "start")
            place = pipStart(screen, box, {});
        else if (step == "open")
            place = clampOpen(point, screen, box, {});
        else if (step == "drag")
            place = clampDrag(point, screen, box);
        else
            place = nearestCorner(point, screen, {}, box);
        QCOMPARE(place, expected.topLeft());
    }

    // The spinner until the camera is up; the display is held and given back.
    void openAndClose() {
        m_media->holdCamera();
        auto state = openState();
        QVERIFY(!state->ready());
        QCOMPARE(m_display.journal, (QStringList{"immersive", "hold"}));
        m_media->releaseCamera();
        QTRY_VERIFY(state->ready());
        QVERIFY(state->micOn() && state->cameraOn());
        QCOMPARE(state->title(), QString("Calling…"));
        state->viewClosed();
        QCOMPARE(m_display.journal, (QStringList{"immersive", "hold", "release 7", "edge-to-edge"}));
    }

    // The peer's picture, a 4096 by 4096 PNG, is decoded once, off the event
    // loop, however often the screen reads it, kept small, replaced by a
    // picture sent later and let go with the page.
    void peerPictureIsDecodedOnce() {
        auto state = openState();
        QTRY_VERIFY(state->ready());
        QVERIFY(callPeer());
        const QString large = fixtures::pngBase64(QSize(4096, 4096), QColor(30, 90, 200));
        m_peer->send(identityMessage(Identity{"Bo", "bo@example.org", "desk", large}));
        // Decoded on the pictures' workers: shown once it is held.
        QTRY_VERIFY_WITH_TIMEOUT(!state->avatar().isEmpty(), 30000);
        const QString source = state->avatar();
        const QImage held = heldPicture(source);
        QVERIFY2(!held.isNull(), qPrintable(source.left(80)));
        QVERIFY(held.width() <= kHeldPictureSide && held.height() <= kHeldPictureSide);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(state->avatar(), source);
        QCOMPARE(heldPicture(source).cacheKey(), held.cacheKey());

        const QString small = fixtures::pngBase64(QSize(40, 40), Qt::red);
        m_peer->send(identityMessage(Identity{"Bo", "bo@example.org", "desk", small}));
        QTRY_VERIFY(!state->avatar().isEmpty() && state->avatar() != source);
        QVERIFY(heldPicture(source).isNull());
        const QString later = state->avatar();
        QVERIFY(!heldPicture(later).isNull());
        state->viewClosed();
        QVERIFY(heldPicture(later).isNull());
    }

    // Start muted holds for the call: a screen opened again during it, or a
    // state change, leaves the microphone as the user set it.
    void startMutedOncePerCall() {
        config.startMuted = true;
        auto state = openState();
        QTRY_VERIFY(state->ready());
        QVERIFY(!state->micOn());
        state->toggleMic();
        QVERIFY(state->micOn());
        emit m_service->onStateChanged();
        state->viewClosed();
        auto again = openState();
        fixtures::await(m_service->initCamera());
        QTest::qWait(20);
        QVERIFY(again->micOn());
        // A new call starts muted again.
        fixtures::await(m_service->hangUp(false));
        auto next = openState();
        QTRY_VERIFY(next->ready());
        QVERIFY(!next->micOn());
    }

    void refusedCamera() {
        fixtures::RecordingUi ui;
        m_media->camera = fixtures::FakeMediaProvider::Camera::Refused;
        auto state = std::make_unique<VideoScreenState>(*m_service);
        QSignalSpy closing(state.get(), &ScreenState::closeRequested);
        state->start();
        QTRY_COMPARE(closing.size(), 1);
        QCOMPARE(ui.snackBars.size(), 1);
        QVERIFY2(ui.snackBars[0].text.startsWith("Exception: ") &&
                     ui.snackBars[0].text.contains("Camera/microphone access was denied"),
                 qPrintable(ui.snackBars[0].text));
        QCOMPARE(ui.snackBars[0].background, QColor(Qt::red));
        QVERIFY(!state->shown());
    }

    // A call the service ends for a reason says it before the screen closes.
    void lostCallSaysWhy() {
        fixtures::RecordingUi ui;
        auto state = openState();
        QTRY_VERIFY(state->ready());
        QSignalSpy closing(state.get(), &ScreenState::closeRequested);
        emit m_service->onCallLost(QStringLiteral("The call ended: why"));
        fixtures::await(m_service->hangUp(true));
        QTRY_COMPARE(closing.size(), 1);
        QCOMPARE(ui.snackBars.size(), 1);
        QCOMPARE(ui.snackBars[0].text, QStringLiteral("The call ended: why"));
        QCOMPARE(ui.snackBars[0].background, QColor(Qt::red));
    }

    // Mute with some tracks on turns all off; unmute turns all on.
    void muteAll() {
        auto state = openState();
        QTRY_VERIFY(state->ready());
        const StreamPtr stream = m_service->localPresentationStream();
        auto second = std::make_shared<fixtures::FakeTrack>(TrackKind::Audio, "mic-b");
        second->setEnabled(false);
        stream->addTrack(second);
        state->toggleMic();
        for (const TrackPtr& track : stream->audioTracks())
            QVERIFY(!track->enabled());
        state->toggleMic();
        for (const TrackPtr& track : stream->audioTracks())
            QVERIFY(track->enabled());
        state->toggleCamera();
        QVERIFY(!state->cameraOn());
    }

    // The controls hide after the delay, but not while the More pop-up is
    // open; a tap brings them back with the closed picture-in-picture, a
    // tap that hides them does not.
    void controls() {
        auto state = openState();
        state->setHideDelay(30ms);
        state->toggleControls();
        QVERIFY(!state->controlsVisible());
        state->toggleControls();
        QVERIFY(state->controlsVisible() && state->hidePending());
        state->more()->show(QRectF(700, 500, 80, 80), QSizeF(800, 600));
        QVERIFY(!state->hidePending());
        state->toggleMic();
        QVERIFY(!state->hidePending());
        state->toggleMic();
        state->more()->dismiss();
        QVERIFY(state->controlsVisible() && state->hidePending());
        QTRY_VERIFY(!state->controlsVisible());
        state->closePip();
        state->toggleControls();
        QVERIFY(state->controlsVisible());
        // A preview is no call with a peer: the box stays off, but it is
        // open again for when there is one.
        state->closePip();
        state->toggleControls(); // hides
        state->toggleControls(); // shows
        QVERIFY(state->controlsVisible());
    }

    // The picture-in-picture is there only in a call with a peer: not while
    // connecting and not in the preview. Once closed, it stays closed until
    // a tap shows the controls again.
    void pipInACall() {
        auto state = openState();
        QTRY_VERIFY(state->ready());
        QVERIFY(!state->pipShown());
        QVERIFY(callPeer());
        QVERIFY(state->pipShown());
        QCOMPARE(state->pipRect(), QRectF(800 - 100 - 16, 72, 100, 100));
        localVideo()->show(QSize(640, 480));
        QTRY_COMPARE(state->pipRect(), QRectF(800 - 100.0 * 640 / 480 - 16, 72, 100.0 * 640 / 480, 100));
        state->closePip();
        QVERIFY(!state->pipShown());
        state->toggleControls();
        QVERIFY(!state->controlsVisible() && !state->pipShown());
        state->toggleControls();
        QVERIFY(state->controlsVisible() && state->pipShown());

        fixtures::await(m_service->hangUp(false));
        auto preview = openState();
        QTRY_VERIFY(preview->ready());
        fixtures::await(m_service->startCall(QStringLiteral("127.0.0.2")));
        QVERIFY(preview->inCall() && preview->loopback());
        QVERIFY(!preview->pipShown());
    }

    // The More pop-up's toggles store and save the preferences; low
    // bandwidth restarts the camera only during a call; no flip while sharing.
    void moreActions() {
        auto state = openState();
        QTRY_VERIFY(state->ready());
        const int cameras = m_media->journal->count("camera ");
        auto rowKeys = [&] {
            QStringList keys;
            for (const QVariant& row : state->more()->rows())
                keys << row.toMap().value("key").toString();
            return keys;
        };
        auto tapKey = [&](const QString& key) {
            state->more()->tap(int(rowKeys().indexOf(key)));
        };
        state->more()->show(QRectF(700, 500, 80, 80), QSizeF(800, 600));
        tapKey("lowBandwidth");
        QVERIFY(config.lowBandwidth);
        QTest::qWait(20);
        QCOMPARE(m_media->journal->count("camera "), cameras);
        tapKey("fadeHangup");
        QVERIFY(config.fadeHangup && state->fadeHangup());
        tapKey("mirror");
        QVERIFY(!config.mirrorMode && !state->mirror());
        QVERIFY(rowKeys().contains("flipCamera"));
        tapKey("flipCamera");
        QTRY_COMPARE(m_media->journal->count("switch cam-"), 1);

        fixtures::await(m_service->startCall("127.0.0.2"));
        QVERIFY(state->inCall() && state->loopback());
        tapKey("lowBandwidth");
        QVERIFY(!config.lowBandwidth);
        QTRY_COMPARE(m_media->journal->count("camera "), cameras + 1);

        fixtures::await(state->share());
        QVERIFY(state->sharing());
        QVERIFY(!rowKeys().contains("flipCamera"));
        fixtures::await(state->share());
        QVERIFY(rowKeys().contains("flipCamera"));
    }

    void shareFailure() {
        fixtures::RecordingUi ui;
        m_media->captureFails = true;
        auto state = openState();
        QTRY_VERIFY(state->ready());
        fixtures::await(state->share());
        QCOMPARE(ui.snackBars.size(), 1);
        QVERIFY(ui.snackBars[0].text.startsWith("Exception: "));
        QVERIFY(state->shown());
    }

    // Rendering pauses while the help page is open, on "video".
    void help() {
        struct HelpUi : fixtures::RecordingUi {
            QList<QUrl> pages;
            bool pausedMeanwhile = false;
            CallService* service = nullptr;
            QCoro::Task<> showHelp(QObject*, QUrl url) override {
                pages << url;
                pausedMeanwhile = service->renderingPaused();
                co_return;
            }
        } ui;
        ui.service = m_service.get();
        auto state = openState();
        QTRY_VERIFY(state->ready());
        fixtures::await(state->showHelp());
        QCOMPARE(ui.pages.size(), 1);
        QVERIFY(ui.pages[0].path().endsWith("/video.html"));
        QVERIFY(ui.pausedMeanwhile);
        QVERIFY(!m_service->renderingPaused());
    }

    // The end of the call closes the screen once.
    void callEnded() {
        auto state = openState();
        QTRY_VERIFY(state->ready());
        QSignalSpy closing(state.get(), &ScreenState::closeRequested);
        emit m_service->onCallEnded();
        emit m_service->onCallEnded();
        QTRY_COMPARE(closing.size(), 1);
        QTest::qWait(20);
        QCOMPARE(closing.size(), 1);
    }

    // An answered call is not being placed: while its media come up, the
    // overlay says it connects, not that it calls. The caller without a
    // picture is shown by the initials that the ringing dialog showed.
    void answeredCall() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        const auto bo = answerBo(QStringLiteral("Lee Park"));
        QVERIFY(bo);
        auto state = std::make_unique<VideoScreenState>(*m_service);
        detach(ui().showScreen(main.window, videoScreenRequest(state.get())), "call page");
        QTRY_VERIFY(fixtures::visibleItem(main.named("overlayDots")));
        QCOMPARE(main.named("overlayName")->property("text").toString(), QString("Lee Park"));
        QVERIFY(fixtures::visibleItem(main.named("overlayInitials")));
        QCOMPARE(main.named("overlayInitials")->property("text").toString(), QString("LP"));
        // The ringing dialog's reading of the same caller.
        IncomingCallDialogState ringing(*m_service);
        ringing.refresh();
        QCOMPARE(main.named("overlayInitials")->property("text").toString(), ringing.initials());
        for (int tick = 0; tick < 3; ++tick) {
            const QString dots = main.named("overlayDots")->property("text").toString();
            QVERIFY2(dots.startsWith("Connecting"), qPrintable(dots));
            QTest::qWait(500);
        }
        main.picture(ARTIFACTS_DIR, "call-screen-answered");
        state->close();
        QTRY_VERIFY(!main.named("videoScreen"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // A peer whose pictures come in a format this computer cannot decode:
    // the call goes on with the peer's sound, and over the black where the
    // picture would be, the screen says why there is none. It goes with the
    // call.
    void peerVideoUnreadable() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        m_service->setOutgoingCall(true);
        auto state = std::make_unique<VideoScreenState>(*m_service);
        detach(ui().showScreen(main.window, videoScreenRequest(state.get())), "call page");
        QTRY_VERIFY2(state->ready(), qPrintable(main.warnings.join("\n")));
        localVideo()->show(squares(QSize(640, 480), QColor(40, 120, 200), QColor(230, 230, 240)));
        fixtures::await(m_service->startCall(kPeer.toString()));
        QTRY_VERIFY(m_engine->journal().contains("remote answer"));
        m_peer->send(identityMessage(Identity{"Bo", "bo@example.org", "desk", ""}));
        QTRY_COMPARE(m_service->remoteName(), QString("Bo"));
        emit m_engine->last()->mediaUnreadable(TrackKind::Video);
        auto remote = std::make_shared<MediaStream>("peer");
        remote->addTrack(std::make_shared<fixtures::FakeTrack>(TrackKind::Audio, "peer-audio"));
        m_engine->last()->sendTrack(remote->firstAudioTrack(), remote);
        QTRY_VERIFY(state->inCall());
        const QString note("The other side sends video in a format this computer cannot show");
        QTRY_VERIFY(fixtures::visibleItem(main.named("remoteNoteScrim")));
        QCOMPARE(main.named("remoteNote")->property("text").toString(), note);
        QTRY_VERIFY(!fixtures::visibleItem(main.named("connectingOverlay")));
        QTRY_VERIFY(!fixtures::visibleItem(main.named("localVideo")));
        // Across the middle, clear of the picture-in-picture.
        const QRectF window(0, 0, main.window->width(), main.window->height());
        const QRectF box = sceneRect(main.named("remoteNoteScrim"));
        QVERIFY((box.center() - window.center()).manhattanLength() <= 1);
        QVERIFY(!box.intersects(sceneRect(main.named("pip"))));
        const QImage shown = main.picture(ARTIFACTS_DIR, "call-screen-video-unreadable");
        QVERIFY2(labelContrast(shown, main.named("remoteNote")) >= 4.5,
                 qPrintable(QString::number(labelContrast(shown, main.named("remoteNote")))));

        fixtures::await(m_service->hangUp());
        QCOMPARE(m_service->remoteMediaNote(), QString());
        QTRY_VERIFY(!main.named("videoScreen"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // Escape on the More pop-up closes the pop-up, not the call screen under
    // it, also when the focus has left the pop-up; the next Escape is the
    // screen's back again.
    void moreAndEscape_data() {
        QTest::addColumn<bool>("focusAway");
        QTest::addRow("focus on the pop-up") << false;
        QTest::addRow("focus on the page") << true;
    }
    void moreAndEscape() {
        QFETCH(bool, focusAway);
        fixtures::MainWindow main;
        QVERIFY(main.window);
        m_service->setOutgoingCall(true);
        auto state = std::make_unique<VideoScreenState>(*m_service);
        detach(ui().showScreen(main.window, videoScreenRequest(state.get())), "call page");
        QTRY_VERIFY(fixtures::visibleItem(main.named("callMoreButton")));
        fixtures::waitUntilScreenTakesClicks(); // and the pop-up's entry is over
        QTest::mouseClick(main.window, Qt::LeftButton, {}, sceneRect(main.named("callMoreButton")).center().toPoint());
        QTRY_VERIFY(fixtures::visibleItem(main.named("callMorePanel")));
        if (focusAway) {
            qobject_cast<QQuickItem*>(main.named("videoScreen"))->forceActiveFocus();
            QVERIFY(main.window->activeFocusItem() == main.named("videoScreen"));
        } else {
            main.picture(ARTIFACTS_DIR, "call-screen-more");
        }

        QTest::keyClick(main.window, Qt::Key_Escape);
        QTRY_VERIFY(!fixtures::visibleItem(main.named("callMorePanel")));
        QTest::qWait(200);
        QVERIFY(state->shown());
        QVERIFY(fixtures::visibleItem(main.named("videoScreen")));

        QTest::keyClick(main.window, Qt::Key_Escape);
        QTRY_VERIFY(!state->shown());
        QTRY_VERIFY(!main.named("videoScreen"));
        QVERIFY(m_service->outgoingCall());
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // The More pop-up keeps the clicks it takes: a double click on the
    // button leaves it open (the second click lands on the pop-up just
    // shown), and a click beside the panel, on the red button, closes the
    // pop-up and does not hang up.
    void moreKeepsItsClicks() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        auto state = std::make_unique<VideoScreenState>(*m_service);
        detach(ui().showScreen(main.window, videoScreenRequest(state.get())), "call page");
        QTRY_VERIFY(fixtures::visibleItem(main.named("hangUpButton")));
        QVERIFY(callPeer());
        fixtures::waitUntilScreenTakesClicks();
        QTest::mouseDClick(main.window, Qt::LeftButton, {}, sceneRect(main.named("callMoreButton")).center().toPoint());
        QVERIFY(fixtures::visibleItem(main.named("callMorePanel")));

        QObject* hangUp = fixtures::pointerHandler(main.named("hangUpButton"), "QQuickTapHandler");
        QVERIFY(hangUp);
        QSignalSpy hangUpTaps(hangUp, SIGNAL(tapped(QEventPoint,Qt::MouseButton)));
        fixtures::waitUntilScreenTakesClicks();
        QTest::mouseClick(main.window, Qt::LeftButton, {}, sceneRect(main.named("hangUpButton")).center().toPoint());
        QVERIFY(!fixtures::visibleItem(main.named("callMorePanel")));
        QCOMPARE(hangUpTaps.size(), 0);
        QVERIFY(state->shown() && m_service->inCall());
        state->close();
        QTRY_VERIFY(!main.named("videoScreen"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // A chat text's snack bar stays until it is dismissed: the bar's
    // controls move up clear of it, and the red button still hangs up.
    void snackBarLeavesTheControls() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        auto state = std::make_unique<VideoScreenState>(*m_service);
        detach(ui().showScreen(main.window, videoScreenRequest(state.get())), "call page");
        QTRY_VERIFY(fixtures::visibleItem(main.named("hangUpButton")));
        QVERIFY(callPeer());
        ui().showSnackBar(main.window, HomeCalls::messageSnackBar(QString(), QStringLiteral("are you there?")));
        QTRY_VERIFY(fixtures::visibleItem(main.named("snackBar")));
        // The controls follow the bar once it is in place: the first one it
        // still covers, none at last.
        QVERIFY(fixtures::waitUntilAtRest(main.window));
        QTRY_COMPARE(main.firstCovered("snackBar", {"micButton", "cameraButton", "hangUpButton", "shareButton",
                                                    "callMoreButton"}),
                     QString());
        main.picture(ARTIFACTS_DIR, "call-screen-snack-bar");

        bool ended = false;
        connect(m_service.get(), &CallService::onCallEnded, this, [&] { ended = true; });
        const QRectF hangUp = sceneRect(main.named("hangUpButton"));
        fixtures::waitUntilScreenTakesClicks();
        QTest::mouseClick(main.window, Qt::LeftButton, {}, QPoint(int(hangUp.center().x()), int(hangUp.bottom()) - 6));
        QTRY_VERIFY(ended);
        QVERIFY(fixtures::visibleItem(main.named("snackBar")));
        QTRY_VERIFY(!main.named("videoScreen"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // The page over the whole program's window: connecting, in a call with
    // the peer's picture and the local one in the picture-in-picture, and
    // sharing the screen.
    void pictures() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        const QRectF window(0, 0, main.window->width(), main.window->height());
        m_service->setOutgoingCall(true);
        auto state = std::make_unique<VideoScreenState>(*m_service);
        detach(ui().showScreen(main.window, videoScreenRequest(state.get())), "call page");
        QTRY_VERIFY(main.named("videoScreen"));
        QTRY_VERIFY2(state->ready(), qPrintable(main.warnings.join("\n")));
        const QColor localA(40, 120, 200), localB(230, 230, 240);
        localVideo()->show(squares(QSize(640, 480), localA, localB));
        QTRY_VERIFY(fixtures::visibleItem(main.named("overlayDots")));
        QVERIFY(fixtures::visibleItem(main.named("overlayLogo")));
        QCOMPARE(main.named("overlayName")->property("text").toString(), QString("Calling…"));
        // Edge to edge once it has slid up.
        QTRY_COMPARE(sceneRect(main.named("videoScreen")), window);
        main.picture(ARTIFACTS_DIR, "call-screen-connecting");

        const auto peer = callPeer();
        QVERIFY(peer);
        const QColor peerA(200, 60, 60), peerB(250, 200, 80);
        peer->show(squares(QSize(1280, 720), peerA, peerB));
        QTRY_COMPARE(main.named("remoteZoom")->property("opacity").toReal(), 1.0);
        QTRY_VERIFY(!fixtures::visibleItem(main.named("localVideo")));
        QTRY_VERIFY(!fixtures::visibleItem(main.named("connectingOverlay")));
        QCOMPARE(main.named("callTitle")->property("text").toString(), QString("Bo"));
        const QRectF pip = sceneRect(main.named("pip"));
        QCOMPARE(pip, QRectF(800 - 100.0 * 640 / 480 - 16, 72, 100.0 * 640 / 480, 100));
        QCOMPARE(sceneRect(main.named("pipClose")), QRectF(pip.x() - 8, pip.y() - 8, 30, 30));
        const QImage inCall = main.picture(ARTIFACTS_DIR, "call-screen-in-call");
        // Over a bright picture the bars' labels keep their contrast. It has
        // the window's shape: it lies under both bars.
        peer->show(squares(QSize(800, 600), Qt::white, QColor(255, 255, 230)));
        QTest::qWait(100);
        const QImage bright = main.picture(ARTIFACTS_DIR, "call-screen-bright");
        QVERIFY2(labelContrast(bright, main.named("callTitle")) >= 4.5,
                 qPrintable(QString::number(labelContrast(bright, main.named("callTitle")))));
        QObject* micCaption = fixtures::findNamed(main.named("micButton"), "callControlCaption");
        QVERIFY2(labelContrast(bright, micCaption) >= 4.5, qPrintable(QString::number(labelContrast(bright, micCaption))));
        peer->show(squares(QSize(1280, 720), peerA, peerB));
        const auto near = [](QColor a, QColor b) { return fixtures::nearColour(a, b, 16); };
        const auto either = [&](QPoint at, QColor a, QColor b) {
            const QColor seen = inCall.pixelColor(at);
            return near(seen, a) || near(seen, b);
        };
        // The peer's picture across the middle, the local one in the box.
        QVERIFY(either(window.center().toPoint() + QPoint(3, 3), peerA, peerB));
        QVERIFY(either(pip.center().toPoint() + QPoint(20, 20), localA, localB));
        // The box's corners are round: the peer's picture shows in them.
        QVERIFY(either(pip.bottomRight().toPoint() - QPoint(2, 2), peerA, peerB));

        // The bar's buttons take clicks, and the picture around them does not.
        const QPoint mic = sceneRect(main.named("micButton")).center().toPoint();
        fixtures::waitUntilScreenTakesClicks();
        QTest::mouseClick(main.window, Qt::LeftButton, {}, mic);
        QTRY_VERIFY(!state->micOn());
        QVERIFY(state->controlsVisible());
        // A change of the call between press and release does not lose the click.
        QTest::mousePress(main.window, Qt::LeftButton, {}, mic);
        emit m_service->onStateChanged();
        QTest::mouseRelease(main.window, Qt::LeftButton, {}, mic);
        QTRY_VERIFY(state->micOn());
        // Hidden and shown again by taps on the picture, they still work.
        const QPoint middle = window.center().toPoint();
        QTest::mouseDClick(main.window, Qt::LeftButton, {}, middle);
        QTRY_VERIFY(state->controlsVisible());
        // Hidden under the pointer, a button's click shows the controls, and
        // the next click is the button's again.
        state->toggleControls();
        QTRY_VERIFY(!state->controlsVisible());
        QTest::mouseClick(main.window, Qt::LeftButton, {}, mic, 300);
        QTRY_VERIFY(state->controlsVisible());
        QVERIFY(state->micOn());
        QTest::mouseClick(main.window, Qt::LeftButton, {}, mic, 600);
        QTRY_VERIFY(!state->micOn());
        QTest::mouseClick(main.window, Qt::LeftButton, {}, mic, 600);
        QTRY_VERIFY(state->micOn());

        fixtures::await(state->share());
        static_cast<fixtures::FakeTrack*>(m_service->screenStream()->firstVideoTrack().get())
            ->show(squares(QSize(1280, 400), QColor(200, 120, 40), QColor(40, 40, 40)));
        QTRY_COMPARE(main.named("shareButton")->property("label").toString(), QString("Stop Sharing"));
        main.picture(ARTIFACTS_DIR, "call-screen-sharing");

        QMetaObject::invokeMethod(main.named("callBack"), "clicked");
        QTRY_VERIFY(!state->shown());
        QVERIFY(m_service->inCall());
        QTest::qWait(300);
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }
};

QTEST_MAIN(TstVideoScreen)
#include "tst_video_screen.moc"
