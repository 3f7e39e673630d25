// The conference screen over a scripted room: its pages, badges and panel,
// following the active speaker, zoom, the controls, the ways out (hang-up,
// the server's end, an error, a failing camera), and a picture of the page
// with several participants; a participant re-joining with new pictures
// through the conference server and the program's conference client.

#include "fixtures/await.h"
#include "fixtures/colours.h"
#include "fixtures/conference_members.h"
#include "fixtures/conference_server.h"
#include "fixtures/display.h"
#include "fixtures/fake_media.h"
#include "fixtures/fake_webrtc.h"
#include "fixtures/loop_watch.h"
#include "fixtures/main_window.h"
#include "fixtures/pictures.h"
#include "fixtures/ui.h"

#include "api/auth.h"
#include "api/config.h"
#include "calls/conference_service.h"
#include "models/message.h"
#include "platform/folders.h"
#include "screens/conference/conference_room.h"
#include "screens/conference/conference_screen.h"
#include "screens/home/home_calls.h"
#include "screens/kit/pictures.h"
#include "utilities/async.h"
#include "utilities/exceptions.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// A room that notes what the screen asks of it; the test adds and removes
// participants and raises the room's notifications itself.
class ScriptedRoom : public ConferenceRoom {
public:
    QStringList journal;
    bool cameraFails = false;
    bool shareFails = false;
    // initLocal waits until released.
    Waker cameraGate;
    bool holdCamera = false;
    fixtures::FakeMediaProvider devices;

    ScriptedRoom() { fixtures::await(m_local.initialize()); }

    QList<Participant> participants() const override { return m_participants; }
    VideoSurface* localRenderer() const override { return const_cast<VideoSurface*>(&m_local); }
    StreamPtr localPresentationStream() const override { return m_presentation; }
    StreamPtr screenStream() const override { return m_screen; }
    MediaProvider* media() const override { return const_cast<fixtures::FakeMediaProvider*>(&devices); }

    QCoro::Task<> initLocal() override {
        journal << "initLocal";
        if (holdCamera) {
            auto waiting = cameraGate.wait();
            co_await std::move(waiting);
        }
        if (cameraFails)
            throw Exception(QStringLiteral("Could not access camera/microphone: no camera"));
        m_presentation = std::make_shared<MediaStream>(QStringLiteral("camera"));
        m_presentation->addTrack(std::make_shared<fixtures::FakeTrack>(TrackKind::Audio, "mic"));
        m_presentation->addTrack(std::make_shared<fixtures::FakeTrack>(TrackKind::Video, "cam"));
        m_local.attach(m_presentation);
        emit onStateChanged();
    }
    QCoro::Task<> joinRoom(QString url, QString roomId) override {
        journal << "join " + url + " " + roomId;
        co_return;
    }
    QCoro::Task<> leaveRoom() override {
        journal << "leave";
        co_return;
    }
    void sendMediaState() override {
        journal << QStringLiteral("media_state audio %1 video %2")
                       .arg(anyEnabled(m_presentation, TrackKind::Audio) ? "on" : "off",
                            anyEnabled(m_presentation, TrackKind::Video) ? "on" : "off");
    }
    QCoro::Task<> resetCamera() override {
        journal << "resetCamera";
        co_return;
    }
    QCoro::Task<> startScreenShare() override {
        journal << "startScreenShare";
        if (shareFails)
            throw Exception(QStringLiteral("No screen sources were found"));
        m_screen = std::make_shared<MediaStream>(QStringLiteral("screen"));
        co_return;
    }
    QCoro::Task<> stopScreenShare() override {
        journal << "stopScreenShare";
        m_screen.reset();
        co_return;
    }
    void pauseRendering() override { journal << "pause"; }
    void resumeRendering() override { journal << "resume"; }

    fixtures::FakeTrack* localVideo() const {
        return static_cast<fixtures::FakeTrack*>(m_presentation->firstVideoTrack().get());
    }

    // A participant whose picture, unless `withVideo` is false, is `colour`.
    void add(const QString& id, const QString& name, bool withVideo = true, QColor colour = Qt::darkCyan,
             QString avatar = QString()) {
        auto surface = std::make_unique<VideoSurface>();
        fixtures::await(surface->initialize());
        if (withVideo) {
            auto stream = std::make_shared<MediaStream>(id);
            auto picture = std::make_shared<fixtures::FakeTrack>(TrackKind::Video, id + "-video");
            stream->addTrack(picture);
            surface->attach(stream);
            picture->show(QSize(640, 480), colour);
            m_tracks << picture;
        }
        m_participants.append({id, name, avatar, surface.get()});
        m_surfaces.push_back(std::move(surface));
    }
    void remove(const QString& id) {
        m_participants.removeIf([&](const Participant& p) { return p.id == id; });
    }
    // Deletes the surface of participant `index` without a word, as the
    // program's room does when it is left.
    void dropSurface(int index) {
        const VideoSurface* surface = m_participants[index].renderer;
        std::erase_if(m_surfaces, [&](const auto& held) { return held.get() == surface; });
    }
    Participant& participant(int index) { return m_participants[index]; }

private:
    VideoSurface m_local;
    StreamPtr m_presentation;
    StreamPtr m_screen;
    QList<Participant> m_participants;
    std::vector<std::unique_ptr<VideoSurface>> m_surfaces;
    QList<std::shared_ptr<fixtures::FakeTrack>> m_tracks;
};

