// Two devices in two network namespaces of their own, joined only by their
// real WireGuard tunnel, hold a chat and a video call across it. Each device
// is this program run again inside its namespace (through "ip netns exec"):
// it makes its own key pair, brings its tunnel up with the tunnel controller
// (the peer's public key is all it is told), listens for calls on its VPN
// address and places or takes what the test asks for on its input. The test
// reads what each device prints. ICE runs on the tunnel's addresses alone,
// and each side decodes the other's picture.
//
// Needs root, network namespaces and WireGuard (the kernel's or
// wireguard-go); elsewhere it is skipped with the reason.

#include "fixtures/await.h"
#include "fixtures/colours.h"
#include "fixtures/records.h"
#include "fixtures/watched_engine.h"
#include "fixtures/wireguard_lab.h"

#include "api/api.h"
#include "api/vpn_api.h"
#include "calls/call_service.h"
#include "calls/gst_media.h"
#include "calls/signaling_service.h"
#include "models/message.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "utilities/environment.h"

#include "curve25519.h"
#include "tunnel_native_side.h"
#include "wireguard_native_side.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

using namespace corvane;
using namespace std::chrono_literals;
using fixtures::WireGuardLab;

namespace {

// Set in a device's environment: which of the two it is ("A" or "B").
constexpr const char* kDeviceVariable = "CORVANE_WG_CALL_DEVICE";
// Its WireGuard interface, and a folder of its own for its files.
constexpr const char* kInterfaceVariable = "CORVANE_WG_CALL_INTERFACE";
constexpr const char* kFolderVariable = "CORVANE_WG_CALL_FOLDER";

const QString kNetwork = QStringLiteral("lab");
const QString kNowhere = QStringLiteral("http://127.0.0.1:9");
const QString kNetId = QStringLiteral("net-lab");

// One device of the lab: its VPN address, where its WireGuard listens (on
// the namespaces' link), and the colour of its generated pictures.
struct Member {
    QString name;
    QString address;
    QString endpoint;
    QColor colour;
    QString camera;

