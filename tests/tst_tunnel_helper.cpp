// The tunnel helper's listener and the window's client of it, in one process
// over a socket in a temporary folder, with the simulated side behind the
// listener. Which peers may connect is checked with the kernel's credentials,
// so "another user" is a listener set up for a uid that is not ours.

#include "fixtures/await.h"
#include "helper_tunnel_native_side.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_helper_protocol.h"
#include "tunnel_helper_server.h"
#include "tunnel_plugin.h"

#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <memory>

using namespace corvane;
using namespace std::chrono_literals;

namespace {

const QString kConfig = QStringLiteral(
    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.0.0.2/32\n\n"
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nEndpoint = 192.0.2.1:51820\n"
    "AllowedIPs = 10.0.0.0/24\n");

// A raw connection that writes bytes and reads reply lines, to speak to the
// listener as a hostile or broken client would.
struct RawClient {
    QLocalSocket socket;
    QByteArray buffer;

    explicit RawClient(const QString& path) {
        socket.connectToServer(path);
        socket.waitForConnected(2000);
    }
    void send(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // The next reply line, or nullopt when none comes within the time.
    std::optional<tunnel_helper::Reply> reply(int timeoutMs = 3000) {
        QElapsedTimer timer;
        timer.start();
        while (!buffer.contains('\n') && timer.elapsed() < timeoutMs) {
            if (socket.bytesAvailable() == 0 && socket.state() == QLocalSocket::UnconnectedState)
                break;
            QTest::qWait(10);
            if (socket.bytesAvailable() > 0)
                buffer += socket.readAll();
        }
        const qsizetype end = buffer.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        const QByteArray line = buffer.left(end);
        buffer.remove(0, end + 1);
        return tunnel_helper::readReply(line);
    }
    bool closedByPeer(int timeoutMs = 3000) {
        QElapsedTimer timer;
        timer.start();
        while (socket.state() != QLocalSocket::UnconnectedState && timer.elapsed() < timeoutMs)
            QTest::qWait(10);
        return socket.state() == QLocalSocket::UnconnectedState;
    }
};

} // namespace

class TstTunnelHelper : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::shared_ptr<SimulatedTunnelNativeSide> side;
    std::unique_ptr<TunnelHelperServer> server;

    QString path() const { return dir.filePath(QStringLiteral("tunnel.sock")); }

    void serve(TunnelHelperServer::Options options) {
        server.reset();
        server = std::make_unique<TunnelHelperServer>(side, options);
        QString why;
        QVERIFY2(server->listen(path(), &why), qPrintable(why));
    }

    static TunnelHelperServer::Options forUs() {
        TunnelHelperServer::Options options;
        options.user = ::geteuid();
        return options;
    }

    std::shared_ptr<HelperTunnelNativeSide> client(uid_t serverUid = ::geteuid()) {
        HelperTunnelNativeSide::Options options;
        options.socketPath = path();
        options.serverUid = serverUid;
        options.replyTimeout = 5s;
        return std::make_shared<HelperTunnelNativeSide>(options);
    }

    // A fresh client's hello: the listener still serves.
    bool stillServes() {
        auto probe = client();
        return fixtures::await(probe->hello(), 5s).answered;
    }

    // The calls that reached the side, but for status questions.
    QStringList changes() const {
        QStringList methods;
        for (const auto& call : side->calls())
            if (call.method != QLatin1String("status"))
                methods.append(call.method);
        return methods;
    }

    static QString failureCode(QCoro::Task<> task) {
        try {
            fixtures::await(std::move(task), 5s);
        } catch (const PlatformException& e) {
            return e.code();
        }
        return QStringLiteral("no failure");
    }

private slots:
    void init() {
        QVERIFY(dir.isValid());
        side = std::make_shared<SimulatedTunnelNativeSide>();
        side->setConnectDelay(50ms);
        side->setDisconnectDelay(50ms);
        serve(forUs());
    }

    void cleanup() {
        setTunnelNativeSide(nullptr);
        server.reset();
        side.reset();
    }

