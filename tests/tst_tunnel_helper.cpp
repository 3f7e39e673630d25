// The tunnel helper's listener and the window's client of it, in one process
// over a socket in a temporary folder, with the simulated side behind the
// listener. Which peers may connect is checked with the kernel's credentials,
// so "another user" is a listener set up for a uid that is not ours.

#include "fixtures/await.h"
#include "fixtures/wireguard_lab.h"
#include "helper_tunnel_native_side.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_helper_protocol.h"
#include "tunnel_helper_server.h"
#include "tunnel_helper_start.h"
#include "tunnel_plugin.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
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

// A network namespace of the test's own holding one link that is not
// WireGuard's, "eth7": a dummy, or one end of a veth pair where the kernel has
// no dummy links. Needs root; the helper program runs inside it.
struct LinkNamespace {
    const QString name = QStringLiteral("cvth") + QString::number(::getpid() % 100000);
    bool made = false;

    // "" when it is ready; otherwise why it cannot be.
    QString make() {
        if (fixtures::runNow({"ip", "netns", "add", name}).exitCode != 0)
            return QStringLiteral("this machine cannot make network namespaces");
        made = true;
        if (fixtures::runNow({"ip", "-n", name, "link", "add", "eth7", "type", "dummy"}).exitCode != 0 &&
            fixtures::runNow({"ip", "-n", name, "link", "add", "eth7", "type", "veth", "peer", "name", "eth7p"})
                    .exitCode != 0)
            return QStringLiteral("no link could be made in the namespace");
        return {};
    }
    ~LinkNamespace() {
        if (made)
            fixtures::runNow({"ip", "netns", "delete", name});
    }
    bool hasLink() const { return fixtures::WireGuardLab::interfaceIn(name, QStringLiteral("eth7")); }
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

    std::unique_ptr<LinkNamespace> linkNamespace;

    // Why the helper program cannot be run in a namespace of our own here
    // ("" when it can).
    QString namespaceRefusal() {
        if (::geteuid() != 0)
            return QStringLiteral("the helper program and network namespaces need root");
        if (linkNamespace)
            return linkNamespace->made ? QString() : QStringLiteral("this machine cannot make network namespaces");
        linkNamespace = std::make_unique<LinkNamespace>();
        const QString refused = linkNamespace->make();
        if (!refused.isEmpty())
            linkNamespace.reset();
        return refused;
    }

