// Port mapping and address look-ups, against loopback stand-ins only: a UDP
// responder on 127.0.x.1 for the router and a QHttpServer on 127.0.0.1 for the
// public-address service.

#include "fixtures/await.h"
#include "fixtures/nat_pmp.h"
#include "utilities/environment.h"
#include "utilities/exceptions.h"
#include "utilities/net.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>
#include <QtEndian>

#include <memory>

using namespace corvane;
using namespace corvane::net;
using namespace std::chrono_literals;
using namespace fixtures::natpmp;

namespace {

// Starts from the program's defaults and replaces what would tie a test to the machine it runs on:
// the default-route look-up finds nothing and the list of local addresses is empty. A test that
// needs a gateway or addresses puts them in afterwards. Fields not set here, such as
// guessGateways, keep their default.
NetworkEnvironment testEnvironment(quint16 natPmpPort) {
    NetworkEnvironment env = defaultNetworkEnvironment();
    env.natPmpPort = natPmpPort;
    // The timeout text expected in rejectedRepliesTimeOut and its lower time limit of 190 ms both
    // depend on this value, so change them together.
    env.natPmpTimeout = 200ms;
    env.gateway = [] { return std::optional<QHostAddress>{}; };
    env.localAddresses = [] { return QList<QHostAddress>{}; };
    return env;
}

// Stands in for DNS. An unknown name gives an empty list, not an exception, and that is how the
// "unresolved" row of publicAddress gets its failure. The host is taken by value so that the
// coroutine frame holds its own copy.
QCoro::Task<QList<QHostAddress>> fakeResolve(QString host) {
    QList<QHostAddress> found;
    if (host == QStringLiteral("ip.test"))
        found.append(QHostAddress(QStringLiteral("127.0.0.1")));
    co_return found;
}

const QHostAddress kGateway(QStringLiteral("127.0.1.1"));

} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data fills the table for the
// slot of the same name without the suffix. A failed QVERIFY or QCOMPARE returns from the slot it
// stands in, so checks such as router.bound stop a test before it goes on to wait for replies.
class TestNet : public QObject {
    Q_OBJECT

  private slots:
    // The arguments are the suggested port and then the internal one, but the wire order is the
    // reverse: ca6c is 51820 and 1194 is 4500, both big-endian. 00015180 is 86400 seconds.
    void requestBytes() {
        const QByteArray request = natPmpRequest(4500, 51820);
        // version 0, opcode 1, reserved, internal 51820, suggested 4500, lifetime 86400
        const QByteArray rfcFields = QByteArray::fromHex("00010000ca6c119400015180");
        QCOMPARE(request.size(), 16);
        QCOMPARE(request.left(12), rfcFields);
        // The last four of the 16 bytes have to be zero; a request that ended after the twelve
        // field bytes would fail the size check above.
        QCOMPARE(request.mid(12), QByteArray(4, '\0'));
    }

    void goodReplyGivesMappedPort() {
        Responder router(kGateway);
        QVERIFY(router.bound);
        router.answers = {{From::Gateway, goodReply()}};
        // The environment is a temporary that is gone after this statement, while the task is
        // awaited in the next one. Whatever the task reads from it after its first suspension must
        // therefore be its own copy.
        auto task = requestPortMapping(4500, kGateway, 51820, testEnvironment(router.port()));
        const NatPmpResponse response = fixtures::await(std::move(task));
        QCOMPARE(response.resultCode, 0);
        QCOMPARE(response.externalPort, 4500);
        QCOMPARE(response.lifetime, 7200u);
        // Comparing the whole list checks the count as well as the bytes: one request goes out,
        // and it is not sent again once a reply has been accepted.
        QCOMPARE(router.requests, QList<QByteArray>{natPmpRequest(4500, 51820)});
    }

