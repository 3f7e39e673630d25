// The conference client against the fake conference server on loopback, with
// the scripted engine and media: the room protocol, the peer table and its
// limits, the order of one peer's messages, the join checks and leaving.
// The other members are bare WebSocket clients that speak the protocol.

#include "fixtures/await.h"
#include "fixtures/conference_members.h"
#include "fixtures/conference_server.h"
#include "fixtures/fake_media.h"
#include "fixtures/fake_webrtc.h"

#include "api/config.h"
#include "calls/conference_service.h"
#include "models/message.h"

#include <QSignalSpy>
#include <QTest>

using namespace corvane;
using fixtures::ConferenceServer;
using Json = nlohmann::json;

namespace {

const QString kRoom = fixtures::kLabRoom;
// The member whose device runs the server, and this device.
const char* const kServerAddress = "127.0.0.1";
const char* const kOwnAddress = "127.0.0.5";

// "lab" with this device (devA) and the member devB that hosts the server;
// `conferences` is devB's conferenceEnabled.
std::shared_ptr<const Message> statusOf(bool conferences = true) {
    return fixtures::labStatus("devA", {{"devA", kOwnAddress}, {"devB", kServerAddress, conferences}});
}

using Member = fixtures::RoomMember;

// Exposes the measured level of a remote track.
class LevelTrack : public fixtures::FakeTrack {
public:
    using FakeTrack::FakeTrack;
    using MediaTrack::setAudioLevel;
};

} // namespace

class ConferenceServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ConferenceServer> m_server;
    std::unique_ptr<fixtures::FakeWebRtcEngine> m_engine;
    std::unique_ptr<fixtures::FakeMediaProvider> m_media;
    std::shared_ptr<const Message> m_status;
    bool m_tunnelUp = true;
    std::unique_ptr<ConferenceService> m_service;
    std::unique_ptr<QSignalSpy> m_states, m_errors, m_ended, m_speakers;
    std::chrono::milliseconds m_notifyDelay{20};

    QString myId() const { return m_server->participants().rbegin()->first; }

    void makeService() {
        ConferenceService::Environment env;
        env.engine = m_engine.get();
        env.media = m_media.get();
        env.status = [this] { return m_status; };
        env.tunnelConnected = [this]() -> QCoro::Task<bool> { co_return m_tunnelUp; };
        env.identity = [] { return Identity{QStringLiteral("Ann"), {}, {}, QStringLiteral("cGlj")}; };
        env.connectTime = std::chrono::milliseconds(2000);
        env.notifyDelay = m_notifyDelay;
        env.notifyHold = 5 * m_notifyDelay;
        env.speakerInterval = std::chrono::milliseconds(30);
        m_service = std::make_unique<ConferenceService>(std::move(env));
        m_states = std::make_unique<QSignalSpy>(m_service.get(), &ConferenceService::onStateChanged);
        m_errors = std::make_unique<QSignalSpy>(m_service.get(), &ConferenceService::onError);
        m_ended = std::make_unique<QSignalSpy>(m_service.get(), &ConferenceService::onEnded);
        m_speakers = std::make_unique<QSignalSpy>(m_service.get(), &ConferenceService::onActiveSpeaker);
    }

    // Joins the room and waits until the server has answered the join.
    void join() {
        fixtures::await(m_service->joinRoom(m_server->url(), kRoom));
        QVERIFY2(m_errors->isEmpty(), qPrintable(m_errors->value(0).value(0).toString()));
        QVERIFY(m_service->isOpen());
        QTRY_VERIFY(!m_service->myId().isEmpty());
        QTRY_VERIFY(m_server->typesFrom(m_service->myId()).contains("media_state"));
    }

    int peers() const { return int(m_service->participants().size()); }

    // Holds the engine's step `held` and brings in the member Bea as `b`:
    // `offering`, it is in the room before this side joins and this side
    // offers to it; otherwise it comes later and offers. Returns once the
    // step waits.
    void meetAtHeldStep(const QString& held, bool offering, std::unique_ptr<Member>& b) {
        m_engine->hold(held);
        if (offering)
            b = std::make_unique<Member>(*m_server, "Bea");
        join();
        if (QTest::currentTestFailed())
            return;
        if (!offering) {
            b = std::make_unique<Member>(*m_server, "Bea");
            QTRY_COMPARE(peers(), 1);
            b->send({{"type", "offer"}, {"to", m_service->myId().toStdString()}, {"sdp", "v=0 offer of b"}});
        }
        QTRY_COMPARE(m_engine->waiting(held), 1);
    }

    // The first message of `type` that `id` sent to the server.
    Json firstFrom(const QString& id, const std::string& type) const {
        for (const auto& [from, message] : m_server->received)
            if (from == id && message.value("type", "") == type)
                return message;
        return Json();
    }