    // Starts the helper program as root inside the namespace; `pkexecUid`
    // null for a start by root itself.
    void startHelper(QProcess& helper, const QStringList& arguments, const QString& pkexecUid) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("PKEXEC_UID"));
        if (!pkexecUid.isNull())
            environment.insert(QStringLiteral("PKEXEC_UID"), pkexecUid);
        helper.setProcessEnvironment(environment);
        helper.start(QStringLiteral("ip"),
                     QStringList{"netns", "exec", linkNamespace->name, QStringLiteral(TUNNEL_HELPER_PATH)} + arguments);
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

    void cleanupTestCase() { linkNamespace.reset(); }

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

        // When the window's own start of the helper failed, the user hears
        // why in place of the silence; a helper that refuses says its own.
        const QString dismissed = QStringLiteral("the password dialog was dismissed");
        helper->setStartFailure(dismissed);
        QVERIFY(!fixtures::await(helper->hello(), 5s).answered);
        QCOMPARE(tunnelSideUnavailableReason(), dismissed);
        auto other = TunnelHelperServer::Options{};
        other.user = ::geteuid() + 1;
        serve(other);
        QVERIFY(!fixtures::await(helper->hello(), 5s).answered);
        QCOMPARE(tunnelSideUnavailableReason(), QStringLiteral("this user may not use the tunnel helper"));
    }

    // Requests that are not the protocol's: each is refused, the listener
    // goes on serving others.
    void refusedRequests_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("closes");
        const auto deep = QByteArray(3000, '[') + QByteArray(3000, ']') + '\n';
        const QString notAnObject = QStringLiteral("the request is not a JSON object");
        const QString noId = QStringLiteral("the request has no valid id");
        const QString twice = QStringLiteral("the request names a key twice");
        const QString notServed = QStringLiteral("the tunnel helper has no such method");
        QTest::addRow("not JSON") << QByteArray("start\n") << "bad_request" << notAnObject << true;
        QTest::addRow("not an object") << QByteArray("[1]\n") << "bad_request" << notAnObject << true;
        QTest::addRow("deeply nested") << deep << "bad_request" << "the request is nested too deeply" << true;
        QTest::addRow("no id") << QByteArray(R"({"method":"status"})" "\n") << "bad_request" << noId << true;
        QTest::addRow("negative id") << QByteArray(R"({"id":-1,"method":"status"})" "\n") << "bad_request" << noId
                                     << true;
        QTest::addRow("fractional id") << QByteArray(R"({"id":1.5,"method":"status"})" "\n") << "bad_request"
                                       << noId << true;
        QTest::addRow("method not a text") << QByteArray(R"({"id":1,"method":7})" "\n") << "bad_request"
                                           << "the request names no method" << true;
        QTest::addRow("unknown key") << QByteArray(R"({"id":1,"method":"status","as":"root"})" "\n") << "bad_request"
                                     << "the request has an unknown key" << true;
        QTest::addRow("tunnel without config")
            << QByteArray(R"({"id":1,"method":"addTunnel","bundleId":"b","tunnelName":"n"})" "\n") << "bad_request"
            << "addTunnel needs bundleId, tunnelName and config" << true;
        QTest::addRow("config not a text")
            << QByteArray(R"({"id":1,"method":"addTunnel","bundleId":"b","tunnelName":"n","config":5})" "\n")
            << "bad_request" << "the request's config is not a text" << true;
        // Qt's reader keeps the last of a repeated key: each would run "start".
        QTest::addRow("method twice") << QByteArray(R"({"id":1,"method":"hello","method":"start"})" "\n")
                                      << "bad_request" << twice << true;
        QTest::addRow("method twice, once escaped")
            << QByteArray(R"({"id":1,"method":"hello","m\u0065thod":"start"})" "\n") << "bad_request" << twice << true;
        QTest::addRow("id twice") << QByteArray(R"({"id":1,"id":2,"method":"start"})" "\n") << "bad_request" << twice
                                  << true;
        QTest::addRow("oversized") << QByteArray(tunnel_helper::kMaxLineBytes + 10, 'x') << "too_large"
                                   << "the request is too large" << true;
        QTest::addRow("unknown method") << QByteArray(R"({"id":4,"method":"reboot"})" "\n") << "not_implemented"
                                        << notServed << false;
        QTest::addRow("key pairs are not the helper's")
            << QByteArray(R"({"id":4,"method":"generateKeyPair"})" "\n") << "not_implemented" << notServed << false;
    }

    void refusedRequests() {
        QFETCH(QByteArray, request);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QFETCH(bool, closes);
        RawClient raw(path());
        raw.send(request);
        const auto reply = raw.reply();
        QVERIFY(reply);
        QCOMPARE(reply->reply.kind(), MethodReply::Kind::Error);
        QCOMPARE(reply->reply.errorCode(), code);
        QCOMPARE(reply->reply.errorMessage(), message);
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

    // Whom the helper serves, where and on which interface. Started through
    // pkexec it takes nothing from the one who ran it but who they are: only
    // the defaults, for that user.
    void startPlans_data() {
        QTest::addColumn<QString>("pkexecUid"); // null: not started through pkexec
        QTest::addColumn<QStringList>("arguments");
        // "" for a refusal; else "user <uid>" or "group <gid>", the socket
        // and the interface.
        QTest::addColumn<QString>("serves");
        const QString socket = tunnel_helper::defaultSocketPath();
        const QString pkexec = QStringLiteral("1000");
        const QString root;
        const QString refused;
        const auto plan = [](const QString& who, const QString& at, const QString& interfaceName) {
            return who + ' ' + at + ' ' + interfaceName;
        };
        QTest::addRow("pkexec, defaults") << pkexec << QStringList() << plan("user 1000", socket, "corvane0");
        QTest::addRow("pkexec, the defaults named")
            << pkexec
            << QStringList{"--user", "1000", "--socket", socket, "--interface", "corvane0", "--idle-exit", "60"}
            << plan("user 1000", socket, "corvane0");
        QTest::addRow("pkexec, another user") << pkexec << QStringList{"--user", "0"} << refused;
        QTest::addRow("pkexec, a group") << pkexec << QStringList{"--group", "0"} << refused;
        QTest::addRow("pkexec, the user and a group")
            << pkexec << QStringList{"--user", "1000", "--group", "1000"} << refused;
        QTest::addRow("pkexec, a root file") << pkexec << QStringList{"--socket", "/etc/shadow"} << refused;
        QTest::addRow("pkexec, beside the socket")
            << pkexec << QStringList{"--socket", "/run/corvane/other.sock"} << refused;
        QTest::addRow("pkexec, a relative socket") << pkexec << QStringList{"--socket", "tunnel.sock"} << refused;
        QTest::addRow("pkexec, another interface") << pkexec << QStringList{"--interface", "eth7"} << refused;
        QTest::addRow("pkexec, no uid") << QString("") << QStringList() << refused;
        QTest::addRow("pkexec, uid not a number") << QString("root") << QStringList() << refused;
        QTest::addRow("root, a group elsewhere")
            << root << QStringList{"--group", "27", "--socket", "/tmp/t/tunnel.sock", "--interface", "wg1"}
            << plan("group 27", "/tmp/t/tunnel.sock", "wg1");
        QTest::addRow("root, a user") << root << QStringList{"--user", "0"} << plan("user 0", socket, "corvane0");
        QTest::addRow("root, nobody named") << root << QStringList() << refused;
        QTest::addRow("root, no such user") << root << QStringList{"--user", "no-such-user-here"} << refused;
        QTest::addRow("root, idle too long") << root << QStringList{"--user", "0", "--idle-exit", "86401"} << refused;
    }

    void startPlans() {
        QFETCH(QString, pkexecUid);
        QFETCH(QStringList, arguments);
        QFETCH(QString, serves);
        // Read as the helper program reads its command line.
        QCommandLineParser parser;
        tunnel_helper::addStartOptions(parser);
        QVERIFY2(parser.parse(QStringList{TUNNEL_HELPER_PATH} + arguments), qPrintable(parser.errorText()));
        const tunnel_helper::StartRequest request = tunnel_helper::startRequestFrom(parser);
        const auto throughPkexec = pkexecUid.isNull() ? std::nullopt : std::optional<QString>(pkexecUid);
        QString why;
        const auto plan = tunnel_helper::planStart(request, throughPkexec, &why);
        if (serves.isEmpty()) {
            QVERIFY2(!plan, "the helper would start");
            QVERIFY(!why.isEmpty());
            return;
        }
        QVERIFY2(plan, qPrintable(why));
        const QString who = plan->group ? QStringLiteral("group %1").arg(*plan->group)
                                        : QStringLiteral("user %1").arg(plan->user.value_or(uid_t(-1)));
        QCOMPARE(who + ' ' + plan->socketPath + ' ' + plan->interfaceName, serves);
        QCOMPARE(plan->throughPkexec, throughPkexec.has_value());
    }

    // The helper program run the way pkexec starts it, with an option that
    // names something of root's, refuses to start and leaves it as it was:
    // a root file, a folder it would make, a link that is not WireGuard's.
    // Run by root itself it still removes nothing but a socket.
    void hostileStartsChangeNothing_data() {
        QTest::addColumn<QString>("pkexecUid");
        QTest::addColumn<QStringList>("arguments");
        // What the option names: "file", "folder" or "link".
        QTest::addColumn<QString>("target");
        const QString pkexec = QStringLiteral("65534");
        const QStringList forTheCaller{"--user", pkexec};
        QTest::addRow("pkexec, socket at a root file")
            << pkexec << forTheCaller + QStringList{"--socket", "<dir>/precious"} << "file";
        QTest::addRow("pkexec, socket in a missing folder")
            << pkexec << forTheCaller + QStringList{"--socket", "<dir>/missing/tunnel.sock"} << "folder";
        QTest::addRow("pkexec, a link that is not WireGuard's")
            << pkexec << forTheCaller + QStringList{"--interface", "eth7"} << "link";
        QTest::addRow("root, socket at a root file")
            << QString() << QStringList{"--user", "0", "--socket", "<dir>/precious"} << "file";
    }

    void hostileStartsChangeNothing() {
        QFETCH(QString, pkexecUid);
        QFETCH(QStringList, arguments);
        QFETCH(QString, target);
        const QString refused = namespaceRefusal();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString precious = root.filePath("precious");
        {
            QFile file(precious);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("root's own\n");
        }
        arguments.replaceInStrings(QStringLiteral("<dir>"), root.path());

        QProcess helper;
        startHelper(helper, arguments, pkexecUid);
        const bool ended = helper.waitForFinished(20000);
        if (!ended) {
            helper.kill();
            helper.waitForFinished(5000);
        }
        QFile file(precious);
        QVERIFY2(file.open(QIODevice::ReadOnly), "the root file is gone");
        QCOMPARE(file.readAll(), QByteArray("root's own\n"));
        if (target == "folder")
            QVERIFY2(!QFileInfo::exists(root.filePath("missing")), "the folder was made");
        QVERIFY2(linkNamespace->hasLink(), "the link was deleted");

        const QByteArray said = helper.readAllStandardError();
        QVERIFY2(ended, "the helper started and served");
        QCOMPARE(helper.exitCode(), 1);
        QVERIFY2(said.startsWith("corvane-tunnel-helper: "), said.constData());
    }

    // Run by root itself with an interface that is not WireGuard's, the
    // helper serves; neither its clean-up at start nor a stop deletes it.
    void linkThatIsNotWireGuardsStays() {
        const QString refused = namespaceRefusal();
        if (!refused.isEmpty())
            QSKIP(qPrintable(refused));
        const QString unavailable = fixtures::WireGuardLab::refusal();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString socket = root.filePath("sock/tunnel.sock");
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startHelper(helper, {"--user", "0", "--socket", socket, "--interface", "eth7"}, QString());
        const auto stop = qScopeGuard([&] {
            helper.terminate();
            if (!helper.waitForFinished(10000))
                helper.kill();
            helper.waitForFinished(5000);
        });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(socket) || helper.state() == QProcess::NotRunning, 20000);
        QCOMPARE(helper.state(), QProcess::Running);

        // The stop waits for the clean-up at start.
        RawClient raw(socket);
        raw.send(tunnel_helper::writeRequest(1, QStringLiteral("stop")));
        const auto reply = raw.reply(30000);
        QVERIFY(reply);
        QCOMPARE(reply->id, 1);
        QVERIFY2(linkNamespace->hasLink(), "the link was deleted");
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
