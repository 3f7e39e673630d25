// The dialling side of call signalling on loopback: the peer's endpoint,
// the connect loop with its status lines, pauses and cancellations (on a
// fast clock), and the farewell; and the messages with their keys in order
// and the identity record.

#include "fixtures/await.h"
#include "fixtures/ports.h"

#include "api/api.h"
#include "api/auth.h"
#include "calls/signaling_client.h"
#include "calls/signaling_messages.h"
#include "utilities/exceptions.h"

#include <QTcpServer>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <chrono>

using namespace corvane;
using namespace std::chrono_literals;

namespace {


QString connecting(quint16 port) {
    return QStringLiteral("Connecting to 127.0.0.1:%1\u2026").arg(port);
}

} // namespace

class TstSignalingClient : public QObject {
    Q_OBJECT

    // The loop's record of one run on the fast clock.
    struct Run {
        QStringList statuses;
        QList<std::chrono::milliseconds> pauses;
        bool hangup = false;
        bool cancelRetry = false;
        // Set cancelRetry during pause number `cancelInPause` (1-based).
        int cancelInPause = 0;
    };

    ConnectLoop loopOf(Run& run, int attempts, quint16 port) {
        ConnectLoop loop;
        loop.maxAttempts = attempts;
        loop.attemptTime = 1s;
        loop.port = port;
        loop.hangupRequested = [&run] { return run.hangup; };
        loop.takeCancelRetry = [&run] { return std::exchange(run.cancelRetry, false); };
        loop.setStatus = [&run](QString text) { run.statuses.append(text); };
        loop.wait = [&run](std::chrono::milliseconds duration) -> QCoro::Task<> {
            run.pauses.append(duration);
            if (run.pauses.size() == run.cancelInPause)
                run.cancelRetry = true;
            co_return;
        };
        return loop;
    }

    static QString failureOf(QCoro::Task<std::unique_ptr<QWebSocket>> task) {
        try {
            fixtures::await(std::move(task), 20s);
        } catch (const Exception& e) {
            return e.text();
        }
        return QStringLiteral("(connected)");
    }

  private slots:
    // Each message is one object, "type" first and its keys in their order;
    // a candidate without text is not sent.
    void messages() {
        const Identity me{"Ann", "ann@example.org", "laptop", "iVBORw0KGgo="};
        QCOMPARE(offerMessage("v=0", me), QString("{\"type\":\"offer\",\"sdp\":\"v=0\",\"name\":\"Ann\","
                                                  "\"email\":\"ann@example.org\",\"description\":\"laptop\","
                                                  "\"avatar\":\"iVBORw0KGgo=\"}"));
        QCOMPARE(offerMessage("v=0", std::nullopt), QString("{\"type\":\"offer\",\"sdp\":\"v=0\"}"));
        QCOMPARE(answerMessage("v=0"), QString("{\"type\":\"answer\",\"sdp\":\"v=0\"}"));
        QCOMPARE(candidateMessage({"candidate:1 1 UDP 1 10.1.0.2 5000 typ host", QString("0"), 0}),
                 QString("{\"type\":\"candidate\",\"candidate\":\"candidate:1 1 UDP 1 10.1.0.2 5000 typ host\","
                         "\"sdpMid\":\"0\",\"sdpMLineIndex\":0}"));
        QCOMPARE(candidateMessage({"candidate:1", std::nullopt, std::nullopt}),
                 QString("{\"type\":\"candidate\",\"candidate\":\"candidate:1\",\"sdpMid\":null,"
                         "\"sdpMLineIndex\":null}"));
        QVERIFY(!candidateMessage({QString(), QString("0"), 0}));
        QCOMPARE(identityMessage(me), QString("{\"type\":\"identity\",\"name\":\"Ann\",\"email\":"
                                              "\"ann@example.org\",\"description\":\"laptop\",\"avatar\":"
                                              "\"iVBORw0KGgo=\"}"));
        QCOMPARE(byeMessage(), QString("{\"type\":\"bye\"}"));
        QCOMPARE(busyMessage(), QString("{\"type\":\"busy\"}"));
    }

    // Received frames: an object with a text type is a message; anything
    // else is dropped. The identity reads absent or null keys as empty.
    void receiving() {
        QVERIFY(decodeSignalingFrame("{\"type\":\"bye\"}"));
        QVERIFY(!decodeSignalingFrame("not json"));
        QVERIFY(!decodeSignalingFrame("[1,2]"));
        QVERIFY(!decodeSignalingFrame("{\"sdp\":\"v=0\"}"));
        QVERIFY(!decodeSignalingFrame("{\"type\":3}"));
        QVERIFY(!decodeSignalingFrame(QString(200, '[') + QString(200, ']')));
        const auto identity = decodeSignalingFrame(
            "{\"type\":\"identity\",\"name\":\"Bo\",\"email\":null,\"description\":7}");
        QVERIFY(identity);
        QCOMPARE(identityOf(*identity), (Identity{"Bo", "", "", ""}));
    }