// A small PNG in Base64, as a participant's picture.
QString pictureText(QColor colour) { return fixtures::pngBase64(QSize(40, 40), colour); }

// Whether the window's pages stand on page `index`: the move to it is over.
bool pageInView(const fixtures::MainWindow& main, int index) {
    QObject* pages = main.named(QStringLiteral("conferencePages"));
    if (!pages)
        return false;
    const qreal at = pages->property("originX").toReal() + index * pages->property("width").toReal();
    return std::abs(pages->property("contentX").toReal() - at) < 0.5;
}

// A conference client "Ann" of this device (devA), the member devB at the
// test server's address, over the scripted engine and media.
ConferenceService::Environment clientEnvironment(fixtures::FakeWebRtcEngine& engine,
                                                 fixtures::FakeMediaProvider& media) {
    const std::shared_ptr<const Message> status =
        fixtures::labStatus("devA", {{"devA", "127.0.0.5"}, {"devB", "127.0.0.1"}});
    ConferenceService::Environment env;
    env.engine = &engine;
    env.media = &media;
    env.status = [status] { return status; };
    env.tunnelConnected = []() -> QCoro::Task<bool> { co_return true; };
    env.identity = [] { return Identity{QStringLiteral("Ann"), {}, {}, {}}; };
    env.notifyDelay = std::chrono::milliseconds(20);
    return env;
}

// The program's conference client over the scripted engine, with the test
// server on loopback, and a conference screen on it once opened.
struct ClientScreen {
    fixtures::ConferenceServer server;
    fixtures::FakeWebRtcEngine engine;
    fixtures::FakeMediaProvider media;
    ConferenceService client{clientEnvironment(engine, media)};
    ClientRoom<ConferenceService> room{client};
    std::unique_ptr<ConferenceScreenState> state;

    bool listening() { return server.listen(QHostAddress(QStringLiteral("127.0.0.1"))); }
    // Shows the screen of the room "Lab" in `window`.
    void open(QQuickWindow* window) {
        state = std::make_unique<ConferenceScreenState>(room, server.url(), fixtures::kLabRoom, "Lab");
        detach(ui().showScreen(window, conferenceScreenRequest(state.get())), "conference page");
    }
};

} // namespace

class TstConferenceScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedRoom> m_room;
    fixtures::RecordingDisplay m_display;
    // The stored preferences go here, not where other tests read theirs.
    QTemporaryDir m_folder;

    // A started screen on the room, with the local media up.
    std::unique_ptr<ConferenceScreenState> openState(QString title = QStringLiteral("Office")) {
        auto state = std::make_unique<ConferenceScreenState>(*m_room, "ws://10.7.0.3:3001", "net-1", title);
        state->setRequestId(4);
        state->start();
        return state;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_folder.isValid());
        platform::setFolders({m_folder.filePath("support"), m_folder.filePath("documents"), m_folder.filePath("tmp")});
    }

    void init() {
        config = originalConfig();
        userName.clear();
        userPicture.clear();
        m_display.journal.clear();
        setDisplayControl(&m_display);
        m_room = std::make_unique<ScriptedRoom>();
    }

    void cleanup() {
        m_room.reset();
        setDisplayControl(nullptr);
    }

    // Who is shown where: the own page first, "Participant" for a nameless
    // one, the placeholder while there is no picture, pictures that do not
    // decode left out.
    void pagesAndBadges() {
        auto state = openState(QString());
        QTRY_VERIFY(state->ready());
        QCOMPARE(m_room->journal.mid(0, 2), (QStringList{"initLocal", "join ws://10.7.0.3:3001 net-1"}));
        QCOMPARE(state->title(), QString("Conference"));
        QCOMPARE(state->subtitle(), QString("Just you"));
        QCOMPARE(state->pageCount(), 1);
        QCOMPARE(state->badgeName(), QString("You"));
        QVERIFY(!state->badgeMuted());

        userName = QStringLiteral("Ann");
        m_room->add("a", "Bo", true);
        m_room->add("b", "", false, Qt::black, QStringLiteral("not a picture"));
        m_room->participant(0).audioMuted = true;
        emit m_room->onStateChanged();
        QCOMPARE(state->subtitle(), QString("3 participants"));
        QCOMPARE(state->pageCount(), 3);
        QCOMPARE(state->badgeName(), QString("Ann"));
        const QVariantList people = state->participants();
        QCOMPARE(people.size(), 2);
        const QVariantMap bo = people[0].toMap(), nameless = people[1].toMap();
        QCOMPARE(bo.value("label").toString(), QString("Bo"));
        QVERIFY(!bo.value("placeholder").toBool());
        QCOMPARE(nameless.value("label").toString(), QString("Participant"));
        QCOMPARE(nameless.value("name").toString(), QString());
        QCOMPARE(nameless.value("avatar").toString(), QString());
        QVERIFY(nameless.value("placeholder").toBool());

        state->pageShown(1);
        QCOMPARE(state->badgeName(), QString("Bo"));
        QVERIFY(state->badgeMuted());
        state->pageShown(2);
        QCOMPARE(state->badgeName(), QString("Participant"));

        // A picture that arrives is shown; video turned off brings the
        // placeholder back.
        m_room->participant(0).videoOff = true;
        emit m_room->onStateChanged();
        QVERIFY(state->participants()[0].toMap().value("placeholder").toBool());

        // The page shown goes: after the next frame, the last page.
        QSignalSpy moves(state.get(), &ConferenceScreenState::pageRequested);
        m_room->remove("b");
        emit m_room->onStateChanged();
        QCOMPARE(state->currentPage(), 2);
        QTRY_COMPARE(state->currentPage(), 1);
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves[0], (QVariantList{1, false}));
    }

    // The active speaker is followed only with the setting on, for a
    // participant there is, and not within the hold-off of any page change.
    void activeSpeaker_data() {
        QTest::addColumn<bool>("setting");
        QTest::addColumn<QString>("before"); // "", "swipe", "row", "speaker", "waited"
        QTest::addColumn<QString>("speaker");
        QTest::addColumn<int>("page");
        QTest::addRow("follows") << true << "" << "b" << 2;
        QTest::addRow("setting off") << false << "" << "b" << 0;
        QTest::addRow("nobody") << true << "" << "" << 0;
        QTest::addRow("unknown id") << true << "" << "zz" << 0;
        QTest::addRow("after a swipe") << true << "swipe" << "b" << 1;
        QTest::addRow("after a panel row") << true << "row" << "b" << 1;
        QTest::addRow("after an earlier switch") << true << "speaker" << "b" << 1;
        QTest::addRow("after the hold-off") << true << "waited" << "b" << 2;
    }

    void activeSpeaker() {
        QFETCH(bool, setting);
        QFETCH(QString, before);
        QFETCH(QString, speaker);
        QFETCH(int, page);
        config.activeSpeaker = setting;
        m_room->add("a", "Bo");
        m_room->add("b", "Cy");
        auto state = openState();
        QTRY_VERIFY(state->ready());
        state->setSpeakerHoldOff(150ms);
        QSignalSpy moves(state.get(), &ConferenceScreenState::pageRequested);
        if (before == "swipe" || before == "waited")
            state->pageShown(1);
        else if (before == "row")
            state->showPage(1);
        else if (before == "speaker")
            emit m_room->onActiveSpeaker("a");
        if (before == "waited")
            QTest::qWait(200);
        const int movesBefore = int(moves.size());
        emit m_room->onActiveSpeaker(speaker);
        QCOMPARE(state->currentPage(), page);
        if (page == 2) {
            QCOMPARE(moves.size(), movesBefore + 1);
            QCOMPARE(moves.last(), (QVariantList{2, true}));
        }
    }

    // A zoomed page cannot be swiped away and its panel takes no taps;
    // leaving the page resets its zoom.
    void zoom() {
        m_room->add("a", "Bo");
        auto state = openState();
        QTRY_VERIFY(state->ready());
        QSignalSpy resets(state.get(), &ConferenceScreenState::zoomReset);
        state->zoomChanged(0, 1.005);
        QVERIFY(!state->zoomed());
        state->zoomChanged(0, 2.5);
        QVERIFY(state->zoomed());
        state->showPage(1);
        QCOMPARE(state->currentPage(), 0);
        // Another page's zoom is not the current one's.
        state->zoomChanged(1, 1.0);
        QVERIFY(state->zoomed());
        state->zoomChanged(0, 1.0);
        state->pageShown(1);
        QCOMPARE(resets.size(), 1);
        QCOMPARE(resets[0][0].toInt(), 0);
        QVERIFY(!state->zoomed());
        QCOMPARE(state->scale(), 1.0);
    }

    // The controls hide, but not while the More pop-up is open; a tap that
    // shows them reopens the panel, the timer never closes it.
    void controls() {
        auto state = openState();
        QTRY_VERIFY(state->ready());
        state->setHideDelay(30ms);
        state->closeParticipants();
        QVERIFY(!state->showParticipants());
        state->toggleControls();
        QVERIFY(!state->controlsVisible());
        state->toggleControls();
        QVERIFY(state->controlsVisible() && state->showParticipants() && state->hidePending());
        state->more()->show(QRectF(700, 500, 80, 80), QSizeF(800, 600));
        QVERIFY(!state->hidePending());
        state->toggleMic();
        QVERIFY(!state->hidePending());
        state->toggleMic();
        state->more()->dismiss();
        QVERIFY(state->controlsVisible() && state->hidePending());
        QTRY_VERIFY(!state->controlsVisible());
        QVERIFY(state->showParticipants());
    }

    // Mute and unmute reach every track and tell the room each time.
    void micAndCamera() {
        auto state = openState();
        QTRY_VERIFY(state->ready());
        const StreamPtr stream = m_room->localPresentationStream();
        auto second = std::make_shared<fixtures::FakeTrack>(TrackKind::Audio, "mic-b");
        second->setEnabled(false);
        stream->addTrack(second);
        m_room->journal.clear();
        state->toggleMic();
        for (const TrackPtr& track : stream->audioTracks())
            QVERIFY(!track->enabled());
        QVERIFY(state->badgeMuted());
        state->toggleMic();
        for (const TrackPtr& track : stream->audioTracks())
            QVERIFY(track->enabled());
        state->toggleCamera();
        QVERIFY(!state->cameraOn());
        QCOMPARE(m_room->journal, (QStringList{"media_state audio off video on", "media_state audio on video on",
                                               "media_state audio on video off"}));
    }

    // The More pop-up has the active speaker row; its toggles are stored,
    // low bandwidth restarts the camera, and sharing takes away the flip.
    void moreAndShare() {
        fixtures::RecordingUi ui;
        auto state = openState();
        QTRY_VERIFY(state->ready());
        auto rowKeys = [&] {
            QStringList keys;
            for (const QVariant& row : state->more()->rows())
                keys << row.toMap().value("key").toString();
            return keys;
        };
        auto tapKey = [&](const QString& key) { state->more()->tap(int(rowKeys().indexOf(key))); };
        state->more()->show(QRectF(700, 500, 80, 80), QSizeF(800, 600));
        QVERIFY(rowKeys().contains("activeSpeaker") && rowKeys().contains("flipCamera"));
        const bool speaker = config.activeSpeaker;
        tapKey("activeSpeaker");
        QCOMPARE(config.activeSpeaker, !speaker);
        tapKey("lowBandwidth");
        QVERIFY(config.lowBandwidth);
        QTRY_VERIFY(m_room->journal.contains("resetCamera"));

        fixtures::await(state->share());
        QVERIFY(state->sharing() && !state->mirror());
        QVERIFY(!rowKeys().contains("flipCamera"));
        fixtures::await(state->share());
        QVERIFY(!state->sharing());
        m_room->shareFails = true;
        fixtures::await(state->share());
        QCOMPARE(ui.snackBars.size(), 1);
        QCOMPARE(ui.snackBars[0].text, QString("Exception: No screen sources were found"));
        QCOMPARE(ui.snackBars[0].background, QColor(Qt::red));
        QVERIFY(state->shown());
    }

    void help() {
        struct HelpUi : fixtures::RecordingUi {
            QList<QUrl> pages;
            ScriptedRoom* room = nullptr;
            QCoro::Task<> showHelp(QObject*, QUrl url) override {
                pages << url;
                room->journal << "help";
                co_return;
            }
        } ui;
        ui.room = m_room.get();
        auto state = openState();
        QTRY_VERIFY(state->ready());
        m_room->journal.clear();
        fixtures::await(state->showHelp());
        QCOMPARE(ui.pages.size(), 1);
        QVERIFY(ui.pages[0].path().endsWith("/conference.html"));
        QCOMPARE(m_room->journal, (QStringList{"pause", "help", "resume"}));
    }

    // Hang-up leaves the room, then closes; later ends do nothing; the
    // display is given back.
    void hangUp() {
        auto state = openState();
        QTRY_VERIFY(state->ready());
        QSignalSpy closing(state.get(), &ScreenState::closeRequested);
        fixtures::await(state->leave());
        QCOMPARE(closing.size(), 1);
        emit m_room->onEnded();
        emit m_room->onError("Conference error");
        state->hangUp();
        QTest::qWait(20);
        QCOMPARE(closing.size(), 1);
        QCOMPARE(m_room->journal.count("leave"), 1);
        QVERIFY(state->errorText().isEmpty());
        QCOMPARE(m_display.journal, (QStringList{"immersive", "hold", "release 7", "edge-to-edge"}));
    }

    // A surface that the room deletes before it tells of the change (as it
    // is left, or as a participant goes) leaves the rows the view reads at
    // once, with a change for the view, also after the page has closed;
    // the other rows keep theirs.
    void deletedSurfaceLeavesTheRows() {
        m_room->add("a", "Bo");
        m_room->add("b", "Cy");
        auto state = openState();
        QTRY_VERIFY(state->ready());
        const auto rowOf = [&](int index) { return state->participants().value(index).toMap(); };
        const auto surfaceOf = [&](int index) { return rowOf(index).value("surface").value<QObject*>(); };
        QVERIFY(surfaceOf(0) && surfaceOf(1));
        QVERIFY(!rowOf(0).value("placeholder").toBool());
        QObject* kept = surfaceOf(1);
        QSignalSpy changes(state.get(), &ConferenceScreenState::changed);
        m_room->dropSurface(0);
        QVERIFY(!surfaceOf(0));
        QVERIFY(rowOf(0).value("placeholder").toBool());
        QCOMPARE(surfaceOf(1), kept);
        QCOMPARE(changes.size(), 1);

        fixtures::await(state->leave());
        QVERIFY(!state->shown());
        m_room->dropSurface(1);
        QVERIFY(!surfaceOf(1));
    }

    // The end of the server connection closes the screen after the next
    // frame, and the room is left as it closes.
    void serverEnded() {
        auto state = openState();
        QTRY_VERIFY(state->ready());
        QSignalSpy closing(state.get(), &ScreenState::closeRequested);
        emit m_room->onEnded();
        QCOMPARE(closing.size(), 0);
        QTRY_COMPARE(closing.size(), 1);
        QTRY_COMPARE(m_room->journal.count("leave"), 1);
    }

    // An error followed by the end shows one dialog; its OK closes the screen.
    void errorDialog() {
        auto state = openState();
        QTRY_VERIFY(state->ready());
        QSignalSpy closing(state.get(), &ScreenState::closeRequested);
        emit m_room->onError("Could not connect to conference server: refused");
        emit m_room->onEnded();
        QTRY_COMPARE(state->errorText(), QString("Could not connect to conference server: refused"));
        QTest::qWait(20);
        QCOMPARE(closing.size(), 0);
        state->acknowledgeError();
        QCOMPARE(closing.size(), 1);
        QTRY_COMPARE(m_room->journal.count("leave"), 1);
    }

    // Without local media the screen would be a spinner without controls:
    // the failure is told and the screen goes, leaving the room. A screen
    // closed while the camera starts does not join afterwards.
    void localMediaFails() {
        fixtures::RecordingUi ui;
        m_room->cameraFails = true;
        auto state = openState();
        QTRY_VERIFY(!state->shown());
        QCOMPARE(ui.snackBars.size(), 1);
        QCOMPARE(ui.snackBars[0].text, QString("Exception: Could not access camera/microphone: no camera"));
        QCOMPARE(ui.snackBars[0].background, QColor(Qt::red));
        QCOMPARE(m_room->journal, (QStringList{"initLocal", "leave"}));

        state.reset();
        m_room = std::make_unique<ScriptedRoom>();
        m_room->holdCamera = true;
        auto early = openState();
        early->viewClosed();
        m_room->cameraGate.wake();
        QTest::qWait(20);
        QCOMPARE(m_room->journal, (QStringList{"initLocal", "leave"}));
    }

    // A participant's picture from the server, a valid 4096 by 4096 PNG:
    // decoded once, off the event loop, kept small while the participant
    // stays, through any number of refreshes, and let go when it leaves and
    // when the room is.
    void hostilePicturesAreDecodedOnce() {
        const QString picture = fixtures::pngBase64(QSize(4096, 4096), QColor(30, 90, 200));
        QVERIFY(!picture.isEmpty() && picture.size() < 200 * 1024);
        m_room->add("a", "Bo", false, Qt::black, picture);
        m_room->add("b", "Cy", false, Qt::black, picture + QString());
        m_room->add("c", "Di", false, Qt::black, pictureText(Qt::red));
        auto state = openState();
        QTRY_VERIFY(state->ready());

        const auto avatars = [&] {
            QStringList list;
            for (const QVariant& row : state->participants())
                list << row.toMap().value("avatar").toString();
            return list;
        };
        // Decoded on the pictures' workers: shown once they are held.
        QTRY_VERIFY_WITH_TIMEOUT(!avatars().contains(QString()), 30000);
        const QStringList first = avatars();
        QCOMPARE(first.size(), 3);
        const QImage held = heldPicture(first[0]);
        QVERIFY2(!held.isNull(), qPrintable(first[0].left(80)));
        QVERIFY(held.width() <= kHeldPictureSide && held.height() <= kHeldPictureSide);
        QCOMPARE(held.pixelColor(held.width() / 2, held.height() / 2), QColor(30, 90, 200));
        // The same picture twice is one.
        QCOMPARE(first[1], first[0]);
        QVERIFY(!heldPicture(first[2]).isNull());

        // Media states ten times a second: the same images, not decoded again.
        for (int i = 0; i < 10; ++i) {
            m_room->participant(0).audioMuted = i % 2 == 0;
            emit m_room->onStateChanged();
        }
        QCOMPARE(avatars(), first);
        QCOMPARE(heldPicture(first[0]).cacheKey(), held.cacheKey());

        // Whoever leaves takes its picture along.
        m_room->remove("c");
        emit m_room->onStateChanged();
        QCOMPARE(avatars(), first.mid(0, 2));
        QVERIFY(heldPicture(first[2]).isNull());

        fixtures::await(state->leave());
        QVERIFY(!state->shown());
        QVERIFY(heldPicture(first[0]).isNull());
    }

    // A participant that leaves and joins again, each time with another
    // valid 4096 by 4096 picture, through the conference server and the
    // program's conference client: the event loop stays free (the pictures
    // are decoded on the pictures' workers, and the decode of a picture
    // whose participant went is dropped unless it has started), and the
    // page shows the latest picture. A picture past the bounds shows none
    // (the tile's logo).
    void rejoiningParticipantWithNewPictures() {
        const QString room = fixtures::kLabRoom;
        fixtures::ConferenceServer server;
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        fixtures::FakeWebRtcEngine engine;
        fixtures::FakeMediaProvider media;
        ConferenceService client(clientEnvironment(engine, media));
        ClientRoom<ConferenceService> clientRoom(client);
        auto state = std::make_unique<ConferenceScreenState>(clientRoom, server.url(), room, "Lab");
        state->setRequestId(4);
        state->start();
        QTRY_VERIFY(state->ready());
        QTRY_VERIFY(!client.myId().isEmpty());

        // Another member by hand, joining with `picture`.
        const auto join = [&](const char* name, const QString& picture) {
            return std::make_unique<fixtures::RoomMember>(server, name, true, picture);
        };
        const auto rows = [&] {
            QMap<QString, QString> avatars;
            for (const QVariant& row : state->participants())
                avatars.insert(row.toMap().value("id").toString(), row.toMap().value("avatar").toString());
            return avatars;
        };
        const auto colourOf = [](const QString& source) {
            const QImage shown = heldPicture(source);
            return shown.isNull() ? QRgb(0) : shown.pixel(shown.width() / 2, shown.height() / 2);
        };

        constexpr int kJoins = 5;
        QList<QRgb> colours;
        QStringList pictures;
        for (int i = 0; i < kJoins; ++i) {
            colours << QColor::fromHsv(i * 360 / kJoins, 200, 200).rgb();
            pictures << fixtures::pngBase64(QSize(4096, 4096), QColor(colours.last()));
        }
        const QString beyond = fixtures::pngBase64(QSize(5600, 5600), Qt::red);

        const fixtures::LoopWatch watch;
        // One stays with a picture past the bounds; its check comes first in
        // the pictures' queue, before the last of the others.
        std::unique_ptr<fixtures::RoomMember> staying = join("Cy", beyond);
        QTRY_VERIFY(rows().contains(staying->id));
        std::unique_ptr<fixtures::RoomMember> member;
        for (int i = 0; i < kJoins; ++i) {
            member.reset();
            member = join("Bo", pictures[i]);
            const QString id = member->id;
            QTRY_VERIFY2(rows().contains(id), qPrintable(id));
        }
        const QString last = member->id;
        QVERIFY2(watch.longestStall() < 100, qPrintable(QString::number(watch.longestStall())));
        QTRY_COMPARE_WITH_TIMEOUT(colourOf(rows().value(last)), colours.last(), 30000);
        QTRY_COMPARE(rows().keys(), (QStringList{staying->id, last}));
        QCOMPARE(rows().value(staying->id), QString());
        QVERIFY2(watch.longestStall() < 100, qPrintable(QString::number(watch.longestStall())));

        const QString shown = rows().value(last);
        fixtures::await(state->leave());
        QVERIFY(heldPicture(shown).isNull());
    }

    // A room whose five participants fill the mesh: the screen tells the
    // user that it is full, and its OK closes the screen; the client has
    // left the room and made nothing for it.
    void fullRoomIsTold() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        ClientScreen screen;
        QVERIFY(screen.listening());
        std::vector<std::unique_ptr<fixtures::RoomMember>> members;
        for (const char* name : {"Bo", "Cy", "Di", "Eve", "Flo"})
            members.push_back(std::make_unique<fixtures::RoomMember>(screen.server, name));
        const ConferenceService& client = screen.client;
        const fixtures::FakeWebRtcEngine& engine = screen.engine;
        screen.open(main.window);
        const auto& state = screen.state;
        QTRY_VERIFY(fixtures::visibleItem(main.named("cannotJoinText")));
        QCOMPARE(main.named("cannotJoinText")->property("text").toString(),
                 QString("The room is full: a conference takes at most 5 participants."));
        QTRY_VERIFY(!client.isOpen());
        QCOMPARE(client.participants().size(), 0);
        QCOMPARE(engine.connections().size(), 0);
        main.picture(ARTIFACTS_DIR, "conference-screen-room-full");

        QMetaObject::invokeMethod(main.named("cannotJoinOk"), "clicked");
        QTRY_VERIFY(!state->shown());
        QTRY_VERIFY(!main.named("conferenceScreen"));
        QTRY_VERIFY(!client.localReady());
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // Why a participant is not seen or heard is on its tile, as the call
    // screen says it: its pictures in a format this computer cannot show,
    // and its connection ended by a later offer this side could not answer,
    // which a red snack bar tells as well.
    void missingMediaIsExplained() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        ClientScreen screen;
        QVERIFY(screen.listening());
        const ConferenceService& client = screen.client;
        fixtures::FakeWebRtcEngine& engine = screen.engine;
        screen.open(main.window);
        const auto& state = screen.state;
        QTRY_VERIFY(!client.myId().isEmpty());
        fixtures::RoomMember bo(screen.server, "Bo");
        QTRY_COMPARE(state->pageCount(), 2);
        const fixtures::RoomMember::Json offer{
            {"type", "offer"}, {"to", client.myId().toStdString()}, {"sdp", "v=0 offer of Bo"}};
        bo.send(offer);
        QTRY_COMPARE(bo.of("answer").size(), std::size_t(1));
        state->showPage(1);
        QTRY_VERIFY(pageInView(main, 1));
        const auto noteOnPage = [&]() -> QObject* {
            QObject* tile = main.named(QStringLiteral("conferenceTile-1"));
            return tile ? tile->findChild<QObject*>(QStringLiteral("tileNote")) : nullptr;
        };
        QVERIFY(noteOnPage() && !fixtures::visibleItem(noteOnPage()));

        const QString video("The other side sends video in a format this computer cannot show");
        emit engine.last()->mediaUnreadable(TrackKind::Video);
        QTRY_VERIFY(fixtures::visibleItem(noteOnPage()));
        QCOMPARE(noteOnPage()->property("text").toString(), video);
        QVERIFY(fixtures::visibleItem(main.named("badgeName")));
        fixtures::waitUntilScreenTakesClicks();
        main.picture(ARTIFACTS_DIR, "conference-screen-video-unreadable");

        engine.fail("remote");
        bo.send(offer);
        QTRY_VERIFY(fixtures::visibleItem(main.named("snackBar")));
        QCOMPARE(main.named("snackText")->property("text").toString(),
                 QString("The connection to Bo ended: they changed the call in a way this computer cannot follow."));
        QTRY_COMPARE(noteOnPage()->property("text").toString(),
                     video + "\nThe connection ended: this participant changed the call in a way this computer "
                             "cannot follow");
        QVERIFY(state->shown());
        QVERIFY(fixtures::waitUntilAtRest(main.window));
        main.picture(ARTIFACTS_DIR, "conference-screen-connection-lost");
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // A chat text's snack bar stays until it is dismissed: the bar's
    // controls move up clear of it, and the red button still leaves.
    void snackBarLeavesTheControls() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        auto state = std::make_unique<ConferenceScreenState>(*m_room, "ws://10.7.0.3:3001", "net-1", "Office");
        detach(ui().showScreen(main.window, conferenceScreenRequest(state.get())), "conference page");
        QTRY_VERIFY(fixtures::visibleItem(main.named("hangUpButton")));
        QTRY_VERIFY(state->ready());
        ui().showSnackBar(main.window, HomeCalls::messageSnackBar(QString(), QStringLiteral("are you there?")));
        QTRY_VERIFY(fixtures::visibleItem(main.named("snackBar")));
        // The controls follow the bar once it is in place: the first one it
        // still covers, none at last.
        QVERIFY(fixtures::waitUntilAtRest(main.window));
        QTRY_COMPARE(main.firstCovered("snackBar", {"micButton", "cameraButton", "hangUpButton", "shareButton",
                                                    "callMoreButton"}),
                     QString());
        fixtures::waitUntilScreenTakesClicks();
        main.picture(ARTIFACTS_DIR, "conference-screen-snack-bar");

        const QRectF hangUp = fixtures::sceneRect(main.named("hangUpButton"));
        QTest::mouseClick(main.window, Qt::LeftButton, {}, QPoint(int(hangUp.center().x()), int(hangUp.bottom()) - 6));
        QTRY_COMPARE(m_room->journal.count("leave"), 1);
        QVERIFY(fixtures::visibleItem(main.named("snackBar")));
        QTRY_VERIFY(!main.named("conferenceScreen"));
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // The person shown stays in view while participants come and go (the
    // view's model is the page count, whose change resets a view): one who
    // joins changes nothing, one on an earlier page leaving moves the page
    // with the person. When the person shown goes, the same page shows who
    // is there now, or the last page when there is no such page any more.
    void pageStaysWhileTheRoomChanges() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        userName = QStringLiteral("Ann");
        m_room->add("a", "Bo", true, QColor(200, 60, 60));
        m_room->add("b", "Cy", true, QColor(60, 160, 90));
        auto state = std::make_unique<ConferenceScreenState>(*m_room, "ws://10.7.0.3:3001", "net-1", "Office");
        detach(ui().showScreen(main.window, conferenceScreenRequest(state.get())), "conference page");
        QTRY_VERIFY(main.named("conferencePages"));
        QObject* pages = main.named("conferencePages");
        const qreal width = pages->property("width").toReal();
        QVERIFY(width > 0);
        const auto shown = [&] { return qRound(pages->property("contentX").toReal() / width); };
        const QPoint middle(main.window->width() / 2, main.window->height() / 2);
        const auto shows = [&](int page, const QString& badge) {
            return shown() == page && state->currentPage() == page &&
                   main.named("badgeName")->property("text").toString() == badge &&
                   main.named(QStringLiteral("pageDot-%1").arg(page))->property("width").toReal() == 8.0;
        };
        state->showPage(2);
        QTRY_VERIFY(shows(2, "Cy"));

        // One joins: Cy on page 2 is still shown.
        m_room->add("c", "Di", true, QColor(230, 180, 40));
        emit m_room->onStateChanged();
        QTRY_COMPARE(pages->property("count").toInt(), 4);
        QTest::qWait(100);
        QVERIFY(shows(2, "Cy"));
        QVERIFY(fixtures::nearColour(main.picture(ARTIFACTS_DIR, "conference-screen-joined").pixelColor(middle),
                                     QColor(60, 160, 90), 16));

        // One before Cy leaves: Cy, now on page 1, is still shown; the view
        // is moved there at once.
        QSignalSpy moves(state.get(), &ConferenceScreenState::pageRequested);
        m_room->remove("a");
        emit m_room->onStateChanged();
        QTRY_COMPARE(pages->property("count").toInt(), 3);
        QTRY_VERIFY(shows(1, "Cy"));
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves[0], (QVariantList{1, false}));
        QTest::qWait(100);
        QVERIFY(shows(1, "Cy"));
        QVERIFY(fixtures::nearColour(main.picture(ARTIFACTS_DIR, "conference-screen-left").pixelColor(middle),
                                     QColor(60, 160, 90), 16));

        // Cy goes: the page shows Di, who is there now.
        m_room->remove("b");
        emit m_room->onStateChanged();
        QTRY_COMPARE(pages->property("count").toInt(), 2);
        QTest::qWait(100);
        QVERIFY(shows(1, "Di"));

        // Di goes: no page 1 any more; the last page, the own one, is shown.
        m_room->remove("c");
        emit m_room->onStateChanged();
        QTRY_COMPARE(state->currentPage(), 0);
        QTRY_COMPARE(shown(), 0);
        QTRY_COMPARE(main.named("badgeName")->property("text").toString(), QString("Ann"));

        QMetaObject::invokeMethod(main.named("conferenceBack"), "clicked");
        QTRY_VERIFY(!state->shown());
        QTest::qWait(300);
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }

    // The page over the program's window with four participants, one of
    // them without video; then on the page of a participant's picture.
    void picture() {
        fixtures::MainWindow main;
        QVERIFY(main.window);
        userName = QStringLiteral("Ann");
        const QColor bo(200, 60, 60), cy(60, 160, 90), eve(230, 180, 40);
        m_room->add("a", "Bo", true, bo, pictureText(Qt::red));
        m_room->add("b", "Cy", true, cy);
        m_room->add("c", "", false);
        m_room->add("d", "Eve", true, eve);
        m_room->participant(1).audioMuted = true;
        m_room->participant(2).videoOff = true;
        m_room->participant(2).audioMuted = true;
        auto state = std::make_unique<ConferenceScreenState>(*m_room, "ws://10.7.0.3:3001", "net-1", "Office");
        detach(ui().showScreen(main.window, conferenceScreenRequest(state.get())), "conference page");
        QTRY_VERIFY(main.named("conferenceScreen"));
        QTRY_VERIFY2(state->ready(), qPrintable(main.warnings.join("\n")));
        const QColor own(40, 120, 200);
        m_room->localVideo()->show(QSize(640, 480), own);
        QTRY_VERIFY(fixtures::visibleItem(main.named("participantsPanel")));
        QCOMPARE(main.named("conferenceTitle")->property("text").toString(), QString("Office"));
        QCOMPARE(main.named("conferenceSubtitle")->property("text").toString(), QString("5 participants"));
        QCOMPARE(main.named("participantsTitle")->property("text").toString(), QString("Participants (5)"));
        QCOMPARE(main.named("badgeName")->property("text").toString(), QString("Ann"));
        QVERIFY(fixtures::visibleItem(main.named("pageDots")));
        QVERIFY(main.named("pageDot-4") && !main.named("pageDot-5"));
        QCOMPARE(main.named("pageDot-0")->property("width").toReal(), 8.0);
        fixtures::waitUntilScreenTakesClicks(); // and the pop-up's entry is over
        const QImage first = main.picture(ARTIFACTS_DIR, "conference-screen");
        const QPoint middle(main.window->width() / 2, main.window->height() / 2);
        QVERIFY(fixtures::nearColour(first.pixelColor(middle), own, 16));

        // A row of the panel shows that participant's page.
        QTest::mouseClick(main.window, Qt::LeftButton, {},
                          qobject_cast<QQuickItem*>(main.named("participantRow-2"))
                              ->mapToScene(QPointF(100, 22))
                              .toPoint());
        QTRY_COMPARE(state->currentPage(), 2);
        QTRY_COMPARE(main.named("badgeName")->property("text").toString(), QString("Cy"));
        QTRY_VERIFY(pageInView(main, 2));
        const QImage second = main.picture(ARTIFACTS_DIR, "conference-screen-participant");
        QVERIFY(fixtures::nearColour(second.pixelColor(middle), cy, 16));
        QVERIFY(fixtures::visibleItem(main.named("badgeMuted")));

        state->showPage(3);
        QTRY_COMPARE(state->currentPage(), 3);
        QTRY_VERIFY(pageInView(main, 3));
        main.picture(ARTIFACTS_DIR, "conference-screen-no-video");

        QMetaObject::invokeMethod(main.named("conferenceBack"), "clicked");
        QTRY_VERIFY(!state->shown());
        QCOMPARE(m_room->journal.count("leave"), 1);
        QTest::qWait(300);
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join("\n")));
    }
};

QTEST_MAIN(TstConferenceScreen)
#include "tst_conference_screen.moc"
