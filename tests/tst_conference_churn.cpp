// The conference client on the GStreamer engine against a hostile conference
// server that lets participants join and leave as fast as it likes, and
// against an honest one whose participants come and go with their media.
// Every leave gives back what its peer connection took and leaving the room
// gives back what the room took: the descriptors and threads the process
// holds (/proc/self/fd and /proc/self/task) come back to where they were.
// The server cannot make the client build peer connections faster than its
// bound. Device A (127.0.0.2) is the client under test, the server runs at
// B's address (127.0.0.3), and C (127.0.0.4) is an honest visitor; ICE runs
// inside the private network namespace (fixtures/netns.h).

#include "fixtures/await.h"
#include "fixtures/colours.h"
#include "fixtures/conference_members.h"
#include "fixtures/conference_server.h"
#include "fixtures/descriptors.h"
#include "fixtures/netns.h"

#include "api/config.h"
#include "calls/conference_service.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>

#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace corvane;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

constexpr int kLimitMs = 15000;
const QString kRoom = fixtures::kLabRoom;

using fixtures::kDeviceA;
using fixtures::kDeviceB;
using fixtures::kDeviceC;
using Member = fixtures::ConferenceMember;

// What the process holds.
struct Held {
    int descriptors = 0;
    int threads = 0;
};

Held heldNow() {
    return {fixtures::openDescriptors(), fixtures::runningThreads()};
}

QString textOf(const Held& held) {
    return QStringLiteral("%1 descriptors and %2 threads").arg(held.descriptors).arg(held.threads);
}

// What a client may hold beyond where it was once everything it made for a
// peer or a room has gone: GStreamer's and GLib's thread pools keep a few
// idle threads for later work.
constexpr int kDescriptorSlack = 2;
constexpr int kThreadSlack = 4;

bool backTo(const Held& before) {
    const Held now = heldNow();
    return now.descriptors <= before.descriptors + kDescriptorSlack &&
           now.threads <= before.threads + kThreadSlack;
}

// Holds webrtcbin's own thread inside a request that sets a description,
// right after it has brought a transport up to the pipeline's state, until
// the connection's close reaches webrtcbin: the close's last request (the
// barrier) lets it go on, and so does the pipeline's stop as it comes to
// webrtcbin. A leave sent once a request is held comes while it runs, and
// the close meets it there. It watches through a GStreamer tracer's hooks on
// state changes, on the thread that makes them, and an emission hook on
// webrtcbin's "get-stats".
class RequestHold {
  public:
    static RequestHold& instance() {
        static RequestHold hold;
        return hold;
    }

    // Holds the next request that brings a transport up, unless release()
    // comes first. Armed before the request is made, it holds that request:
    // armed as it runs, it may come too late.
    void arm() {
        const std::lock_guard lock(m_mutex);
        m_state = State::Armed;
    }
    // Lets a held request go on, and leaves the next one be.
    void release() {
        {
            const std::lock_guard lock(m_mutex);
            m_state = State::Idle;
        }
        m_changed.notify_all();
    }
    // How many requests were held.
    int held() {
        const std::lock_guard lock(m_mutex);
        return m_held;
    }

  private:
    enum class State { Idle, Armed, Holding };

    struct Tracer {
        GstTracer parent;
    };
    struct TracerClass {
        GstTracerClass parent;
    };
    static GType tracerType() {
        static const GType type =
            g_type_register_static_simple(GST_TYPE_TRACER, "CorvaneRequestHold", sizeof(TracerClass), nullptr,
                                          sizeof(Tracer), nullptr, GTypeFlags(0));
        return type;
    }

    // Made once an engine has made a webrtcbin (its type is known then).
    RequestHold() {
        auto* tracer = GST_TRACER(g_object_new(tracerType(), nullptr));
        gst_tracing_register_hook(tracer, "element-change-state-pre", G_CALLBACK(&RequestHold::changing));
        gst_tracing_register_hook(tracer, "element-change-state-post", G_CALLBACK(&RequestHold::changed));
        const guint stats = g_signal_lookup("get-stats", g_type_from_name("GstWebRTCBin"));
        if (stats == 0)
            qFatal("webrtcbin has no get-stats");
        g_signal_add_emission_hook(stats, 0, &RequestHold::statsAsked, nullptr, nullptr);
    }