    // A datagram that fails a check must neither complete the request nor end it with an error;
    // the socket has to go on reading until a valid reply arrives or the time runs out.
    void ignoredDatagramsDoNotEndTheWait() {
        Responder router(kGateway);
        QVERIFY(router.bound);
        // Every kind of rejected datagram first, then one accepted reply; its
        // external port 9999 shows that it is the one taken.
        router.answers = {{From::Gateway, goodReply().left(15)},
                          {From::OtherPort, goodReply()},
                          {From::OtherAddress, goodReply()},
                          {From::Gateway, reply(1, 129, 0, 51820, 4500, 7200)},
                          {From::Gateway, reply(0, 130, 0, 51820, 4500, 7200)},
                          {From::Gateway, reply(0, 129, 0, 51821, 4500, 7200)},
                          {From::Gateway, reply(0, 129, 2, 51820, 4500, 7200)},
                          {From::Gateway, reply(0, 129, 0, 51820, 9999, 60)}};
        auto task = requestPortMapping(4500, kGateway, 51820, testEnvironment(router.port()));
        const NatPmpResponse response = fixtures::await(std::move(task));
        QCOMPARE(response.externalPort, 9999);
        QCOMPARE(response.lifetime, 60u);
    }

    // The same kinds of bad reply, now one at a time with no good one after them. The "non-zero
    // result" row shows that a refusal is treated like silence: the caller learns of it through
    // the timeout and not through the result code.
    void rejectedRepliesTimeOut_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<QByteArray>("datagram");
        // The sender travels through the table as an int, and the test casts it back to From.
        QTest::newRow("another port") << int(From::OtherPort) << goodReply();
        QTest::newRow("another address") << int(From::OtherAddress) << goodReply();
        QTest::newRow("wrong opcode") << int(From::Gateway) << reply(0, 130, 0, 51820, 4500, 7200);
        QTest::newRow("request opcode") << int(From::Gateway) << reply(0, 1, 0, 51820, 4500, 7200);
        QTest::newRow("wrong version") << int(From::Gateway) << reply(1, 129, 0, 51820, 4500, 7200);
        QTest::newRow("wrong internal port") << int(From::Gateway) << reply(0, 129, 0, 51821, 4500, 7200);
        QTest::newRow("non-zero result") << int(From::Gateway) << reply(0, 129, 2, 51820, 4500, 7200);
        QTest::newRow("short") << int(From::Gateway) << goodReply().left(15);
    }

    // Each bad datagram must leave the request waiting for the full 200 ms and then fail with the
    // timeout text. An early error or a returned response both fail the test.
    void rejectedRepliesTimeOut() {
        QFETCH(int, from);
        QFETCH(QByteArray, datagram);
        Responder router(kGateway);
        QVERIFY(router.bound);
        router.answers = {{From(from), datagram}};
        QElapsedTimer clock;
        clock.start();
        auto task = requestPortMapping(4500, kGateway, 51820, testEnvironment(router.port()));
        try {
            // The 5 s limit is far above the 200 ms of the request, so it is the request's own
            // timeout that is seen here.
            fixtures::await(std::move(task), 5s);
            QFAIL("the request completed");
        } catch (const Exception& e) {
            QCOMPARE(e.text(), QStringLiteral("UDP socket read timed out after 200 milliseconds."));
        }
        QCOMPARE(router.requests.size(), 1);
        // The lower limit shows that the bad datagram did not cut the wait short, with 10 ms left
        // for a timer that fires a little early. The upper limit leaves room for a slow machine.
        QVERIFY2(clock.elapsed() >= 190 && clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    }

    // The responder has no answers set but still records the request. Only the port is replaced
    // here, so natPmpTimeout keeps its default, and the limits below hold that default to roughly
    // half a second at least and less than two seconds.
    void silentGatewayTimesOutAtTheDefaultBound() {
        Responder router(kGateway);
        QVERIFY(router.bound);
        NetworkEnvironment env = defaultNetworkEnvironment();
        env.natPmpPort = router.port();
        QElapsedTimer clock;
        clock.start();
        auto task = requestPortMapping(4500, kGateway, 51820, env);
        QVERIFY_THROWS_EXCEPTION(Exception, fixtures::await(std::move(task), 5s));
        QVERIFY2(clock.elapsed() >= 490 && clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(router.requests.size(), 1);
    }

    void gatewayGuess_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("gateway");
        QTest::newRow("loopback") << "127.0.1.20" << "127.0.1.1";
        QTest::newRow("home") << "192.168.1.20" << "192.168.1.1";
        QTest::newRow("ten") << "10.0.0.5" << "10.0.0.1";
        QTest::newRow("gateway itself") << "172.16.4.1" << "172.16.4.1";
        QTest::newRow("ipv6") << "fd00::5" << "";
    }

    void gatewayGuess() {
        QFETCH(QString, local);
        QFETCH(QString, gateway);
        const auto guessed = guessGateway(QHostAddress(local));
        QCOMPARE(guessed ? guessed->toString() : QString(), gateway);
    }

    void localGatewaysAreAskedInTurnUntilOneMaps() {
        Responder refusing(QHostAddress(QStringLiteral("127.0.2.1")));
        QVERIFY(refusing.bound);
        // The environment holds a single natPmpPort for all gateways, so the second responder has
        // to bind the same port number on its own address.
        Responder mapping(kGateway, refusing.port());
        QVERIFY(mapping.bound);
        refusing.answers = {{From::Gateway, reply(0, 129, 2, 51820, 4500, 7200)}};
        mapping.answers = {{From::Gateway, goodReply()}};
        NetworkEnvironment env = testEnvironment(refusing.port());
        env.localAddresses = [] {
            return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.2.5")),
                                       QHostAddress(QStringLiteral("fd00::5")),
                                       QHostAddress(QStringLiteral("127.0.1.20")),
                                       QHostAddress(QStringLiteral("127.0.3.9"))};
        };
        auto task = mapPortOnGateway(4500, 51820, env);
        const auto response = fixtures::await(std::move(task));
        QVERIFY(response.has_value());
        QCOMPARE(response->externalPort, 4500);
        QCOMPARE(refusing.requests.size(), 1);
        QCOMPARE(mapping.requests.size(), 1);
    }

    // The default route's gateway is asked first, then the guessed gateway
    // of each local address (each gateway once), until one maps the port;
    // a router the program was given is asked alone.
    void knownGatewayFirstThenTheGuesses_data() {
        QTest::addColumn<bool>("knownMaps");
        QTest::addColumn<bool>("given");
        QTest::addColumn<QList<int>>("asked"); // requests at 127.0.1.1, 127.0.2.1, 127.0.3.1
        QTest::addColumn<bool>("mapped");
        QTest::newRow("known gateway maps") << true << false << QList<int>{1, 0, 0} << true;
        QTest::newRow("known gateway silent") << false << false << QList<int>{1, 1, 1} << false;
        QTest::newRow("given router silent") << false << true << QList<int>{1, 0, 0} << false;
    }

    void knownGatewayFirstThenTheGuesses() {
        QFETCH(bool, knownMaps);
        QFETCH(bool, given);
        QFETCH(QList<int>, asked);
        QFETCH(bool, mapped);
        Responder known(kGateway);
        QVERIFY(known.bound);
        Responder second(QHostAddress(QStringLiteral("127.0.2.1")), known.port());
        QVERIFY(second.bound);
        Responder third(QHostAddress(QStringLiteral("127.0.3.1")), known.port());
        QVERIFY(third.bound);
        // Without an answer set, the known gateway takes the request and stays silent. The third
        // responder has no answers in any row.
        if (knownMaps)
            known.answers = {{From::Gateway, goodReply()}};
        second.answers = {{From::Gateway, reply(0, 129, 2, 51820, 4500, 7200)}};
        // The request counts alone can't show who was asked first, so each responder also adds its
        // number here when a request arrives.
        QList<int> order;
        known.onRequest = [&] { order << 1; };
        second.onRequest = [&] { order << 2; };
        third.onRequest = [&] { order << 3; };
        NetworkEnvironment env = testEnvironment(known.port());
        env.gateway = [] { return std::optional<QHostAddress>(kGateway); };
        if (given) {
            // As the program sets it up from CORVANE_GATEWAY_ADDRESS.
            Environment program = environment();
            program.gatewayAddress = kGateway.toString();
            setEnvironment(program);
            // setEnvironment changes state shared by the whole process, so the guard clears the
            // address even when the QCOMPARE below returns early. The lambda is mutable because it
            // edits its own copy of program.
            const auto restore = qScopeGuard([program]() mutable {
                program.gatewayAddress.clear();
                setEnvironment(program);
            });
            const NetworkEnvironment made = defaultNetworkEnvironment();
            QCOMPARE(made.gateway ? made.gateway().value_or(QHostAddress()) : QHostAddress(), kGateway);
            // The guard runs at the end of this block, before the mapping starts. The gateway
            // callable must therefore give the address without the setting still being in place.
            env.gateway = made.gateway;
            // This is what keeps the guesses out: with a given router that stays silent, the other
            // two responders must see no request.
            env.guessGateways = made.guessGateways;
        }
        // 127.0.1.20 guesses the known gateway: it is not asked twice.
        env.localAddresses = [] {
            return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.2.5")),
                                       QHostAddress(QStringLiteral("127.0.1.20")),
                                       QHostAddress(QStringLiteral("127.0.3.9"))};
        };
        auto task = mapPortOnGateway(4500, 51820, env);
        const auto response = fixtures::await(std::move(task));
        QCOMPARE(response.has_value(), mapped);
        // The extra parentheses keep the commas between the braces from being read as separators
        // of the macro's arguments.
        QCOMPARE(
            (QList<int>{int(known.requests.size()), int(second.requests.size()), int(third.requests.size())}),
            asked);
        QCOMPARE(order, knownMaps || given ? QList<int>{1} : (QList<int>{1, 2, 3}));
    }

    // The kernel's routing table: the gateway of the default route (all-zero
    // destination and mask, up and through a gateway), the lowest metric
    // first. Addresses are little-endian hex.
    void defaultRouteFromTheRoutingTable_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("gateway");
        const QString header = QStringLiteral(
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n");
        // 0101A8C0 read from its last byte is C0 A8 01 01, or 192.168.1.1. Flags 0003 are up (1)
        // and gateway (2) together; the second line is the local network, with a destination and
        // mask of its own.
        QTest::newRow("default route")
            << header + "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
            << "192.168.1.1";
        // The route with metric 600 comes first in the table and must lose. eth0 and eth1 tie at
        // 100, and the earlier line wins: FE01A8C0, which is 192.168.1.254.
        QTest::newRow("lowest metric of several")
            << header + "wlan0\t00000000\t01000A0A\t0003\t0\t0\t600\t00000000\t0\t0\t0\n"
                        "eth0\t00000000\tFE01A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
                        "eth1\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
            << "192.168.1.254";
        QTest::newRow("no default route")
            << header + "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
            << "";
        QTest::newRow("default route without a gateway")
            << header + "tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
            << "";
        QTest::newRow("half of the addresses, not the default")
            << header + "tun0\t00000000\t0101000A\t0003\t0\t0\t0\t00000080\t0\t0\t0\n"
            << "";
        // Flags 0002 mark a gateway without the up bit, so both bits have to be tested.
        QTest::newRow("route that is not up")
            << header + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"
            << "";
        // The bad lines have, in turn, too few fields, a gateway that isn't hex, a metric that
        // isn't a number, seven hex digits and ten. Three of them carry metric 1 and would beat
        // the good line's 900 if they were let through. 101A8C0 would still parse as a number, so
        // the length has to be checked too.
        QTest::newRow("malformed lines are passed over")
            << header + "eth0\t00000000\n"
                        "eth0\t00000000\tnothex!!\t0003\t0\t0\t1\t00000000\t0\t0\t0\n"
                        "eth0\t00000000\t0101A8C0\t0003\t0\t0\tlow\t00000000\t0\t0\t0\n"
                        "eth0\t00000000\t101A8C0\t0003\t0\t0\t1\t00000000\t0\t0\t0\n"
                        "eth0\t00000000\t0101A8C0FF\t0003\t0\t0\t1\t00000000\t0\t0\t0\n"
                        "eth2\t00000000\t0103A8C0\t0003\t0\t0\t900\t00000000\t0\t0\t0\n"
            << "192.168.3.1";
        QTest::newRow("empty") << QString() << "";
    }

    void defaultRouteFromTheRoutingTable() {
        QFETCH(QString, table);
        QFETCH(QString, gateway);
        const auto found = defaultRouteGateway(table);
        QCOMPARE(found ? found->toString() : QString(), gateway);
    }

    // The table is read from its file; a missing file knows no gateway.
    void defaultRouteFromAFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("route");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
                   "eth0\t00000000\t0100000A\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
        // Closing writes out what QFile still holds in its buffer; without it the reader could
        // find an empty file.
        file.close();
        const auto found = defaultRouteGatewayFromFile(path);
        QCOMPARE(found ? found->toString() : QString(), QStringLiteral("10.0.0.1"));
        QVERIFY(!defaultRouteGatewayFromFile(dir.filePath("missing")));
    }

    // IPv6 entries are dropped and the rest keep their order. When the interface look-up throws,
    // the caller gets an empty list and not the exception.
    void localIPv4Addresses() {
        NetworkEnvironment env = testEnvironment(5351);
        env.localAddresses = [] {
            return QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.1.20")),
                                       QHostAddress(QStringLiteral("fd00::1")),
                                       QHostAddress(QStringLiteral("127.0.2.30"))};
        };
        auto listed = getLocalIPv4Addresses(env);
        QCOMPARE(fixtures::await(std::move(listed)),
                 (QList<QHostAddress>{QHostAddress(QStringLiteral("127.0.1.20")),
                                      QHostAddress(QStringLiteral("127.0.2.30"))}));
        // The return type is written out because a lambda that only throws would otherwise be
        // deduced to return void.
        env.localAddresses = []() -> QList<QHostAddress> { throw Exception(QStringLiteral("no interfaces")); };
        auto failing = getLocalIPv4Addresses(env);
        QVERIFY(fixtures::await(std::move(failing)).isEmpty());
    }

    // Each failure gives no address instead of an error. The "not found" row has a valid body, so
    // the status must be checked as well as the JSON, and a bare address that isn't JSON is not
    // accepted.
    void publicAddress_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ok") << "ip.test" << 200 << QByteArray(R"({"ip":"203.0.113.7"})") << "203.0.113.7";
        QTest::newRow("not found") << "ip.test" << 404 << QByteArray(R"({"ip":"203.0.113.7"})") << "";
        QTest::newRow("no ip") << "ip.test" << 200 << QByteArray(R"({"address":"203.0.113.7"})") << "";
        QTest::newRow("bad ip") << "ip.test" << 200 << QByteArray(R"({"ip":"not an address"})") << "";
        QTest::newRow("ip not text") << "ip.test" << 200 << QByteArray(R"({"ip":42})") << "";
        QTest::newRow("not json") << "ip.test" << 200 << QByteArray("203.0.113.7") << "";
        QTest::newRow("unresolved") << "unknown.test" << 200 << QByteArray(R"({"ip":"203.0.113.7"})") << "";
    }

    // The service's own address is https, with the port only when one is
    // set; a loopback host (a stand-in here) is plain http.
    void publicAddressServiceUrl_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("url");
        // Port 0 in this table means that the test leaves publicAddressPort as it is, and the
        // expected URL then has no port.
        QTest::newRow("service") << "ip.corvane.net" << 0 << "https://ip.corvane.net/";
        QTest::newRow("service, port") << "ip.corvane.net" << 8443 << "https://ip.corvane.net:8443/";
        QTest::newRow("loopback") << "127.0.0.1" << 8480 << "http://127.0.0.1:8480/";
        QTest::newRow("localhost") << "localhost" << 0 << "http://localhost/";
    }
    void publicAddressServiceUrl() {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, url);
        NetworkEnvironment env = testEnvironment(5351);
        env.publicAddressHost = host;
        if (port)
            env.publicAddressPort = quint16(port);
        QCOMPARE(net::publicAddressServiceUrl(env), QUrl(url));
    }

    void publicAddress() {
        QFETCH(QString, host);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        QHttpServer server;
        QList<QPair<QByteArray, QByteArray>> seenHeaders;
        int hits = 0;
        // The handler runs from the event loop while the task is awaited, and it writes to locals
        // of this test through references.
        server.route("/", [&](const QHttpServerRequest& request) {
            ++hits;
            // Header names are case-insensitive in HTTP, so they are lower-cased before the
            // comparisons below.
            for (const auto& [name, value] : request.headers())
                seenHeaders.append({name.toLower(), value});
            return QHttpServerResponse("application/json", body, QHttpServerResponder::StatusCode(status));
        });
        // Port 0 lets the system choose a free one; a result of 0 means that listening failed.
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);
        NetworkEnvironment env = testEnvironment(5351);
        env.resolve = fakeResolve;
        env.publicAddressHost = host;
        env.publicAddressPort = port;
        env.publicAddressTimeout = 5s;
        auto task = getIPv4Address(env);
        const auto address = fixtures::await(std::move(task));
        QCOMPARE(address ? address->toString() : QString(), expected);
        // When the name doesn't resolve, no request may be sent, so the row's status and body are
        // never used.
        if (host == QStringLiteral("unknown.test")) {
            QCOMPARE(hits, 0);
            return;
        }
        // One request per look-up, also after a 404 or an unusable body: there is no second try.
        QCOMPARE(hits, 1);
        const QByteArray hostHeader = host.toLatin1();
        QVERIFY(seenHeaders.contains(qMakePair(QByteArray("host"), hostHeader)) ||
                seenHeaders.contains(qMakePair(QByteArray("host"), hostHeader + ':' + QByteArray::number(port))));
        QVERIFY(seenHeaders.contains(qMakePair(QByteArray("accept"), QByteArray("application/json"))));
    }

    void endpointPorts_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<int>("listenPort");
        QTest::addColumn<int>("suggested");
        QTest::addColumn<int>("internal");
        QTest::newRow("port from endpoint") << "1.2.3.4:51820" << 0 << 51820 << 51820;
        QTest::newRow("listen port wins inside") << "1.2.3.4:4500" << 51820 << 4500 << 51820;
        QTest::newRow("no colon") << "1.2.3.4" << 0 << 0 << 0;
        QTest::newRow("no colon, listen port") << "1.2.3.4" << 51820 << 51820 << 51820;
        QTest::newRow("not a number") << "host:port" << 0 << 0 << 0;
        // Only the text between the first and second colon is read as the port, so what follows
        // doesn't spoil it.
        QTest::newRow("up to the next colon") << "host:4500:x" << 0 << 4500 << 4500;
    }

    void endpointPorts() {
        QFETCH(QString, endpoint);
        QFETCH(int, listenPort);
        QFETCH(int, suggested);
        QFETCH(int, internal);
        QCOMPARE(mappingPorts(endpoint, listenPort), (MappingPorts{suggested, internal}));
    }
};

// Runs the slots under a QCoreApplication, which gives sockets and timers their event loop without
// needing a display. The moc file is included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestNet)
#include "tst_net.moc"
