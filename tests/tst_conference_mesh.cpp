// Three conference clients hold a real conference through the fake
// conference server: devices A, B and C at 127.0.0.2, .3 and .4, members of
// one network, each with its own GStreamer engine and generated camera
// pictures (each its own colour) and a test tone on its microphone. The
// server runs at B's address. Each pair of members talks WebRTC straight to
// each other; that needs the private network namespace (fixtures/netns.h),
// where nothing can leave loopback anyway.

#include "fixtures/await.h"
#include "fixtures/colours.h"
#include "fixtures/conference_members.h"
#include "fixtures/conference_server.h"
#include "fixtures/netns.h"

#include "api/config.h"
#include "calls/conference_service.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <algorithm>

using namespace corvane;

namespace {

constexpr int kLimitMs = 10000;
const QString kRoom = fixtures::kLabRoom;

using Member = fixtures::ConferenceMember;

// The loudest sound `viewer` receives from `speaker`, for the failure text.
double levelAt(const Member& viewer, const Member& speaker) {
    double level = 0;
    const auto p = viewer.participant(speaker.service->myId());
    if (p && p->renderer && p->renderer->stream())
        for (const TrackPtr& track : p->renderer->stream()->audioTracks())
            level = std::max(level, track->audioLevel());
    return level;
}

} // namespace

class ConferenceMeshTest : public QObject {
    Q_OBJECT

    std::unique_ptr<fixtures::ConferenceServer> m_server;
    std::vector<std::unique_ptr<Member>> m_members;

    Member& a() { return *m_members[0]; }
    Member& b() { return *m_members[1]; }
    Member& c() { return *m_members[2]; }

    // Every member sees the other two, and `viewer`'s surface of each shows
    // that member's pictures.
    void everyoneSeesTheOthers() {
        const QColor colours[] = {Qt::red, Qt::blue, Qt::green};
        for (const auto& viewer : m_members) {
            QStringList others;
            for (const auto& other : m_members)
                if (other != viewer)
                    others << other->service->myId();
            others.sort();
            QTRY_COMPARE_WITH_TIMEOUT(viewer->participantIds(), others, kLimitMs);
        }
        for (const auto& viewer : m_members) {
            for (std::size_t i = 0; i < m_members.size(); ++i) {
                const Member& other = *m_members[i];
                if (&other == viewer.get())
                    continue;
                const auto p = viewer->participant(other.service->myId());
                QVERIFY(p && p->renderer);
                QCOMPARE(p->name, other.name);
                QTRY_VERIFY2_WITH_TIMEOUT(fixtures::shows(p->renderer, colours[i]),
                                          qPrintable(viewer->name + QStringLiteral(" does not see ") + other.name),
                                          kLimitMs);
            }
        }
    }

    // `viewer`'s active speaker becomes `speaker` ("" for nobody).
    void speakerBecomes(const Member& viewer, const Member* speaker) {
        const QString expected = speaker ? speaker->service->myId() : QString();
        const auto levels = [&] {
            QString heard = viewer.name + QStringLiteral(" hears");
            for (const auto& other : m_members)
                if (other.get() != &viewer)
                    heard += QStringLiteral(" %1 at %2").arg(other->name).arg(levelAt(viewer, *other));
            return heard;
        };
        QTRY_VERIFY2_WITH_TIMEOUT(viewer.service->activeSpeakerId() == expected, qPrintable(levels()), kLimitMs);
        qInfo().noquote() << levels();
    }

private slots:
    void initTestCase() { CORVANE_REQUIRE_PRIVATE_NETWORK(); }

    // All three take their media and join at once: the server hears their
    // joins in turn and each pair is left with one offerer.
    void init() {
        config = Config{};
        m_server = std::make_unique<fixtures::ConferenceServer>();
        QVERIFY(m_server->listen(QHostAddress(QString::fromLatin1(fixtures::kDeviceB.address))));
        m_members.push_back(std::make_unique<Member>("A", fixtures::kDeviceA, "red"));
        m_members.push_back(std::make_unique<Member>("B", fixtures::kDeviceB, "blue"));
        m_members.push_back(std::make_unique<Member>("C", fixtures::kDeviceC, "green"));
        std::vector<std::unique_ptr<QSignalSpy>> errors;
        for (const auto& member : m_members)
            errors.push_back(std::make_unique<QSignalSpy>(member->service.get(), &ConferenceService::onError));
        for (const auto& member : m_members)
            fixtures::await(member->service->initLocal());
        for (const auto& member : m_members)
            fixtures::await(member->service->joinRoom(m_server->url(), kRoom));
        for (const auto& spy : errors)
            QVERIFY2(spy->isEmpty(), qPrintable(spy->value(0).value(0).toString()));
        for (const auto& member : m_members)
            QTRY_VERIFY_WITH_TIMEOUT(!member->service->myId().isEmpty(), kLimitMs);
    }

