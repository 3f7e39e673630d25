// The Linux tunnel side with real WireGuard: two network namespaces made by
// this test, joined by a veth pair, each running one side behind
// "ip netns exec". Traffic stays inside those namespaces. Skipped where the
// machine cannot make namespaces or run wg-quick.
//
// The tunnel helper runs as root inside one namespace, its client as the
// unprivileged user it serves ("nobody"), run through setpriv.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/failure.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"
#include "fixtures/wireguard_lab.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "utilities/environment.h"

#include "curve25519.h"
#include "method_channel.h"
#include "tunnel_native_side.h"
#include "tunnel_plugin.h"
#include "wireguard_native_side.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <grp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace corvane;
using namespace std::chrono_literals;
using fixtures::Ran;
using fixtures::runNow;
using fixtures::runToEnd;
using fixtures::WireGuardLab;

namespace {

// Connects to the local socket at `path` as `uid`, writes `bytes` and goes
// away at once: a client that leaves in the middle of its request. It runs in
// a child process so that the test keeps its own credentials.
bool leavesAfterWriting(uid_t uid, const QString& path, const QByteArray& bytes) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray file = QFile::encodeName(path);
    if (file.size() >= qsizetype(sizeof address.sun_path))
        return false;
    std::memcpy(address.sun_path, file.constData(), file.size());
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool wrote = fd >= 0 && ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 &&
                           ::setuid(uid) == 0 &&
                           ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           ::write(fd, bytes.constData(), bytes.size()) == bytes.size();
        ::_exit(wrote ? 0 : 1);
    }
    int status = 0;
    for (int waited = 0; waited < 5000; waited += 10) {
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        QThread::msleep(10);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return false;
}

} // namespace

class TstWireGuardSide : public QObject {
    Q_OBJECT

    WireGuardLab lab;
    const QString& nsA = lab.nsA;
    const QString& nsB = lab.nsB;
    const QString& ifA = lab.ifA;
    const QString& ifB = lab.ifB;
    QTemporaryDir dir;
    // The helper's socket folder and the client program live where "nobody"
    // may enter and read.
    QTemporaryDir open;
    QProcess helper;
    static constexpr uid_t kUser = 65534;
    static constexpr uid_t kOtherUser = 65533;

    QString helperSocket() const { return open.filePath("sock/tunnel.sock"); }

    // The tunnel client run as `uid` (with `privileges`, setpriv's options),
    // with `input` on its standard input. Its standard error holds only the
    // warnings it logged.
    Ran clientAs(uid_t uid, const QStringList& commands, const QByteArray& input = {},
                 const QStringList& privileges = {}) {
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_LOGGING_RULES", "*.debug=false\n*.info=false");
        client.setProcessEnvironment(environment);
        const QString id = QString::number(uid);
        const QStringList command =
            QStringList{"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"} + privileges +
            QStringList{open.filePath("corvane-tunnel-client"), "--socket", helperSocket()} + commands;
        return runToEnd(client, command, 60000, input);
    }

    // Starts the helper inside nsA for kUser, unless it runs already.
    bool helperServes() {
        if (helper.state() == QProcess::Running)
            return true;
        if (!QFileInfo::exists(open.filePath("corvane-tunnel-client"))) {
            if (!QFile::copy(TUNNEL_CLIENT_PATH, open.filePath("corvane-tunnel-client")) ||
                !QFile::setPermissions(open.path(), QFile::Permissions(0x7755)) ||
                !QFile::setPermissions(open.filePath("corvane-tunnel-client"), QFile::Permissions(0x7755)))
                return false;
        }
        helper.setProcessChannelMode(QProcess::ForwardedChannels);
        helper.start("ip", {"netns", "exec", nsA, TUNNEL_HELPER_PATH, "--user", QString::number(kUser),
                            "--socket", helperSocket(), "--interface", ifA});
        if (!helper.waitForStarted(5000))
            return false;
        // The socket is handed to the user once it listens.
        for (int waited = 0; waited < 10000; waited += 50) {
            if (QFileInfo(helperSocket()).ownerId() == kUser)
                return true;
            if (helper.state() != QProcess::Running)
                break;
            QTest::qWait(50);
        }
        qWarning() << "the tunnel helper did not come up";
        return false;
    }