    // This device's identity: the user's trimmed name, else the device's
    // description, else its name.
    void identity_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shownName");
        QTest::addColumn<QString>("shownDescription");
        QTest::addRow("user named") << "  Ann  " << "laptop" << "pc-1" << "Ann" << "laptop";
        QTest::addRow("user blank") << "   " << "laptop" << "pc-1" << "laptop" << "laptop";
        QTest::addRow("no description") << "" << "" << "pc-1" << "pc-1" << "pc-1";
    }
    void identity() {
        QFETCH(QString, user);
        QFETCH(QString, description);
        QFETCH(QString, name);
        QFETCH(QString, shownName);
        QFETCH(QString, shownDescription);
        message = std::make_shared<Message>();
        message->device = std::make_shared<Device>();
        message->device->name = name;
        message->device->description = description;
        userName = user;
        userEmail = "ann@example.org";
        userPicture = QString();
        const Identity built = buildIdentity();
        QCOMPARE(built, (Identity{shownName, "ann@example.org", shownDescription, ""}));
    }

    void endpoint_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("url"); // empty: refused
        QTest::addRow("IPv4") << "10.1.2.3" << "ws://10.1.2.3:3000";
        QTest::addRow("IPv6") << "fd00::1" << "ws://[fd00::1]:3000";
        QTest::addRow("blanks around") << " 10.1.2.3 " << "ws://10.1.2.3:3000";
        QTest::addRow("a name") << "peer.example" << "";
        QTest::addRow("with a prefix") << "10.1.2.3/24" << "";
        QTest::addRow("with a path") << "10.1.2.3/x?y" << "";
        QTest::addRow("empty") << "" << "";
    }
    void endpoint() {
        QFETCH(QString, host);
        QFETCH(QString, url);
        QString made;
        try {
            made = signalingEndpoint(host, 3000).toString();
        } catch (const Exception&) {
        }
        QCOMPARE(made, url);
    }

    // A peer that refuses: every attempt, a pause between two (none after
    // the last), the status counting the attempts, then the last error.
    void refusedEveryTime_data() {
        QTest::addColumn<int>("attempts");
        QTest::addRow("fifteen") << 15;
        QTest::addRow("two") << 2;
    }
    void refusedEveryTime() {
        QFETCH(int, attempts);
        const quint16 port = fixtures::closedPort();
        Run run;
        const QString failure = failureOf(connectWithRetry(QStringLiteral("127.0.0.1"), loopOf(run, attempts, port)));
        QVERIFY2(failure.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(failure));
        QCOMPARE(run.statuses.size(), attempts);
        QCOMPARE(run.statuses.first(), connecting(port));
        QCOMPARE(run.statuses.last(),
                 connecting(port) + QStringLiteral("\nRetrying\u2026 (attempt %1 of %1)").arg(attempts));
        QCOMPARE(run.pauses, QList<std::chrono::milliseconds>(attempts - 1, 2000ms));
    }

    // A hang-up under way stops the loop before an attempt; one finished
    // during a pause stops it after the pause and leaves no flag behind.
    void cancellations() {
        const quint16 port = fixtures::closedPort();
        Run hungUp;
        hungUp.hangup = true;
        QCOMPARE(failureOf(connectWithRetry(QStringLiteral("127.0.0.1"), loopOf(hungUp, 15, port))),
                 QString("Call cancelled hangup requested"));
        QVERIFY(hungUp.statuses.isEmpty());

        Run early;
        early.cancelRetry = true;
        QCOMPARE(failureOf(connectWithRetry(QStringLiteral("127.0.0.1"), loopOf(early, 15, port))),
                 QString("Call cancelled retry attempt 1"));
        QVERIFY(!early.cancelRetry);

        Run inPause;
        inPause.cancelInPause = 2;
        QCOMPARE(failureOf(connectWithRetry(QStringLiteral("127.0.0.1"), loopOf(inPause, 15, port))),
                 QString("Call cancelled retry attempt 2 (2)"));
        QVERIFY(!inPause.cancelRetry);
        QCOMPARE(inPause.statuses.size(), 2);
    }

    // A listening peer: the first attempt answers the open socket, and its
    // upgrade names no origin. The farewell reaches the peer as "bye" on a
    // connection of its own.
    void connectsAndSaysBye() {
        QWebSocketServer peer(QStringLiteral("peer"), QWebSocketServer::NonSecureMode);
        QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
        QStringList origins;
        connect(&peer, &QWebSocketServer::originAuthenticationRequired,
                [&origins](QWebSocketCorsAuthenticator* check) { origins.append(check->origin()); });
        QStringList received;
        int closed = 0;
        connect(&peer, &QWebSocketServer::newConnection, [&] {
            QWebSocket* socket = peer.nextPendingConnection();
            connect(socket, &QWebSocket::textMessageReceived, [&received](QString text) { received.append(text); });
            connect(socket, &QWebSocket::disconnected, [&closed] { ++closed; });
        });

        Run run;
        std::unique_ptr<QWebSocket> socket =
            fixtures::await(connectWithRetry(QStringLiteral("127.0.0.1"), loopOf(run, 15, peer.serverPort())), 20s);
        QVERIFY(socket);
        QCOMPARE(socket->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(run.statuses, QStringList{connecting(peer.serverPort())});
        QVERIFY(run.pauses.isEmpty());
        QCOMPARE(origins, QStringList{QString()});
        socket->close();

        fixtures::await(sendByeTo(QStringLiteral("127.0.0.1"), peer.serverPort()), 20s);
        QTRY_COMPARE(received, QStringList{"{\"type\":\"bye\"}"});
        QTRY_COMPARE(closed, 2);
    }

    // The farewell swallows every failure: no host, a refusing peer, and a
    // peer that accepts but never upgrades (it gives up after its limit).
    void byeFailuresAreSwallowed() {
        fixtures::await(sendByeTo(QString()));
        fixtures::await(sendByeTo(QStringLiteral("127.0.0.1"), fixtures::closedPort()), 20s);
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        QElapsedTimer clock;
        clock.start();
        fixtures::await(sendByeTo(QStringLiteral("127.0.0.1"), silent.serverPort(), 300ms), 20s);
        QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TstSignalingClient)
#include "tst_signaling_client.moc"
