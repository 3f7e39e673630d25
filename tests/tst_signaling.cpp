// The call-signalling listener under a flood of connections on loopback,
// with the open-file limit of a usual desktop session. The flood comes from
// a child process, so that only the listener's own descriptors count here.

#include "fixtures/await.h"
#include "fixtures/demo.h"

#include "api/api.h"
#include "api/signaling_service.h"

#include <QDir>
#include <QEventLoop>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTcpSocket>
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
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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

} // namespace

class TstSignaling : public QObject {
    Q_OBJECT

  private slots:
    // A flood of connections, some held open without a byte: the listener
    // closes each at once, its open descriptors stay bounded, and the status
    // fetch still goes through afterwards.
    void floodKeepsDescriptorsBounded() {
        QTemporaryDir dir;
        auto service = fixtures::startDemoService(dir);
        QVERIFY(service);
        message = fixtures::demoRecord(*service, false);

        SignalingService& signalling = SignalingService::instance();
        signalling.setAddress(QHostAddress::LocalHost, 0);
        QVERIFY(signalling.start());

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

    // Calls are not served yet: a WebSocket upgrade gets no answer, only the
    // end of the connection.
    void upgradeIsNotAnswered() {
        SignalingService& signalling = SignalingService::instance();
        signalling.setAddress(QHostAddress::LocalHost, 0);
        QVERIFY(signalling.start());
        QTcpSocket peer;
        peer.connectToHost(QHostAddress::LocalHost, signalling.port());
        QVERIFY(peer.waitForConnected(2000));
        peer.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QAbstractSocket::UnconnectedState, 5000);
        QVERIFY(peer.readAll().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstSignaling)
#include "tst_signaling.moc"