    QString deviceId() const { return QStringLiteral("dev") + name; }
};

const Member kA{QStringLiteral("A"), QStringLiteral("100.90.7.1"),
                QStringLiteral("%1:51820").arg(QLatin1String(WireGuardLab::kAddressA)), Qt::red,
                QStringLiteral("red")};
const Member kB{QStringLiteral("B"), QStringLiteral("100.90.7.2"),
                QStringLiteral("%1:51820").arg(QLatin1String(WireGuardLab::kAddressB)), Qt::blue,
                QStringLiteral("blue")};

// The status record of `self` in the network "lab" beside `other`, whose
// public key is `otherKey`: both memberships enabled, each reached through
// WireGuard at its endpoint.
Ptr<Message> statusOf(const Member& self, const QString& ownKey, const Member& other, const QString& otherKey) {
    fixtures::Json network{{"netName", kNetwork.toStdString()},
                           {"netid", kNetId.toStdString()},
                           {"description", nullptr},
                           {"vpns", fixtures::Json::array()}};
    int n = 0;
    for (const auto& [member, key] : {std::pair{&self, ownKey}, std::pair{&other, otherKey}}) {
        fixtures::Json vpn = fixtures::vpn("vpn-" + member->deviceId().toStdString(),
                                           member->deviceId().toStdString(), kNetwork.toStdString(), ++n);
        vpn["enable"] = true;
        auto& settings = vpn["current"];
        settings["publicKey"] = key.toStdString();
        settings["presharedKey"] = "";
        settings["address"] = {member->address.toStdString() + "/24"};
        settings["allowedIPs"] = {member->address.toStdString() + "/32"};
        settings["endpoint"] = member->endpoint.toStdString();
        settings["listenPort"] = 51820;
        settings["persistentKeepalive"] = 1;
        // Nothing for the host's resolver.
        settings["dns"] = fixtures::Json::array();
        network["vpns"].push_back(vpn);
    }
    fixtures::Json status = fixtures::message(0, 0);
    status["device"] = fixtures::device(self.deviceId().toStdString());
    // The account service hears of the switch without being waited for: on
    // the namespace's loopback, where nothing listens.
    status["device"]["server"] = kNowhere.toStdString();
    status["config"] = {network};
    return parseMessage(QString::fromStdString(status.dump()));
}

// --- One device, inside its namespace ------------------------------------------

// Prints one line for the test.
void say(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

int runDevice(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The refused requests to the account service are no news here.
    QLoggingCategory::setFilterRules(
        QStringLiteral("*.debug=false\n*.info=false\ncorvane.http.warning=false\ncorvane.api.warning=false"));
    const bool isA = qEnvironmentVariable(kDeviceVariable) == QLatin1String("A");
    const Member& self = isA ? kA : kB;
    const Member& other = isA ? kB : kA;
    const QString folder = qEnvironmentVariable(kFolderVariable);
    platform::setFolders({folder + QStringLiteral("/support"), folder + QStringLiteral("/documents"),
                          folder + QStringLiteral("/tmp")});
    platform::setDataProtection(nullptr);
    Environment outside;
    outside.serverUrl = outside.websiteUrl = kNowhere;
    setEnvironment(outside);
    firstLoad = false;

    // Its own keys: the private one goes to the key store only.
    const PluginKeyPair keys = makeCurve25519KeyPair();
    fixtures::await(platform::storage().write(keys.publicKey, keys.privateKey));
    say(QStringLiteral("key ") + keys.publicKey);
    std::string line;
    if (!std::getline(std::cin, line) || line.rfind("peer ", 0) != 0) {
        say(QStringLiteral("no peer key"));
        return 1;
    }
    message = statusOf(self, keys.publicKey, other, QString::fromStdString(line.substr(5)));

    // The tunnel, as the program brings it up: the controller's switch.
    WireGuardNativeSide::Options options;
    options.interfaceName = qEnvironmentVariable(kInterfaceVariable);
    options.folder = folder + QStringLiteral("/tunnel");
    options.dnsSupported = false;
    setTunnelNativeSide(std::make_shared<WireGuardNativeSide>(options));
    if (!fixtures::await(vpnApi().start(kNetwork, message), 60s)) {
        say(QStringLiteral("tunnel failed"));
        return 1;
    }
    say(QStringLiteral("tunnel up"));

    fixtures::WatchedEngine engine;
    GstMediaProvider media(GstMediaProvider::Options{true, self.camera, QStringLiteral("green")});
    CallService::Environment environment;
    environment.engine = &engine;
    environment.media = &media;
    environment.status = [] { return std::shared_ptr<const Message>(message); };
    environment.tunnelConnected = tunnelIsConnected;
    environment.conferenceOpen = [] { return false; };
    environment.identity = [&self] { return Identity{self.name, {}, QStringLiteral("device ") + self.name, {}}; };
    environment.sendPush = [](DevicePush) -> QCoro::Task<bool> { co_return false; };
    environment.senderName = [&self] { return self.name; };
    CallService calls(std::move(environment));

    // The program's listener on this device's VPN address.
    SignalingService listener;
    listener.setAddress(QHostAddress(self.address), SignalingService::kPort);
    listener.setTunnelConnected(tunnelIsConnected);
    listener.setHandler([&calls](QWebSocket* socket, SignalingPeer peer) {
        say(QStringLiteral("signalling from %1 %2").arg(peer.address.toString(), peer.deviceId));
        calls.onIncomingConnection(socket, std::move(peer));
    });
    if (!listener.start()) {
        say(QStringLiteral("no listener"));
        return 1;
    }

    QObject::connect(&calls, &CallService::onIncomingTextChat, &calls, [&calls] {
        say(QStringLiteral("chat offered"));
        detach(calls.acceptCall(), QStringLiteral("Taking the chat"));
    });
    QObject::connect(&calls, &CallService::onIncomingCall, &calls, [&calls] {
        say(QStringLiteral("call offered"));
        detach(
            [](CallService* calls) -> QCoro::Task<> {
                auto camera = calls->initCamera();
                co_await std::move(camera);
                auto accepting = calls->acceptCall();
                co_await std::move(accepting);
            }(&calls),
            QStringLiteral("Taking the call"));
    });
    bool channelOpen = false;
    bool inCall = false;
    bool seesPeer = false;
    QObject::connect(&calls, &CallService::onStateChanged, &calls, [&] {
        if (calls.dataChannelOpen() != channelOpen) {
            channelOpen = calls.dataChannelOpen();
            if (channelOpen)
                say(QStringLiteral("channel open"));
        }
        if (calls.inCall() != inCall) {
            inCall = calls.inCall();
            seesPeer = false;
            if (inCall)
                say(QStringLiteral("in call"));
        }
    });
    QObject::connect(&calls, &CallService::onMessage, &calls,
                     [](const QString& text) { say(QStringLiteral("received: ") + text); });
    QObject::connect(&calls, &CallService::onCallEnded, &calls, [] { say(QStringLiteral("bye")); });
    // The peer's picture, decoded here.
    QTimer pictures;
    pictures.setInterval(100);
    QObject::connect(&pictures, &QTimer::timeout, &calls, [&] {
        if (inCall && !seesPeer && fixtures::shows(calls.remoteRenderer(), other.colour)) {
            seesPeer = true;
            say(QStringLiteral("sees ") + other.name);
        }
    });
    pictures.start();

    const auto run = [&](const QString& command) {
        if (command == QLatin1String("chat")) {
            detach(calls.startDataCall(other.address, other.deviceId(), kNetId), QStringLiteral("Opening a chat"));
        } else if (command == QLatin1String("call")) {
            detach(calls.startCall(other.address), QStringLiteral("Placing a call"));
        } else if (command.startsWith(QLatin1String("say "))) {
            calls.sendMessage(command.mid(4));
        } else if (command == QLatin1String("hangup")) {
            detach(calls.hangUp(), QStringLiteral("Hanging up"));
        } else if (command == QLatin1String("report")) {
            for (const IceSettings& ice : engine.settingsMade)
                say(QStringLiteral("ice %1 %2").arg(ice.localAddress.toString(), ice.peerAddress.toString()));
            for (const QString& candidate : engine.gathered)
                say(QStringLiteral("candidate ") + candidate);
            say(QStringLiteral("reported"));
        } else if (command == QLatin1String("quit")) {
            // The tunnel goes down with the switch, as the program's does.
            const bool down = fixtures::await(vpnApi().stop(kNetwork, message), 60s);
            say(down ? QStringLiteral("tunnel down") : QStringLiteral("tunnel stuck"));
            QCoreApplication::exit(down ? 0 : 1);
        }
    };
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char chunk[1024];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(chunk, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QString command = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            run(command);
        }
    });
    say(QStringLiteral("listening %1:%2").arg(self.address).arg(listener.port()));
    return app.exec();
}

