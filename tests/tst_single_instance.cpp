// The single instance with real processes (the instance probe), the
// instance socket out of descriptors, and the relaunch command lines.

#include "fixtures/descriptors.h"

#include "platform/folders.h"
#include "platform/single_instance.h"
#include "utilities/exceptions.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace corvane;

namespace {

// One probe process and what it has printed so far.
class Probe {
public:
    Probe(const QString& supportDir, const QStringList& arguments = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CORVANE_APP_SUPPORT_DIR", supportDir);
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(INSTANCE_PROBE_PATH), arguments);
    }
    ~Probe() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }

    // Waits until the probe has printed `line`.
    bool saw(const QString& line, int timeoutMs = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!lines().contains(line)) {
            if (clock.elapsed() > timeoutMs || (process.state() == QProcess::NotRunning && !process.bytesAvailable()))
                return lines().contains(line);
            process.waitForReadyRead(100);
        }
        return true;
    }

    QStringList lines() {
        m_output += process.readAllStandardOutput();
        return QString::fromUtf8(m_output).split('\n', Qt::SkipEmptyParts);
    }

    // The exit code once it has ended; -1 when it is still running.
    int finished(int timeoutMs = 5000) {
        if (!process.waitForFinished(timeoutMs))
            return -1;
        lines();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QProcess process;

private:
    QByteArray m_output;
};

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class TstSingleInstance : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    QString support() const { return dir->filePath("support"); }

private slots:
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    // A second start raises the first, hands on its link and exits with 0;
    // a pid file with a line end is read all the same.
    void secondInstanceRaisesTheFirst() {
        Probe first(support());
        QVERIFY(first.saw("held"));
        const QString pid = QString::number(first.process.processId());
        QFile pidFile(support() + "/corvane_app.pid");
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        QCOMPARE(pidFile.readAll(), pid.toLatin1());
        pidFile.close();
        writeFile(support() + "/corvane_app.pid", pid.toLatin1() + "\n");

        Probe second(support(), {"corvane://agent/devices"});
        QVERIFY(second.saw("other " + pid));
        QVERIFY(second.saw("raised"));
        QCOMPARE(second.finished(), 0);
        QVERIFY(first.saw("raise"));
        QVERIFY(first.saw("link corvane://agent/devices"));
    }

    // Without a usable pid file the later instance finds the running one by
    // its socket, after a short wait.
    void unreadablePidFileStillFindsTheRunningInstance() {
        Probe first(support());
        QVERIFY(first.saw("held"));
        writeFile(support() + "/corvane_app.pid", "not a pid");
        QElapsedTimer clock;
        clock.start();
        Probe second(support(), {"file:///etc/passwd"});
        QVERIFY(second.saw("other none"));
        QVERIFY(second.saw("raised"));
        QVERIFY(clock.elapsed() >= 500);
        QCOMPARE(second.finished(), 0);
        QVERIFY(first.saw("raise"));
        // A link of another scheme is not handed on.
        QTest::qWait(100);
        QVERIFY(!first.lines().join('\n').contains("link"));
    }

    void exitReleasesTheLock() {
        Probe first(support());
        QVERIFY(first.saw("held"));
        first.process.write("exit\n");
        QCOMPARE(first.finished(), 0);
        Probe next(support());
        QVERIFY(next.saw("held"));
    }

    // With no descriptor left the instance socket cannot take a connection;
    // once there are descriptors again it takes the one that waited and
    // later ones: a second start still reaches this instance.
    void serverServesAgainAfterAFailedAccept() {
        platform::setFolders({support(), dir->filePath("documents"), dir->filePath("tmp")});
        platform::InstanceServer server;
        QVERIFY(server.listen());
        QSignalSpy raised(&server, &platform::InstanceServer::raiseRequested);

        const int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(waiting >= 0);
        const auto closeWaiting = qScopeGuard([&] { ::close(waiting); });
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(server.path());
        QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));

        QVERIFY(fixtures::connectWithoutDescriptors(waiting, reinterpret_cast<const sockaddr*>(&address),
                                                    sizeof address));

        // A server that gave up its socket has reset the waiting connection:
        // the write fails here (without the signal that would end the test).
        const ssize_t written = ::send(waiting, "show\n", 5, MSG_NOSIGNAL);
        QVERIFY2(written == 5, written < 0 ? std::strerror(errno) : "a short write");
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 1, 3000);
        QLocalSocket later;
        later.connectToServer(server.path());
        QVERIFY2(later.waitForConnected(2000), qPrintable(later.errorString()));
        later.write("show\n");
        QTRY_COMPARE_WITH_TIMEOUT(raised.size(), 2, 3000);
    }

    void relaunchCommandLines() {
        QCOMPARE(platform::powerShellRelaunchCommand("C:\\Program Files\\O'Brien's\\corvane.exe"),
                 QStringLiteral("Start-Process -FilePath 'C:\\Program Files\\O''Brien''s\\corvane.exe' -Verb RunAs"));
        // The helper is started for this user, never the window; the
        // installed socket is the helper's own default.
        QCOMPARE(platform::helperPkexecArguments("/usr/libexec/corvane/corvane-tunnel-helper", 1000, QString()),
                 (QStringList{"/usr/libexec/corvane/corvane-tunnel-helper", "--user", "1000", "--idle-exit", "60"}));
        QCOMPARE(platform::helperPkexecArguments("/opt/corvane/corvane-tunnel-helper", 1001, "/run/test/tunnel.sock"),
                 (QStringList{"/opt/corvane/corvane-tunnel-helper", "--user", "1001", "--idle-exit", "60", "--socket",
                              "/run/test/tunnel.sock"}));
        QVERIFY_THROWS_EXCEPTION(Exception, platform::helperPkexecArguments("corvane-tunnel-helper", 1000, QString()));
        QVERIFY_THROWS_EXCEPTION(Exception,
                                 platform::helperPkexecArguments("/opt/corvane-tunnel-helper", 1000, "tunnel.sock"));
    }
};

QTEST_GUILESS_MAIN(TstSingleInstance)
#include "tst_single_instance.moc"