    static bool onQtThread() { return QThread::currentThread() == qApp->thread(); }
    static bool named(GstElement* element, const char* prefix) {
        return g_str_has_prefix(GST_OBJECT_NAME(element), prefix);
    }

    // The stop coming to webrtcbin.
    static void changing(GObject*, GstClockTime, GstElement* element, GstStateChange change) {
        if (onQtThread() && change == GST_STATE_CHANGE_PLAYING_TO_PAUSED && named(element, "webrtcbin"))
            instance().release();
    }
    // The barrier asked for.
    static gboolean statsAsked(GSignalInvocationHint*, guint, const GValue*, gpointer) {
        instance().release();
        return TRUE;
    }
    // A transport brought up, by a request on webrtcbin's thread.
    static void changed(GObject*, GstClockTime, GstElement* element, GstStateChange, GstStateChangeReturn) {
        if (onQtThread() || !named(element, "transportreceivebin"))
            return;
        RequestHold& hold = instance();
        std::unique_lock lock(hold.m_mutex);
        if (hold.m_state != State::Armed)
            return;
        hold.m_state = State::Holding;
        ++hold.m_held;
        // A bound for a test gone wrong, never reached otherwise.
        hold.m_changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return hold.m_state != State::Holding; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Idle;
    int m_held = 0;
};

} // namespace

class ConferenceChurnTest : public QObject {
    Q_OBJECT

    std::unique_ptr<fixtures::ConferenceServer> m_server;

    void join(Member& client) {
        QSignalSpy errors(client.service.get(), &ConferenceService::onError);
        fixtures::await(client.service->joinRoom(m_server->url(), kRoom));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(0).toString()));
        QTRY_VERIFY_WITH_TIMEOUT(!client.service->myId().isEmpty(), kLimitMs);
    }

    // Waits until the process holds no more than `before` (and the slack).
    void settlesAt(const Held& before, const QString& when) {
        QTRY_VERIFY2_WITH_TIMEOUT(backTo(before),
                                  qPrintable(when + QStringLiteral(": ") + textOf(heldNow()) +
                                             QStringLiteral(" held, ") + textOf(before) +
                                             QStringLiteral(" before")),
                                  kLimitMs);
    }

