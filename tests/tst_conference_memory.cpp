// Rooms one after another through the conference screen, as the program
// holds them: opened as the VPN panel opens it, joined by the screen's state
// and left by the hang-up button. Resident memory after the last of 20
// rooms is within a few megabytes of where it was after the second (the
// first takes what GStreamer, the QML engine and the screen's components
// keep for the process): in empty rooms, and in rooms where a participant
// is seen and heard. Device A (127.0.0.2) is the client under test, the
// conference server runs at B's address (127.0.0.3) and C (127.0.0.4) is
// the participant; ICE runs inside the private network namespace
// (fixtures/netns.h).
//
// The process's allocator is set up as the program's main sets it up. Each
// reading follows malloc_trim, so that it counts what is held rather than
// the free memory in the main arena, which the allocator gives back only at
// some later free.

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
#include <QLoggingCategory>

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

using fixtures::kDeviceA;
using fixtures::kDeviceB;
using fixtures::kDeviceC;
using Member = fixtures::ConferenceMember;

// The process's resident memory in MB, once the allocator has given back
// what it can.
double residentMb() {
    malloc_trim(0);
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1
               ? double(fields[1].toLongLong()) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0)
               : 0;
}

} // namespace

class ConferenceMemoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<fixtures::ConferenceServer> m_server;
    std::unique_ptr<fixtures::MainWindow> m_main;

    // One room through the screen: opened and joined; `visitor`, when there
    // is one, joins and is seen on its page and heard; the hang-up button
    // leaves the room (and the visitor leaves after).
    void oneRoom(Member& a, Member* visitor) {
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
        fixtures::waitUntilScreenTakesClicks();
        const QRectF hangUp = fixtures::sceneRect(m_main->named(QStringLiteral("hangUpButton")));
        QTest::mouseClick(m_main->window, Qt::LeftButton, {}, hangUp.center().toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(!m_main->named(QStringLiteral("conferenceScreen")), kLimitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!a.service->isOpen() && a.service->myId().isEmpty(), kLimitMs);
        if (visitor)
            fixtures::await(visitor->service->leaveRoom());
        QTRY_COMPARE_WITH_TIMEOUT(a.engine.alive() + (visitor ? visitor->engine.alive() : 0), 0, kLimitMs);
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
        QTest::addRow("a participant with media") << true;
        // After rooms with media, as the program holds them in a session.
        QTest::addRow("empty") << false;
    }
    void roomsGiveTheirMemoryBack() {
        QFETCH(bool, visited);
        Member a("A", kDeviceA, "red");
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