private slots:
    void init() {
        config = Config{};
        m_server = std::make_unique<ConferenceServer>();
        QVERIFY(m_server->listen(QHostAddress(QString::fromLatin1(kServerAddress))));
        m_engine = std::make_unique<fixtures::FakeWebRtcEngine>();
        m_media = std::make_unique<fixtures::FakeMediaProvider>();
        m_status = statusOf();
        m_tunnelUp = true;
        m_notifyDelay = std::chrono::milliseconds(20);
        makeService();
    }
    void cleanup() {
        if (m_service)
            fixtures::await(m_service->leaveRoom());
        m_service.reset();
        m_server.reset();
    }

    // The newcomer offers to every member named in room_state; entries
    // without an id or with its own id make no peer.
    void roomStateOffersToEveryMember() {
        Member b(*m_server, "Bea"), c(*m_server, "Cid\nx");
        fixtures::await(m_service->initLocal());
        join();
        if (QTest::currentTestFailed())
            return;
        const std::string own = m_service->myId().toStdString();
        QTRY_COMPARE(peers(), 2);
        m_server->sendTo(m_service->myId(), Json{{"type", "room_state"},
                                                 {"peers",
                                                  {Json{{"name", "no id"}},
                                                   Json{{"id", ""}},
                                                   Json{{"id", own}},
                                                   Json{{"id", b.id.toStdString()}, {"name", "Other"}, {"videoOff", true}}}}});
        QTRY_VERIFY(m_service->participants()[0].videoOff);
        QCOMPARE(peers(), 2);
        const QList<ConferenceParticipant> all = m_service->participants();
        QCOMPARE(all[0].id, b.id);
        // A known member keeps the name it came with.
        QCOMPARE(all[0].name, QStringLiteral("Bea"));
        QVERIFY(all[0].videoOff && !all[0].audioMuted);
        // A server's text keeps no line break.
        QCOMPARE(all[1].name, QStringLiteral("Cid x"));
        QVERIFY(all[0].renderer && all[0].renderer->initialized());
        QTRY_COMPARE(b.of("offer").size(), std::size_t(1));
        QTRY_COMPARE(c.of("offer").size(), std::size_t(1));
        QCOMPARE(b.of("offer")[0].value("from", ""), own);
        // The join named the room, this user and the picture under both keys.
        const Json joined = firstFrom(m_service->myId(), "join");
        QCOMPARE(joined.value("roomId", ""), kRoom.toStdString());
        QCOMPARE(joined.value("avatar", ""), "cGlj");
        QCOMPARE(joined.value("avatarBase64", ""), "cGlj");
        // Each connection sends the camera's two tracks.
        QCOMPARE(m_engine->connections().size(), 2);
        QCOMPARE(m_engine->connections()[0]->senders().size(), 2);
    }

    // A member that joins later gets no offer, only this one's media state;
    // its offer then makes the answer. An offer from a member this side never
    // heard of makes the peer too.
    void laterMembersOfferAndAreAnswered_data() {
        QTest::addColumn<bool>("announced");
        QTest::addRow("after peer_joined") << true;
        QTest::addRow("offer from an unknown member") << false;
    }
    void laterMembersOfferAndAreAnswered() {
        QFETCH(bool, announced);
        if (!announced)
            m_server->drop = [](const QString&, const Json& message) { return message.value("type", "") == "peer_joined"; };
        fixtures::await(m_service->initLocal());
        join();
        if (QTest::currentTestFailed())
            return;
        const int statesBefore = m_server->typesFrom(m_service->myId()).count("media_state");
        Member b(*m_server, "Bea");
        if (announced) {
            QTRY_COMPARE(peers(), 1);
            QTRY_COMPARE(m_server->typesFrom(m_service->myId()).count("media_state"), statesBefore + 1);
        }
        QVERIFY(b.of("offer").empty());
        b.send({{"type", "candidate"}, {"to", m_service->myId().toStdString()}, {"candidate", "candidate:1 1 udp 1 127.0.0.9 5000 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}});
        b.send({{"type", "offer"}, {"to", m_service->myId().toStdString()}, {"sdp", "v=0 offer of b"}});
        QTRY_COMPARE(b.of("answer").size(), std::size_t(1));
        QCOMPARE(peers(), 1);
        QCOMPARE(m_service->participants()[0].name, QStringLiteral("Bea"));
        QCOMPARE(m_engine->connections().size(), 1);
        if (!announced) {
            // A candidate from a member without a peer is dropped.
            QVERIFY(!m_engine->journal().join('\n').contains("127.0.0.9"));
        }
    }

    // An offer after the first that the engine cannot apply or answer ends
    // that member's connection, where the member would wait for its answer
    // for good: the user is told, its tile says why, and the room goes on.
    // What the engine cannot show of a member's media is on its tile too,
    // once.
    void whatCannotBeFollowedIsTold_data() {
        QTest::addColumn<QString>("step");
        for (const char* step : {"remote", "answer", "local"})
            QTest::addRow("%s", step) << QString::fromLatin1(step);
    }
    void whatCannotBeFollowedIsTold() {
        QFETCH(QString, step);
        QSignalSpy notices(m_service.get(), &ConferenceService::onNotice);
        fixtures::await(m_service->initLocal());
        join();
        if (QTest::currentTestFailed())
            return;
        Member b(*m_server, "Bea");
        QTRY_COMPARE(peers(), 1);
        const Json offer{{"type", "offer"}, {"to", m_service->myId().toStdString()}, {"sdp", "v=0 offer of b"}};
        b.send(offer);
        QTRY_COMPARE(b.of("answer").size(), std::size_t(1));
        QCOMPARE(m_service->participants()[0].note, QString());

        const QString video("The other side sends video in a format this computer cannot show");
        emit m_engine->last()->mediaUnreadable(TrackKind::Video);
        emit m_engine->last()->mediaUnreadable(TrackKind::Video);
        QCOMPARE(m_service->participants()[0].note, video);
        QTRY_VERIFY(m_states->size() > 0);

        m_engine->fail(step);
        b.send(offer);
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(),
                 QString("The connection to Bea ended: they changed the call in a way this computer cannot follow."));
        QCOMPARE(m_service->participants()[0].note,
                 video + "\nThe connection ended: this participant changed the call in a way this computer "
                         "cannot follow");
        QTRY_VERIFY(!m_engine->connections()[0] || m_engine->connections()[0]->closed());
        QCOMPARE(peers(), 1);
        QCOMPARE(b.of("answer").size(), std::size_t(1));
        QVERIFY(m_errors->isEmpty());
        QVERIFY(m_service->isOpen());
    }

    // Candidates that come before the offer is applied go in after it, in order.
    void candidatesWaitForTheRemoteDescription() {
        join();
        if (QTest::currentTestFailed())
            return;
        Member b(*m_server, "Bea");
        QTRY_COMPARE(peers(), 1);
        m_engine->hold("remote");
        const std::string to = m_service->myId().toStdString();
        b.send({{"type", "offer"}, {"to", to}, {"sdp", "v=0 offer"}});
        QTRY_COMPARE(m_engine->waiting("remote"), 1);
        for (const char* port : {"5001", "5002"})
            b.send({{"type", "candidate"}, {"to", to}, {"candidate", std::string("candidate:1 1 udp 1 127.0.0.1 ") + port + " typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}});
        QTest::qWait(100);
        QVERIFY(!m_engine->journal().join('\n').contains("5001"));
        m_engine->release("remote");
        QTRY_VERIFY(m_engine->journal().join('\n').contains("5002"));
        const QString journal = m_engine->journal().join('\n');
        QVERIFY(journal.indexOf("remote offer") < journal.indexOf("5001"));
        QVERIFY(journal.indexOf("5001") < journal.indexOf("5002"));
        // The member's address is one of the network's: the candidate is taken.
        QVERIFY(journal.contains("candidate candidate:1 1 udp 1 127.0.0.1 5001"));
    }

    // This side's candidates, gathered once its description is set, reach the
    // member only after that offer or answer: a peer drops one that comes
    // before it.
    void ownCandidatesFollowTheDescription_data() {
        QTest::addColumn<bool>("offering");
        QTest::addRow("offer to a member in the room") << true;
        QTest::addRow("answer to a later member") << false;
    }
    void ownCandidatesFollowTheDescription() {
        QFETCH(bool, offering);
        std::unique_ptr<Member> b;
        meetAtHeldStep("local", offering, b);
        if (QTest::currentTestFailed())
            return;
        m_engine->last()->gather({"candidate:9 1 UDP 2015363327 127.0.0.5 50000 typ host", QString("0"), 0});
        m_engine->release("local");
        const std::string description = offering ? "offer" : "answer";
        QTRY_COMPARE(b->of("candidate").size(), std::size_t(1));
        QStringList types;
        for (const Json& message : b->received)
            if (message.value("type", "") == description || message.value("type", "") == "candidate")
                types << QString::fromStdString(message.value("type", ""));
        QCOMPARE(types, (QStringList{QString::fromStdString(description), "candidate"}));
        QCOMPARE(b->of("candidate")[0].value("candidate", ""), "candidate:9 1 UDP 2015363327 127.0.0.5 50000 typ host");
    }

    // peer_joined and the same member's offer in one burst: one peer, one
    // connection, one answer.
    void offerRacingPeerJoined() {
        join();
        if (QTest::currentTestFailed())
            return;
        m_server->hold = [](const QString&, const Json& message) {
            const std::string type = message.value("type", "");
            return type == "peer_joined" || type == "offer";
        };
        Member b(*m_server, "Bea");
        b.send({{"type", "offer"}, {"to", m_service->myId().toStdString()}, {"sdp", "v=0 racing offer"}});
        QTRY_VERIFY(m_server->typesFrom(b.id).contains("offer"));
        m_server->releaseHeld();
        QTRY_COMPARE(b.of("answer").size(), std::size_t(1));
        QTest::qWait(100);
        QCOMPARE(peers(), 1);
        QCOMPARE(m_engine->connections().size(), 1);
    }

    // A member that leaves while its peer is being made (this side's offer
    // on its way, or the member's offer being answered) is gone at once: its
    // connection closes then and there, and nothing more goes to it.
    void leavingWhileThePeerIsMade_data() {
        QTest::addColumn<bool>("offering");
        QTest::addColumn<QString>("held");
        QTest::addRow("this side's offer") << true << "offer";
        QTest::addRow("ICE gathering for the offer") << true << "local";
        QTest::addRow("the member's offer") << false << "remote";
        QTest::addRow("the answer") << false << "answer";
    }
    void leavingWhileThePeerIsMade() {
        QFETCH(bool, offering);
        QFETCH(QString, held);
        fixtures::await(m_service->initLocal());
        std::unique_ptr<Member> b;
        meetAtHeldStep(held, offering, b);
        if (QTest::currentTestFailed())
            return;
        const QString gone = b->id;
        b->socket.close();
        QTRY_COMPARE(peers(), 0);
        QTRY_VERIFY(m_engine->connections()[0].isNull() || m_engine->connections()[0]->closed());
        m_engine->release(held);
        // The same id, come again, gets a peer and a connection of its own.
        m_server->sendTo(m_service->myId(), Json{{"type", "peer_joined"}, {"id", gone.toStdString()}, {"name", "Bea"}});
        QTRY_COMPARE(peers(), 1);
        QCOMPARE(m_service->participants()[0].id, gone);
        QTRY_COMPARE(m_engine->connections().size(), 2);
        QVERIFY(m_engine->connections()[1] && !m_engine->connections()[1]->closed());
        QVERIFY(m_engine->connections()[0].isNull() || m_engine->connections()[0]->closed());
        for (const auto& [from, message] : m_server->received)
            QVERIFY2(message.value("to", "") != gone.toStdString(), message.dump().c_str());
    }

    // Four remote peers at most: the fifth gets none, its offer no answer,
    // and still this participant tells its media state after its join; the
    // user is told that it was turned away.
    void fifthParticipantIsIgnored() {
        QSignalSpy notices(m_service.get(), &ConferenceService::onNotice);
        join();
        if (QTest::currentTestFailed())
            return;
        std::vector<std::unique_ptr<Member>> members;
        for (const char* name : {"B", "C", "D", "E"})
            members.push_back(std::make_unique<Member>(*m_server, name));
        QTRY_COMPARE(peers(), 4);
        const int statesBefore = m_server->typesFrom(m_service->myId()).count("media_state");
        Member f(*m_server, "F");
        QTRY_COMPARE(m_server->typesFrom(m_service->myId()).count("media_state"), statesBefore + 1);
        f.send({{"type", "offer"}, {"to", m_service->myId().toStdString()}, {"sdp", "v=0"}});
        f.send({{"type", "media_state"}, {"audioMuted", true}});
        QTest::qWait(150);
        QCOMPARE(peers(), 4);
        QVERIFY(f.of("answer").empty());
        QCOMPARE(m_engine->connections().size(), 4);
        // The user is told, once: its offer makes no second notice.
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices[0][0].toString(), QString("The room is full: F joined, but a conference takes at most 5 "
                                                   "participants, so this computer does not connect to them."));
        QVERIFY(m_errors->isEmpty());
        // One that leaves makes room: its peer goes and its connection closes.
        members[0]->socket.close();
        QTRY_COMPARE(peers(), 3);
        QTRY_VERIFY(!m_engine->connections()[0] || m_engine->connections()[0]->closed());
    }

    // A room of five already, each of them with the mesh's full four peers,
    // would leave a late joiner with no connection: it says the room is
    // full and leaves it, with no peer, no connection and no offer made and
    // its camera given back.
    void fullRoomIsLeft() {
        std::vector<std::unique_ptr<Member>> members;
        for (const char* name : {"B", "C", "D", "E", "F"})
            members.push_back(std::make_unique<Member>(*m_server, name));
        fixtures::await(m_service->initLocal());
        fixtures::await(m_service->joinRoom(m_server->url(), kRoom));
        QTRY_COMPARE(m_errors->size(), 1);
        QCOMPARE(m_errors->at(0).at(0).toString(),
                 QString("The room is full: a conference takes at most 5 participants."));
        QTRY_VERIFY(!m_service->isOpen());
        QTRY_VERIFY(!m_service->localReady());
        QTRY_COMPARE(members[0]->of("peer_left").size(), std::size_t(1));
        QCOMPARE(peers(), 0);
        QCOMPARE(m_engine->connections().size(), 0);
        for (const auto& member : members)
            QVERIFY(member->of("offer").empty());
        QCOMPARE(m_errors->size(), 1);
    }

    // media_state changes only the flags it carries; from a stranger nothing
    // and no event; peer_left for an unknown id still makes one.
    void mediaStateAndPeerLeft() {
        join();
        if (QTest::currentTestFailed())
            return;
        Member b(*m_server, "Bea");
        QTRY_COMPARE(peers(), 1);
        b.send({{"type", "media_state"}, {"videoOff", true}, {"screenSharing", true}});
        QTRY_VERIFY(m_service->participants()[0].videoOff);
        b.send({{"type", "media_state"}, {"audioMuted", true}});
        QTRY_VERIFY(m_service->participants()[0].audioMuted);
        QVERIFY(m_service->participants()[0].videoOff && m_service->participants()[0].screenSharing);
        QTest::qWait(60);
        m_states->clear();
        m_server->sendTo(m_service->myId(), Json{{"type", "media_state"}, {"from", "nobody"}, {"audioMuted", false}});
        QTest::qWait(80);
        QCOMPARE(m_states->size(), 0);
        m_server->sendTo(m_service->myId(), Json{{"type", "peer_left"}, {"id", "nobody"}});
        QTRY_COMPARE(m_states->size(), 1);
        QCOMPARE(peers(), 1);
        // Garbage is dropped and the room goes on.
        for (const char* text : {"not json", "[1,2]", "{\"type\":\"offer\",\"from\":7}", "{\"type\":\"room_state\",\"peers\":5}"})
            m_server->sendRaw(m_service->myId(), QString::fromLatin1(text));
        b.send({{"type", "media_state"}, {"audioMuted", false}});
        QTRY_VERIFY(!m_service->participants()[0].audioMuted);
    }

    // A participant whose changes come faster than they are passed on
    // (a server that floods media states) still has them reach the screen
    // while they go on, not only once they stop.
    void floodOfChangesStillReachesTheScreen() {
        // Changes every 20 ms, each within the delay of the one before.
        m_notifyDelay = std::chrono::milliseconds(400);
        makeService();
        join();
        if (QTest::currentTestFailed())
            return;
        Member b(*m_server, "Bea");
        QTRY_COMPARE(peers(), 1);
        QTRY_VERIFY(!m_states->isEmpty());
        m_states->clear();
        int flips = 0;
        QTimer flood;
        connect(&flood, &QTimer::timeout, &flood, [&] { b.send({{"type", "media_state"}, {"audioMuted", ++flips % 2 == 0}}); });
        flood.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(!m_states->isEmpty() || flips >= 500, 15000);
        flood.stop();
        QVERIFY2(flips < 500, "no change reached the screen while the flood went on");
        QVERIFY(!m_states->isEmpty());
    }

    // A message nested 100,000 arrays deep (200 KB, well within the size
    // limit) is dropped whole where it is parsed: it makes no peer and the
    // room goes on. Kept, any copy of it would recurse through every level.
    void deeplyNestedMessagesAreDropped_data() {
        QTest::addColumn<QString>("before"); // the text around the nesting
        QTest::addColumn<QString>("after");
        QTest::addRow("peer_joined") << "{\"type\":\"peer_joined\",\"id\":\"deep\",\"name\":\"Deep\",\"x\":"
                                     << "}";
        QTest::addRow("an entry of room_state")
            << "{\"type\":\"room_state\",\"peers\":[{\"id\":\"deep\",\"x\":" << "}]}";
        QTest::addRow("offer") << "{\"type\":\"offer\",\"from\":\"deep\",\"sdp\":\"v=0\",\"x\":" << "}";
    }
    void deeplyNestedMessagesAreDropped() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        join();
        if (QTest::currentTestFailed())
            return;
        Member b(*m_server, "Bea");
        QTRY_COMPARE(peers(), 1);
        constexpr int kDepth = 100000;
        const QString deep = before + QString(kDepth, QLatin1Char('[')) + QString(kDepth, QLatin1Char(']')) + after;
        QVERIFY(deep.size() > 200000);
        m_server->sendRaw(m_service->myId(), deep);
        b.send({{"type", "media_state"}, {"audioMuted", true}});
        QTRY_VERIFY(m_service->participants()[0].audioMuted);
        QTest::qWait(100);
        QCOMPARE(peers(), 1);
        QCOMPARE(m_engine->connections().size(), 1);
    }

    // "error" is shown and the room is left.
    void serverErrorLeavesTheRoom_data() {
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("shown");
        QTest::addRow("with a message") << std::optional<QString>(QStringLiteral("Room closed\u0007")) << QStringLiteral("Room closed");
        QTest::addRow("without") << std::optional<QString>() << QStringLiteral("Conference error");
    }
    void serverErrorLeavesTheRoom() {
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, shown);
        fixtures::await(m_service->initLocal());
        join();
        if (QTest::currentTestFailed())
            return;
        Member b(*m_server, "Bea");
        QTRY_COMPARE(peers(), 1);
        m_server->sendError(m_service->myId(), message);
        QTRY_VERIFY(!m_service->isOpen());
        QCOMPARE(m_errors->size(), 1);
        QCOMPARE(m_errors->at(0).at(0).toString(), shown);
        QTRY_COMPARE(peers(), 0);
        QTRY_VERIFY(!m_service->localReady());
        QTRY_VERIFY(b.of("peer_left").size() == 1);
    }

    // A join that cannot go ahead reports on onError only: no connection, no
    // "join", no onEnded.
    void joinRefused_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("conferences");
        QTest::addColumn<bool>("tunnel");
        QTest::addColumn<QString>("why");
        const QString good = QStringLiteral("ws://%1:%2").arg(QLatin1String(kServerAddress));
        QTest::addRow("no server there") << QStringLiteral("ws://127.0.0.1:1") << true << true << QString();
        QTest::addRow("a name, not an address") << QStringLiteral("ws://localhost:%2") << true << true << QStringLiteral("Not an IP address");
        QTest::addRow("outside the network") << QStringLiteral("ws://10.1.2.3:%2") << true << true << QStringLiteral("no address in this device's network");
        QTest::addRow("no member there") << QStringLiteral("ws://127.0.0.7:%2") << true << true << QStringLiteral("Conferences are not enabled");
        QTest::addRow("conferences disabled") << good << false << true << QStringLiteral("Conferences are not enabled");
        QTest::addRow("tunnel down") << good << true << false << QStringLiteral("the VPN is not connected");
    }
    void joinRefused() {
        QFETCH(QString, url);
        QFETCH(bool, conferences);
        QFETCH(bool, tunnel);
        QFETCH(QString, why);
        m_status = statusOf(conferences);
        m_tunnelUp = tunnel;
        fixtures::await(m_service->joinRoom(url.arg(m_server->port()), kRoom));
        QCOMPARE(m_errors->size(), 1);
        const QString text = m_errors->at(0).at(0).toString();
        QVERIFY2(text.startsWith("Could not connect to conference server: ") && text.contains(why), qPrintable(text));
        QVERIFY(!m_service->isOpen());
        QTest::qWait(50);
        QVERIFY(m_server->received.isEmpty());
        QCOMPARE(m_ended->size(), 0);
    }

    // Leaving while the connection is being made joins nothing afterwards.
    void leavingDuringTheConnect() {
        auto joining = m_service->joinRoom(m_server->url(), kRoom);
        fixtures::await(m_service->leaveRoom());
        fixtures::await(std::move(joining));
        QTest::qWait(100);
        QVERIFY(!m_service->isOpen());
        QVERIFY(m_server->received.isEmpty());
        QCOMPARE(m_errors->size(), 0);
    }

    // The server's end of the connection keeps the conference open until it
    // is left; leaving releases the camera, the peers and their surfaces, and
    // may be repeated.
    void endAndLeave() {
        config.startMuted = true;
        config.startCameraOff = true;
        fixtures::await(m_service->initLocal());
        const StreamPtr camera = m_service->cameraStream();
        QVERIFY(!anyEnabled(camera, TrackKind::Audio) && !anyEnabled(camera, TrackKind::Video));
        join();
        if (QTest::currentTestFailed())
            return;
        const Json firstState = firstFrom(m_service->myId(), "media_state");
        QCOMPARE(firstState.value("audioMuted", false), true);
        QCOMPARE(firstState.value("videoOff", false), true);
        Member b(*m_server, "Bea");
        QTRY_COMPARE(peers(), 1);
        const QPointer<VideoSurface> surface = m_service->participants()[0].renderer;
        const QPointer<VideoSurface> local = m_service->localRenderer();
        m_server->closeConnection(m_service->myId());
        QTRY_COMPARE(m_ended->size(), 1);
        QVERIFY(m_service->isOpen());
        fixtures::await(m_service->leaveRoom());
        QVERIFY(!m_service->isOpen());
        QCOMPARE(peers(), 0);
        QCOMPARE(m_service->myId(), QString());
        QVERIFY(!m_engine->connections()[0] || m_engine->connections()[0]->closed());
        QVERIFY(m_engine->journal().contains(QStringLiteral("close")));
        QTRY_VERIFY(!surface);
        QTRY_VERIFY(!local);
        QVERIFY(m_service->localRenderer() && !m_service->localRenderer()->initialized());
        QVERIFY(!m_service->cameraStream() && !m_service->localReady());
        for (const TrackPtr& track : camera->tracks())
            QVERIFY(track->stopped());
        QVERIFY(camera->disposed());
        fixtures::await(m_service->leaveRoom());
        fixtures::await(m_service->initLocal());
        QVERIFY(m_service->localReady() && m_service->localRenderer()->initialized());
    }

    // The loudest remote sound above 0.01 is the speaker; of equals the
    // earlier peer; nobody above it: "" once.
    void activeSpeaker() {
        join();
        if (QTest::currentTestFailed())
            return;
        Member b(*m_server, "Bea"), c(*m_server, "Cid");
        QTRY_COMPARE(peers(), 2);
        QList<std::shared_ptr<LevelTrack>> sound;
        for (int i = 0; i < 2; ++i) {
            auto track = std::make_shared<LevelTrack>(TrackKind::Audio, QStringLiteral("remote-%1").arg(i));
            auto stream = std::make_shared<MediaStream>(QStringLiteral("remote-stream-%1").arg(i));
            stream->addTrack(track);
            m_engine->connections()[i]->sendTrack(track, stream);
            sound << track;
        }
        sound[1]->setAudioLevel(0.3);
        QTRY_COMPARE(m_service->activeSpeakerId(), c.id);
        sound[0]->setAudioLevel(0.3);
        QTRY_COMPARE(m_service->activeSpeakerId(), b.id);
        sound[0]->setAudioLevel(0.01);
        QTRY_COMPARE(m_service->activeSpeakerId(), c.id);
        m_speakers->clear();
        sound[1]->setAudioLevel(0.0);
        QTRY_COMPARE(m_speakers->size(), 1);
        QTest::qWait(100);
        QCOMPARE(m_speakers->size(), 1);
        QCOMPARE(m_speakers->at(0).at(0).toString(), QString());
    }
};

QTEST_MAIN(ConferenceServiceTest)
#include "tst_conference_service.moc"