    // The tunnel plugin's calls reach the side behind the helper; the key pair
    // is made on this side and never crosses the socket.
    void tunnelThroughTheHelper() {
        auto helper = client();
        setTunnelNativeSide(helper);
        const TunnelPlugin plugin;
        const PluginKeyPair pair = fixtures::await(plugin.generateKeyPair(), 5s);
        QCOMPARE(QByteArray::fromBase64(pair.privateKey.toLatin1()).size(), 32);
        QCOMPARE(QByteArray::fromBase64(pair.publicKey.toLatin1()).size(), 32);

        fixtures::await(plugin.addTunnel(kConfig, QStringLiteral("home")), 5s);
        QVERIFY(side->installed());
        QCOMPARE(side->installed()->tunnelName, QStringLiteral("home"));
        QCOMPARE(side->installed()->config, kConfig);
        QCOMPARE(side->installed()->bundleId, QStringLiteral("com.corvane.agent.tun"));

        fixtures::await(plugin.start(), 5s);
        QCOMPARE(fixtures::await(plugin.status(), 5s), ConnectionStatus::connecting);
        QTRY_COMPARE(fixtures::await(plugin.status(), 5s), ConnectionStatus::connected);
        fixtures::await(plugin.stop(), 5s);
        QTRY_COMPARE(fixtures::await(plugin.status(), 5s), ConnectionStatus::disconnected);

        QCOMPARE(changes(), (QStringList{"addTunnel", "start", "stop"}));

        // A side's refusal arrives as the same error.
        side->failMethod(QStringLiteral("start"), QStringLiteral("start_failed"), QStringLiteral("no route"));
        QCOMPARE(failureCode(plugin.start()), QStringLiteral("start_failed"));
    }

    // Many calls outstanding at once, their replies arriving together: each
    // gets its own answer (the sync loop's status polls run beside a switch).
    void callsOutstandingAtOnce() {
        auto helper = client();
        fixtures::await(helper->addTunnel("b", "home", kConfig), 5s);
        auto together = [&]() -> QCoro::Task<QList<ConnectionStatus>> {
            std::vector<QCoro::Task<ConnectionStatus>> polls;
            for (int i = 0; i < 20; ++i)
                polls.push_back(helper->status());
            auto starting = helper->start();
            co_await std::move(starting);
            QList<ConnectionStatus> states;
            for (auto& poll : polls)
                states.append(co_await std::move(poll));
            co_return states;
        };
        const QList<ConnectionStatus> states = fixtures::await(together(), 5s);
        QCOMPARE(states.size(), 20);
        for (const ConnectionStatus state : states)
            QVERIFY(state == ConnectionStatus::disconnected || state == ConnectionStatus::connecting);
        QTRY_COMPARE(fixtures::await(helper->status(), 5s), ConnectionStatus::connected);
    }

    void helloTellsWhyWireGuardCannotRun() {
        auto options = forUs();
        options.unavailable = QStringLiteral("wg-quick is not installed (package wireguard-tools)");
        serve(options);
        auto helper = client();
        setTunnelNativeSide(helper);
        const auto hello = fixtures::await(helper->hello(), 5s);
        QVERIFY(hello.answered);
        QCOMPARE(tunnelSideUnavailableReason(), options.unavailable);

        server.reset();
        const auto silent = fixtures::await(helper->hello(), 5s);
        QVERIFY(!silent.answered);
        QCOMPARE(tunnelSideUnavailableReason(), QStringLiteral("the tunnel helper closed the connection"));
        const auto missing = fixtures::await(helper->hello(), 5s);
        QVERIFY(!missing.answered);
        QCOMPARE(tunnelSideUnavailableReason(), QStringLiteral("the tunnel helper does not answer"));
    }

