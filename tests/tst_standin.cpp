#include "fixtures/await.h"
#include "fixtures/records.h"
#include "fixtures/standin/standin.h"
#include "api/api.h"
#include "utilities/http.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <memory>
#include <optional>

using namespace corvane;
using namespace corvane::standin;
using namespace std::chrono_literals;

namespace {

// Goes by way of text, so that T::fromJson gets a plain nlohmann::json whatever type
// fixtures::Json is. The records in the store and the request bodies made by text() thus start
// from the same fixtures, which lets a test send back just what was seeded.
template <typename T> Ptr<T> record(const fixtures::Json& json) {
    return T::fromJson(nlohmann::json::parse(json.dump()));
}

// A request body from a fixture. In the data tables an empty string means "no body", so a row that
// wants an empty record or list has to spell it out, as "[]" does.
QString text(const fixtures::Json& json) {
    return QString::fromStdString(json.dump());
}

// seed() leaves the account's e-mail address as the fixture has it, so the fixture has to carry
// this same address: tokens are issued for it, and the path test compares it with the address in
// the answer.
constexpr char kOwner[] = "owner@example.test";

// The account "acct1" of owner@example.test with the devices dev0 and dev1
// (keys "device-key-dev0" and "device-key-dev1"), both members of "home".
// The service holds a private key for each membership.
void seed(StandIn& s) {
    // An account whose parent is its own id. A further member of it has another id and "acct1" as
    // its parent, as the record posted in the path test does.
    auto owner = fixtures::account();
    owner["id"] = "acct1";
    owner["parent"] = "acct1";
    s.accounts = {record<Account>(owner)};
    s.devices = {record<Device>(fixtures::device("dev0")), record<Device>(fixtures::device("dev1"))};
    auto home = fixtures::network("home");
    home["default"]["address"] = {"100.64.0.0/24"};
    s.networks = {record<Network>(home)};
    // The two memberships get different private keys, so that a test can tell whose key an answer
    // holds. If they were equal, handing dev1's key to dev0 would go unnoticed.
    auto mine = fixtures::vpn("vpn0", "dev0", "home", 1);
    mine["current"]["privateKey"] = "own-private-key";
    auto theirs = fixtures::vpn("vpn1", "dev1", "home", 2);
    theirs["current"]["privateKey"] = "their-private-key";
    s.vpns = {record<VPN>(mine), record<VPN>(theirs)};
}

// The body names its sender twice, by "deviceId" and by the "apiKey" of that device, apart from
// the key in the request's header. The two can therefore disagree: push("dev1", "dev0") sent with
// dev0's header is the row "push as another device", which has to end in 403.
fixtures::Json push(const std::string& from, const std::string& to) {
    return fixtures::Json{{"accountid", "acct1"}, {"deviceId", from},  {"apiKey", "device-key-" + from},
                          {"netid", "net-home"},  {"toDeviceId", to},  {"isVoIP", false},
                          {"title", "Message"},   {"message", "hello"}};
}

} // namespace

// Qt Test calls init() and cleanup() around each data row, so no row sees what another one
// changed. The _data functions run before init(), when there is no service yet: they must not use
// s(), m_token or credential(). That is why their rows name a credential by a word, which the test
// body turns into headers.
class TstStandIn : public QObject {
    Q_OBJECT

    std::unique_ptr<StandIn> m_standIn;
    // Made after the service and released before it, so the client is gone by the time the service
    // it talks to is taken down.
    std::unique_ptr<CorvaneHttp> m_http;
    QString m_token;

    // Valid from init() to cleanup() only; outside of that the pointer is null.
    StandIn& s() { return *m_standIn; }