// --- The test, outside the namespaces ------------------------------------------

// A device run in its namespace, and the lines it printed.
struct DeviceProcess {
    QProcess process;
    QStringList lines;

    bool start(const QString& ns, const QString& name, const QString& interfaceName, const QString& folder) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(kDeviceVariable, name);
        environment.insert(kInterfaceVariable, interfaceName);
        environment.insert(kFolderVariable, folder);
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [this] {
            while (process.canReadLine())
                lines << QString::fromUtf8(process.readLine()).trimmed();
        });
        process.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"), ns,
                                              QCoreApplication::applicationFilePath()});
        return process.waitForStarted(10000);
    }

    void send(const QString& command) { process.write(command.toUtf8() + '\n'); }

    // The first printed line that starts with `start`, once there is one.
    QString awaitLine(const QString& start, int timeoutMs = 30000) {
        QString found;
        (void)QTest::qWaitFor(
            [&] {
                for (const QString& line : std::as_const(lines))
                    if (line.startsWith(start))
                        return !(found = line).isEmpty();
                return process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        return found;
    }
    bool printed(const QString& line, int timeoutMs = 30000) { return awaitLine(line, timeoutMs) == line; }

    ~DeviceProcess() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

} // namespace

class TstCallsOverWireGuard : public QObject {
    Q_OBJECT

    WireGuardLab lab;
    QTemporaryDir dir;

private slots:
    void initTestCase() {
        const QString refused = WireGuardLab::refusal();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        QVERIFY(dir.isValid());
        const WireGuardLab::Made made = lab.make();
        if (made == WireGuardLab::Made::Refused)
            QSKIP("this machine cannot make network namespaces");
        QVERIFY2(made == WireGuardLab::Made::Ready, qPrintable(lab.failedStep()));
    }

    void cleanupTestCase() { lab.tearDown(); }

    // A opens a chat to B and texts go both ways; then B calls A by video and
    // each decodes the other's picture. Each listener takes the other's call
    // from its VPN address, every peer connection runs between the two VPN
    // addresses and gathers candidates there only, and the tunnel carried it.
    void chatAndVideoCallAcrossTheTunnel() {
        DeviceProcess a;
        DeviceProcess b;
        QVERIFY(a.start(lab.nsA, kA.name, lab.ifA, dir.filePath("a")));
        QVERIFY(b.start(lab.nsB, kB.name, lab.ifB, dir.filePath("b")));
        // Each learns the other's public key, as the account service would
        // tell it, and switches its VPN on.
        const QString keyA = a.awaitLine(QStringLiteral("key "));
        const QString keyB = b.awaitLine(QStringLiteral("key "));
        QVERIFY2(!keyA.isEmpty() && !keyB.isEmpty(), qPrintable((a.lines + b.lines).join('\n')));
        a.send(QStringLiteral("peer ") + keyB.mid(4));
        b.send(QStringLiteral("peer ") + keyA.mid(4));
        QVERIFY2(a.printed(QStringLiteral("listening 100.90.7.1:3000"), 90000), qPrintable(a.lines.join('\n')));
        QVERIFY2(b.printed(QStringLiteral("listening 100.90.7.2:3000"), 90000), qPrintable(b.lines.join('\n')));
        QVERIFY(WireGuardLab::interfaceIn(lab.nsA, lab.ifA));
        QVERIFY(WireGuardLab::interfaceIn(lab.nsB, lab.ifB));
        // The VPN addresses reach each other through the tunnel only.
        QVERIFY(WireGuardLab::pings(lab.nsA, kB.address));

        a.send(QStringLiteral("chat"));
        QVERIFY2(b.printed(QStringLiteral("signalling from 100.90.7.1 devA")), qPrintable(b.lines.join('\n')));
        QVERIFY(b.printed(QStringLiteral("chat offered")));
        QVERIFY2(a.printed(QStringLiteral("channel open")), qPrintable(a.lines.join('\n')));
        QVERIFY2(b.printed(QStringLiteral("channel open")), qPrintable(b.lines.join('\n')));
        a.send(QStringLiteral("say hello B"));
        QVERIFY(b.printed(QStringLiteral("received: hello B")));
        b.send(QStringLiteral("say hello A"));
        QVERIFY(a.printed(QStringLiteral("received: hello A")));
        a.send(QStringLiteral("hangup"));
        QVERIFY(a.printed(QStringLiteral("bye")));
        QVERIFY(b.printed(QStringLiteral("bye")));
        a.lines.clear();
        b.lines.clear();

        b.send(QStringLiteral("call"));
        QVERIFY2(a.printed(QStringLiteral("signalling from 100.90.7.2 devB")), qPrintable(a.lines.join('\n')));
        QVERIFY(a.printed(QStringLiteral("call offered")));
        QVERIFY2(a.printed(QStringLiteral("in call")), qPrintable(a.lines.join('\n')));
        QVERIFY2(b.printed(QStringLiteral("in call")), qPrintable(b.lines.join('\n')));
        QVERIFY2(a.printed(QStringLiteral("sees B")), qPrintable(a.lines.join('\n')));
        QVERIFY2(b.printed(QStringLiteral("sees A")), qPrintable(b.lines.join('\n')));
        b.send(QStringLiteral("hangup"));
        QVERIFY(b.printed(QStringLiteral("bye")));
        QVERIFY(a.printed(QStringLiteral("bye")));

        for (const auto& [device, self, other] : {std::tuple{&a, &kA, &kB}, std::tuple{&b, &kB, &kA}}) {
            device->lines.clear();
            device->send(QStringLiteral("report"));
            QVERIFY(device->printed(QStringLiteral("reported")));
            const QString ice = QStringLiteral("ice %1 %2").arg(self->address, other->address);
            QCOMPARE(device->lines.count(ice), 2);
            const QStringList candidates = device->lines.filter(QRegularExpression(QStringLiteral("^candidate ")));
            QVERIFY(!candidates.isEmpty());
            for (const QString& candidate : candidates)
                QVERIFY2(isHostUdpCandidateAt(candidate.mid(10), QHostAddress(self->address)), qPrintable(candidate));
        }
        // WireGuard carried the calls.
        const QByteArray transfer = WireGuardLab::in(lab.nsA, {"wg", "show", lab.ifA, "transfer"}).output;
        const QList<QByteArray> counts = transfer.trimmed().split('\t');
        QCOMPARE(counts.size(), 3);
        QVERIFY2(counts[1].toLongLong() > 10000 && counts[2].toLongLong() > 10000, transfer.constData());

        for (DeviceProcess* device : {&a, &b}) {
            device->send(QStringLiteral("quit"));
            QVERIFY(device->printed(QStringLiteral("tunnel down")));
            // It may well have ended, and been seen to, while its last line
            // was awaited: waitForFinished() says false for a process that
            // has already finished.
            QVERIFY(device->process.state() == QProcess::NotRunning || device->process.waitForFinished(30000));
            QCOMPARE(device->process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(device->process.exitCode(), 0);
        }
        QVERIFY(!WireGuardLab::interfaceIn(lab.nsA, lab.ifA));
        QVERIFY(!WireGuardLab::interfaceIn(lab.nsB, lab.ifB));
    }
};

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet(kDeviceVariable))
        return runDevice(argc, argv);
    QCoreApplication app(argc, argv);
    TstCallsOverWireGuard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_calls_over_wireguard.moc"