    WireGuardNativeSide::Options optionsFor(const QString& ns, const QString& interfaceName) {
        WireGuardNativeSide::Options options;
        options.interfaceName = interfaceName;
        options.folder = dir.filePath(ns);
        options.commandPrefix = {"ip", "netns", "exec", ns};
        options.commandTimeout = 20s;
        options.statusRefresh = 0ms;
        options.dnsSupported = false;
        return options;
    }

    static Ran inNs(const QString& ns, const QStringList& command) { return WireGuardLab::in(ns, command); }
    static bool pings(const QString& ns, const QString& address) { return WireGuardLab::pings(ns, address); }
    static bool interfaceIn(const QString& ns, const QString& name) { return WireGuardLab::interfaceIn(ns, name); }
    static QString config(const PluginKeyPair& own, const QString& ownAddress, int listenPort, const QString& peerKey,
                          const QString& peerAddress, const QString& peerEndpoint, bool dns = true) {
        return WireGuardLab::config(own, ownAddress, listenPort, peerKey, peerAddress, peerEndpoint, dns);
    }

private slots:
    void initTestCase() {
        const QString refused = WireGuardLab::refusal();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        if (QStandardPaths::findExecutable("ping").isEmpty())
            QSKIP("ping is not installed");
        QVERIFY(dir.isValid());
        QVERIFY(open.isValid());
        const WireGuardLab::Made made = lab.make();
        if (made == WireGuardLab::Made::Refused)
            QSKIP("this machine cannot make network namespaces");
        QVERIFY2(made == WireGuardLab::Made::Ready, qPrintable(lab.failedStep()));
        QVERIFY(pings(nsA, WireGuardLab::kAddressB));
    }

