// Rooms one after another through the conference screen, as the program
// holds them: opened as the VPN panel opens it, joined by the screen's state
// and left by the hang-up button. Resident memory after the last of 20
// rooms is within a few megabytes of where it was after the second (the
// first takes what GStreamer, the QML engine and the screen's components
// keep for the process): in empty rooms, and in rooms where a participant
// is seen and heard. After rooms of four whose others join with pictures
// 2048 to 4096 pixels across, resident memory as the program keeps it (no
// trim by the test) comes back to where it was after an empty room. Device
// A (127.0.0.2) is the client under test, the
// conference server runs at B's address (127.0.0.3) and C (127.0.0.4) is
// the participant; ICE runs inside the private network namespace
// (fixtures/netns.h).
//
// The process's allocator is set up as the program's main sets it up. Each
// reading of the rooms with media follows malloc_trim, so that it counts
// what is held rather than the free memory in the main arena, which the
// allocator gives back only at some later free.

#include "fixtures/await.h"
#include "fixtures/colours.h"
#include "fixtures/conference_members.h"
#include "fixtures/conference_server.h"
#include "fixtures/main_window.h"
#include "fixtures/netns.h"

#include "calls/conference_service.h"
#include "screens/home/vpn_panel/panel_screens.h"
#include "utilities/allocator.h"
#include "utilities/async.h"
#include "utilities/environment.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QLoggingCategory>

#include <algorithm>

#include <malloc.h>
#include <unistd.h>

using namespace corvane;

namespace {

constexpr int kLimitMs = 20000;
constexpr int kRounds = 20;
// What the 20th room may hold beyond the 2nd: the free memory at the top
// of the second arena (up to 4 MB, which malloc_trim leaves), and what
// GLib's and the QML engine's bookkeeping keeps of the first rooms (about
// 3 MB, which stops growing after ten).
constexpr double kSlackMb = 10;
// Rooms of four: the first two with others who have no picture, the later
// ones with others whose pictures are large. What the program may keep
// after one of the later rooms beyond the second: the free tops of the two
// arenas (up to 4 MB each), what the first rooms' bookkeeping keeps and
// what is let go after the last give-back (13 to 21 MB in all). Without a
// give-back the pictures' decodes left over 30 MB free inside the arenas.
constexpr int kPlainRounds = 2;
constexpr int kPictureRounds = 4;
constexpr double kPictureSlackMb = 26;

using fixtures::kDeviceA;
using fixtures::kDeviceB;
using fixtures::kDeviceC;
using Member = fixtures::ConferenceMember;

// The process's resident memory in MB, once the allocator has given back
// what it can when `trimmed`, else as the program keeps it.
double residentMb(bool trimmed = true) {
    if (trimmed)
        malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1
               ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
               : 0;
}

// The pictures of the three others of room `round`: PNGs 2048 to 4096
// pixels across, a different size each, with a square of noise that makes
// their text most of the megabyte a participant's picture may have (as a
// photograph would), every one of them decoded whole.
QStringList largePictures(int round) {
    QStringList pictures;
    QRandomGenerator noise{quint32(round)};
    for (int k = 0; k < 3; ++k) {
        // Under 32 MB decoded, so that the decode comes from an arena.
        const int width = 2048 + (round * 3 + k) * 397 % 2049;
        const int height = std::min(width, 8 * 1024 * 1024 / width - 16);
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor::fromHsv((round * 3 + k) * 37 % 360, 200, 200));
        for (int y = 0; y < 440; ++y) {
            auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
            for (int x = 0; x < 440; ++x)
                line[x] = 0xff000000u | (noise.generate() & 0xffffffu);
        }
        QBuffer png;
        png.open(QIODevice::WriteOnly);
        image.save(&png, "PNG");
        pictures << QString::fromLatin1(png.data().toBase64());
    }
    return pictures;
}

} // namespace

class ConferenceMemoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<fixtures::ConferenceServer> m_server;
    std::unique_ptr<fixtures::MainWindow> m_main;

    // One room through the screen: opened and joined; `visitor`, when there
    // is one, joins and is seen on its page and heard; a member speaking the
    // protocol joins with each of `pictures` and its picture is shown; the
    // hang-up button leaves the room (and the others leave after).
    void oneRoom(Member& a, Member* visitor, const QStringList& pictures = {}) {
        const ConferenceScreen screen{m_server->url(), fixtures::kLabRoom, QStringLiteral("Lab"),
                                      a.service.get()};
        detach(screen.show(m_main->window), QStringLiteral("conference"));
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(m_main->named(QStringLiteral("hangUpButton"))),
                                 kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!a.service->myId().isEmpty(), kLimitMs);
        if (visitor) {
            fixtures::await(visitor->service->initLocal());
            fixtures::await(visitor->service->joinRoom(m_server->url(), fixtures::kLabRoom));
            QTRY_VERIFY_WITH_TIMEOUT(!visitor->service->myId().isEmpty(), kLimitMs);
            const QString id = visitor->service->myId();
            const auto seen = [&]() -> VideoSurface* {
                const auto p = a.participant(id);
                return p ? p->renderer : nullptr;
            };
            QTRY_VERIFY_WITH_TIMEOUT(seen() && seen()->stream() && fixtures::shows(seen(), Qt::blue),
                                     kLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(!seen()->stream()->audioTracks().isEmpty(), kLimitMs);
            QTRY_VERIFY_WITH_TIMEOUT(m_main->named(QStringLiteral("conferenceTile-1")), kLimitMs);
        }
        std::vector<std::unique_ptr<fixtures::RoomMember>> others;
        for (const QString& picture : pictures)
            others.push_back(std::make_unique<fixtures::RoomMember>(
                *m_server, "Other " + std::to_string(others.size() + 1), true, picture));
        for (int page = 1; page <= int(others.size()); ++page) {
            const bool withPicture = !pictures[page - 1].isEmpty();
            const auto shown = [&] {
                QObject* tile = m_main->named(QStringLiteral("conferenceTile-%1").arg(page));
                QObject* circle = tile ? tile->findChild<QObject*>(QStringLiteral("tilePicture")) : nullptr;
                return circle && (!withPicture || circle->property("held").toString().startsWith(QLatin1String("image:")));
            };
            QTRY_VERIFY2_WITH_TIMEOUT(shown(), qPrintable(QStringLiteral("no picture on page %1").arg(page)),
                                      kLimitMs);
        }
        fixtures::waitUntilScreenTakesClicks();
        const QRectF hangUp = fixtures::sceneRect(m_main->named(QStringLiteral("hangUpButton")));
        QTest::mouseClick(m_main->window, Qt::LeftButton, {}, hangUp.center().toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(!m_main->named(QStringLiteral("conferenceScreen")), kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!a.service->isOpen() && a.service->myId().isEmpty(), kLimitMs);
        if (visitor)
            fixtures::await(visitor->service->leaveRoom());
        QTRY_COMPARE_WITH_TIMEOUT(a.engine.alive() + (visitor ? visitor->engine.alive() : 0), 0, kLimitMs);
        // The server's record of what it was sent is this test's memory,
        // not the program's.
        m_server->received.clear();
    }

  private slots:
    void initTestCase() {
        CORVANE_REQUIRE_PRIVATE_NETWORK();
        // Every room's messages: their lines would bury the test's own.
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.calls.debug=false"));
        // The home page's update check and sign-in go to loopback, where
        // nothing answers.
        Environment loopback = environment();
        loopback.serverUrl = loopback.websiteUrl = QStringLiteral("http://127.0.0.1:9");
        setEnvironment(loopback);
        m_main = std::make_unique<fixtures::MainWindow>();
        QVERIFY(m_main->window);
        m_server = std::make_unique<fixtures::ConferenceServer>();
        QVERIFY(m_server->listen(QHostAddress(QString::fromLatin1(kDeviceB.address))));
    }
    void cleanupTestCase() {
        m_server.reset();
        m_main.reset();
    }

    void roomsGiveTheirMemoryBack_data() {
        QTest::addColumn<bool>("visited");
        QTest::addColumn<bool>("pictures");
        QTest::addRow("a participant with media") << true << false;
        // After rooms with media, as the program holds them in a session.
        QTest::addRow("empty") << false << false;
        QTest::addRow("rooms of four with large pictures") << false << true;
    }
    void roomsGiveTheirMemoryBack() {
        QFETCH(bool, visited);
        QFETCH(bool, pictures);
        Member a("A", kDeviceA, "red");
        if (pictures) {
            QList<double> resident;
            for (int round = 1; round <= kPictureRounds; ++round) {
                oneRoom(a, nullptr, round <= kPlainRounds ? QStringList(3, QString()) : largePictures(round));
                if (QTest::currentTestFailed())
                    return;
                // What the program gives back once the room is left, it
                // gives back on a worker.
                if (round > kPlainRounds) {
                    const double plain = resident[kPlainRounds - 1];
                    QTRY_VERIFY2_WITH_TIMEOUT(
                        residentMb(false) <= plain + kPictureSlackMb,
                        qPrintable(QStringLiteral("%1 MB after room %2 with pictures, %3 MB after room %4 without")
                                       .arg(residentMb(false), 0, 'f', 1)
                                       .arg(round)
                                       .arg(plain, 0, 'f', 1)
                                       .arg(kPlainRounds)),
                        kLimitMs);
                }
                resident << residentMb(false);
            }
            QStringList readings;
            for (const double mb : resident)
                readings << QString::number(mb, 'f', 1);
            qInfo().noquote() << "resident memory after each room, as the program keeps it (MB):" << readings.join(' ');
            QVERIFY2(m_main->warnings.isEmpty(), qPrintable(m_main->warnings.join('\n')));
            return;
        }
        const std::unique_ptr<Member> c = visited ? std::make_unique<Member>("C", kDeviceC, "blue") : nullptr;
        QList<double> resident;
        for (int round = 1; round <= kRounds; ++round) {
            oneRoom(a, c.get());
            if (QTest::currentTestFailed())
                return;
            resident << residentMb();
        }
        QStringList readings;
        for (const double mb : resident)
            readings << QString::number(mb, 'f', 1);
        const double second = resident[1], last = resident.last();
        qInfo().noquote() << "resident memory after each room (MB):" << readings.join(' ');
        QVERIFY2(last <= second + kSlackMb,
                 qPrintable(QStringLiteral("%1 MB after room 2, %2 MB after room %3 (%4)")
                                .arg(second, 0, 'f', 1)
                                .arg(last, 0, 'f', 1)
                                .arg(kRounds)
                                .arg(readings.join(' '))));
        QVERIFY2(m_main->warnings.isEmpty(), qPrintable(m_main->warnings.join('\n')));
    }
};

int main(int argc, char* argv[]) {
    corvane::boundAllocatorCaches();
    ::fixtures::enterPrivateNetwork();
    QApplication app(argc, argv);
    ConferenceMemoryTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_conference_memory.moc"