    // Headers for a credential: "key:<device>", "key:unknown", "token" (the
    // owner's), "stranger" (a token of someone in no account), "revoked" (the
    // owner's, revoked), "unknown token", "bare token" (the owner's without
    // "Bearer ") or "none".
    HttpHeaders credential(const QString& which) {
        // Without a Content-Type, unlike "token" below, which is the credential used for most
        // requests with a body.
        const auto bearer = [](const QString& token) {
            return HttpHeaders{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token}};
        };
        // mid(4) drops "key:", so "key:dev0" becomes "device-key-dev0", the form the seeded
        // devices have. "key:unknown" needs no case of its own: it becomes "device-key-unknown",
        // which belongs to no seeded device.
        if (which.startsWith(QLatin1String("key:")))
            return {{QStringLiteral("X-API-KEY"), QStringLiteral("device-key-") + which.mid(4)}};
        if (which == QLatin1String("token"))
            return {{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + m_token},
                    {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
        // The token itself is valid, but its user is in no account. The service therefore knows
        // the caller and answers 403, where an unknown or revoked token gets 401.
        if (which == QLatin1String("stranger"))
            return bearer(s().issueToken(QStringLiteral("stranger@example.test")));
        // Issues a second token for the owner and revokes that one. m_token stays as it is, so
        // what is tested is the revoking of one token and not the owner losing access.
        if (which == QLatin1String("revoked")) {
            const QString token = s().issueToken(QString::fromLatin1(kOwner));
            s().revokeToken(token);
            return bearer(token);
        }
        if (which == QLatin1String("unknown token"))
            return bearer(QStringLiteral("never-issued"));
        if (which == QLatin1String("bare token"))
            return {{QStringLiteral("Authorization"), m_token}};
        // "none" ends here, and so does a word that no branch above knows. A new kind of
        // credential needs its own branch, or its rows would quietly run without one.
        return {};
    }

    // Waits for the answer and returns it whatever its status, so a test can compare a 403 or a
    // 500 directly. When no usable answer comes (timeout, closed connection, bytes that are not
    // HTTP) an Exception leaves this method instead. `path` is appended as written and may hold a
    // query or percent escapes. No body (std::nullopt) is kept apart from an empty one.
    HttpResponse send(const QByteArray& method, const QString& path, const HttpHeaders& headers,
                      std::optional<QString> body = std::nullopt, std::chrono::milliseconds timeout = 5s) {
        HttpRequest request;
        request.method = method;
        request.url = QUrl(s().baseUrl() + path);
        request.headers = headers;
        request.body = std::move(body);
        request.timeout = timeout;
        return fixtures::await(m_http->send(std::move(request)));
    }

    // Polls as the device itself, with its own key. With an eTag the request becomes conditional:
    // 304 without a body while the record still has that tag, otherwise 200 with the whole record
    // and its new tag.
    HttpResponse poll(const QString& device, std::optional<QString> eTag = std::nullopt) {
        HttpHeaders headers = credential(QStringLiteral("key:") + device);
        if (eTag)
            headers.insert(QStringLiteral("If-None-Match"), *eTag);
        return send("GET", QStringLiteral("/api/v1.0/device/%1/status").arg(device), headers);
    }

  private slots:
    void init() {
        m_standIn = std::make_unique<StandIn>();
        // A result of 0 counts as a failed start. QVERIFY then leaves init(), and Qt Test does not
        // run the test function, which would otherwise fail at its first request with a less
        // telling message.
        QVERIFY(s().start() != 0);
        seed(s());
        m_token = s().issueToken(QString::fromLatin1(kOwner));
        m_http = std::make_unique<CorvaneHttp>();
    }

    // Qt Test calls this after a failed test as well, so a check that returns early from a test
    // does not leave its service running for the next one.
    void cleanup() {
        m_http.reset();
        m_standIn.reset();
    }

    // Walks one tag through its life: the first poll gives it, a poll with it gets 304, a change
    // makes it stale. The order matters, since the later steps each poll with the tag taken from
    // an earlier answer.
    void statusPollAnswersNotModifiedUntilTheRecordChanges() {
        const HttpResponse first = poll(QStringLiteral("dev0"));
        QCOMPARE(first.statusCode, 200);
        const QString eTag = first.headers.value(QStringLiteral("etag"));
        QVERIFY(!eTag.isEmpty());
        QCOMPARE(eTag, s().eTagOf(QStringLiteral("dev0")));

        const auto status = parseMessage(first.bodyBytes);
        QCOMPARE(status->device->id, QStringLiteral("dev0"));
        // One entry for each network and not for each membership: dev0 is in "home" alone, so
        // there is a single entry, and that lists both members of the network, dev0's own and
        // dev1's.
        QCOMPARE(status->config.size(), 1);
        QCOMPARE(status->config[0]->netid, QStringLiteral("net-home"));
        QCOMPARE(status->config[0]->vpns.size(), 2);
        // Only this device's own private key leaves the service.
        for (const auto& v : status->config[0]->vpns)
            QCOMPARE(*v->current->privateKey,
                     v->deviceid == QLatin1String("dev0") ? QStringLiteral("own-private-key") : QString());

        // The 304 has to repeat the tag, as a client that stores the tag of its latest answer
        // would otherwise lose it and fetch the whole record next time.
        const HttpResponse unchanged = poll(QStringLiteral("dev0"), eTag);
        QCOMPARE(unchanged.statusCode, 304);
        QVERIFY(unchanged.bodyBytes.isEmpty());
        QCOMPARE(unchanged.headers.value(QStringLiteral("etag")), eTag);

        // Another member's change shows in this device's record.
        auto renamed = fixtures::vpn("vpn1", "dev1", "home", 2);
        // The change is made to vpn1, which belongs to dev1, and is sent with the owner's token.
        // dev0 polls with its old tag afterwards and must get 200, so its tag has to cover the
        // other members' records and not just its own.
        renamed["name"] = "renamed";
        QCOMPARE(send("PATCH", QStringLiteral("/api/v1.0/vpn/vpn1"), credential(QStringLiteral("token")),
                      text(renamed))
                     .statusCode,
                 200);
        const HttpResponse changed = poll(QStringLiteral("dev0"), eTag);
        QCOMPARE(changed.statusCode, 200);
        QVERIFY(changed.headers.value(QStringLiteral("etag")) != eTag);
        QCOMPARE(parseMessage(changed.bodyBytes)->config[0]->vpns[1]->name, QStringLiteral("renamed"));

        // So does a change made to the store directly.
        const QString second = changed.headers.value(QStringLiteral("etag"));
        // No request announces this change. That the old tag still fails to match shows that the
        // tag follows the record's present content, so tests may edit the store by hand between
        // two polls.
        s().device(QStringLiteral("dev0"))->description = QStringLiteral("moved");
        QCOMPARE(poll(QStringLiteral("dev0"), second).statusCode, 200);
        QVERIFY(s().protocolErrors().isEmpty());
    }

    // The rows tell two refusals apart. 401 means that the credential does not count here:
    // missing, unknown, revoked, without "Bearer ", or of the wrong kind (a token for a status
    // poll, a device key for the lists). 403 means that the caller is known but the record is not
    // within its reach. The rows with 200 show that the same requests work on the caller's own
    // records.
    void credentialsReachOnlyTheirOwn_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");

        // The names differ from those in the store, so a request that is refused but carried out
        // all the same shows up in the name checks of the test.
        auto dev1 = fixtures::device("dev1");
        dev1["name"] = "taken-over";
        auto vpn1 = fixtures::vpn("vpn1", "dev1", "home", 2);
        vpn1["name"] = "taken-over";
        auto dev0 = fixtures::device("dev0");
        dev0["name"] = "renamed-by-itself";
        const QString key0 = QStringLiteral("key:dev0");

        QTest::addRow("status of another device")
            << QByteArray("GET") << "/api/v1.0/device/dev1/status" << key0 << "" << 403;
        QTest::addRow("update of another device")
            << QByteArray("PATCH") << "/api/v1.0/device/dev1" << key0 << text(dev1) << 403;
        QTest::addRow("enable of another device's vpn")
            << QByteArray("PATCH") << "/api/v1.0/vpn/vpn1/enable" << key0 << text(vpn1) << 403;
        QTest::addRow("update of another device's vpn")
            << QByteArray("PATCH") << "/api/v1.0/vpn/vpn1" << key0 << text(vpn1) << 403;
        QTest::addRow("read of another device's vpn")
            << QByteArray("GET") << "/api/v1.0/vpn/vpn1" << key0 << "" << 403;
        QTest::addRow("delete of another device")
            << QByteArray("DELETE") << "/api/v1.0/device/dev1" << key0 << "" << 403;
        QTest::addRow("delete of another device's vpn")
            << QByteArray("DELETE") << "/api/v1.0/vpn/vpn1" << key0 << "" << 403;
        // The header's key decides who is calling. The body is consistent in itself, with dev1's
        // id and dev1's key, and is refused because the header holds the key of dev0.
        QTest::addRow("push as another device") << QByteArray("POST") << "/api/v1.0/device/dev1/push" << key0
                                                << text(push("dev1", "dev0")) << 403;
        QTest::addRow("status without a key") << QByteArray("GET") << "/api/v1.0/device/dev0/status"
                                              << "none"
                                              << "" << 401;
        QTest::addRow("status with an unknown key") << QByteArray("GET") << "/api/v1.0/device/dev0/status"
                                                    << "key:unknown"
                                                    << "" << 401;
        // A valid owner's token is still refused: the status belongs to the device and is asked
        // for with the device's key. The next two rows are the reverse, a valid device key on
        // lists that want a token.
        QTest::addRow("status with a token") << QByteArray("GET") << "/api/v1.0/device/dev0/status"
                                             << "token"
                                             << "" << 401;
        QTest::addRow("device list with a key")
            << QByteArray("GET") << "/api/v1.0/device" << key0 << "" << 401;
        QTest::addRow("network list with a key") << QByteArray("GET") << "/api/v1.0/net" << key0 << "" << 401;
        QTest::addRow("update of a device with nothing") << QByteArray("PATCH") << "/api/v1.0/device/dev1"
                                                         << "none" << text(dev1) << 401;
        QTest::addRow("update of its own device with an unknown key")
            << QByteArray("PATCH") << "/api/v1.0/device/dev0"
            << "key:unknown" << text(dev0) << 401;
        QTest::addRow("device list with a revoked token") << QByteArray("GET") << "/api/v1.0/device"
                                                          << "revoked"
                                                          << "" << 401;
        QTest::addRow("device list with a token never issued") << QByteArray("GET") << "/api/v1.0/device"
                                                               << "unknown token"
                                                               << "" << 401;
        QTest::addRow("device list with a token without Bearer") << QByteArray("GET") << "/api/v1.0/device"
                                                                 << "bare token"
                                                                 << "" << 401;
        QTest::addRow("user record with a revoked token") << QByteArray("GET") << "/api/v1.0/auth/user"
                                                          << "revoked"
                                                          << "" << 401;
        // The credential is checked before the body: a refused caller's body
        // is not read.
        QTest::addRow("body not JSON without a credential") << QByteArray("PATCH") << "/api/v1.0/vpn/vpn0"
                                                            << "none"
                                                            << "{not json" << 401;
        QTest::addRow("update with a token of another user") << QByteArray("PATCH") << "/api/v1.0/device/dev1"
                                                             << "stranger" << text(dev1) << 403;
        QTest::addRow("members with a token of another user")
            << QByteArray("GET") << "/api/v1.0/accounts/acct1/users"
            << "stranger"
            << "" << 403;
        QTest::addRow("update of its own device")
            << QByteArray("PATCH") << "/api/v1.0/device/dev0" << key0 << text(dev0) << 200;
        QTest::addRow("enable of its own vpn") << QByteArray("PATCH") << "/api/v1.0/vpn/vpn0/enable" << key0
                                               << text(fixtures::vpn("vpn0", "dev0", "home", 1)) << 200;
        QTest::addRow("push as itself") << QByteArray("POST") << "/api/v1.0/device/dev0/push" << key0
                                        << text(push("dev0", "dev1")) << 200;
    }

