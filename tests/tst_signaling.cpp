// The call-signalling listener: which connections it takes (the peer rule,
// the upgrade's checks), and a flood of connections on loopback with the
// open-file limit of a usual desktop session. The flood comes from a child
// process, so that only the listener's own descriptors count here. The
// listener runs on 127.0.0.2, this device's VPN address in the test's
// status; peers connect from other loopback addresses.

#include "fixtures/await.h"
#include "fixtures/demo.h"

#include "api/api.h"
#include "api/signaling_service.h"

#include <QDir>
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
// Every third connection is held open by the client without a byte sent.
constexpr int kHeldEvery = 3;

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// The flood, in a child process: only system calls, no allocation. Writes
// one byte to `done` when every connection was tried, then waits until
// `release` is closed.
[[noreturn]] void flood(quint16 port, int done, int release, rlim_t limit) {
    rlimit raised{limit, limit};
    setrlimit(RLIMIT_NOFILE, &raised);
    static int held[kConnections];
    int count = 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(0x7f000002);
    for (int i = 0; i < kConnections; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            break;
        // A listener that stops accepting must not hold the flood for good.
        timeval wait{0, 300'000};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (connected && i % kHeldEvery == 0)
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
// enabled peer at 127.0.0.3 and a switched-off one at 127.0.0.4; in "home"
// it is switched off at 127.0.0.5, beside an enabled peer at 127.0.0.6.
Ptr<Message> peersStatus() {
    auto status = std::make_shared<Message>();
    status->device = std::make_shared<Device>();
    status->device->id = QStringLiteral("dev-this");
    auto lab = std::make_shared<VPNConfig>();
    lab->netName = QStringLiteral("lab");
    lab->netid = QStringLiteral("net-lab");
    lab->vpns = {member("dev-this", "net-lab", "127.0.0.2/24", true), member("dev-peer", "net-lab", "127.0.0.3/24", true),
                 member("dev-off", "net-lab", "127.0.0.4/24", false)};
    auto home = std::make_shared<VPNConfig>();
    home->netName = QStringLiteral("home");
    home->netid = QStringLiteral("net-home");
    home->vpns = {member("dev-this", "net-home", "127.0.0.5/24", false),
                  member("dev-other", "net-home", "127.0.0.6/24", true)};
    status->config = {lab, home};
    return status;
}

} // namespace

class TstSignaling : public QObject {
    Q_OBJECT

    bool m_connected = true;
    QList<SignalingPeer> m_taken;

  private slots:
    void initTestCase() {
        SignalingService& signalling = SignalingService::instance();
        signalling.setAddress(kOwnAddress, 0);
        signalling.setTunnelConnected([this]() -> QCoro::Task<bool> { co_return m_connected; });
        signalling.setHandler([this](QWebSocket* socket, SignalingPeer peer) {
            m_taken.append(peer);
            socket->close();
            socket->deleteLater();
        });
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

    // A flood of connections, some held open without a byte: the listener
    // closes each at once, its open descriptors stay bounded, and the status
    // fetch still goes through afterwards.
    void floodKeepsDescriptorsBounded() {
        QTemporaryDir dir;
        auto service = fixtures::startDemoService(dir);
        QVERIFY(service);
        message = fixtures::demoRecord(*service, false);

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
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0)
            flood(signalling.port(), done[1], release[0], original.rlim_cur);
        close(done[1]);
        close(release[0]);
        const auto reap = qScopeGuard([&] {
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
        });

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

        QVERIFY(signalling.isListening());
        const Ptr<Message> status = fixtures::await(api().getStatus(), 20s);
        QVERIFY(status && status->device);
    }
};

QTEST_GUILESS_MAIN(TstSignaling)
#include "tst_signaling.moc"