    // Requests that are not the protocol's: each is refused, the listener
    // goes on serving others.
    void refusedRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("closes");
        const auto deep = QByteArray(3000, '[') + QByteArray(3000, ']') + '\n';
        QTest::addRow("not JSON") << QByteArray("start\n") << "bad_request" << true;
        QTest::addRow("not an object") << QByteArray("[1]\n") << "bad_request" << true;
        QTest::addRow("deeply nested") << deep << "bad_request" << true;
        QTest::addRow("no id") << QByteArray(R"({"method":"status"})" "\n") << "bad_request" << true;
        QTest::addRow("negative id") << QByteArray(R"({"id":-1,"method":"status"})" "\n") << "bad_request" << true;
        QTest::addRow("fractional id") << QByteArray(R"({"id":1.5,"method":"status"})" "\n") << "bad_request" << true;
        QTest::addRow("method not a text") << QByteArray(R"({"id":1,"method":7})" "\n") << "bad_request" << true;
        QTest::addRow("unknown key") << QByteArray(R"({"id":1,"method":"status","as":"root"})" "\n") << "bad_request"
                                     << true;
        QTest::addRow("tunnel without config")
            << QByteArray(R"({"id":1,"method":"addTunnel","bundleId":"b","tunnelName":"n"})" "\n") << "bad_request"
            << true;
        QTest::addRow("config not a text")
            << QByteArray(R"({"id":1,"method":"addTunnel","bundleId":"b","tunnelName":"n","config":5})" "\n")
            << "bad_request" << true;
        // Qt's reader keeps the last of a repeated key: each would run "start".
        QTest::addRow("method twice") << QByteArray(R"({"id":1,"method":"hello","method":"start"})" "\n")
                                      << "bad_request" << true;
        QTest::addRow("method twice, once escaped")
            << QByteArray(R"({"id":1,"method":"hello","m\u0065thod":"start"})" "\n") << "bad_request" << true;
        QTest::addRow("id twice") << QByteArray(R"({"id":1,"id":2,"method":"start"})" "\n") << "bad_request"
                                  << true;
        QTest::addRow("oversized") << QByteArray(tunnel_helper::kMaxLineBytes + 10, 'x') << "too_large" << true;
        QTest::addRow("unknown method") << QByteArray(R"({"id":4,"method":"reboot"})" "\n") << "not_implemented"
                                        << false;
        QTest::addRow("key pairs are not the helper's")
            << QByteArray(R"({"id":4,"method":"generateKeyPair"})" "\n") << "not_implemented" << false;
    }

    void refusedRequests() {
        QFETCH(QByteArray, request);
        QFETCH(QString, code);
        QFETCH(bool, closes);
        RawClient raw(path());
        raw.send(request);
        const auto reply = raw.reply();
        QVERIFY(reply);
        QCOMPARE(reply->reply.kind(), MethodReply::Kind::Error);
        QCOMPARE(reply->reply.errorCode(), code);
        QCOMPARE(reply->id, closes ? -1 : 4);
        if (closes) {
            QVERIFY(raw.closedByPeer());
        } else {
            raw.send(R"({"id":5,"method":"status"})" "\n");
            const auto next = raw.reply();
            QVERIFY(next);
            QCOMPARE(next->id, 5);
            QCOMPARE(next->reply.result().toString(), QStringLiteral("disconnected"));
        }
        QVERIFY(changes().isEmpty());
        QVERIFY(stillServes());
    }

    // A line that never ends, and more connections than allowed, are cut off.
    void boundsOnClients() {
        auto options = forUs();
        options.lineTimeout = 200ms;
        options.maxConnections = 2;
        serve(options);
        RawClient slow(path());
        slow.send(R"({"id":1,"meth)");
        const auto cut = slow.reply();
        QVERIFY(cut);
        QCOMPARE(cut->reply.errorCode(), QStringLiteral("too_slow"));
        QVERIFY(slow.closedByPeer());

        RawClient first(path()), second(path());
        QTRY_COMPARE(server->connectionCount(), 2);
        RawClient third(path());
        const auto refused = third.reply();
        QVERIFY(refused);
        QCOMPARE(refused->reply.errorCode(), QStringLiteral("too_many"));
        first.socket.abort();
        QTRY_COMPARE(server->connectionCount(), 1);
        QVERIFY(stillServes());
    }

    // A client that leaves mid-request: the call still runs to its end on
    // the side, and the next client is served.
    void clientLeavesMidRequest() {
        {
            RawClient half(path());
            half.send(R"({"id":1,"method":"addTun)");
        }
        {
            RawClient leaving(path());
            leaving.send(tunnel_helper::writeRequest(1, QStringLiteral("addTunnel"),
                                                     {{"bundleId", "b"}, {"tunnelName", "home"}, {"config", kConfig}}));
            leaving.send(tunnel_helper::writeRequest(2, QStringLiteral("start")));
            QTRY_COMPARE(side->calls().size(), 2);
        }
        QTRY_COMPARE(side->state(), ConnectionStatus::connected);
        auto helper = client();
        QCOMPARE(fixtures::await(helper->status(), 5s), ConnectionStatus::connected);
    }

    // Only the user (or group) the helper serves gets in; the client tells
    // nothing to a socket that another user serves.
    void credentialsAreChecked() {
        auto other = TunnelHelperServer::Options{};
        other.user = ::geteuid() + 1;
        serve(other);
        auto refused = client();
        QCOMPARE(failureCode(refused->start()), QStringLiteral("not_allowed"));
        // A request that is already there when the refusal goes out does not
        // cost the client the refusal (closing on it unread resets the line).
        RawClient early(path());
        early.send(tunnel_helper::writeRequest(1, QStringLiteral("status")));
        const auto told = early.reply();
        QVERIFY(told);
        QCOMPARE(told->reply.errorCode(), QStringLiteral("not_allowed"));

        auto group = TunnelHelperServer::Options{};
        group.group = ::getegid();
        serve(group);
        QVERIFY(stillServes());

        auto wary = client(::geteuid() + 1);
        QCOMPARE(failureCode(wary->addTunnel("b", "home", kConfig)), QStringLiteral("not_helper"));
        QVERIFY(changes().isEmpty());
    }

    void whoIsAllowed_data() {
        QTest::addColumn<std::optional<uid_t>>("user");
        QTest::addColumn<std::optional<gid_t>>("group");
        QTest::addColumn<bool>("allowed");
        // The peer: uid 1000, primary group 1000, also in group 27.
        QTest::addRow("the user") << std::optional<uid_t>(1000) << std::optional<gid_t>() << true;
        QTest::addRow("another user") << std::optional<uid_t>(1001) << std::optional<gid_t>() << false;
        QTest::addRow("primary group") << std::optional<uid_t>() << std::optional<gid_t>(1000) << true;
        QTest::addRow("supplementary group") << std::optional<uid_t>() << std::optional<gid_t>(27) << true;
        QTest::addRow("another group") << std::optional<uid_t>(1001) << std::optional<gid_t>(28) << false;
        QTest::addRow("nobody named") << std::optional<uid_t>() << std::optional<gid_t>() << false;
    }

    void whoIsAllowed() {
        QFETCH(std::optional<uid_t>, user);
        QFETCH(std::optional<gid_t>, group);
        QFETCH(bool, allowed);
        TunnelHelperServer::Options options;
        options.user = user;
        options.group = group;
        tunnel_helper::PeerCredentials peer;
        peer.uid = 1000;
        peer.gid = 1000;
        peer.groups = {1000, 27};
        QCOMPARE(TunnelHelperServer::allows(options, peer), allowed);
    }

    // The helper going away fails what was outstanding; a helper that comes
    // back is used again.
    void helperGoesAndComesBack() {
        auto helper = client();
        side->hangMethod(QStringLiteral("start"));
        auto pending = helper->start();
        QTRY_COMPARE(side->calls().size(), 1);
        server.reset();
        QCOMPARE(failureCode(std::move(pending)), QStringLiteral("helper_gone"));
        QCOMPARE(failureCode(helper->stop()), QStringLiteral("helper_unavailable"));

        serve(forUs());
        fixtures::await(helper->stop(), 5s);
        QCOMPARE(side->calls().last().method, QStringLiteral("stop"));
    }

    // Replies that are not the protocol's are not taken for answers.
    void replyReading_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("read");
        QTest::addRow("value") << QByteArray(R"({"id":3,"value":"connected"})") << true;
        QTest::addRow("null value") << QByteArray(R"({"id":3,"value":null})") << true;
        QTest::addRow("map value") << QByteArray(R"({"id":3,"value":{"unavailable":""}})") << true;
        QTest::addRow("refusal") << QByteArray(R"({"id":null,"error":{"code":"x","message":"y"}})") << true;
        QTest::addRow("value without id") << QByteArray(R"({"id":null,"value":"x"})") << false;
        QTest::addRow("number value") << QByteArray(R"({"id":3,"value":7})") << false;
        QTest::addRow("map of numbers") << QByteArray(R"({"id":3,"value":{"a":1}})") << false;
        QTest::addRow("extra key") << QByteArray(R"({"id":3,"value":"x","more":1})") << false;
        QTest::addRow("error without message") << QByteArray(R"({"id":3,"error":{"code":"x"}})") << false;
        QTest::addRow("value twice") << QByteArray(R"({"id":3,"value":"connected","value":"disconnected"})") << false;
        QTest::addRow("code twice")
            << QByteArray(R"({"id":null,"error":{"code":"x","code":"y","message":"z"}})") << false;
    }

    void replyReading() {
        QFETCH(QByteArray, line);
        QFETCH(bool, read);
        QCOMPARE(tunnel_helper::readReply(line).has_value(), read);
    }
};

QTEST_GUILESS_MAIN(TstTunnelHelper)
#include "tst_tunnel_helper.moc"