    void cleanup() {
        for (const auto& member : m_members)
            fixtures::await(member->service->leaveRoom());
        // ICE ran on each member's own address only.
        for (const auto& [from, message] : m_server->received) {
            if (message.value("type", "") != "candidate")
                continue;
            const auto member = std::find_if(m_members.begin(), m_members.end(),
                                             [&](const auto& m) { return m->service->myId() == from; });
            const QString candidate = QString::fromStdString(message.value("candidate", ""));
            if (member != m_members.end())
                QVERIFY2(isHostUdpCandidateAt(candidate, (*member)->address), qPrintable(candidate));
        }
        m_members.clear();
        m_server.reset();
    }

    void eachSeesTheTwoOthers() {
        QElapsedTimer clock;
        clock.start();
        everyoneSeesTheOthers();
        qInfo() << "every picture arrived after" << clock.elapsed() << "ms";
        // One offer per pair: each pair of members has one offerer.
        QMap<QStringList, int> offers;
        for (const auto& [from, message] : m_server->received) {
            if (message.value("type", "") != "offer")
                continue;
            QStringList pair{from, QString::fromStdString(message.value("to", ""))};
            pair.sort();
            ++offers[pair];
        }
        QCOMPARE(offers.size(), 3);
        for (const int count : offers)
            QCOMPARE(count, 1);
        // Each offered its own candidates (cleanup checks their addresses).
        for (const auto& member : m_members)
            QVERIFY(m_server->typesFrom(member->service->myId()).contains(QStringLiteral("candidate")));
    }

    // The one whose microphone carries the tone is the others' active
    // speaker; a silent member is nobody's; when all are silent, nobody is.
    void activeSpeakerIsTheOneWithTheTone() {
        everyoneSeesTheOthers();
        if (QTest::currentTestFailed())
            return;
        a().setTone(false);
        c().setTone(false);
        speakerBecomes(a(), &b());
        speakerBecomes(c(), &b());
        speakerBecomes(b(), nullptr);

        b().setTone(false);
        c().setTone(true);
        speakerBecomes(a(), &c());
        speakerBecomes(b(), &c());
        speakerBecomes(c(), nullptr);

        c().setTone(false);
        for (const auto& member : m_members)
            speakerBecomes(*member, nullptr);
    }

    // The one who leaves lets go of its connection, its peers and its
    // camera; the others see it go and go on between themselves.
    void leavingReleasesEverything() {
        everyoneSeesTheOthers();
        if (QTest::currentTestFailed())
            return;
        const QString gone = c().service->myId();
        const StreamPtr camera = c().service->cameraStream();
        QVERIFY(camera && !camera->tracks().isEmpty());
        const QPointer<VideoSurface> surfaceAtA = a().participant(gone)->renderer;
        const QPointer<VideoSurface> surfaceOfC = c().participant(a().service->myId())->renderer;

        fixtures::await(c().service->leaveRoom());
        QVERIFY(!c().service->isOpen());
        QVERIFY(!c().service->socket());
        QVERIFY(c().service->participants().isEmpty());
        QVERIFY(c().service->myId().isEmpty());
        QVERIFY(!c().service->localReady());
        QVERIFY(!c().service->cameraStream() && !c().service->localPresentationStream());
        for (const TrackPtr& track : camera->tracks())
            QVERIFY(track->stopped());
        QTRY_VERIFY(!surfaceOfC);
        QVERIFY(m_server->typesFrom(gone).contains(QStringLiteral("leave")));

        for (Member* stays : {&a(), &b()}) {
            QTRY_VERIFY_WITH_TIMEOUT(!stays->participant(gone), kLimitMs);
            QCOMPARE(stays->service->participants().size(), 1);
        }
        QTRY_VERIFY(!surfaceAtA);
        // A still gets B's pictures.
        const auto bAtA = a().participant(b().service->myId());
        QVERIFY(bAtA && bAtA->renderer);
        QSignalSpy frames(bAtA->renderer, &VideoSurface::frameChanged);
        QTRY_VERIFY_WITH_TIMEOUT(frames.size() > 3, kLimitMs);
        QVERIFY(fixtures::shows(bAtA->renderer, Qt::blue));
    }
};

CORVANE_NETNS_TEST_MAIN(ConferenceMeshTest)
#include "tst_conference_mesh.moc"