    void credentialsReachOnlyTheirOwn() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, who);
        QFETCH(QString, body);
        QFETCH(int, status);

        // The empty text in the body column stands for a request without a body, since a QString
        // column has no value for "none".
        const HttpResponse response =
            send(method, path, credential(who), body.isEmpty() ? std::nullopt : std::optional<QString>(body));
        QCOMPARE(response.statusCode, status);
        // A refusal for lack of rights is a proper answer to a well-formed request, so it must not
        // be counted among the protocol errors, which stand for requests that the client should
        // not have built that way.
        QVERIFY(s().protocolErrors().isEmpty());

        // Nothing of dev1 changed, whatever the request was.
        QCOMPARE(s().devices.size(), 2);
        QCOMPARE(s().vpns.size(), 2);
        QCOMPARE(*s().device(QStringLiteral("dev1"))->name, QStringLiteral("host-dev1"));
        QCOMPARE(*s().vpn(QStringLiteral("vpn1"))->name, QStringLiteral("dev1.home"));
        // Only for refused rows: the accepted ones do change something of dev0 or record a push. A
        // refused request must leave dev0 alone too, as its key was the one presented in many of
        // these rows.
        if (status != 200) {
            QVERIFY(decodeJson(response.bodyBytes).at("error").is_string());
            QVERIFY(s().pushes.isEmpty());
            QCOMPARE(*s().device(QStringLiteral("dev0"))->name, QStringLiteral("host-dev0"));
            QCOMPARE(*s().vpn(QStringLiteral("vpn0"))->enable, false);
        }
    }

    // Each row is a request with an accepted credential and a body the service cannot take, and
    // ends in 400. A body that is merely incomplete or mistyped is tested as well as one that is
    // no JSON, so that a client sending the wrong shape fails here and not by a default filled in
    // silently.
    void bodyTheReaderRefusesIsAProtocolError_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("body");

        auto noEnable = fixtures::vpn("vpn0", "dev0", "home", 1);
        noEnable.erase("enable");
        auto textInterval = fixtures::device("dev0");
        textInterval["checkInterval"] = "10";
        // The inner braces make an object with one key, {"userEndpoints": "yes"}. The network
        // around it is sound, so the row shows that a fault inside a nested record refuses the
        // whole body.
        auto wrongPolicies = fixtures::network("lab");
        wrongPolicies["policies"] = {{"userEndpoints", "yes"}};
        auto noVoip = push("dev0", "dev1");
        noVoip.erase("isVoIP");
        auto leaked = fixtures::vpn("vpn0", "dev0", "home", 1);
        leaked["current"]["privateKey"] = "sent-by-mistake";

        QTest::addRow("text that is not JSON") << QByteArray("PATCH") << "/api/v1.0/vpn/vpn0"
                                               << "token"
                                               << "{not json";
        QTest::addRow("a required key missing") << QByteArray("PATCH") << "/api/v1.0/vpn/vpn0/enable"
                                                << "token" << text(noEnable);
        QTest::addRow("a value of the wrong type") << QByteArray("PATCH") << "/api/v1.0/device/dev0"
                                                   << "token" << text(textInterval);
        QTest::addRow("no body") << QByteArray("POST") << "/api/v1.0/net"
                                 << "token"
                                 << "";
        QTest::addRow("a nested record refused") << QByteArray("POST") << "/api/v1.0/net"
                                                 << "token" << text(wrongPolicies);
        QTest::addRow("a list where a record goes") << QByteArray("POST") << "/api/v1.0/accounts/"
                                                    << "token"
                                                    << "[]";
        QTest::addRow("a push without isVoIP") << QByteArray("POST") << "/api/v1.0/device/dev0/push"
                                               << "key:dev0" << text(noVoip);
        // The path says vpn0 and the body vpn1. Neither wins: the request is refused, and the test
        // checks that vpn0 keeps its name.
        QTest::addRow("a body for another id") << QByteArray("PATCH") << "/api/v1.0/vpn/vpn0"
                                               << "token" << text(fixtures::vpn("vpn1", "dev1", "home", 2));
        // Together with the other table this fixes the order of the checks: credential first
        // (401), then the body (400), then whether the caller reaches the record (403). Here the
        // key is known and the body lacks "enable", so the answer is 400 although dev0 could not
        // have touched vpn1 with a good body either.
        QTest::addRow("a body refused for a vpn the key does not reach")
            << QByteArray("PATCH") << "/api/v1.0/vpn/vpn1/enable"
            << "key:dev0" << text(noEnable);
        // The body is complete and of the right types, and the membership is the caller's own. It
        // is refused for the private key it carries, and the test checks that the stored key is
        // still "own-private-key".
        QTest::addRow("the calling device's private key") << QByteArray("PATCH") << "/api/v1.0/vpn/vpn0"
                                                          << "key:dev0" << text(leaked);
        QTest::addRow("a new service with a value of the wrong type")
            << QByteArray("POST") << "/api/v1.0/service"
            << "token"
            << text(fixtures::Json{{"serviceGroup", "group1"}, {"name", 5}, {"net", {{"netName", "edge"}}}});
    }

    void bodyTheReaderRefusesIsAProtocolError() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, who);
        QFETCH(QString, body);

        const HttpResponse response =
            send(method, path, credential(who), body.isEmpty() ? std::nullopt : std::optional<QString>(body));
        QCOMPARE(response.statusCode, 400);
        QVERIFY(decodeJson(response.bodyBytes).at("error").is_string());
        QCOMPARE(s().protocolErrors().size(), 1);
        // An error starts with the method and path of its request, such as "PATCH
        // /api/v1.0/vpn/vpn0", so a failing client test names the call at fault.
        QVERIFY2(s().protocolErrors()[0].startsWith(QString::fromLatin1(method) + QLatin1Char(' ') + path),
                 qPrintable(s().protocolErrors()[0]));
        // Had one of the refused POST requests been stored, there would be a second network or
        // account here, or a push.
        QCOMPARE(s().networks.size(), 1);
        QCOMPARE(s().accounts.size(), 1);
        QVERIFY(s().pushes.isEmpty());
        QCOMPARE(*s().vpn(QStringLiteral("vpn0"))->current->privateKey, QStringLiteral("own-private-key"));
        QCOMPARE(*s().vpn(QStringLiteral("vpn0"))->name, QStringLiteral("dev0.home"));
    }

    // An override without a count is good for one request. It stands in front of the service, so
    // the first PATCH gets the 500 and changes nothing, and the second, the very same request,
    // reaches the service.
    void overrideAnswersOnceThenTheServiceDoes() {
        QStringList seenArgs;
        const int id =
            s().override("PATCH", QStringLiteral("/api/v1.0/vpn/*/enable"), [&](const Request& request) {
                // Each "*" in the pattern takes one segment of the path and hands it over in
                // `args`: "/api/v1.0/vpn/vpn0/enable" gives the single entry "vpn0".
                seenArgs = request.args;
                return Response::error(500, QStringLiteral("down for a moment"));
            });
        const QString body = text(fixtures::vpn("vpn0", "dev0", "home", 1));
        const HttpHeaders key = credential(QStringLiteral("key:dev0"));

        const HttpResponse failed = send("PATCH", QStringLiteral("/api/v1.0/vpn/vpn0/enable"), key, body);
        QCOMPARE(failed.statusCode, 500);
        QCOMPARE(decodeJson(failed.bodyBytes).at("error").get<std::string>(), "down for a moment");
        QCOMPARE(seenArgs, QStringList{QStringLiteral("vpn0")});
        QCOMPARE(*s().vpn(QStringLiteral("vpn0"))->enable, false);
        QCOMPARE(s().remainingTimes(id), 0);

        // The body is the membership as seeded, whose "enable" is false, and yet the answer and
        // the store say true: the path switches it on, not the flag in the body.
        const HttpResponse served = send("PATCH", QStringLiteral("/api/v1.0/vpn/vpn0/enable"), key, body);
        QCOMPARE(served.statusCode, 200);
        QCOMPARE(*parseVpn(served.body())->enable, true);
        QCOMPARE(*s().vpn(QStringLiteral("vpn0"))->enable, true);
        // Two, as the journal also holds the request that the override answered. The 500 of an
        // override is not a protocol error either, which the next check shows.
        QCOMPARE(s().requests("PATCH", QStringLiteral("/api/v1.0/vpn/*/enable")).size(), 2);
        QVERIFY(s().protocolErrors().isEmpty());
    }

    // "**" also takes several segments, here "dev0/status", where "*" would stop at the slash. An
    // override with kAlways is not counted down: after three answers its remaining times still
    // read kAlways, and it goes only when it is removed.
    void persistentOverrideAnswersUntilRemoved() {
        const int id = s().override(
            "GET", QStringLiteral("/api/v1.0/device/**"),
            [](const Request&) { return Response::error(404, QStringLiteral("gone")); }, StandIn::kAlways);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(poll(QStringLiteral("dev0")).statusCode, 404);
        QCOMPARE(s().remainingTimes(id), StandIn::kAlways);
        s().removeOverride(id);
        QCOMPARE(poll(QStringLiteral("dev0")).statusCode, 200);
    }

    // "atLeastMs" is the earliest the call may end, and "timeoutMs" is what the client allows. For
    // "never" the client's timeout of 400 ms is what ends the call, and 360 leaves 40 ms for a
    // timer that fires a little early. The last two rows must fail by themselves, so their timeout
    // is long and their lower limit 0.
    void faultsTheClientSees_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<int>("timeoutMs");

        QTest::addRow("the service's answer, late") << "delay" << true << 300 << 5000;
        QTest::addRow("no answer at all") << "never" << false << 360 << 400;
        QTest::addRow("connection closed") << "close" << false << 0 << 5000;
        QTest::addRow("bytes that are not HTTP") << "garbage" << false << 0 << 5000;
    }

    void faultsTheClientSees() {
        QFETCH(QString, fault);
        QFETCH(bool, answered);
        QFETCH(int, atLeastMs);
        QFETCH(int, timeoutMs);

        // For as long as the test runs: the network stack sends a request again
        // by itself when its connection closes without an answer.
        s().override(
            "GET", QStringLiteral("/api/v1.0/device/*/status"),
            [&](const Request& request) {
                // Lets the service make its real answer and only delays it, so that the status and
                // the tag can be checked like those of an undisturbed poll.
                if (fault == QLatin1String("delay"))
                    return s().serve(request).after(300ms);
                if (fault == QLatin1String("never"))
                    return Response::never();
                if (fault == QLatin1String("close"))
                    return Response::closeConnection();
                return Response::raw("this is not HTTP\r\n\r\n");
            },
            StandIn::kAlways);

        QElapsedTimer clock;
        clock.start();
        // Stays empty when send() throws, which is how an unanswered request is told from one
        // answered with an error status.
        std::optional<HttpResponse> response;
        QString failure;
        try {
            response = send("GET", QStringLiteral("/api/v1.0/device/dev0/status"),
                            credential(QStringLiteral("key:dev0")), std::nullopt,
                            std::chrono::milliseconds(timeoutMs));
        } catch (const Exception& e) {
            failure = e.text();
        }
        QVERIFY(clock.elapsed() >= atLeastMs);
        QCOMPARE(response.has_value(), answered);
        if (answered) {
            QCOMPARE(response->statusCode, 200);
            QCOMPARE(response->headers.value(QStringLiteral("etag")), s().eTagOf(QStringLiteral("dev0")));
        } else {
            QVERIFY(!failure.isEmpty());
        }
        // The request did reach the service. Without this check a client that failed before
        // sending anything would pass the three rows that expect a failure.
        QVERIFY(!s().journal().isEmpty());
    }

    void journalKeepsRequestsWithLowerCaseHeaderNames() {
        const QString body = text(fixtures::vpn("vpn0", "dev0", "home", 1));
        const HttpHeaders headers{{QStringLiteral("X-API-KEY"), QStringLiteral("device-key-dev0")},
                                  {QStringLiteral("If-None-Match"), QStringLiteral("\"abc\"")},
                                  {QStringLiteral("X-Mixed-Case"), QStringLiteral("Kept As Sent")}};
        // The query is part of what is sent but not of the path: the journal keeps "trace=1"
        // apart, and the patterns further down match the path without it.
        QCOMPARE(send("PATCH", QStringLiteral("/api/v1.0/vpn/vpn0?trace=1"), headers, body).statusCode, 200);

        QCOMPARE(s().journal().size(), 1);
        const Request& seen = s().journal().first();
        QCOMPARE(seen.method, QByteArray("PATCH"));
        QCOMPARE(seen.path, QStringLiteral("/api/v1.0/vpn/vpn0"));
        QCOMPARE(seen.query, QStringLiteral("trace=1"));
        QCOMPARE(seen.body, body.toUtf8());
        QCOMPARE(seen.headers.value(QStringLiteral("x-api-key")), QStringLiteral("device-key-dev0"));
        QCOMPARE(seen.headers.value(QStringLiteral("if-none-match")), QStringLiteral("\"abc\""));
        QCOMPARE(seen.headers.value(QStringLiteral("x-mixed-case")), QStringLiteral("Kept As Sent"));
        // header() finds a name in whatever case it is asked for. The map itself has lower-case
        // keys, so a direct lookup in `headers` has to use those; the values keep their case.
        QCOMPARE(seen.header(QStringLiteral("X-Api-Key")), QStringLiteral("device-key-dev0"));
        for (const QString& name : seen.headers.keys())
            QCOMPARE(name, name.toLower());

        // The filters are narrowed one by one: the right method finds the request, another method
        // finds none, and "*" as the method finds it again.
        QCOMPARE(s().requests("PATCH", QStringLiteral("/api/v1.0/vpn/*")).size(), 1);
        QCOMPARE(s().requests("GET", QStringLiteral("/api/v1.0/vpn/*")).size(), 0);
        QCOMPARE(s().requests("*", QStringLiteral("/api/v1.0/**")).size(), 1);
        s().clearJournal();
        QVERIFY(s().journal().isEmpty());
    }

    void pathsAreDecodedOnceAndMatchedExactly_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("protocolError");

        // The empty id marks a record that the service has yet to name, and the parent puts the
        // new member into the owner's account.
        auto member = fixtures::account();
        member["id"] = "";
        member["parent"] = "acct1";
        member["email"] = "new@example.test";

        QTest::addRow("an e-mail address as sent")
            << QByteArray("GET") << "/api/v1.0/accounts/owner@example.test"
            << "" << 200 << false;
        QTest::addRow("an encoded e-mail address")
            << QByteArray("GET") << "/api/v1.0/accounts/owner%40example.test"
            << "" << 200 << false;
        // "%2540" decoded once is "%40", so the service looks for "owner%40example.test", which is
        // no member's address, and answers 403. Decoded twice it would become the owner's address
        // and be answered with 200.
        QTest::addRow("decoded once only") << QByteArray("GET") << "/api/v1.0/accounts/owner%2540example.test"
                                           << "" << 403 << false;
        QTest::addRow("a new member, trailing slash")
            << QByteArray("POST") << "/api/v1.0/accounts/" << text(member) << 200 << false;
        // Only the form with the trailing slash exists for this call. A client that drops it gets
        // 404 and a protocol error, while the 403 above is none: there the path is known and just
        // the address is not.
        QTest::addRow("a new member, no trailing slash")
            << QByteArray("POST") << "/api/v1.0/accounts" << text(member) << 404 << true;
        QTest::addRow("an empty id") << QByteArray("PATCH") << "/api/v1.0/device/"
                                     << text(fixtures::device("dev0")) << 404 << true;
        QTest::addRow("a method the path lacks") << QByteArray("PUT") << "/api/v1.0/vpn/vpn0"
                                                 << "" << 405 << true;
    }

    void pathsAreDecodedOnceAndMatchedExactly() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(bool, protocolError);

        const HttpResponse response = send(method, path, credential(QStringLiteral("token")),
                                           body.isEmpty() ? std::nullopt : std::optional<QString>(body));
        QCOMPARE(response.statusCode, status);
        QCOMPARE(s().protocolErrors().size(), protocolError ? 1 : 0);
        // Both spellings of the address must lead to the same list, with the owner's account alone
        // in it. The POST that also ends in 200 is left out, as it is sent for its status only.
        if (method == "GET" && status == 200) {
            const nlohmann::json list = decodeJson(response.bodyBytes);
            QCOMPARE(list.size(), size_t(1));
            QCOMPARE(list[0].at("email").get<std::string>(), kOwner);
        }
    }

    // After expectNoOtherCalls() a request is expected when expect() names it or an override
    // matches it; the override for "/api/v1.0/server" needs no expect() of its own.
    void unexpectedCallsAreProtocolErrors() {
        s().expectNoOtherCalls();
        s().expect("GET", QStringLiteral("/api/v1.0/device/*/status"));
        s().override("GET", QStringLiteral("/api/v1.0/server"),
                     [](const Request&) { return Response::json(OrderedJson::array()); });

        QCOMPARE(poll(QStringLiteral("dev0")).statusCode, 200);
        QCOMPARE(
            send("GET", QStringLiteral("/api/v1.0/server"), credential(QStringLiteral("token"))).statusCode,
            200);
        QVERIFY(s().protocolErrors().isEmpty());

        // Still answered, but recorded.
        QCOMPARE(send("GET", QStringLiteral("/api/v1.0/net"), credential(QStringLiteral("token"))).statusCode,
                 200);
        QCOMPARE(s().protocolErrors(), QStringList{QStringLiteral("unexpected call: GET /api/v1.0/net")});
    }

    void registrationGivesANewDeviceItsKey() {
        // What the service has to supply is sent empty: the id, the key and the account, which it
        // takes from the user of the token.
        auto fresh = fixtures::device("");
        fresh["apiKey"] = "";
        fresh["registered"] = false;
        fresh["accountid"] = "";
        const HttpResponse created = send("POST", QStringLiteral("/api/v1.0/device"),
                                          credential(QStringLiteral("token")), text(fresh));
        QCOMPARE(created.statusCode, 200);
        const auto device = parseDevice(created.body());
        QVERIFY(!device->id->isEmpty());
        QVERIFY(!device->apiKey->isEmpty());
        QCOMPARE(*device->accountid, QStringLiteral("acct1"));
        QCOMPARE(*device->registered, true);
        QCOMPARE(s().devices.size(), 3);

        // The key just handed out has to work at once, for the new device's own status. Its
        // configuration is empty because the device is in no network yet.
        const HttpResponse status = send("GET", QStringLiteral("/api/v1.0/device/%1/status").arg(*device->id),
                                         {{QStringLiteral("X-API-KEY"), *device->apiKey}});
        QCOMPARE(status.statusCode, 200);
        QVERIFY(parseMessage(status.bodyBytes)->config.isEmpty());
        QVERIFY(s().protocolErrors().isEmpty());
    }

    // The code takes the place of the device's id in the status path, and no credential is sent:
    // the device does not have its key yet and learns it from this very answer. The answer marks
    // it as registered and uses up the code, so a second try gets 404 and not the key again.
    void ezCodeRegistersItsDeviceOnce() {
        auto waiting = fixtures::device("dev2");
        waiting["registered"] = false;
        waiting["ezCode"] = "EZ-2041";
        s().devices.append(record<Device>(waiting));

        const HttpResponse first = send("GET", QStringLiteral("/api/v1.0/device/EZ-2041/status"), {});
        QCOMPARE(first.statusCode, 200);
        const auto status = parseMessage(first.bodyBytes);
        QCOMPARE(*status->device->id, QStringLiteral("dev2"));
        QCOMPARE(*status->device->apiKey, QStringLiteral("device-key-dev2"));
        QCOMPARE(*s().device(QStringLiteral("dev2"))->registered, true);

        QCOMPARE(send("GET", QStringLiteral("/api/v1.0/device/EZ-2041/status"), {}).statusCode, 404);
    }

    // A new service as a client asks for one, without what the service gives
    // it (dates, container, status, host; the network's policies and the
    // membership's keys): it is placed on the server of its group, its new
    // network takes the server's subnet, and its members get addresses in it.
    void newServiceGetsWhatItLeavesOut() {
        // seed() adds no server, and a service needs one to be placed on.
        s().servers = {record<Server>(fixtures::server())};
        // Takes its record by value and returns it with the account and the author filled in, so
        // the network, the membership and the service below share the same owner.
        const auto user = [](fixtures::Json record) {
            record["accountid"] = "acct1";
            record["createdBy"] = record["updatedBy"] = kOwner;
            return record;
        };
        const fixtures::Json net = user({{"id", ""},
                                         {"netName", "edge"},
                                         {"description", "Lisbon"},
                                         {"default", {{"dns", {"9.9.9.9"}}}}});
        const fixtures::Json vpn = user(
            {{"id", ""},
             {"deviceid", ""},
             {"name", ""},
             {"netid", ""},
             {"netName", "edge"},
             {"failover", 0},
             {"failCount", 0},
             {"enable", true},
             {"tags", fixtures::Json::array()},
             {"current", {{"dns", {"9.9.9.9"}}, {"listenPort", 51830}, {"endpoint", "127.0.0.2:51830"}}}});
        const fixtures::Json body = user({{"id", ""},
                                          {"serviceGroup", "group1"},
                                          {"apikey", "group-key"},
                                          {"email", kOwner},
                                          {"subscriptionid", ""},
                                          {"server", ""},
                                          {"net", net},
                                          {"vpn", vpn},
                                          {"ipAddress", ""},
                                          {"name", "edge"},
                                          {"description", "Lisbon"},
                                          {"serviceType", "Tunnel"},
                                          {"servicePort", 51830},
                                          {"defaultSubnet", "100.64.10.0/24"}});
        const HttpResponse created = send("POST", QStringLiteral("/api/v1.0/service"),
                                          credential(QStringLiteral("token")), text(body));
        QCOMPARE(created.statusCode, 200);
        QVERIFY(s().protocolErrors().isEmpty());
        const auto made = parseService(created.body());
        QVERIFY(!made->id->isEmpty());
        QVERIFY(made->created);
        QCOMPARE(*made->status, QStringLiteral("running"));
        QCOMPARE(*made->servicePort, 51830);
        const QString netId = *made->net->id;
        QVERIFY(!netId.isEmpty());
        QCOMPARE(*s().network(netId)->defaultSettings->address,
                 QStringList{QStringLiteral("100.64.10.0/24")});

        // Looks the membership up in the store by the id from the answer. The public key was not
        // in the request; the endpoint and the DNS server were, and have to come through
        // unchanged.
        const auto own = s().vpn(*made->vpn->id);
        QVERIFY(!own->current->publicKey->isEmpty());
        QCOMPARE(*own->current->endpoint, QStringLiteral("127.0.0.2:51830"));
        QCOMPARE(*own->current->dns, QStringList{QStringLiteral("9.9.9.9")});
        QCOMPARE(*own->current->address, QStringList{QStringLiteral("100.64.10.1/24")});

        auto member = fixtures::vpn("", "dev0", "edge", 3);
        // The network's id was made by the service when it created the network, so the id in the
        // fixture cannot be right and is replaced by the one from the answer.
        member["netid"] = netId.toStdString();
        member["current"]["address"] = fixtures::Json::array();
        member["current"]["privateKey"] = "";
        const HttpResponse joined =
            send("POST", QStringLiteral("/api/v1.0/vpn"), credential(QStringLiteral("token")), text(member));
        QCOMPARE(joined.statusCode, 200);
        QCOMPARE(*parseVpn(joined.body())->current->address, QStringList{QStringLiteral("100.64.10.2/24")});
        QVERIFY(s().protocolErrors().isEmpty());
    }

    void softDeleteRefusesWhileTheAccountHoldsRecords() {
        const QString path = QStringLiteral("/api/v1.0/accounts/acct1/soft");
        const HttpResponse refused = send("DELETE", path, credential(QStringLiteral("token")));
        QCOMPARE(refused.statusCode, 400);
        QVERIFY(!decodeJson(refused.bodyBytes).at("error").get<std::string>().empty());
        QCOMPARE(s().accounts.size(), 1);

        // Empties the store directly and not by requests. All three lists go at once, so the test
        // shows that an account without records can be deleted, not which kind of record held it
        // back.
        s().vpns.clear();
        s().devices.clear();
        s().networks.clear();
        QCOMPARE(send("DELETE", path, credential(QStringLiteral("token"))).statusCode, 200);
        QVERIFY(s().accounts.isEmpty());
    }

    // The corvane-standin program, as the run script starts it: its sign-in
    // offers several identity providers (so the client asks which one), it
    // serves a help page for every page name the client asks for, and its
    // update manifest names the running version.
    void demoProgramOffersTheChooserHelpAndManifest() {
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system pick a free one, so the test does not collide with a service
        // already running. The port chosen is then known only from the program's output.
        program.start(QStringLiteral(STANDIN_PATH), {QStringLiteral("--port"), QStringLiteral("0"),
                                                     QStringLiteral("--quiet")});
        QVERIFY(program.waitForStarted());
        // Also runs when a check below fails and returns early, so the program does not outlive
        // the test.
        const auto stop = qScopeGuard([&] {
            program.kill();
            program.waitForFinished();
        });
        // Its first line names its address.
        QTRY_VERIFY_WITH_TIMEOUT(program.canReadLine(), 10000);
        // Takes the last word of the line, so the text before the address may change as long as
        // the address stays at its end.
        const QString base = QString::fromUtf8(program.readLine()).trimmed().section(QLatin1Char(' '), -1);
        QVERIFY2(base.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(base));
        // Talks to the started program and not to the service from init(), which is why send()
        // with its s().baseUrl() is of no use here. It sends no credential: these pages and
        // parameters have to be there before anyone has signed in.
        const auto get = [&](const QString& path) {
            HttpRequest request;
            request.method = "GET";
            request.url = QUrl(base + path);
            request.timeout = 5s;
            return fixtures::await(m_http->send(std::move(request)));
        };

        const HttpResponse parameters =
            get(QStringLiteral("/api/v1.0/auth/oauth2_url?redirect_uri=com.corvane.agent://callback/agent"));
        QCOMPARE(parameters.statusCode, 200);
        const auto providers = decodeJson(parameters.bodyBytes).at("providers");
        QVERIFY2(providers.size() >= 2, providers.dump().c_str());
        const QStringList known{"apple", "google-oauth2", "windowslive", "Username-Password-Authentication"};
        for (const auto& provider : providers)
            QVERIFY2(known.contains(QString::fromStdString(provider.get<std::string>())), provider.dump().c_str());

        // The home page's, the placeholder screens' and the panel screens'.
        for (const char* name : {"main-screen", "accounts", "devices", "networks", "services", "join-network",
                                 "wizards", "ip", "settings", "vpn", "video", "text-chat", "conference"}) {
            const HttpResponse page = get(QStringLiteral("/help/%1.html").arg(QLatin1String(name)));
            QVERIFY2(page.statusCode == 200, name);
            // Compares the start only, as a charset may follow the type, for example "text/html;
            // charset=utf-8".
            QVERIFY2(page.headers.value(QStringLiteral("content-type")).startsWith(QLatin1String("text/html")),
                     name);
            // A help page has to offer its own way to close, through this call to the program that
            // shows it. A page added without it fails here under its name.
            QVERIFY2(page.body().contains(QLatin1String("callHandler('closeWebView')")), name);
        }
        QCOMPARE(get(QStringLiteral("/help/help.css")).statusCode, 200);
        // Shows that the pages above really exist and are not one answer given to whatever name is
        // asked for.
        QCOMPARE(get(QStringLiteral("/help/none.html")).statusCode, 404);

        const HttpResponse manifest = get(QStringLiteral("/corvane-app-windows.json"));
        QCOMPARE(manifest.statusCode, 200);
        // The manifest has the version without the build part: "1.2.3+45" is cut at the "+" and
        // compared as "1.2.3".
        QCOMPARE(QString::fromStdString(decodeJson(manifest.bodyBytes).at("version").get<std::string>()),
                 appVersion.section(QLatin1Char('+'), 0, 0));
    }
};

// Creates the application object before the tests run; Qt's networking and the QProcess above
// depend on its event loop.
QTEST_MAIN(TstStandIn)
#include "tst_standin.moc"
