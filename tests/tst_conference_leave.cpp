// Leaving a conference at once, again and again: the program's conference
// screen in the program's window over the program's conference client on
// the GStreamer engine, in rooms of two to four whose other participants
// send pictures and sound from their own clients. The user presses the red
// button (or the screen is left before it could be pressed) at every stage
// of the join: while connecting, once the others are shown, once their
// first and once all their pictures are there; meanwhile their media states
// change several times a second, their large pictures are still being
// decoded, and the page turns and is tapped as the leave goes on. The
// client joins last (it offers to everyone) or first (everyone offers to
// it). The window warns of nothing and the process stays up. Built with the
// address sanitizer, freed memory is also overwritten (see
// __asan_default_options below): Qt's own libraries are not instrumented,
// so the QML engine's read of an object the leave has deleted would
// otherwise find the object's old bytes in place and go on. Device A
// (127.0.0.2) is the client under test, B, C and D (127.0.0.3 to 127.0.0.5)
// are the others, and the server runs at B's address; ICE runs inside the
// private network namespace (fixtures/netns.h).

#include "fixtures/await.h"
#include "fixtures/conference_members.h"
#include "fixtures/conference_server.h"
#include "fixtures/display.h"
#include "fixtures/main_window.h"
#include "fixtures/netns.h"
#include "fixtures/pictures.h"
#include "fixtures/quick.h"

#include "api/config.h"
#include "calls/conference_service.h"
#include "platform/display_control.h"
#include "screens/conference/conference_room.h"
#include "screens/conference/conference_screen.h"
#include "screens/kit/screen_state.h"
#include "utilities/async.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QPointer>
#include <QQuickItem>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>

using namespace corvane;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

constexpr int kLimitMs = 20000;
const QString kRoom = fixtures::kLabRoom;
using Member = fixtures::ConferenceMember;

// When the user leaves, counted from the screen's opening.
enum class Moment {
    // The screen is left before the room is joined.
    Connecting,
    // The red button, once every other participant is shown.
    Shown,
    // The red button, once the first remote picture has come.
    FirstPicture,
    // The red button, once every remote picture has come.
    AllPictures,
};
constexpr int kMoments = 4;

// Shows the program's conference screen as the program does (the state is
// the page's own and goes with it) and notes when the page has closed.
QCoro::Task<> showScreen(QQuickWindow* window, ConferenceScreenState* state, std::shared_ptr<bool> closed) {
    auto showing = showOwnedState(window, state, conferenceScreenRequest(state));
    co_await std::move(showing);
    *closed = true;
}

} // namespace

class ConferenceLeaveTest : public QObject {
    Q_OBJECT

    fixtures::RecordingDisplay m_display;
    std::unique_ptr<fixtures::MainWindow> m_main;
    std::unique_ptr<fixtures::ConferenceServer> m_server;

    void join(Member& member) {
        QSignalSpy errors(member.service.get(), &ConferenceService::onError);
        fixtures::await(member.service->initLocal());
        fixtures::await(member.service->joinRoom(m_server->url(), kRoom));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(!member.service->myId().isEmpty(), kLimitMs);
    }

    // Presses the red button of the screen shown.
    void pressHangUp() {
        QQuickItem* button = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(
            (button = qobject_cast<QQuickItem*>(m_main->named(QStringLiteral("hangUpButton")))) &&
                fixtures::visibleItem(button),
            kLimitMs);
        const QRectF area = fixtures::sceneRect(button);
        QTest::mouseClick(m_main->window, Qt::LeftButton, {}, area.center().toPoint());
    }

  private slots:
    void initTestCase() {
        CORVANE_REQUIRE_PRIVATE_NETWORK();
        // Every message of every room: their lines would bury the test's own.
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.calls.debug=false"));
        setDisplayControl(&m_display);
        m_main = std::make_unique<fixtures::MainWindow>();
        QVERIFY(m_main->window);
        m_server = std::make_unique<fixtures::ConferenceServer>();
        QVERIFY(m_server->listen(QHostAddress(QString::fromLatin1(fixtures::kDeviceB.address))));
    }

