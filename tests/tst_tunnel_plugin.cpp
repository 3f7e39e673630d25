// The tunnel plugin bridge over the in-process channel, and the simulated
// tunnel native side behind it.

#include "fixtures/await.h"
#include "fixtures/keys.h"
#include "helper_tunnel_native_side.h"
#include "method_channel.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_native_side.h"
#include "tunnel_plugin.h"

#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

// A handler set under this name takes the plugin's calls in place of the side that init()
// registered, which is how the tests below feed the plugin raw replies.
const QString kChannel = QString::fromLatin1(MethodChannelTunnelPlugin::kChannelName);

// A raw native side that answers every call with one scripted reply.
class ScriptedHandler : public MethodCallHandler {
public:
    explicit ScriptedHandler(MethodReply reply) : m_reply(std::move(reply)) {}

    // The parameters are taken by value so that they live in the coroutine frame. The stored reply
    // is copied, not moved, so the same handler can answer any number of calls.
    QCoro::Task<MethodReply> handleMethodCall(QString method, QVariant arguments) override {
        methods.append(method);
        lastArguments = arguments.toMap();
        MethodReply reply = m_reply;
        co_return reply;
    }

    // `methods` grows by one entry per call, in call order, while `lastArguments` holds just the
    // latest call's map and is empty when the argument was not a map.
    QStringList methods;
    QVariantMap lastArguments;

private:
    MethodReply m_reply;
};

// Asks whichever handler is registered at the moment. The temporary plugin lives to the end of the
// full expression, so it outlasts the awaited task.
QString statusText() { return connectionStatusText(fixtures::await(TunnelPlugin().status(), 2s)); }

// keysAndConfigNeverReachTheLog() searches the log for the first characters of this private key
// and for the "[Interface]" heading. Whoever changes either here must change them there too, or
// that check passes without testing anything.
const QString kConfig = QStringLiteral(
    "[Interface]\nPrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\nAddress = 10.0.0.2/32\n\n"
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = 192.0.2.1:51820\n"
    "AllowedIPs = 10.0.0.0/24\n");

// Qt's message handler is a plain function that can capture nothing, so the list to fill is
// reached through this pointer. It points at a local of the test and must be null again before
// that test returns.
QStringList* g_logged = nullptr;
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    if (g_logged)
        g_logged->append(message);
}

} // namespace

// Each test talks to a TunnelPlugin and then looks at the result from both ends: what the plugin
// returned or threw, and what the simulated side recorded. QtTest runs init() and cleanup() around
// every test function and every data row, so no row sees the tunnels or scripts of another.
class TstTunnelPlugin : public QObject {
    Q_OBJECT

private:
    // Shared with the registration, so a test can change scripts and delays or read the recorded
    // state while the plugin is using the same object.
    std::shared_ptr<SimulatedTunnelNativeSide> side;

private slots:
    void init() {
        side = std::make_shared<SimulatedTunnelNativeSide>();
        // Both delays must be long enough for a status read right after start() or stop() to catch
        // the state in between, and far below the 2000 ms that the tests wait for the final state.
        side->setConnectDelay(60ms);
        side->setDisconnectDelay(60ms);
        setTunnelNativeSide(side);
    }