    void cleanupTestCase() {
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished(5000);
        }
        lab.tearDown();
    }

    // The same calls the simulated side serves bring two real tunnels up,
    // carry traffic, replace a running tunnel and take it down.
    void tunnelComesUpCarriesTrafficAndGoesDown() {
        auto sideA = std::make_shared<WireGuardNativeSide>(optionsFor(nsA, ifA));
        auto sideB = std::make_shared<WireGuardNativeSide>(optionsFor(nsB, ifB));
        setTunnelNativeSide(sideA);
        const TunnelPlugin plugin; // side A, through the channel

        const PluginKeyPair keysA = fixtures::await(plugin.generateKeyPair());
        const PluginKeyPair keysB = fixtures::await(sideB->generateKeyPair());
        const QString textA = config(keysA, "100.90.7.1", 51820, keysB.publicKey, "100.90.7.2", "10.213.0.2:51820");
        const QString textB = config(keysB, "100.90.7.2", 51820, keysA.publicKey, "100.90.7.1", "10.213.0.1:51820");

        fixtures::await(plugin.addTunnel(textA, "home"));
        QCOMPARE(fixtures::await(plugin.status()), ConnectionStatus::disconnected);
        const QFileInfo installed(sideA->options().folder + "/installed/" + ifA + ".conf");
        QVERIFY(installed.exists());
        QCOMPARE(installed.permissions() & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(sideA->options().folder).permissions() & 0x0077, QFileDevice::Permissions());

        fixtures::await(plugin.start(), 30s);
        QCOMPARE(fixtures::await(plugin.status()), ConnectionStatus::connected);
        fixtures::await(sideB->addTunnel("com.corvane.agent.tun", "home", textB));
        fixtures::await(sideB->start(), 30s);
        QCOMPARE(fixtures::await(sideB->status()), ConnectionStatus::connected);

        QVERIFY(pings(nsA, "100.90.7.2"));
        const Ran handshakes = inNs(nsA, {"wg", "show", ifA, "latest-handshakes"});
        QCOMPARE(handshakes.exitCode, 0);
        const QList<QByteArray> fields = handshakes.output.trimmed().split('\t');
        QCOMPARE(fields.size(), 2);
        QVERIFY2(fields[1].toLongLong() > 0, handshakes.output.constData());

        // Starting the same configuration again leaves the tunnel as it is;
        // a new one replaces it.
        fixtures::await(plugin.start(), 30s);
        QCOMPARE(inNs(nsA, {"wg", "show", ifA, "listen-port"}).output.trimmed(), QByteArray("51820"));
        const QString moved = config(keysA, "100.90.7.1", 51821, keysB.publicKey, "100.90.7.2", "10.213.0.2:51820");
        fixtures::await(plugin.addTunnel(moved, "office"));
        QCOMPARE(inNs(nsA, {"wg", "show", ifA, "listen-port"}).output.trimmed(), QByteArray("51820"));
        fixtures::await(plugin.start(), 30s);
        QCOMPARE(inNs(nsA, {"wg", "show", ifA, "listen-port"}).output.trimmed(), QByteArray("51821"));
        QVERIFY(pings(nsA, "100.90.7.2"));

        fixtures::await(plugin.stop(), 30s);
        QCOMPARE(fixtures::await(plugin.status()), ConnectionStatus::disconnected);
        QVERIFY(!interfaceIn(nsA, ifA));

        // Removing a running tunnel takes it down and leaves no
        // configuration (with its private key) behind.
        fixtures::await(plugin.start(), 30s);
        QVERIFY(interfaceIn(nsA, ifA));
        fixtures::await(plugin.removeTunnel(), 30s);
        QCOMPARE(fixtures::await(plugin.status()), ConnectionStatus::disconnected);
        QVERIFY(!interfaceIn(nsA, ifA));
        QVERIFY(!QFileInfo::exists(installed.filePath()));
        QVERIFY(fixtures::failureOf([&] { fixtures::await(plugin.start(), 30s); }).contains("No tunnel is installed"));
        fixtures::await(sideB->disconnect(), 30s);
        QCOMPARE(fixtures::await(sideB->status()), ConnectionStatus::disconnected);
        QVERIFY(!interfaceIn(nsB, ifB));
    }

    // An interface that vanishes behind the side's back reads as disconnected;
    // one left by an earlier run is taken down by the next side's clean-up.
    void lostAndLeftoverInterfaces() {
        auto first = std::make_shared<WireGuardNativeSide>(optionsFor(nsA, ifA));
        const PluginKeyPair keys = fixtures::await(first->generateKeyPair());
        const PluginKeyPair peer = fixtures::await(first->generateKeyPair());
        const QString text = config(keys, "100.90.7.1", 51820, peer.publicKey, "100.90.7.2", "10.213.0.2:51820");
        fixtures::await(first->addTunnel("com.corvane.agent.tun", "home", text));
        fixtures::await(first->start(), 30s);
        QVERIFY(interfaceIn(nsA, ifA));
        QCOMPARE(inNs(nsA, {"ip", "link", "delete", "dev", ifA}).exitCode, 0);
        QCOMPARE(fixtures::await(first->status()), ConnectionStatus::disconnected);

        fixtures::await(first->start(), 30s);
        QVERIFY(interfaceIn(nsA, ifA));
        auto next = std::make_shared<WireGuardNativeSide>(optionsFor(nsA, ifA));
        fixtures::await(next->cleanUp(), 30s);
        QVERIFY(!interfaceIn(nsA, ifA));
        QCOMPARE(fixtures::await(next->status()), ConnectionStatus::disconnected);
    }

    // The tunnel controller, unchanged, on the real side: enabling a VPN of
    // the stand-in account service makes the interface, disabling removes it.
    void controllerBringsARealTunnelUpAndDown() {
        platform::setFolders({dir.filePath("support"), dir.filePath("documents"), dir.filePath("tmp")});
        platform::setDataProtection(nullptr);
        standin::StandIn service;
        QVERIFY(service.start());
        standin::seedDemo(service, QStringLiteral("this-pc"));
        setEnvironment({service.baseUrl(), service.baseUrl()});
        message = parseMessage(encodeJson(service.statusOf(standin::kDemoDeviceId)->toJson()));
        fixtures::signInDemoOwner(service);
        firstLoad = false;
        setTunnelNativeSide(std::make_shared<WireGuardNativeSide>(optionsFor(nsA, ifA)));

        QVERIFY(fixtures::await(vpnApi().start(QStringLiteral("home"), message), 60s));
        QVERIFY(interfaceIn(nsA, ifA));
        QCOMPARE(fixtures::await(vpnApi().status()), QStringLiteral("ConnectionStatus.connected"));
        const QByteArray address = inNs(nsA, {"ip", "-4", "-o", "address", "show", "dev", ifA}).output;
        QVERIFY2(address.contains("100.64.1."), address.constData());
        QVERIFY(fixtures::await(vpnApi().stop(QStringLiteral("home"), message), 60s));
        QVERIFY(!interfaceIn(nsA, ifA));
        QCOMPARE(fixtures::await(vpnApi().status()), QStringLiteral("ConnectionStatus.disconnected"));
        QVERIFY(fixtures::waitForVpnChanges()); // the account service hears of it without being waited for
        credentials.reset();
    }

    // The user's client, through the helper in nsA, brings up a tunnel that
    // carries traffic both ways to side B, and takes it down.
    void helperBringsTheUsersTunnelUpAndDown() {
        QVERIFY(helperServes());
        auto sideB = std::make_shared<WireGuardNativeSide>(optionsFor(nsB, ifB));
        const PluginKeyPair keysA = makeCurve25519KeyPair();
        const PluginKeyPair keysB = makeCurve25519KeyPair();
        const QString textA =
            config(keysA, "100.90.7.1", 51820, keysB.publicKey, "100.90.7.2", "10.213.0.2:51820", false);
        const QString textB =
            config(keysB, "100.90.7.2", 51820, keysA.publicKey, "100.90.7.1", "10.213.0.1:51820");

        const Ran up = clientAs(kUser, {"hello", "add", "start", "status"}, textA.toUtf8());
        QCOMPARE(up.output, QByteArray("ok\nok\nok\nok connected\n"));
        QCOMPARE(up.errors, QByteArray());
        QCOMPARE(up.exitCode, 0);
        QVERIFY(interfaceIn(nsA, ifA));
        fixtures::await(sideB->addTunnel("com.corvane.agent.tun", "home", textB));
        fixtures::await(sideB->start(), 30s);

        QVERIFY(pings(nsA, "100.90.7.2"));
        QVERIFY(pings(nsB, "100.90.7.1"));

        const Ran down = clientAs(kUser, {"stop", "status"});
        QCOMPARE(down.output, QByteArray("ok\nok disconnected\n"));
        QCOMPARE(down.errors, QByteArray());
        QVERIFY(!interfaceIn(nsA, ifA));
        fixtures::await(sideB->disconnect(), 30s);
    }

    void helperRefusesOtherUsers_data() {
        QTest::addColumn<QStringList>("privileges");
        QTest::addRow("kept out by the socket's mode") << QStringList();
        QTest::addRow("past the socket's mode")
            << QStringList{"--inh-caps=+dac_override", "--ambient-caps=+dac_override"};
    }

    // Another user is refused, by the socket's mode or by the helper itself.
    void helperRefusesOtherUsers() {
        QFETCH(QStringList, privileges);
        QVERIFY(helperServes());
        const Ran other = clientAs(kOtherUser, {"status"}, {}, privileges);
        QVERIFY2(other.output.startsWith("error not_allowed: "), other.output.constData());
        QCOMPARE(other.exitCode, 1);
    }

    // The client hands nothing to a helper that does not run as the uid it
    // expects.
    void clientRefusesAHelperOfAnotherUid() {
        QVERIFY(helperServes());
        const Ran wary = clientAs(kUser, {"--server-uid", QString::number(kUser), "status"});
        QVERIFY2(wary.output.startsWith("error not_helper: "), wary.output.constData());
        QCOMPARE(wary.exitCode, 1);
    }

    // A client that goes away with half a line sent changes nothing; one that
    // goes away right after "start" leaves that start to run to its end. The
    // helper serves the next client either way.
    void helperOutlivesClientsThatLeaveMidRequest() {
        QVERIFY(helperServes());
        const PluginKeyPair keys = makeCurve25519KeyPair();
        const QString text =
            config(keys, "100.90.7.1", 51820, keys.publicKey, "100.90.7.2", "10.213.0.2:51820", false);
        QCOMPARE(clientAs(kUser, {"add", "status"}, text.toUtf8()).output,
                 QByteArray("ok\nok disconnected\n"));

        QVERIFY(leavesAfterWriting(kUser, helperSocket(), "{\"id\":1,\"meth"));
        QCOMPARE(clientAs(kUser, {"hello", "status"}).output, QByteArray("ok\nok disconnected\n"));

        QVERIFY(leavesAfterWriting(kUser, helperSocket(), "{\"id\":1,\"method\":\"start\"}\n"));
        QByteArray status;
        for (int attempt = 0; attempt < 100 && status != "ok\nok connected\n"; ++attempt) {
            QTest::qWait(100);
            status = clientAs(kUser, {"hello", "status"}).output;
        }
        QCOMPARE(status, QByteArray("ok\nok connected\n"));
        QVERIFY(interfaceIn(nsA, ifA));
        QCOMPARE(clientAs(kUser, {"stop"}).output, QByteArray("ok\n"));
        QVERIFY(!interfaceIn(nsA, ifA));
        QCOMPARE(helper.state(), QProcess::Running);
    }

    // SIGTERM ends the helper cleanly and takes its socket with it.
    void helperEndsOnTermAndRemovesItsSocket() {
        QVERIFY(helperServes());
        helper.terminate();
        QVERIFY(helper.waitForFinished(10000));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(helperSocket()));
    }

    // A side whose wg cannot be asked does not take a running tunnel for
    // someone else's link: its stop and its start fail, and the tunnel stays
    // up rather than reading as down.
    void tunnelThatWgCannotTellAboutStays() {
        auto running = std::make_shared<WireGuardNativeSide>(optionsFor(nsA, ifA));
        const PluginKeyPair keys = fixtures::await(running->generateKeyPair());
        const QString text = config(keys, "100.90.7.1", 51820, keys.publicKey, "100.90.7.2", "10.213.0.2:51820");
        fixtures::await(running->addTunnel("com.corvane.agent.tun", "home", text));
        fixtures::await(running->start(), 30s);
        QVERIFY(interfaceIn(nsA, ifA));
        const auto down = qScopeGuard([&] { fixtures::await(running->stop(), 30s); });

        WireGuardNativeSide::Options options = optionsFor(nsA, ifA);
        options.wg = QStringLiteral("false");
        WireGuardNativeSide blind(options);
        const auto failsWith = [](QCoro::Task<> change, const QString& code) {
            try {
                fixtures::await(std::move(change), 30s);
            } catch (const PlatformException& e) {
                return e.code() == code && e.message().contains(QStringLiteral("cannot tell"));
            }
            return false;
        };
        QVERIFY(failsWith(blind.stop(), QStringLiteral("stop_failed")));
        QVERIFY(interfaceIn(nsA, ifA));
        QCOMPARE(fixtures::await(blind.status()), ConnectionStatus::connected);
        // Another configuration, which would replace the running one.
        const QString other = config(keys, "100.90.7.3", 51820, keys.publicKey, "100.90.7.2", "10.213.0.2:51820");
        fixtures::await(blind.addTunnel("com.corvane.agent.tun", "home", other));
        QVERIFY(failsWith(blind.start(), QStringLiteral("start_failed")));
        QVERIFY(interfaceIn(nsA, ifA));
    }

    void failedBringUpIsReported() {
        WireGuardNativeSide::Options options = optionsFor(nsA, ifA);
        options.wgQuick = QStringLiteral("false");
        WireGuardNativeSide side(options);
        const PluginKeyPair keys = fixtures::await(side.generateKeyPair());
        const QString text = config(keys, "100.90.7.1", 51820, keys.publicKey, "100.90.7.2", "10.213.0.2:51820");
        fixtures::await(side.addTunnel("com.corvane.agent.tun", "home", text));
        try {
            fixtures::await(side.start(), 30s);
            QFAIL("the start went through");
        } catch (const PlatformException& e) {
            QCOMPARE(e.code(), QStringLiteral("start_failed"));
        }
        QCOMPARE(fixtures::await(side.status()), ConnectionStatus::disconnected);
        QVERIFY(!interfaceIn(nsA, ifA));
    }
};

QTEST_GUILESS_MAIN(TstWireGuardSide)
#include "tst_wireguard_side.moc"