    void init() {
        if (m_main)
            m_main->warnings.clear();
    }

    void cleanupTestCase() {
        m_server.reset();
        m_main.reset();
        setDisplayControl(nullptr);
    }

    // `others` participants besides this device, in the room before it
    // (it offers to them) or coming after it (they offer to it), each with
    // a large picture and media states changing every few milliseconds.
    void leavingAtOnceEveryTime_data() {
        QTest::addColumn<int>("others");
        QTest::addColumn<bool>("clientFirst");
        for (int others = 1; others <= 3; ++others) {
            QTest::addRow("room of %d, the client joins last", others + 1) << others << false;
            QTest::addRow("room of %d, the client joins first", others + 1) << others << true;
        }
    }
    void leavingAtOnceEveryTime() {
        QFETCH(int, others);
        QFETCH(bool, clientFirst);
        // Every moment of the leave, twice or more in each room.
        const int rounds = 2 * kMoments + (others == 1 ? 1 : 0);
        config = originalConfig();
        config.showcase.one = config.showcase.two = true;

        Member a("A", fixtures::kDeviceA, "red");
        const fixtures::LabMember at[] = {fixtures::kDeviceB, fixtures::kDeviceC, fixtures::kDeviceD};
        const char* colours[] = {"blue", "green", "black"};
        std::vector<std::unique_ptr<Member>> members;
        for (int i = 0; i < others; ++i) {
            members.push_back(
                std::make_unique<Member>(qPrintable(QStringLiteral("P%1").arg(i)), at[i], colours[i]));
            // Large pictures take a while to decode: some are still being
            // decoded as the room is left.
            members.back()->picture = fixtures::pngBase64(QSize(2048 + 1024 * i, 2048 + 1024 * i),
                                                          QColor::fromHsv(i * 100, 200, 200));
        }
        const auto joinOthers = [&] {
            for (const auto& member : members) {
                join(*member);
                if (QTest::currentTestFailed())
                    return;
            }
        };
        if (!clientFirst) {
            joinOthers();
            if (QTest::currentTestFailed())
                return;
        }

        // The others' media states, changing all the time.
        int flips = 0;
        QTimer states;
        states.setTimerType(Qt::PreciseTimer);
        connect(&states, &QTimer::timeout, this, [&] {
            const QString to = a.service->myId();
            if (to.isEmpty())
                return;
            ++flips;
            for (const auto& member : members)
                m_server->sendTo(to, Json{{"type", "media_state"},
                                          {"from", member->service->myId().toStdString()},
                                          {"audioMuted", flips % 2 == 0},
                                          {"videoOff", flips % 3 == 0},
                                          {"screenSharing", flips % 5 == 0}});
        });
        // Faster than the client passes changes on (notifyDelay) would hold
        // every change back: each participant's toggles come a few times a
        // second, as a user's hardly could.
        states.start(80);

        const auto remotePictures = [&] {
            int shown = 0;
            for (const ConferenceParticipant& participant : a.service->participants())
                if (participant.renderer && participant.renderer->hasFrame())
                    ++shown;
            return shown;
        };

        QElapsedTimer clock;
        clock.start();
        for (int round = 0; round < rounds; ++round) {
            const auto moment = Moment(round % kMoments);
            auto* room = new ClientRoom<ConferenceService>(*a.service);
            auto* state = new ConferenceScreenState(*room, m_server->url(), kRoom, QStringLiteral("Lab"));
            room->setParent(state);
            // The controls hide (and the page changes) at another moment of
            // each leave; the red button stays (fadeHangup is off).
            state->setHideDelay(std::chrono::milliseconds(1 + round * 37 % 300));
            const QPointer<ConferenceScreenState> shown(state);
            auto closed = std::make_shared<bool>(false);
            detach(showScreen(m_main->window, state, closed), QStringLiteral("the conference screen"));
            // A round that fails closes its screen while the client is there.
            const auto closing = qScopeGuard([&] {
                if (shown && shown->shown())
                    shown->close();
                (void)QTest::qWaitFor(
                    [&] { return *closed && !m_main->named(QStringLiteral("conferenceScreen")); }, kLimitMs);
            });

            if (moment == Moment::Connecting) {
                QTRY_VERIFY_WITH_TIMEOUT(shown && shown->started(), kLimitMs);
                if (clientFirst) {
                    // The others are on their way in as the screen goes.
                    for (const auto& member : members)
                        detach(member->service->joinRoom(m_server->url(), kRoom), QStringLiteral("joining"));
                }
                shown->hangUp();
            } else {
                // The screen takes clicks while the room is joined.
                fixtures::waitUntilScreenTakesClicks();
                QTRY_VERIFY_WITH_TIMEOUT(!a.service->myId().isEmpty(), kLimitMs);
                if (clientFirst) {
                    joinOthers();
                    if (QTest::currentTestFailed())
                        return;
                }
                QTRY_VERIFY2_WITH_TIMEOUT(
                    shown && int(shown->participants().size()) == others,
                    qPrintable(QStringLiteral("round %1: %2 of %3 shown, %4 in the room")
                                   .arg(round)
                                   .arg(shown ? int(shown->participants().size()) : -1)
                                   .arg(others)
                                   .arg(a.service->participants().size())),
                    kLimitMs);
                if (moment == Moment::FirstPicture)
                    QTRY_VERIFY_WITH_TIMEOUT(remotePictures() > 0, kLimitMs);
                else if (moment == Moment::AllPictures)
                    QTRY_COMPARE_WITH_TIMEOUT(remotePictures(), others, kLimitMs);
                // The page turns as the room is left (a row of the panel,
                // or the active speaker), in every other round.
                if (round % 2 == 1 && shown)
                    shown->showPage(others);
                QList<QPointer<VideoSurface>> surfaces;
                for (const ConferenceParticipant& participant : a.service->participants())
                    surfaces << participant.renderer;
                pressHangUp();
                if (QTest::currentTestFailed())
                    return;
                // A tap on the page once the room has let go of a picture,
                // while the page is still there.
                QTRY_VERIFY_WITH_TIMEOUT(*closed || std::any_of(surfaces.begin(), surfaces.end(),
                                                                [](const auto& surface) { return !surface; }),
                                         kLimitMs);
                if (shown && m_main->named(QStringLiteral("conferenceScreen")))
                    shown->toggleControls();
            }
            QTRY_VERIFY2_WITH_TIMEOUT(
                *closed, qPrintable(QStringLiteral("round %1 did not close").arg(round)), kLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!m_main->named(QStringLiteral("conferenceScreen")), kLimitMs);
            QVERIFY(!a.service->isOpen());
            QTRY_COMPARE_WITH_TIMEOUT(a.engine.alive(), 0, kLimitMs);
            QVERIFY2(m_main->warnings.isEmpty(), qPrintable(m_main->warnings.join(QLatin1Char('\n'))));
            if (clientFirst) {
                // The room is empty again before the client comes back.
                for (const auto& member : members)
                    fixtures::await(member->service->leaveRoom());
                QTRY_VERIFY_WITH_TIMEOUT(m_server->participants().empty(), kLimitMs);
                for (const auto& member : members)
                    fixtures::await(member->service->initLocal());
            }
        }
        states.stop();
        qInfo().noquote() << rounds << "rounds in" << clock.elapsed() << "ms," << flips
                          << "media states each";
        for (const auto& member : members)
            fixtures::await(member->service->leaveRoom());
        QVERIFY2(m_main->warnings.isEmpty(), qPrintable(m_main->warnings.join(QLatin1Char('\n'))));
    }
};

#if defined(__SANITIZE_ADDRESS__)
// Leaks are not looked for (GStreamer and Qt keep much until the process
// ends); freed blocks are filled, so that a library that the sanitizer does
// not watch fails on what it reads of them.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0:max_free_fill_size=4096";
}
#endif

int main(int argc, char* argv[]) {
    ::fixtures::enterPrivateNetwork();
    QApplication app(argc, argv);
    ConferenceLeaveTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_conference_leave.moc"