    // 32 key bytes make 44 base64 characters, padding included. Length alone would let two
    // unrelated random strings pass, so the public key is also derived again from the private one.
    void keyPairsAreRealCurve25519Keys() {
        const PluginKeyPair first = fixtures::await(TunnelPlugin().generateKeyPair(), 2s);
        const PluginKeyPair second = fixtures::await(TunnelPlugin().generateKeyPair(), 2s);
        for (const PluginKeyPair& pair : {first, second}) {
            QCOMPARE(pair.publicKey.size(), 44);
            QCOMPARE(pair.privateKey.size(), 44);
            // The strict option makes the result false at the first bad character. Qt's default
            // decoding skips such characters and would hide a malformed key.
            const auto decoded = QByteArray::fromBase64Encoding(pair.privateKey.toLatin1(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            QVERIFY(decoded);
            QCOMPARE(decoded.decoded.size(), 32);
            QCOMPARE(QByteArray::fromBase64(pair.publicKey.toLatin1()).size(), 32);
            QCOMPARE(fixtures::publicKeyOf(decoded.decoded), pair.publicKey);
        }
        // Two calls must give two keys; a pair that was fixed or kept from the first call would
        // pass all the checks in the loop.
        QVERIFY(first.privateKey != second.privateKey);
    }

    void keyPairReplies_data() {
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<bool>("accepted");
        // These values are no real keys and are still accepted: the plugin checks that both
        // entries are there, not that they have the form of a key.
        QVariantMap both{{"publicKey", "pub"}, {"privateKey", "priv"}};
        QTest::addRow("both keys") << QVariant(both) << true;
        QTest::addRow("only publicKey") << QVariant(QVariantMap{{"publicKey", "pub"}}) << false;
        QTest::addRow("only privateKey") << QVariant(QVariantMap{{"privateKey", "priv"}}) << false;
        QTest::addRow("nothing") << QVariant() << false;
        // An entry that exists but holds an invalid QVariant counts as missing, so looking for the
        // map key alone would not be enough.
        QTest::addRow("key without value")
            << QVariant(QVariantMap{{"publicKey", "pub"}, {"privateKey", QVariant()}}) << false;
        QTest::addRow("a text") << QVariant(QStringLiteral("pub")) << false;
    }
    void keyPairReplies() {
        QFETCH(QVariant, reply);
        QFETCH(bool, accepted);
        MethodChannel::setHandler(kChannel, std::make_shared<ScriptedHandler>(MethodReply::success(reply)));
        if (accepted) {
            const PluginKeyPair pair = fixtures::await(TunnelPlugin().generateKeyPair(), 2s);
            QCOMPARE(pair.publicKey, QStringLiteral("pub"));
            QCOMPARE(pair.privateKey, QStringLiteral("priv"));
            return;
        }
        // Handlers are tried in order, so PlatformException stands before the more general
        // Exception. The other way round the general one could take it, and the check that a
        // malformed reply is not reported as a platform error would be lost.
        try {
            fixtures::await(TunnelPlugin().generateKeyPair(), 2s);
            QFAIL("a reply without both keys was accepted");
        } catch (const PlatformException&) {
            QFAIL("wrong failure type");
        } catch (const Exception& e) {
            QCOMPARE(e.text(), QStringLiteral("Could not generate keypair"));
        }
    }

    // The four known words match exactly, upper and lower case included. Any other reply in the
    // table, even a missing value or a map, becomes "unknown" and does not throw.
    void statusReplies_data() {
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<QString>("text");
        QTest::addRow("connecting") << QVariant("connecting") << "ConnectionStatus.connecting";
        QTest::addRow("connected") << QVariant("connected") << "ConnectionStatus.connected";
        QTest::addRow("disconnecting") << QVariant("disconnecting") << "ConnectionStatus.disconnecting";
        QTest::addRow("disconnected") << QVariant("disconnected") << "ConnectionStatus.disconnected";
        QTest::addRow("unknown") << QVariant("unknown") << "ConnectionStatus.unknown";
        QTest::addRow("nothing") << QVariant() << "ConnectionStatus.unknown";
        QTest::addRow("empty") << QVariant("") << "ConnectionStatus.unknown";
        QTest::addRow("other case") << QVariant("Disconnected") << "ConnectionStatus.unknown";
        QTest::addRow("Connected") << QVariant("Connected") << "ConnectionStatus.unknown";
        // This is a successful reply whose text happens to be "error"; a real error reply takes
        // another path and throws, as errorAndNotImplementedReplies() shows.
        QTest::addRow("error") << QVariant("error") << "ConnectionStatus.unknown";
        QTest::addRow("a map") << QVariant(QVariantMap{{"connected", "connected"}}) << "ConnectionStatus.unknown";
    }
    void statusReplies() {
        QFETCH(QVariant, reply);
        QFETCH(QString, text);
        MethodChannel::setHandler(kChannel, std::make_shared<ScriptedHandler>(MethodReply::success(reply)));
        QCOMPARE(statusText(), text);
    }

    void addTunnelSendsExactlyThreeTexts() {
        auto raw = std::make_shared<ScriptedHandler>(MethodReply::success());
        MethodChannel::setHandler(kChannel, raw);
        fixtures::await(TunnelPlugin().addTunnel(kConfig, QStringLiteral("office-net")), 2s);
        // Comparing the whole list also proves that one addTunnel() makes a single channel call,
        // with no status or stop call around it.
        QCOMPARE(raw->methods, QStringList{QStringLiteral("addTunnel")});
        // QVariantMap returns its keys sorted, so the expected names have to be listed
        // alphabetically. An extra argument fails here as well.
        QCOMPARE(raw->lastArguments.keys(),
                 (QStringList{QStringLiteral("bundleId"), QStringLiteral("config"), QStringLiteral("tunnelName")}));
        // The type is checked before the values because toString() below would also convert a
        // number or a byte array without complaint. The const view keeps the loop from detaching
        // the map.
        for (const QVariant& value : std::as_const(raw->lastArguments))
            QCOMPARE(value.typeId(), int(QMetaType::QString));
        // The test never passes this value; the plugin adds it to the two texts it was given.
        QCOMPARE(raw->lastArguments.value("bundleId").toString(), QStringLiteral("com.corvane.agent.tun"));
        QCOMPARE(raw->lastArguments.value("tunnelName").toString(), QStringLiteral("office-net"));
        QCOMPARE(raw->lastArguments.value("config").toString(), kConfig);
    }

    void addTunnelInstallsAndReplaces() {
        fixtures::await(TunnelPlugin().addTunnel(kConfig, QStringLiteral("office-net")), 2s);
        using Installed = SimulatedTunnelNativeSide::InstalledTunnel;
        // An empty optional is unequal to a filled one, so this checks in one step that a tunnel
        // is installed and that all three of its fields are right.
        QCOMPARE(side->installed(),
                 std::optional(Installed{QStringLiteral("com.corvane.agent.tun"), QStringLiteral("office-net"), kConfig}));
        const QString other = kConfig + QStringLiteral("PersistentKeepalive = 25\n");
        fixtures::await(TunnelPlugin().addTunnel(other, QStringLiteral("home-net")), 2s);
        // One tunnel is installed at a time: the second addTunnel() replaces the first even though
        // the name differs.
        QCOMPARE(side->installed(),
                 std::optional(Installed{QStringLiteral("com.corvane.agent.tun"), QStringLiteral("home-net"), other}));
        QCOMPARE(side->calls().size(), 2);
        QCOMPARE(side->calls().last().method, QStringLiteral("addTunnel"));
        QCOMPARE(side->calls().last().arguments.value("config").toString(), other);
    }

    void addTunnelRefusesEmptyConfig() {
        QVERIFY_THROWS_EXCEPTION(PlatformException,
                                 fixtures::await(TunnelPlugin().addTunnel(QString(), QStringLiteral("net")), 2s));
        // A refused tunnel must leave nothing behind that a later start() could pick up.
        QVERIFY(!side->installed());
    }

    void statusWalksThroughTheStates_data() {
        QTest::addColumn<QString>("takeDown");
        QTest::addRow("stop") << "stop";
        QTest::addRow("disconnect") << "disconnect";
    }
    // Walks one tunnel through its whole life. Both ways of taking it down have to pass through
    // the same states, so the rows differ in just that call.
    void statusWalksThroughTheStates() {
        QFETCH(QString, takeDown);
        const TunnelPlugin plugin;
        QCOMPARE(statusText(), QStringLiteral("ConnectionStatus.disconnected")); // nothing installed
        fixtures::await(plugin.addTunnel(kConfig, QStringLiteral("office-net")), 2s);
        fixtures::await(plugin.start(), 2s);
        // Has to be read at once: start() returns before the connection is up, and after the 60 ms
        // connect delay the state has moved on.
        QCOMPARE(statusText(), QStringLiteral("ConnectionStatus.connecting"));
        // The QTRY macro reads the status again and again and runs the event loop in between,
        // which the simulated side's timers need in order to fire.
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("ConnectionStatus.connected"), 2000);
        // Only the chosen branch is evaluated, so just one of the two coroutines is ever created.
        fixtures::await(takeDown == "stop" ? plugin.stop() : plugin.disconnect(), 2s);
        QCOMPARE(statusText(), QStringLiteral("ConnectionStatus.disconnecting"));
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("ConnectionStatus.disconnected"), 2000);
        QVERIFY(!side->running());
        QVERIFY(side->installed()); // the installed tunnel stays for the next start
    }

