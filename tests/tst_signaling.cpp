// The call-signalling listener: which connections it takes (the peer rule,
// the upgrade's checks), its limits as a member meets them (with the call
// service behind it), floods of connections with the open-file limit of a
// usual desktop session, and a failed accept. The flood comes from a child
// process, so that only the listener's own descriptors count here. The test
// runs in a private network namespace; the listener runs on 127.0.0.2, this
// device's VPN address in the test's status, and a connection from an
// unbound socket comes from the member 127.0.0.3; other peers bind first.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/descriptors.h"
#include "fixtures/fake_audio.h"
#include "fixtures/fake_media.h"
#include "fixtures/fake_webrtc.h"
#include "fixtures/netns.h"

#include "api/api.h"
#include "calls/call_service.h"
#include "calls/signaling_messages.h"
#include "calls/signaling_service.h"

#include <QEventLoop>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QWebSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

const QHostAddress kOwnAddress(QStringLiteral("127.0.0.2"));

constexpr int kConnections = 1500;

using fixtures::openDescriptors;

// The flood, in a child process: only system calls, no allocation. Each
// connection leaves from `from` (host order), and every `heldEvery`-th is
// held open without a byte sent. Writes one byte to `done` when every
// connection was tried, then waits until `release` is closed.
[[noreturn]] void flood(quint16 port, quint32 from, int heldEvery, int done, int release, rlim_t limit) {
    rlimit raised{limit, limit};
    setrlimit(RLIMIT_NOFILE, &raised);
    static int held[kConnections];
    int count = 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(0x7f000002);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(from);
    for (int i = 0; i < kConnections; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            break;
        if (bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0) {
            close(fd);
            break;
        }
        // A listener that stops accepting must not hold the flood for good.
        timeval wait{0, 300'000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (connected && i % heldEvery == 0)
            held[count++] = fd;
        else
            close(fd);
    }
    const char byte = 1;
    (void)!write(done, &byte, 1);
    char ignored;
    (void)!read(release, &ignored, 1);
    for (int i = 0; i < count; ++i)
        close(held[i]);
    _exit(0);
}

// A VPN of `device` in the network `netId`, at `address`.
Ptr<VPN> member(const char* device, const char* netId, const char* address, bool enable) {
    auto vpn = std::make_shared<VPN>();
    vpn->id = QStringLiteral("vpn-%1-%2").arg(QLatin1String(netId), QLatin1String(device));
    vpn->deviceid = QString::fromLatin1(device);
    vpn->netid = QString::fromLatin1(netId);
    vpn->name = QStringLiteral("%1.%2").arg(QLatin1String(device), QLatin1String(netId));
    vpn->enable = enable;
    vpn->current = std::make_shared<Settings>();
    vpn->current->address = QStringList{QString::fromLatin1(address)};
    return vpn;
}

// This device ("dev-this") is enabled in "lab" at 127.0.0.2, beside the
// enabled peers at 127.0.0.3 and 127.0.0.7 and a switched-off one at
// 127.0.0.4; in "home"
// it is switched off at 127.0.0.5, beside an enabled peer at 127.0.0.6.
Ptr<Message> peersStatus() {
    auto status = std::make_shared<Message>();
    status->device = std::make_shared<Device>();
    status->device->id = QStringLiteral("dev-this");
    auto lab = std::make_shared<VPNConfig>();
    lab->netName = QStringLiteral("lab");
    lab->netid = QStringLiteral("net-lab");
    lab->vpns = {member("dev-this", "net-lab", "127.0.0.2/24", true), member("dev-peer", "net-lab", "127.0.0.3/24", true),
                 member("dev-off", "net-lab", "127.0.0.4/24", false),
                 member("dev-third", "net-lab", "127.0.0.7/24", true)};
    auto home = std::make_shared<VPNConfig>();
    home->netName = QStringLiteral("home");
    home->netid = QStringLiteral("net-home");
    home->vpns = {member("dev-this", "net-home", "127.0.0.5/24", false),
                  member("dev-other", "net-home", "127.0.0.6/24", true)};
    status->config = {lab, home};
    return status;
}

QByteArray upgradeRequest() {
    return "GET / HTTP/1.1\r\nHost: 127.0.0.2\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A message of the type "filler" whose text is `bytes` long.
QString filler(int bytes) {
    const QString head = QStringLiteral("{\"pad\":\"");
    const QString tail = QStringLiteral("\",\"type\":\"filler\"}");
    return head + QString(bytes - head.size() - tail.size(), QLatin1Char('x')) + tail;
}

// A host candidate of the member at 127.0.0.3, `length` characters long.
QString candidateOf(int length) {
    QString text = QStringLiteral("candidate:1 1 UDP 2015363327 127.0.0.3 40001 typ host ufrag ");
    return text + QString(length - text.size(), QLatin1Char('u'));
}

} // namespace

class TstSignaling : public QObject {
    Q_OBJECT

    bool m_connected = true;
    QList<SignalingPeer> m_taken;

    void takeAndClose(QWebSocket* socket, SignalingPeer peer) {
        m_taken.append(peer);
        socket->close();
        socket->deleteLater();
    }

    // Whether an upgrade from `from` goes through and reaches the handler.
    bool takenFrom(const QString& from) {
        m_taken.clear();
        QTcpSocket peer;
        if (!peer.bind(QHostAddress(from)))
            return false;
        peer.connectToHost(kOwnAddress, SignalingService::instance().port());
        if (!peer.waitForConnected(2000))
            return false;
        peer.write(upgradeRequest());
        return QTest::qWaitFor([&] { return !m_taken.isEmpty(); }, 3000) &&
               m_taken.first().address == QHostAddress(from);
    }

  private slots:
    void initTestCase() {
        CORVANE_REQUIRE_PRIVATE_NETWORK();
        SignalingService& signalling = SignalingService::instance();
        signalling.setAddress(kOwnAddress, 0);
        signalling.setTunnelConnected([this]() -> QCoro::Task<bool> { co_return m_connected; });
        signalling.setHandler([this](QWebSocket* socket, SignalingPeer peer) { takeAndClose(socket, peer); });
        QVERIFY(signalling.start());
    }

    // Who is a peer: the connection must arrive on this device's address in
    // a network where it is enabled, while the tunnel is up, from an
    // enabled VPN of another device in that same network.
    void peerRule_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("peer"); // the device id, empty: refused
        QTest::addRow("enabled peer") << "127.0.0.2" << "127.0.0.3" << true << "dev-peer";
        QTest::addRow("tunnel down") << "127.0.0.2" << "127.0.0.3" << false << "";
        QTest::addRow("peer switched off") << "127.0.0.2" << "127.0.0.4" << true << "";
        QTest::addRow("this device itself") << "127.0.0.2" << "127.0.0.2" << true << "";
        QTest::addRow("no member") << "127.0.0.2" << "127.0.0.9" << true << "";
        QTest::addRow("peer of a network we are off in") << "127.0.0.5" << "127.0.0.6" << true << "";
        QTest::addRow("peer of another network") << "127.0.0.2" << "127.0.0.6" << true << "";
        QTest::addRow("not our address") << "127.0.0.1" << "127.0.0.3" << true << "";
        QTest::addRow("as a mapped IPv6 address") << "::ffff:127.0.0.2" << "::ffff:127.0.0.3" << true << "dev-peer";
    }
    void peerRule() {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(bool, connected);
        QFETCH(QString, peer);
        const std::optional<SignalingPeer> found =
            signalingPeerOf(*peersStatus(), QHostAddress(local), QHostAddress(remote), connected);
        QCOMPARE(found ? found->deviceId : QString(), peer);
        if (found) {
            QCOMPARE(found->netId, QString("net-lab"));
            QCOMPARE(found->name, QString("dev-peer.net-lab"));
        }
    }

    // The listener upgrades a peer's connection and hands it on; it closes
    // any other connection before a byte is read, refuses an upgrade that
    // carries an Origin, and answers a plain request with an error; it goes
    // on listening after each.
    void upgrades_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QByteArray>("extra"); // further header lines
        QTest::addColumn<bool>("upgrade");     // an upgrade request, or a plain GET
        QTest::addColumn<QByteArray>("answer"); // the start of the answer
        QTest::addColumn<bool>("taken");
        QTest::addRow("peer") << "127.0.0.3" << true << QByteArray() << true << QByteArray("HTTP/1.1 101") << true;
        QTest::addRow("peer, tunnel down") << "127.0.0.3" << false << QByteArray() << true << QByteArray() << false;
        QTest::addRow("no peer") << "127.0.0.9" << true << QByteArray() << true << QByteArray() << false;
        QTest::addRow("peer with an origin") << "127.0.0.3" << true << QByteArray("Origin: http://127.0.0.3\r\n")
                                             << true << QByteArray("HTTP/1.1 403") << false;
        QTest::addRow("peer, plain request") << "127.0.0.3" << true << QByteArray() << false
                                             << QByteArray("HTTP/1.1 400") << false;
    }
    void upgrades() {
        QFETCH(QString, from);
        QFETCH(bool, connected);
        QFETCH(QByteArray, extra);
        QFETCH(bool, upgrade);
        QFETCH(QByteArray, answer);
        QFETCH(bool, taken);
        message = peersStatus();
        m_connected = connected;
        m_taken.clear();
        const auto reset = qScopeGuard([this] { m_connected = true; });

        QTcpSocket peer;
        QVERIFY(peer.bind(QHostAddress(from)));
        peer.connectToHost(kOwnAddress, SignalingService::instance().port());
        QVERIFY(peer.waitForConnected(2000));
        QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.2\r\n";
        if (upgrade)
            request += "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        peer.write(request + extra + "\r\n");
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT((received += peer.readAll(), peer.state() == QAbstractSocket::UnconnectedState ||
                                                                 (!answer.isEmpty() && received.contains("\r\n\r\n"))),
                                 5000);
        QVERIFY2(answer.isEmpty() ? received.isEmpty() : received.startsWith(answer), received.constData());
        QTRY_COMPARE(m_taken.size(), taken ? 1 : 0);
        if (taken)
            QCOMPARE(m_taken.first().deviceId, QString("dev-peer"));
        QVERIFY(SignalingService::instance().isListening());
    }

    // A flood of connections: from strangers, every third held open without
    // a byte, each closed at once; from a member, all held, at most a few
    // kept. Either way the open descriptors stay bounded, the other members
    // still get through while it lasts, the flooding member again once it
    // stopped, and the status fetch still goes through.
    void floodKeepsDescriptorsBounded_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("heldEvery");
        QTest::addRow("strangers") << "127.0.0.9" << 3;
        QTest::addRow("a member") << "127.0.0.3" << 1;
    }
    void floodKeepsDescriptorsBounded() {
        QFETCH(QString, from);
        QFETCH(int, heldEvery);
        QTemporaryDir dir;
        auto service = fixtures::startDemoService(dir);
        QVERIFY(service);
        // The listener judges peers by the test's status; the status fetch
        // at the end is the demo device's.
        const Ptr<Message> demo = fixtures::demoRecord(*service, false);
        message = peersStatus();

        SignalingService& signalling = SignalingService::instance();

        rlimit original{};
        QCOMPARE(getrlimit(RLIMIT_NOFILE, &original), 0);
        rlimit usual = original;
        usual.rlim_cur = std::min<rlim_t>(1024, original.rlim_cur);
        QCOMPARE(setrlimit(RLIMIT_NOFILE, &usual), 0);
        const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_NOFILE, &original); });

        int done[2];
        int release[2];
        QCOMPARE(pipe2(done, O_CLOEXEC), 0);
        QCOMPARE(pipe2(release, O_CLOEXEC), 0);
        const int before = openDescriptors();
        const quint32 source = QHostAddress(from).toIPv4Address();
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0)
            flood(signalling.port(), source, heldEvery, done[1], release[0], original.rlim_max);
        close(done[1]);
        close(release[0]);
        bool reaped = false;
        const auto reap = [&] {
            if (std::exchange(reaped, true))
                return;
            close(release[1]);
            close(done[0]);
            int status = 0;
            if (waitpid(child, &status, WNOHANG) == 0) {
                QTest::qWait(200);
                if (waitpid(child, &status, WNOHANG) == 0) {
                    kill(child, SIGKILL);
                    waitpid(child, &status, 0);
                }
            }
        };
        const auto reaping = qScopeGuard(reap);

        // The most descriptors open while the flood runs, and a little after.
        // The event loop waits in the system's poll meanwhile, as the
        // program's does, so the listener accepts as connections arrive.
        int most = before;
        QEventLoop loop;
        QSocketNotifier finished(done[0], QSocketNotifier::Read);
        connect(&finished, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        QTimer sample;
        connect(&sample, &QTimer::timeout, [&] { most = std::max(most, openDescriptors()); });
        sample.start(5);
        QTimer::singleShot(60s, &loop, [&] { loop.exit(1); });
        QCOMPARE(loop.exec(), 0);
        QTest::qWait(100);
        most = std::max(most, openDescriptors());
        QVERIFY2(most - before < 50,
                 qPrintable(QStringLiteral("%1 descriptors open, %2 before").arg(most).arg(before)));
        QVERIFY(signalling.openConnections() <= SignalingService::kMaxConnectionsPerPeer);

        QVERIFY(signalling.isListening());
        QVERIFY(takenFrom(QStringLiteral("127.0.0.7")));
        finished.setEnabled(false);
        reap();
        QTRY_COMPARE(signalling.openConnections(), 0);
        QVERIFY(takenFrom(QStringLiteral("127.0.0.3")));
        message = demo;
        const Ptr<Message> status = fixtures::await(api().getStatus(), 20s);
        QVERIFY(status && status->device);
    }

    // Out of descriptors, the listener cannot accept a member's connection;
    // it accepts it once there are descriptors again, and later ones too.
    void listensAgainAfterAFailedAccept() {
        message = peersStatus();
        m_taken.clear();
        const int waiting = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(waiting >= 0);
        const auto closeWaiting = qScopeGuard([&] { ::close(waiting); });
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(SignalingService::instance().port());
        address.sin_addr.s_addr = htonl(kOwnAddress.toIPv4Address());

        QVERIFY(fixtures::connectWithoutDescriptors(waiting, reinterpret_cast<const sockaddr*>(&address),
                                                    sizeof address, QStringLiteral("could not take a connection")));

        const QByteArray request = upgradeRequest();
        QCOMPARE(::write(waiting, request.constData(), std::size_t(request.size())), ssize_t(request.size()));
        QTRY_COMPARE_WITH_TIMEOUT(m_taken.size(), 1, 3000);
        QCOMPARE(m_taken.first().deviceId, QString("dev-peer"));
        QVERIFY(takenFrom(QStringLiteral("127.0.0.7")));
    }

    // What a member meets of the limits, with the call service behind the
    // listener: messages of 4 MiB, the 5 s for the handshake, 256 messages
    // and 8 MiB held until a call is accepted, and candidates of 512
    // characters. Steps: "silent" (a connection that sends nothing),
    // "still open <ms>", "offer", "filler <bytes> [times]", "accept",
    // "candidate <characters>", "held <messages>" (waits until so many are
    // held).
    void limitsFromAMember_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("open");       // the member's connection at the end
        QTest::addColumn<int>("held");        // messages held for acceptance; -1: not looked at
        QTest::addColumn<QString>("journal"); // in the engine's journal; "!" first: not in it
        const QString mib4 = QString::number(SignalingService::kMaxMessageBytes);
        const QString past4 = QString::number(SignalingService::kMaxMessageBytes + 1);
        QTest::addRow("a message of 4 MiB") << QStringList{"offer", "filler " + mib4} << true << 2 << "";
        QTest::addRow("a message past 4 MiB") << QStringList{"offer", "filler " + past4} << false << -1 << "";
        QTest::addRow("the handshake's 5 s")
            << QStringList{"silent", "still open 3500"} << false << -1 << "";
        QTest::addRow("256 messages held") << QStringList{"offer", "filler 100 255"} << true << 256 << "";
        QTest::addRow("257 messages held") << QStringList{"offer", "filler 100 256"} << false << -1 << "";
        QTest::addRow("8 MiB held") << QStringList{"offer", "filler 4000000 2"} << true << 3 << "";
        QTest::addRow("past 8 MiB held") << QStringList{"offer", "filler " + mib4 + " 2"} << false << -1 << "";
        QTest::addRow("a candidate of 512 characters")
            << QStringList{"offer", "accept", "candidate 512"} << true << -1 << "candidate " + candidateOf(512);
        QTest::addRow("a candidate of 513 characters")
            << QStringList{"offer", "accept", "candidate 513"} << true << -1 << "!127.0.0.3 40001";
        // Held until the acceptance, a candidate too long is dropped there
        // and the acceptance goes on with the messages after it.
        QTest::addRow("a candidate of 513 characters held")
            << QStringList{"offer", "candidate 513", "candidate 512", "held 3", "accept"} << true << -1
            << "candidate " + candidateOf(512);
    }
    void limitsFromAMember() {
        QFETCH(QStringList, steps);
        QFETCH(bool, open);
        QFETCH(int, held);
        QFETCH(QString, journal);
        message = peersStatus();
        fixtures::FakeWebRtcEngine engine;
        fixtures::FakeMediaProvider media;
        fixtures::RecordingAudio audio;
        CallService::Environment env;
        env.engine = &engine;
        env.media = &media;
        env.status = [status = peersStatus()] { return status; };
        env.tunnelConnected = []() -> QCoro::Task<bool> { co_return true; };
        env.conferenceOpen = [] { return false; };
        env.identity = [] { return Identity{"Ann", "ann@example.org", "laptop", QString()}; };
        env.audio = audio.factory();
        env.sendPush = [](DevicePush) -> QCoro::Task<bool> { co_return true; };
        env.senderName = [] { return QStringLiteral("Ann"); };
        env.wait = [](std::chrono::milliseconds) -> QCoro::Task<> { co_return; };
        auto calls = std::make_unique<CallService>(std::move(env));
        SignalingService& signalling = SignalingService::instance();
        signalling.setHandler([&calls](QWebSocket* socket, SignalingPeer peer) {
            calls->onIncomingConnection(socket, std::move(peer));
        });
        const auto handBack = qScopeGuard([&] {
            signalling.setHandler([this](QWebSocket* socket, SignalingPeer peer) { takeAndClose(socket, peer); });
            calls.reset();
        });

        QWebSocket member;
        QTcpSocket silent;
        const QUrl url(QStringLiteral("ws://127.0.0.2:%1").arg(signalling.port()));
        bool connected = false;
        for (const QString& step : steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            if (step == QLatin1String("silent")) {
                silent.connectToHost(kOwnAddress, signalling.port());
                QVERIFY(silent.waitForConnected(2000));
                continue;
            }
            if (words.first() == QLatin1String("still")) {
                QTest::qWait(words.last().toInt());
                QCOMPARE(silent.state(), QAbstractSocket::ConnectedState);
                continue;
            }
            if (!connected) {
                member.open(url);
                QTRY_COMPARE(member.state(), QAbstractSocket::ConnectedState);
                QTRY_VERIFY(calls->socket());
                connected = true;
            }
            if (step == QLatin1String("offer")) {
                member.sendTextMessage(offerMessage(fixtures::fakeSdp("offer", false), std::nullopt));
                QTRY_VERIFY(calls->pendingVideoOffer());
            } else if (words.first() == QLatin1String("filler")) {
                const int times = words.size() > 2 ? words[2].toInt() : 1;
                const QString text = filler(words[1].toInt());
                for (int i = 0; i < times; ++i)
                    member.sendTextMessage(text);
            } else if (words.first() == QLatin1String("held")) {
                QTRY_COMPARE(calls->pendingMessages().size(), qsizetype(words[1].toInt()));
            } else if (step == QLatin1String("accept")) {
                fixtures::await(calls->acceptCall());
                QTRY_VERIFY(engine.journal().join('\n').contains("local answer"));
            } else if (words.first() == QLatin1String("candidate")) {
                const std::optional<QString> candidate =
                    candidateMessage({candidateOf(words[1].toInt()), QStringLiteral("0"), 0});
                QVERIFY(candidate);
                member.sendTextMessage(*candidate);
            }
        }
        const auto isOpen = [&] {
            return (connected ? member.state() : silent.state()) == QAbstractSocket::ConnectedState;
        };
        if (open) {
            // What was sent has arrived and been handled.
            QTest::qWait(500);
            QVERIFY(isOpen());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!isOpen(), 5000);
        }
        if (held >= 0)
            QTRY_COMPARE(calls->pendingMessages().size(), qsizetype(held));
        const QString seen = engine.journal().join('\n');
        if (journal.startsWith(QLatin1Char('!')))
            QVERIFY2(!seen.contains(journal.mid(1)), qPrintable(seen.right(300)));
        else if (!journal.isEmpty())
            QTRY_VERIFY2(engine.journal().join('\n').contains(journal), qPrintable(seen.right(300)));
    }
};

CORVANE_NETNS_TEST_MAIN(TstSignaling)
#include "tst_signaling.moc"