private slots:
    void initTestCase() {
        CORVANE_REQUIRE_PRIVATE_NETWORK();
        // Thousands of messages: their lines would bury the test's own.
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.calls.debug=false"));
        config = Config{};
        // GStreamer's first use loads its plug-ins and starts the threads it
        // keeps for the process: one room with one peer, before any count.
        m_server = std::make_unique<fixtures::ConferenceServer>();
        QVERIFY(m_server->listen(QHostAddress(QString::fromLatin1(kDeviceB.address))));
        Member a("A", kDeviceA, "red");
        fixtures::await(a.service->initLocal());
        join(a);
        if (QTest::currentTestFailed())
            return;
        m_server->sendTo(a.service->myId(), Json{{"type", "room_state"}, {"peers", {Json{{"id", "warm"}}}}});
        QTRY_COMPARE_WITH_TIMEOUT(int(a.engine.connections.size()), 1, kLimitMs);
        fixtures::await(a.service->leaveRoom());
        m_server.reset();
    }

    void init() {
        m_server = std::make_unique<fixtures::ConferenceServer>();
        QVERIFY(m_server->listen(QHostAddress(QString::fromLatin1(kDeviceB.address))));
    }
    void cleanup() { m_server.reset(); }

    // The server names one participant and lets it go, a few hundred times,
    // while this side's description is being set on its peer connection: as
    // a member that joined later and offered, while this side's answer is
    // set, and as one this side offers to, while this side's offer is set.
    // RequestHold, armed before the request goes to webrtcbin, keeps
    // webrtcbin at work on it in every cycle; the leave is sent once it
    // holds, and its close lets the request go on.
    // After every leave the process holds what it held in the room alone;
    // after leaving the room, what it held before.
    void everyLeaveGivesItsConnectionBack_data() {
        QTest::addColumn<QString>("comes");
        QTest::addRow("joins later") << "peer_joined";
        QTest::addRow("in the room, offered to") << "room_state";
    }
    void everyLeaveGivesItsConnectionBack() {
        QFETCH(QString, comes);
        constexpr int kCycles = 300;
        const bool later = comes == QLatin1String("peer_joined");
        // The offer of a member that joined later, as a client of its own
        // makes it.
        Json offer;
        if (later) {
            fixtures::WatchedEngine engine;
            const std::unique_ptr<PeerConnection> offering = engine.createPeerConnection(
                IceSettings{QHostAddress(QString::fromLatin1(kDeviceC.address)), {}, {}});
            const QString sdp = fixtures::await(offering->createOffer(false));
            fixtures::await(offering->close());
            offer = Json{{"type", "offer"}, {"from", "x"}, {"sdp", sdp.toStdString()}};
        }
        const Held beforeTheRoom = heldNow();
        {
            // No bound on the rate here: every join gets its connection.
            Member a("A", kDeviceA, "red", 0ms);
            fixtures::await(a.service->initLocal());
            join(a);
            if (QTest::currentTestFailed())
                return;
            const QString me = a.service->myId();
            const Json joined = later ? Json{{"type", "peer_joined"}, {"id", "x"}, {"name", "X"}}
                                      : Json{{"type", "room_state"}, {"peers", {Json{{"id", "x"}, {"name", "X"}}}}};
            const Json left{{"type", "peer_left"}, {"id", "x"}};
            RequestHold& hold = RequestHold::instance();
            const int heldBefore = hold.held();
            a.engine.describing = [&] { hold.arm(); };
            const Held alone = heldNow();
            QElapsedTimer clock;
            clock.start();
            for (int cycle = 1; cycle <= kCycles; ++cycle) {
                const int made = int(a.engine.connections.size());
                m_server->sendTo(me, joined);
                if (later)
                    m_server->sendTo(me, offer);
                QTRY_COMPARE_WITH_TIMEOUT(int(a.engine.connections.size()), made + 1, kLimitMs);
                // The leave comes while webrtcbin is held at work on the
                // request: a cycle whose request ran unheld would prove
                // nothing.
                QTRY_VERIFY2_WITH_TIMEOUT(hold.held() == heldBefore + cycle,
                                          qPrintable(QStringLiteral("%1 requests held in %2 cycles")
                                                         .arg(hold.held() - heldBefore)
                                                         .arg(cycle)),
                                          kLimitMs);
                m_server->sendTo(me, left);
                QTRY_VERIFY_WITH_TIMEOUT(a.service->participants().isEmpty() && a.engine.alive() == 0,
                                         kLimitMs);
                settlesAt(alone, QStringLiteral("after leave %1").arg(cycle));
                if (QTest::currentTestFailed())
                    return;
            }
            qInfo().noquote() << kCycles << "joins and leaves in" << clock.elapsed()
                              << "ms; in the room alone" << textOf(alone) << "at first," << textOf(heldNow())
                              << "at last;" << hold.held() - heldBefore << "requests held";
            fixtures::await(a.service->leaveRoom());
            settlesAt(beforeTheRoom, QStringLiteral("after the room was left"));
        }
        settlesAt(beforeTheRoom, QStringLiteral("after the client went"));
    }

    // An honest visitor comes with its camera and microphone, is seen and
    // heard, and leaves, again and again: the decoders, sinks and pads made
    // for its media go with it, and with the room.
    void visitorsWithMediaGiveEverythingBack() {
        constexpr int kVisits = 8;
        const Held beforeTheRoom = heldNow();
        {
            Member a("A", kDeviceA, "red");
            Member c("C", kDeviceC, "blue");
            fixtures::await(a.service->initLocal());
            join(a);
            if (QTest::currentTestFailed())
                return;
            const Held alone = heldNow();
            for (int visit = 1; visit <= kVisits; ++visit) {
                fixtures::await(c.service->initLocal());
                join(c);
                if (QTest::currentTestFailed())
                    return;
                const QString visitor = c.service->myId();
                const auto seenAtA = [&]() -> VideoSurface* {
                    const auto p = a.participant(visitor);
                    return p ? p->renderer : nullptr;
                };
                QTRY_VERIFY2_WITH_TIMEOUT(
                    seenAtA() && seenAtA()->stream() && fixtures::shows(seenAtA(), Qt::blue),
                    qPrintable(QStringLiteral("A does not see visit %1").arg(visit)), kLimitMs);
                QTRY_VERIFY_WITH_TIMEOUT(!seenAtA()->stream()->audioTracks().isEmpty(), kLimitMs);
                fixtures::await(c.service->leaveRoom());
                QTRY_VERIFY_WITH_TIMEOUT(a.service->participants().isEmpty(), kLimitMs);
                QTRY_COMPARE_WITH_TIMEOUT(a.engine.alive() + c.engine.alive(), 0, kLimitMs);
                settlesAt(alone, QStringLiteral("after visit %1").arg(visit));
                if (QTest::currentTestFailed())
                    return;
            }
            fixtures::await(a.service->leaveRoom());
            settlesAt(beforeTheRoom, QStringLiteral("after the room was left"));
        }
        settlesAt(beforeTheRoom, QStringLiteral("after the clients went"));
    }

    // The server lets one participant join and leave 100 times a second for
    // three seconds. The client builds no more peer connections than its
    // bound lets it (kMaxRemotePeers at once, then one per interval), builds
    // none for one who has left, stays up, and shows the room as it is: one
    // who then stays is shown at once and gets its connection.
    void churnAtTheServersPaceIsBounded() {
        constexpr int kJoins = 300;
        const Held beforeTheRoom = heldNow();
        Member a("A", kDeviceA, "red");
        fixtures::await(a.service->initLocal());
        join(a);
        if (QTest::currentTestFailed())
            return;
        const QString me = a.service->myId();
        int sent = 0;
        QTimer pace;
        pace.setTimerType(Qt::PreciseTimer);
        connect(&pace, &QTimer::timeout, this, [&] {
            m_server->sendTo(me, Json{{"type", "peer_joined"}, {"id", "x"}, {"name", "X"}});
            m_server->sendTo(me, Json{{"type", "peer_left"}, {"id", "x"}});
            if (++sent == kJoins)
                pace.stop();
        });
        QElapsedTimer clock;
        clock.start();
        pace.start(10);
        QTRY_COMPARE_WITH_TIMEOUT(sent, kJoins, 60000);
        m_server->sendTo(me, Json{{"type", "peer_joined"}, {"id", "stays"}, {"name", "Stays"}});
        QTRY_VERIFY_WITH_TIMEOUT(a.participantIds().contains(QStringLiteral("stays")), kLimitMs);
        // Everything the server sent has been read by now; the last leave
        // took its participant along at once.
        const qint64 elapsed = clock.elapsed();
        QCOMPARE(a.participantIds(), QStringList{QStringLiteral("stays")});
        QTRY_COMPARE_WITH_TIMEOUT(a.engine.alive(), 1, kLimitMs);
        const qint64 interval = ConferenceService::Environment{}.peerInterval.count();
        const int bound = ConferenceService::kMaxRemotePeers + int(elapsed / interval) + 1;
        qInfo().noquote() << kJoins << "joins and leaves read in" << elapsed << "ms;" << int(a.engine.connections.size())
                          << "peer connections made, the bound is" << bound;
        QVERIFY2(int(a.engine.connections.size()) <= bound,
                 qPrintable(QStringLiteral("%1 peer connections made for what was read in %2 ms")
                                .arg(int(a.engine.connections.size()))
                                .arg(elapsed)));
        fixtures::await(a.service->leaveRoom());
        QCOMPARE(a.engine.alive(), 0);
        settlesAt(beforeTheRoom, QStringLiteral("after the room was left"));
    }
};

CORVANE_NETNS_TEST_MAIN(ConferenceChurnTest)
#include "tst_conference_churn.moc"