    // Keeps the installed and the running tunnel apart: addTunnel() changes the first, start()
    // copies it to the second. A second start() needs no stop() before it and goes through
    // "connecting" again.
    void startReplacesTheRunningTunnel() {
        const TunnelPlugin plugin;
        fixtures::await(plugin.addTunnel(kConfig, QStringLiteral("office-net")), 2s);
        fixtures::await(plugin.start(), 2s);
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("ConnectionStatus.connected"), 2000);
        fixtures::await(plugin.addTunnel(kConfig, QStringLiteral("home-net")), 2s);
        QCOMPARE(side->running()->tunnelName, QStringLiteral("office-net")); // runs until the next start
        fixtures::await(plugin.start(), 2s);
        QCOMPARE(side->running()->tunnelName, QStringLiteral("home-net"));
        QCOMPARE(statusText(), QStringLiteral("ConnectionStatus.connecting"));
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("ConnectionStatus.connected"), 2000);
    }

    void stopDuringConnectingWins() {
        const TunnelPlugin plugin;
        // Longer than the 60 ms of init(), so that stop() surely arrives while the tunnel is still
        // connecting.
        side->setConnectDelay(150ms);
        fixtures::await(plugin.addTunnel(kConfig, QStringLiteral("office-net")), 2s);
        fixtures::await(plugin.start(), 2s);
        fixtures::await(plugin.stop(), 2s);
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("ConnectionStatus.disconnected"), 2000);
        // 200 ms is more than the whole 150 ms connect delay, so the timer from start() is past
        // due by the end of this wait, however quickly the stop went through.
        QTest::qWait(200); // the stale connect timer must not bring it back up
        QCOMPARE(statusText(), QStringLiteral("ConnectionStatus.disconnected"));
    }

    void scriptedConnectFailure() {
        const TunnelPlugin plugin;
        // The attempt ends in this state instead of "connected". start() itself still succeeds,
        // because the outcome comes only after the delay; a caller learns of it through status().
        side->setConnectResult(ConnectionStatus::disconnected);
        fixtures::await(plugin.addTunnel(kConfig, QStringLiteral("office-net")), 2s);
        fixtures::await(plugin.start(), 2s);
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("ConnectionStatus.disconnected"), 2000);
        QVERIFY(!side->running());
    }

    void startWithoutTunnelFails() {
        // Caught by hand because the error code matters here, and the throw macro checks nothing
        // but the type.
        try {
            fixtures::await(TunnelPlugin().start(), 2s);
            QFAIL("start without a tunnel succeeded");
        } catch (const PlatformException& e) {
            QCOMPARE(e.code(), QStringLiteral("no_tunnel"));
        }
    }

    void scriptedErrorReachesTheCaller_data() {
        QTest::addColumn<QString>("method");
        for (const char* method : {"generateKeyPair", "addTunnel", "start", "stop", "status", "disconnect"})
            QTest::addRow("%s", method) << QString::fromLatin1(method);
    }
    void scriptedErrorReachesTheCaller() {
        QFETCH(QString, method);
        const TunnelPlugin plugin;
        side->failMethod(method, QStringLiteral("refused"), QStringLiteral("The service said no"));
        // Wraps calls with different result types into one Task<>, dropping the key pair and the
        // status. The lambda needs its name: a coroutine lambda reads its captures from the lambda
        // object, which therefore has to live until the task is done.
        auto call = [&]() -> QCoro::Task<> {
            if (method == "generateKeyPair")
                co_await plugin.generateKeyPair();
            else if (method == "addTunnel")
                co_await plugin.addTunnel(kConfig, QStringLiteral("office-net"));
            else if (method == "start")
                co_await plugin.start();
            else if (method == "stop")
                co_await plugin.stop();
            else if (method == "status")
                co_await plugin.status();
            else
                co_await plugin.disconnect();
        };
        try {
            fixtures::await(call(), 2s);
            QFAIL("the scripted error did not reach the caller");
        } catch (const PlatformException& e) {
            QCOMPARE(e.code(), QStringLiteral("refused"));
            QCOMPARE(e.message(), QStringLiteral("The service said no"));
            QCOMPARE(e.toString(), QStringLiteral("PlatformException(refused, The service said no)"));
        }
        // A failing call is recorded like any other, and exactly one entry means that the plugin
        // did not try again.
        QCOMPARE(side->calls().size(), 1);
        QCOMPARE(side->calls().first().method, method);
        QVERIFY(!side->installed());
        // Needed for the "status" row, where statusText() would otherwise run into the same
        // scripted error.
        side->clearScript(method);
        QCOMPARE(statusText(), QStringLiteral("ConnectionStatus.disconnected"));
    }

    void hangNeverAnswersWhileOtherCallsDo() {
        side->hangMethod(QStringLiteral("start"));
        fixtures::await(TunnelPlugin().addTunnel(kConfig, QStringLiteral("office-net")), 2s);
        // The short limit is the expected way out: no reply ever comes, so await() gives up after
        // 200 ms and throws. The call is recorded all the same, and the status below shows that it
        // started nothing.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, fixtures::await(TunnelPlugin().start(), 200ms));
        QCOMPARE(side->calls().last().method, QStringLiteral("start"));
        QCOMPARE(statusText(), QStringLiteral("ConnectionStatus.disconnected"));
    }

    void errorAndNotImplementedReplies() {
        MethodChannel::setHandler(kChannel,
                                  std::make_shared<ScriptedHandler>(MethodReply::error("busy", "Try again later")));
        try {
            fixtures::await(TunnelPlugin().stop(), 2s);
            QFAIL("an error reply was accepted");
        } catch (const PlatformException& e) {
            QCOMPARE(e.code(), QStringLiteral("busy"));
            // text() gives the message alone, while toString() in the test above puts the class
            // name and the code around it.
            QCOMPARE(e.text(), QStringLiteral("Try again later"));
        }
        MethodChannel::setHandler(kChannel, std::make_shared<ScriptedHandler>(MethodReply::notImplemented()));
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, fixtures::await(TunnelPlugin().status(), 2s));
        // With no handler on the channel the caller gets the same exception as from a "not
        // implemented" reply.
        MethodChannel::setHandler(kChannel, nullptr);
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, fixtures::await(TunnelPlugin().start(), 2s));
        // The native side itself answers an unknown method "not implemented".
        const MethodChannel channel(QStringLiteral("test/unknown"));
        // TunnelPlugin has no method that would send an unknown name, so the side is registered on
        // a second channel and called directly. The entry is removed afterwards so that this
        // channel does not keep the side alive.
        MethodChannel::setHandler(channel.name(), side);
        QVERIFY_THROWS_EXCEPTION(MissingPluginException, fixtures::await(channel.invokeMethod("restart"), 2s));
        MethodChannel::setHandler(channel.name(), nullptr);
    }

    void keysAndConfigNeverReachTheLog() {
        QStringList logged;
        // The pointer is set before the handler goes in. On the way out the old handler returns
        // first and the pointer is cleared last, so a message in between still finds a living
        // list.
        g_logged = &logged;
        // Debug messages are the most talkative, so they are switched on for the plugin's category
        // to put them under the same check.
        QLoggingCategory::setFilterRules(QStringLiteral("corvane.tunnel.plugin.debug=true"));
        const auto previous = qInstallMessageHandler(captureLog);
        const TunnelPlugin plugin;
        const PluginKeyPair pair = fixtures::await(plugin.generateKeyPair(), 2s);
        fixtures::await(plugin.addTunnel(kConfig, QStringLiteral("office-net")), 2s);
        fixtures::await(plugin.start(), 2s);
        // The failing call is included because an error path can log other things than a
        // successful one, such as the arguments it was given.
        side->failMethod(QStringLiteral("addTunnel"), QStringLiteral("refused"), QStringLiteral("no"));
        QVERIFY_THROWS_EXCEPTION(PlatformException, fixtures::await(plugin.addTunnel(kConfig, "net"), 2s));
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        g_logged = nullptr;
        // Without this, a plugin that logs nothing at all would pass the loop below with no line
        // ever checked.
        QVERIFY(!logged.isEmpty());
        for (const QString& line : std::as_const(logged)) {
            QVERIFY2(!line.contains(pair.privateKey), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("yAnz5TF")), qPrintable(line));
            QVERIFY2(!line.contains(QStringLiteral("[Interface]")), qPrintable(line));
        }
    }

    // The side chosen at start: only "simulated" picks the simulated one.
    // Where WireGuard cannot be used, unset and "wireguard" register a side
    // that refuses keys and tunnels with the reason and reports no tunnel.
    void tunnelSideChoice_data() {
        // `registered` is the expected return value of installTunnelNativeSide(), and `simulated`
        // tells whether the side in place afterwards is the simulated one. The unset choice is
        // passed as an empty name.
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("registered");
        QTest::addColumn<bool>("simulated");
        QTest::addRow("unset") << "" << true << false;
        QTest::addRow("wireguard") << "wireguard" << true << false;
        QTest::addRow("simulated") << "simulated" << true << true;
        QTest::addRow("unknown") << "tap" << false << false;
    }

    void tunnelSideChoice() {
        QFETCH(QString, name);
        QFETCH(bool, registered);
        QFETCH(bool, simulated);
        // As root without wg-quick on the path WireGuard cannot be used.
        QTemporaryDir nothing;
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", nothing.path().toLocal8Bit());
        // The function returns at several points, also from inside a failing check, so the path is
        // restored by a guard. It is declared after the directory and so runs before the directory
        // is removed.
        const auto restore = qScopeGuard([&] { qputenv("PATH", path); });

        QString why;
        QCOMPARE(installTunnelNativeSide(name, &why), registered);
        if (!registered) {
            QVERIFY2(why.contains(name), qPrintable(why));
            // An unknown name must change nothing: the side from init() is still in place, and the
            // explanation names the rejected word.
            QCOMPARE(tunnelNativeSide(), std::shared_ptr<TunnelNativeSide>(side));
            return;
        }
        QCOMPARE(bool(std::dynamic_pointer_cast<SimulatedTunnelNativeSide>(tunnelNativeSide())), simulated);
        // Not root: WireGuard is the tunnel helper's, whatever this machine has.
        if (!simulated && ::geteuid() != 0) {
            // Without root the test ends here, since the answers of this side depend on the
            // machine. The refusals below are checked just when running as root.
            QVERIFY(std::dynamic_pointer_cast<HelperTunnelNativeSide>(tunnelNativeSide()));
            return;
        }
        const QString reason = tunnelSideUnavailableReason();
        QCOMPARE(reason.isEmpty(), simulated);
        if (simulated)
            return;

        const TunnelPlugin plugin;
        QCOMPARE(statusText(), QStringLiteral("ConnectionStatus.disconnected"));
        // Turns the outcome into a text that can be compared: the message of the
        // PlatformException, or "no refusal" if the call went through. Other exception types are
        // not caught and fail the test.
        const auto refusal = [&](QCoro::Task<> task) {
            try {
                fixtures::await(std::move(task), 2s);
            } catch (const PlatformException& e) {
                return e.message();
            }
            return QStringLiteral("no refusal");
        };
        // generateKeyPair() returns a value, so it is wrapped to fit the Task<> that refusal()
        // takes.
        const auto keys = [&]() -> QCoro::Task<> { co_await plugin.generateKeyPair(); };
        // The list is built completely before the loop starts, so all three calls are made in this
        // order. start() has to give the WireGuard reason too, not the "no_tunnel" error of the
        // simulated side.
        for (const QString& refused :
             {refusal(keys()), refusal(plugin.addTunnel(kConfig, QStringLiteral("home"))),
              refusal(plugin.start())})
            QCOMPARE(refused, QStringLiteral("WireGuard cannot be used on this computer: ") + reason);
        // Nothing runs, so there is nothing to take down.
        fixtures::await(plugin.stop(), 2s);
        fixtures::await(plugin.disconnect(), 2s);
        QCOMPARE(statusText(), QStringLiteral("ConnectionStatus.disconnected"));
    }

    // Runs after failed tests as well. A test may have left a scripted handler, no handler or
    // another side in place, so a new simulated side is registered and the old one let go.
    void cleanup() {
        side.reset();
        setTunnelNativeSide(std::make_shared<SimulatedTunnelNativeSide>());
    }
};

// The guiless form creates a QCoreApplication, enough for the event loop behind the timers and
// coroutines, and needs no display.
QTEST_GUILESS_MAIN(TstTunnelPlugin)
#include "tst_tunnel_plugin.moc"
