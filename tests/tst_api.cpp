// The account-service client against the stand-in service on loopback.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/failure.h"
#include "fixtures/late_change.h"
#include "fixtures/records.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/device_name.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_native_side.h"
#include "utilities/environment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace corvane;
using namespace std::chrono_literals;
using standin::Request;
using standin::Response;
using standin::StandIn;

namespace {

using fixtures::failureOf;

QStringList logged;

void keepLogLine(QtMsgType, const QMessageLogContext&, const QString& text) { logged << text; }

} // namespace

class TstApi : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;
    QList<std::chrono::milliseconds> waits;
    // The account client's retries held back until it is settled; cleanup()
    // lets go of it, so that a change a failed test held does not land on
    // the next one.
    std::shared_ptr<Settlement> held;

    void holdRetries() {
        held = std::make_shared<Settlement>();
        fixtures::holdRetriesUntil(held);
    }

    // This computer as the stand-in knows it, signed in as the demo owner.
    void signIn(QString token = QString(), int validForSeconds = 3600) {
        if (token.isNull())
            token = service->issueToken(standin::kDemoOwnerEmail);
        credentials = SignInRecord{token, QDateTime::currentDateTimeUtc().addSecs(validForSeconds),
                                   {QStringLiteral("Demo Owner"), standin::kDemoOwnerEmail}};
    }

    Ptr<VPN> ownVpn(const QString& netName = "home") { return fixtures::ownVpn(*message, netName); }

    // This computer is no member of "lab" at the stand-in.
    void leaveLab() {
        service->vpns.removeIf(
            [](const Ptr<VPN>& v) { return v->deviceid == standin::kDemoDeviceId && v->netid == "net-lab"; });
    }

    // A new membership of this computer in "lab", as a screen builds it.
    Ptr<VPN> newLabVpn() const {
        return std::make_shared<VPN>(VPN{.id = "", .accountid = standin::kDemoAccountId,
                                         .deviceid = message->device->id, .name = "this.garage",
                                         .netid = "net-lab", .netName = "lab", .failover = 0, .failCount = 0,
                                         .enable = false, .tags = QStringList(),
                                         .createdBy = standin::kDemoOwnerEmail,
                                         .updatedBy = standin::kDemoOwnerEmail});
    }

    Ptr<VPN> otherVpn() {
        for (const auto& vpn : message->config.first()->vpns)
            if (vpn->deviceid != message->device->id)
                return vpn;
        qFatal("no VPN of another device");
    }

    QList<Request> sent(const QByteArray& method, const QString& pattern) {
        return service->requests(method, pattern);
    }

    QByteArray settingsFileBytes() {
        QFile file(api().settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        platform::setFolders({dir->filePath("support"), dir->filePath("documents"), dir->filePath("tmp")});
        platform::setDataProtection(nullptr);
        service = std::make_unique<StandIn>();
        QVERIFY(service->start());
        standin::seedDemo(*service, QStringLiteral("this-pc"));
        setEnvironment({service->baseUrl(), service->baseUrl()});
        setTunnelNativeSide(std::make_shared<SimulatedTunnelNativeSide>());

        message = Message::copy(*service->statusOf(standin::kDemoDeviceId));
        message->eTag = QString();
        loginServer = service->baseUrl();
        credentials.reset();
        currentAccount.reset();
        unauthorized = false;
        refreshNeeded = false;
        // The first settings load stamps and sends the device; the tests of
        // the settings file turn it back on.
        firstLoad = false;
        waits.clear();
        api().setWait([this](std::chrono::milliseconds wait) -> QCoro::Task<> {
            waits << wait;
            co_return;
        });
        setDeviceInfo({[] { return QStringLiteral("this-pc"); }, [] { return QStringLiteral("Debian 12"); }});
    }

    void cleanup() {
        if (held) {
            service->clearOverrides();
            held->settle();
            held.reset();
            QVERIFY(fixtures::waitForVpnChanges());
        }
        QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n')));
        service.reset();
        credentials.reset();
    }

    // The program's version is the build's: the project's version and the
    // build number that CMake was given (this test's build has a number of
    // its own, see tests/CMakeLists.txt).
    void appVersionIsTheBuilds() { QCOMPARE(appVersion, QStringLiteral(BUILD_VERSION)); }

    // Which credential each operation sends, signed in or not.
    void headerChoice_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("signedIn"); // "no", "yes", "expired", "empty token"
        QTest::addColumn<QString>("expected"); // "token", "token+json", "key", "key+json", "none", "refused"

        QTest::addRow("status") << "getStatus" << "yes" << "key";
        QTest::addRow("enable own, signed in") << "enableVPN own" << "yes" << "token+json";
        QTest::addRow("enable own, signed out") << "enableVPN own" << "no" << "key";
        QTest::addRow("enable other, signed out") << "enableVPN other" << "no" << "refused";
        QTest::addRow("disable own, expired") << "disableVPN own" << "expired" << "key";
        QTest::addRow("update own, empty token") << "updateVPN own" << "empty token" << "key";
        QTest::addRow("update own, signed in") << "updateVPN own" << "yes" << "token+json";
        QTest::addRow("read, signed in") << "readVPN" << "yes" << "token+json";
        QTest::addRow("read, signed out") << "readVPN" << "no" << "key";
        QTest::addRow("list VPNs, expired token still sent") << "getVPNs" << "expired" << "token";
        QTest::addRow("list VPNs, signed out") << "getVPNs" << "no" << "refused";
        QTest::addRow("delete VPN, expired token still sent") << "deleteVPN" << "expired" << "token+json";
        QTest::addRow("delete VPN, signed out") << "deleteVPN" << "no" << "key";
        QTest::addRow("networks") << "getNetworks" << "yes" << "token";
        QTest::addRow("networks signed out") << "getNetworks" << "no" << "refused";
        QTest::addRow("push signed in") << "sendPush" << "yes" << "token+json";
        QTest::addRow("push empty token") << "sendPush" << "empty token" << "key+json";
        QTest::addRow("update manifest") << "checkForUpdates" << "no" << "none";
        QTest::addRow("update own device") << "updateDevice" << "yes" << "key+json";
    }
    void headerChoice() {
        QFETCH(QString, operation);
        QFETCH(QString, signedIn);
        QFETCH(QString, expected);

        if (signedIn == "yes")
            signIn();
        else if (signedIn == "expired")
            signIn(QString(), -10);
        else if (signedIn == "empty token")
            signIn("");

        const QString failure = failureOf([&] {
            if (operation == "getStatus")
                fixtures::await(api().getStatus());
            else if (operation == "enableVPN own")
                fixtures::await(api().enableVPN(ownVpn()));
            else if (operation == "enableVPN other")
                fixtures::await(api().enableVPN(otherVpn()));
            else if (operation == "disableVPN own")
                fixtures::await(api().disableVPN(ownVpn()));
            else if (operation == "updateVPN own")
                fixtures::await(api().updateVPN(ownVpn()));
            else if (operation == "readVPN")
                fixtures::await(api().readVPN(*ownVpn()->id));
            else if (operation == "getVPNs")
                fixtures::await(api().getVPNs());
            else if (operation == "deleteVPN")
                fixtures::await(api().deleteVPN(*ownVpn()->id));
            else if (operation == "getNetworks")
                fixtures::await(api().getNetworks());
            else if (operation == "sendPush")
                fixtures::await(api().sendPush(DevicePush{.accountid = message->device->accountid,
                                                          .deviceId = message->device->id,
                                                          .apiKey = message->device->apiKey,
                                                          .netid = ownVpn()->netid,
                                                          .toDeviceId = otherVpn()->deviceid,
                                                          .isVoIP = true,
                                                          .title = "call",
                                                          .message = "ring"}));
            else if (operation == "checkForUpdates")
                fixtures::await(api().checkForUpdates());
            else if (operation == "updateDevice")
                fixtures::await(api().updateDevice(message->device));
            else
                QFAIL("unknown operation");
        });

        // The loads of the settings file that some operations start are not requests.
        QList<Request> requests;
        for (const auto& r : service->journal())
            requests << r;
        if (expected == "refused") {
            QVERIFY2(requests.isEmpty(), qPrintable(requests.value(0).line()));
            QVERIFY(!failure.isEmpty());
            service->clearProtocolErrors();
            return;
        }
        QVERIFY2(failure.isEmpty() || operation == "sendPush", qPrintable(failure));
        QVERIFY(!requests.isEmpty());
        const Request& r = requests.last();
        const bool token = expected.startsWith("token");
        const bool key = expected.startsWith("key");
        QCOMPARE(r.hasHeader("Authorization"), token);
        QCOMPARE(r.hasHeader("X-API-KEY"), key);
        if (token)
            QCOMPARE(r.header("Authorization"), "Bearer " + credentials->accessToken);
        if (key)
            QCOMPARE(r.header("X-API-KEY"), standin::kDemoDeviceKey);
        if (expected.endsWith("+json"))
            QCOMPARE(r.header("Content-Type"), QString("application/json"));
        else
            QVERIFY2(r.header("Content-Type") != "application/json", qPrintable(r.header("Content-Type")));
    }

    // How many tries a failing answer costs, the waits between them and the
    // final failure text.
    void retries_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("tries");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<bool>("unauthorizedAfter");

        QTest::addRow("status 500") << "getStatus" << 500 << QByteArray("down") << 4
                                    << "Exception: get status failed : Exception: Failed to load status: 500 down" << false;
        QTest::addRow("status 404") << "getStatus" << 404 << QByteArray("gone") << 1
                                    << "Exception: get status failed : Exception: Failed to load status: 404 gone" << false;
        // A body that mentions 404 does not stop the tries: only our own text counts.
        QTest::addRow("status 500 naming 404") << "getStatus" << 500 << QByteArray("see 404") << 4
                                               << "Exception: get status failed : Exception: Failed to load status: 500 see 404" << false;
        // A failure text carries the start of the answer only, on one line.
        QTest::addRow("status 500 with a long body")
            << "getStatus" << 500 << "a\nb" + QByteArray(100'000, 'x') << 4
            << "Exception: get status failed : Exception: Failed to load status: 500 a b" + QString(197, 'x') +
                   QStringLiteral("\u2026")
            << false;
        QTest::addRow("status 500 with a body invalid in its charset")
            << "getStatus" << 500 << QByteArray("bad \xff") << 4
            << QStringLiteral("Exception: get status failed : Exception: Failed to load status: 500 bad \ufffd")
            << false;
        QTest::addRow("enable 403") << "enableVPN" << 403 << QByteArray() << 1
                                    << "Exception: enableVPN failed : Exception: Failed to enable VPN 403" << false;
        QTest::addRow("enable 500") << "enableVPN" << 500 << QByteArray() << 4
                                    << "Exception: enableVPN failed : Exception: Failed to enable VPN 500" << false;
        QTest::addRow("enable 401 other device") << "enableVPN other" << 401 << QByteArray() << 1
                                                 << "Exception: enableVPN failed : AuthException: 401 Unauthorized" << true;
        QTest::addRow("update 401") << "updateVPN" << 401 << QByteArray() << 4
                                    << "Exception: updateVPN failed : AuthException: Unauthorized" << true;
        QTest::addRow("update 409") << "updateVPN" << 409 << QByteArray() << 1
                                    << "Exception: updateVPN failed : Exception: Failed to update VPN (409)" << false;
        QTest::addRow("devices 401") << "getDevices" << 401 << QByteArray() << 4
                                     << "Exception: getDevices failed : AuthException: Unauthorized" << true;
    }
    void retries() {
        QFETCH(QString, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, tries);
        QFETCH(QString, failure);
        QFETCH(bool, unauthorizedAfter);

        signIn();
        const QString pattern = operation == "getStatus"     ? "/api/v1.0/device/*/status"
                                : operation == "getDevices"  ? "/api/v1.0/device"
                                : operation == "updateVPN"   ? "/api/v1.0/vpn/*"
                                                             : "/api/v1.0/vpn/*/enable";
        const QByteArray method = operation == "getStatus" || operation == "getDevices" ? "GET" : "PATCH";
        service->override(method, pattern, [&](const Request&) { return Response::bytes(status, body); },
                          StandIn::kAlways);

        const QString got = failureOf([&] {
            if (operation == "getStatus")
                fixtures::await(api().getStatus());
            else if (operation == "enableVPN")
                fixtures::await(api().enableVPN(ownVpn()));
            else if (operation == "enableVPN other")
                fixtures::await(api().enableVPN(otherVpn()));
            else if (operation == "updateVPN")
                fixtures::await(api().updateVPN(ownVpn()));
            else
                fixtures::await(api().getDevices());
        });
        QCOMPARE(got, failure);
        QCOMPARE(sent(method, pattern).size(), tries);
        QCOMPARE(unauthorized, unauthorizedAfter);
        const bool waitsBetween = operation.startsWith("enable") || operation == "getDevices";
        QList<std::chrono::milliseconds> expectedWaits;
        for (int i = 1; waitsBetween && i < tries; ++i)
            expectedWaits << std::chrono::seconds(i);
        QCOMPARE(waits, expectedWaits);
    }

    // The stop rule reads the failure, not the address it happened at: an id or
    // a port holding "40" does not cut the tries short.
    void transportFailureAtAnAddressNaming40IsTriedAgain() {
        signIn();
        service->override("PATCH", "/api/v1.0/vpn/*/enable", [](const Request&) { return Response::closeConnection(); },
                          StandIn::kAlways);
        auto vpn = VPN::copy(*ownVpn());
        vpn->id = "vpn-4040";
        const QString got = failureOf([&] { fixtures::await(api().enableVPN(vpn)); });
        QVERIFY2(got.startsWith("Exception: enableVPN failed : Exception: Connection closed: "), qPrintable(got));
        QCOMPARE(sent("PATCH", "/api/v1.0/vpn/vpn-4040/enable").size(), 4);
    }

    // The changes of one VPN reach the account service in the order they
    // were asked for, and a status read shows the changes asked for before
    // it, also when the first one travels slowly or fails once.
    void changesOfOneVpnKeepTheirOrder_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("then");
        QTest::addRow("disable after an enable that lands late") << "enable lands late" << "disable";
        QTest::addRow("status read after an enable that lands late") << "enable lands late" << "status";
        QTest::addRow("a failed enable is not tried again behind a disable") << "enable fails once" << "disable";
    }
    void changesOfOneVpnKeepTheirOrder() {
        QFETCH(QString, first);
        QFETCH(QString, then);
        signIn();
        const QString id = *ownVpn()->id;
        const QString enablePath = "/api/v1.0/vpn/" + id + "/enable";
        if (first == "enable lands late")
            fixtures::landLate(*service, "PATCH", enablePath, 300ms);
        else
            service->override("PATCH", enablePath, [](const Request&) { return Response::error(503, "busy"); });

        auto enabling = api().enableVPN(VPN::copy(*ownVpn()));
        Ptr<Message> read;
        if (then == "disable")
            fixtures::await(api().disableVPN(VPN::copy(*ownVpn())));
        else
            read = fixtures::await(api().getStatus());
        failureOf([&] { fixtures::await(std::move(enabling)); });

        const bool wanted = then != "disable";
        QCOMPARE(service->vpn(id)->enable.value_or(!wanted), wanted);
        if (read)
            QCOMPARE(fixtures::ownVpn(*read, "home")->enable.value_or(false), true);
        // The enable went once.
        QCOMPARE(sent("PATCH", enablePath).size(), 1);
    }

    // A status read behind a change of a VPN that is still on its way (refused
    // once, its next try held back) answers within a few seconds instead of
    // after the change's whole ladder of tries, with that VPN's record as the
    // change will make it; the change then goes on in its turn.
    void statusReadBehindAChangeOnItsWayIsBounded_data() {
        QTest::addColumn<bool>("enable");
        QTest::addRow("an enable") << true;
        QTest::addRow("a disable") << false;
    }
    void statusReadBehindAChangeOnItsWayIsBounded() {
        QFETCH(bool, enable);
        signIn();
        const QString id = *ownVpn()->id;
        const QString path = "/api/v1.0/vpn/" + id + (enable ? "/enable" : "/disable");
        service->vpn(id)->enable = !enable;
        service->override("PATCH", path, [](const Request&) { return Response::error(503, "busy"); });
        holdRetries();

        const Ptr<VPN> sent = VPN::copy(*ownVpn());
        auto changing = enable ? api().enableVPN(sent) : api().disableVPN(sent);
        QTRY_COMPARE(this->sent("PATCH", path).size(), 1);
        Ptr<Message> read;
        QVERIFY_THROWS_NO_EXCEPTION(read = fixtures::await(api().getStatus(), 30s));
        // Answered while the change still waited for its next try.
        QVERIFY(api().vpnChangesRunning());
        QCOMPARE(service->vpn(id)->enable.value_or(enable), !enable);
        QCOMPARE(fixtures::ownVpn(*read, "home")->enable.value_or(!enable), enable);
        // Not the service's record under its eTag: the next status is read whole.
        QVERIFY(!read->eTag);

        held->settle();
        fixtures::await(std::move(changing));
        QCOMPARE(this->sent("PATCH", path).size(), 2);
        QCOMPARE(service->vpn(id)->enable.value_or(!enable), enable);
    }

    // A change that fails while the status read behind it travels leaves
    // the record as the service has it: the read takes only what the
    // changes still on their way, or answered, leave.
    void statusThatCrossedAFailedChangeReadsAsTheService() {
        signIn();
        const QString id = *ownVpn()->id;
        const QString path = "/api/v1.0/vpn/" + id + "/enable";
        service->vpn(id)->enable = false;
        service->override("PATCH", path, [](const Request&) { return Response::error(503, "busy"); },
                          StandIn::kAlways);
        holdRetries();

        auto changing = api().enableVPN(VPN::copy(*ownVpn()));
        QTRY_COMPARE(sent("PATCH", path).size(), 1);
        // The status answers once the change has been let go and has failed.
        service->override("GET", "/api/v1.0/device/*/status", [this, hold = held](const Request& request) {
            hold->settle();
            return service->serve(request).after(1500ms);
        });
        Ptr<Message> read;
        QVERIFY_THROWS_NO_EXCEPTION(read = fixtures::await(api().getStatus(), 30s));
        QVERIFY(!api().vpnChangesRunning());
        QVERIFY_THROWS_EXCEPTION(std::exception, fixtures::await(std::move(changing)));
        QCOMPARE(fixtures::ownVpn(*read, "home")->enable.value_or(true), false);
    }

    void enableNotFoundSendsTheRecordWhole() {
        signIn();
        service->override("PATCH", "/api/v1.0/vpn/*/enable", [](const Request&) { return Response::empty(404); });
        auto vpn = ownVpn();
        auto result = fixtures::await(api().enableVPN(vpn));
        QCOMPARE(result->id, vpn->id);
        QCOMPARE(sent("PATCH", "/api/v1.0/vpn/*").size(), 1);
    }

    void refusedTokenFallsBackToTheDeviceKey() {
        signIn();
        const QString token = credentials->accessToken;
        service->override("PATCH", "/api/v1.0/vpn/*/disable", [](const Request&) { return Response::empty(401); });
        auto result = fixtures::await(api().disableVPN(ownVpn()));
        QVERIFY(result);
        QVERIFY(!credentials);
        const auto requests = sent("PATCH", "/api/v1.0/vpn/*/disable");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].header("Authorization"), "Bearer " + token);
        QCOMPARE(requests[1].header("X-API-KEY"), standin::kDemoDeviceKey);
    }

    void ownPrivateKeyNeverLeaves() {
        signIn();
        auto vpn = ownVpn();
        vpn->current->privateKey = QStringLiteral("c2VjcmV0LXByaXZhdGUta2V5LW9mLXRoaXMtZGV2aWNlPQ==");
        fixtures::await(api().enableVPN(vpn));
        fixtures::await(api().disableVPN(vpn));
        auto updated = fixtures::await(api().updateVPN(vpn));
        for (const auto& r : service->journal())
            QVERIFY2(!r.body.contains("c2VjcmV0"), qPrintable(r.line()));
        // The caller's record is blanked; the answer carries the key on.
        QCOMPARE(*vpn->current->privateKey, QString());
        QCOMPARE(*updated->current->privateKey, QString("c2VjcmV0LXByaXZhdGUta2V5LW9mLXRoaXMtZGV2aWNlPQ=="));
    }

    void statusPollWithETag() {
        auto first = fixtures::await(api().getStatus());
        QVERIFY(first != message);
        QVERIFY(!first->eTag->isEmpty());
        QCOMPARE(sent("GET", "/api/v1.0/device/*/status").first().header("If-None-Match"), QString(""));
        QVERIFY(sent("GET", "/api/v1.0/device/*/status").first().hasHeader("If-None-Match"));

        message = first;
        auto second = fixtures::await(api().getStatus());
        QCOMPARE(second, message); // 304: the very record

        service->override("GET", "/api/v1.0/device/*/status", [this](const Request& r) {
            Response plain = service->serve(r);
            plain.headers.clear();
            plain.status = 200;
            plain.body = encodeJson(service->statusOf(standin::kDemoDeviceId)->toJson());
            return plain;
        });
        message->eTag = "stale";
        auto third = fixtures::await(api().getStatus());
        QCOMPARE(*third->eTag, QString(""));
    }

    void registrationCode() {
        // An unregistered device fetches its first status record by its code.
        auto device = service->device(standin::kDemoDeviceId);
        device->registered = false;
        device->ezCode = "EZ 42/x";
        message->device->registered = false;
        message->device->ezCode = "EZ 42/x";
        auto status = fixtures::await(api().getStatus());
        QCOMPARE(status, message);
        QVERIFY(*message->device->registered);
        const auto r = sent("GET", "/api/v1.0/device/*/status").first();
        QCOMPARE(r.path, QString("/api/v1.0/device/EZ%2042%2Fx/status"));
        QVERIFY(!r.hasHeader("X-API-KEY"));
        QVERIFY(!settingsFileBytes().isEmpty());
    }

    // The registration code stands for the device until it is registered: it
    // goes only where the device key may go, and never into the log.
    void registrationCodeIsACredential() {
        const QString code = QStringLiteral("EZ-7Q4KX9");
        auto device = service->device(standin::kDemoDeviceId);
        device->registered = false;
        device->ezCode = code;
        message->device->registered = false;
        message->device->ezCode = code;
        logged.clear();
        const auto previous = qInstallMessageHandler(keepLogLine);
        const auto restore = qScopeGuard([&] { qInstallMessageHandler(previous); });

        // Plain http to a host that is not a loopback name or address (0.0.0.0
        // would still reach this computer): nothing is sent.
        message->device->server = QStringLiteral("http://0.0.0.0:%1").arg(service->port());
        QVERIFY(failureOf([] { fixtures::await(api().getStatus()); })
                    .contains("Refusing to send credentials over plain http to 0.0.0.0"));
        QVERIFY2(service->journal().isEmpty(), qPrintable(service->journal().value(0).line()));
        QVERIFY(!*message->device->registered);

        message->device->server = service->baseUrl();
        fixtures::await(api().getStatus());
        QVERIFY(*message->device->registered);
        QCOMPARE(sent("GET", "/api/v1.0/device/*/status").size(), 1);
        QVERIFY(!logged.isEmpty());
        for (const QString& line : std::as_const(logged))
            QVERIFY2(!line.contains(code), qPrintable(line));
    }

    // The status record of an account with 5,000 devices in one network: it
    // fits the answer limit with room to spare, and it is read on the worker.
    void largeStatusIsReadOnTheWorker() {
        const std::string dumped = fixtures::message(1, 5000).dump();
        const QByteArray text(dumped.data(), qsizetype(dumped.size()));
        QCOMPARE_LT(text.size(), xhttp().policy().maxResponseBytes / 2);
        service->override("GET", "/api/v1.0/device/*/status",
                          [&](const Request&) { return Response::bytes(200, text, "application/json"); });

        // The only worker is busy: a read on the worker waits for it, a read on
        // the event loop would not.
        QThreadPool& pool = *QThreadPool::globalInstance();
        const int threads = pool.maxThreadCount();
        pool.setMaxThreadCount(1);
        QSemaphore busy;
        pool.start([&busy] { busy.acquire(); });
        const auto restore = qScopeGuard([&] {
            busy.release();
            pool.waitForDone();
            pool.setMaxThreadCount(threads);
        });

        auto polling = api().getStatus();
        QTRY_COMPARE(sent("GET", "/api/v1.0/device/*/status").size(), 1);
        QTest::qWait(1'000);
        QVERIFY(!polling.isReady());
        busy.release();
        const Ptr<Message> status = fixtures::await(std::move(polling));
        QCOMPARE(status->config.size(), 1);
        QCOMPARE(status->config.first()->vpns.size(), 5000);
    }

    // An answer far over the limit fails each try at the limit.
    void oversizedStatusFails() {
        const QByteArray huge(50 * 1024 * 1024, ' ');
        service->override("GET", "/api/v1.0/device/*/status",
                          [&](const Request&) { return Response::bytes(200, huge, "application/json"); },
                          StandIn::kAlways);
        QElapsedTimer elapsed;
        elapsed.start();
        const QString failure = failureOf([] { fixtures::await(api().getStatus()); });
        QVERIFY2(failure.startsWith("Exception: get status failed : Exception: Response too large (over 32 MiB): "),
                 qPrintable(failure));
        QCOMPARE_LT(elapsed.elapsed(), 15'000);
    }

    // One press, one record: the transport sends a request that changes
    // something once, however its connection ends; only the client's own
    // tries send it again.
    void transportSendsChangesOnce_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("pattern");

        QTest::addRow("add a device") << "addDevice" << QByteArray("POST") << "/api/v1.0/device";
        QTest::addRow("enable, tried again by the client") << "enableVPN" << QByteArray("PATCH") << "/api/v1.0/vpn/*/enable";
        QTest::addRow("delete a VPN") << "deleteVPN" << QByteArray("DELETE") << "/api/v1.0/vpn/*";
        QTest::addRow("read a device") << "getDevice" << QByteArray("GET") << "/api/v1.0/device/*";
    }
    void transportSendsChangesOnce() {
        QFETCH(QString, operation);
        QFETCH(QByteArray, method);
        QFETCH(QString, pattern);

        signIn();
        // The first answer is lost: the connection closes after the request arrived.
        service->override(method, pattern, [](const Request&) { return Response::closeConnection(); });
        const QString failure = failureOf([&] {
            if (operation == "addDevice") {
                auto other = Device::copy(*message->device);
                other->id = "";
                other->apiKey = "";
                other->name = "garage-pc";
                fixtures::await(api().addDevice(other));
            } else if (operation == "enableVPN") {
                fixtures::await(api().enableVPN(ownVpn()));
            } else if (operation == "deleteVPN") {
                fixtures::await(api().deleteVPN(*ownVpn()->id));
            } else {
                fixtures::await(api().getDevice(standin::kDemoDeviceId));
            }
        });
        QTest::qWait(100);
        const int requests = int(sent(method, pattern).size());
        if (method == "GET") {
            // Sending a read again changes nothing; the transport may do it.
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            QCOMPARE(requests, 2);
            return;
        }
        QCOMPARE(requests, waits.size() + 1);
        if (operation != "enableVPN")
            QVERIFY2(failure.startsWith("Exception: Connection closed: "), qPrintable(failure));
    }

    void pathsAndAddresses() {
        signIn();
        // Ids go into the path as one segment.
        QVERIFY(!failureOf([] { fixtures::await(api().readVPN("a/../../b")); }).isEmpty());
        QCOMPARE(service->journal().last().path, QString("/api/v1.0/vpn/a%2F..%2F..%2Fb"));
        service->clearProtocolErrors();
        service->clearJournal();
        // An empty id fails before anything is sent.
        QVERIFY(!failureOf([] { fixtures::await(api().deleteVPN("")); }).isEmpty());
        // Credentials go over plain http only to a loopback host.
        message->device->server = "http://account.corvane.invalid";
        QCOMPARE(failureOf([] { fixtures::await(api().getNetworks()); }),
                 QString("Exception: Refusing to send credentials over plain http to account.corvane.invalid"));
        // A typed key with a line break never becomes a header.
        message->device->server = service->baseUrl();
        message->device->apiKey = "key\r\nX-Evil: 1";
        QVERIFY(!failureOf([] { fixtures::await(api().getStatus()); }).isEmpty());
        QVERIFY(service->journal().isEmpty());
    }

    // Adding and editing a device send the token to the account service
    // only: a record whose server is another origin (here a second stand-in
    // on another loopback port) is refused before anything is sent, and
    // the other host never sees the token.
    void deviceWritesKeepTheTokenOnTheAccountService_data() {
        QTest::addColumn<QString>("operation");
        QTest::addRow("add") << "addDevice";
        QTest::addRow("edit") << "editDevice";
    }
    void deviceWritesKeepTheTokenOnTheAccountService() {
        QFETCH(QString, operation);
        StandIn elsewhere;
        QVERIFY(elsewhere.start());
        standin::seedDemo(elsewhere, QStringLiteral("this-pc"));
        signIn();
        auto device = Device::copy(*service->device("dev-nas"));
        device->vpns.reset();
        device->server = elsewhere.baseUrl();
        if (operation == "addDevice")
            device->id = "";
        const QString failure = failureOf([&] {
            if (operation == "addDevice")
                fixtures::await(api().addDevice(device));
            else
                fixtures::await(api().editDevice(device));
        });
        QCOMPARE(failure, "Exception: Refusing to send the sign-in to " + elsewhere.baseUrl() +
                              ": it is not the account service");
        QVERIFY(elsewhere.journal().isEmpty());
        QVERIFY(service->journal().isEmpty());
        QVERIFY(!unauthorized);

        // The same record on the account service's origin goes through.
        device->server = service->baseUrl() + "/";
        const Ptr<Device> stored = operation == "addDevice" ? fixtures::await(api().addDevice(device))
                                                            : fixtures::await(api().editDevice(device));
        QCOMPARE(stored->name, QString("nas"));
        QCOMPARE(service->journal().size(), 1);
    }

    void signedOutLists() {
        QVERIFY(fixtures::await(api().getServices()).isEmpty());
        QVERIFY(fixtures::await(api().getServers()).isEmpty());
        QVERIFY(fixtures::await(api().getAccounts()).isEmpty());
        QVERIFY(fixtures::await(api().getSubscriptions()).isEmpty());
        QVERIFY(fixtures::await(api().getMembers(std::make_shared<Account>(Account{.parent = "acct-demo"}))).isEmpty());
        QCOMPARE(failureOf([] { fixtures::await(api().getDevice("dev-this")); }), QString("Exception: Not logged in"));
        QVERIFY(!unauthorized);
        QVERIFY(service->journal().isEmpty());
    }

    void accountResources() {
        signIn();
        QVERIFY(!fixtures::await(api().getNetworks()).isEmpty());
        QVERIFY(!fixtures::await(api().getServices()).isEmpty());
        QVERIFY(!fixtures::await(api().getServers()).isEmpty());
        const auto accounts = fixtures::await(api().getAccounts());
        QVERIFY(!accounts.isEmpty());
        QVERIFY(fixtures::await(api().getMembers(accounts.first())).size() >= 2);
        QVERIFY(!fixtures::await(api().getDevices()).isEmpty());
        QCOMPARE(*fixtures::await(api().getDevice(standin::kDemoDeviceId))->id, standin::kDemoDeviceId);
        QVERIFY(!fixtures::await(api().getVPNs()).isEmpty());

        auto network = fixtures::await(api().addNetwork(std::make_shared<Network>(Network{
            .id = "", .accountid = standin::kDemoAccountId, .netName = "garage", .description = "new",
            .createdBy = standin::kDemoOwnerEmail, .updatedBy = standin::kDemoOwnerEmail, .forceUpdate = false,
            .critical = false, .policies = std::make_shared<Policies>(Policies{false, false})})));
        QVERIFY(!network->id->isEmpty());
        network->description = "changed";
        QCOMPARE(*fixtures::await(api().updateNetwork(network))->description, QString("changed"));
        QVERIFY(fixtures::await(api().deleteNetwork(*network->id)));

        // createAccount posts to a path that ends with a slash.
        auto created = fixtures::await(api().createAccount(std::make_shared<Account>(Account{
            .id = "", .parent = standin::kDemoAccountId, .email = "new@corvane.test", .name = "New",
            .accountName = "Demo", .netId = "", .netName = "", .picture = "", .role = "User",
            .status = "Pending", .apiKey = "", .createdBy = standin::kDemoOwnerEmail,
            .updatedBy = standin::kDemoOwnerEmail, .created = DateTime::nowUtc(), .updated = DateTime::nowUtc()})));
        QCOMPARE(sent("POST", "/api/v1.0/accounts/").size(), 1);
        QVERIFY(fixtures::await(api().inviteAccount(created)));
        QVERIFY(fixtures::await(api().deleteAccount(*created->id)));
        QVERIFY(!fixtures::await(api().inviteAccount(created))); // gone: false, no failure
    }

    void errorTexts() {
        signIn();
        auto account = fixtures::await(api().getAccounts()).first();
        service->override("PATCH", "/api/v1.0/accounts/*",
                          [](const Request&) { return Response::error(400, "name taken"); });
        QCOMPARE(failureOf([&] { fixtures::await(api().updateAccount(account)); }), QString("Exception: name taken"));
        service->override("PATCH", "/api/v1.0/accounts/*",
                          [](const Request&) { return Response::json(OrderedJson::object(), 400); });
        QCOMPARE(failureOf([&] { fixtures::await(api().updateAccount(account)); }), QString("Exception: null"));
        service->override("PATCH", "/api/v1.0/accounts/*",
                          [](const Request&) { return Response::error(400, QString(100'000, 'e')); });
        QCOMPARE(failureOf([&] { fixtures::await(api().updateAccount(account)); }),
                 "Exception: " + QString(200, 'e') + QStringLiteral("\u2026"));
        // The account still holds devices: the service refuses the soft delete.
        QVERIFY(failureOf([&] { fixtures::await(api().softDeleteAccount(service->baseUrl(), *account->parent)); })
                    .startsWith("Exception: "));
        service->override("PATCH", "/api/v1.0/device/*", [](const Request&) { return Response::empty(500); });
        QCOMPARE(failureOf([&] { fixtures::await(api().editDevice(service->device("dev-alex-laptop") ? service->device("dev-alex-laptop") : message->device)); }),
                 QString("Exception: edit device"));
        service->override("PATCH", "/api/v1.0/device/*", [](const Request&) { return Response::empty(404); });
        QVERIFY(failureOf([&] { fixtures::await(api().updateDevice(message->device)); })
                    .contains("Failed to update device 404"));
    }

    void subscriptionsExpire() {
        signIn();
        service->subscriptions.first()->status = "active";
        service->subscriptions.first()->expires = DateTime::parse("2020-01-01T00:00:00Z");
        auto subscriptions = fixtures::await(api().getSubscriptions());
        QCOMPARE(*subscriptions.first()->status, QString("expired"));
        QVERIFY(fixtures::await(api().deleteSubscription(*subscriptions.first()->id)));
        QVERIFY(service->subscriptions.isEmpty() || service->subscriptions.first()->id != subscriptions.first()->id);
    }

    // A VPN for this device brings its own key pair; the private key stays here.
    void createOwnVpn() {
        signIn();
        leaveLab();
        message->device->registered = false;
        auto vpn = newLabVpn();
        auto created = fixtures::await(api().createVPN(vpn));
        QVERIFY(created);
        const QString publicKey = *vpn->current->publicKey;
        QCOMPARE(publicKey.size(), 44);
        QCOMPARE(*vpn->current->privateKey, QString());
        const auto stored = fixtures::await(platform::storage().read(publicKey));
        QVERIFY(stored && stored->size() == 44);
        // The device was registered before the VPN was posted.
        int devicePost = -1, vpnPost = -1;
        for (int i = 0; i < service->journal().size(); ++i) {
            const auto& r = service->journal()[i];
            if (r.method == "POST" && r.path == "/api/v1.0/device")
                devicePost = i;
            if (r.method == "POST" && r.path == "/api/v1.0/vpn") {
                vpnPost = i;
                QVERIFY(!r.body.contains(stored->toUtf8()));
            }
        }
        QVERIFY(devicePost >= 0 && devicePost < vpnPost);
    }

    void createVpnWithoutKeyPairSendsNothing() {
        signIn();
        // The tunnel plugin cannot make a key pair.
        auto simulated = std::make_shared<SimulatedTunnelNativeSide>();
        setTunnelNativeSide(simulated);
        simulated->failMethod("generateKeyPair", "keygen", "no key pair");
        auto vpn = VPN::copy(*ownVpn());
        vpn->id = "";
        QVERIFY(failureOf([&] { fixtures::await(api().createVPN(vpn)); }).contains("no key pair"));
        QVERIFY(sent("POST", "/api/v1.0/vpn").isEmpty());
        QVERIFY(fixtures::await(platform::storage().readAll()).isEmpty());
        QVERIFY(platform::storage().file().startsWith(dir->path()));
    }

    // A creation for this device that fails after its key pair was made
    // keeps no private key under the unused public key, whichever step
    // failed; the failure reaches the caller as it was.
    void failedCreationForgetsItsKey_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("failure");
        QTest::addRow("already a member: refused") << "member" << "Exception: ";
        QTest::addRow("account service fails") << "vpn 500" << "Exception: ";
        QTest::addRow("answer unreadable") << "vpn body" << "Exception: ";
        QTest::addRow("device registration refused") << "device 500" << "Exception: Failed to create device";
    }
    void failedCreationForgetsItsKey() {
        QFETCH(QString, fault);
        QFETCH(QString, failure);
        signIn();
        if (fault != "member")
            leaveLab();
        if (fault == "vpn 500")
            service->override("POST", "/api/v1.0/vpn", [](const Request&) { return Response::error(500, "down"); });
        if (fault == "vpn body")
            service->override("POST", "/api/v1.0/vpn",
                              [](const Request&) { return Response::bytes(200, "{\"id\": 7}", "application/json"); });
        if (fault == "device 500") {
            message->device->registered = false;
            service->override("POST", "/api/v1.0/device", [](const Request&) { return Response::empty(500); });
        }
        const QMap<QString, QString> before = fixtures::await(platform::storage().readAll());
        auto vpn = newLabVpn();
        QVERIFY(failureOf([&] { fixtures::await(api().createVPN(vpn)); }).startsWith(failure));
        QVERIFY(vpn->current && !vpn->current->publicKey.value_or(QString()).isEmpty());
        QCOMPARE(sent("POST", "/api/v1.0/vpn").size(), fault == "device 500" ? 0 : 1);
        QCOMPARE(fixtures::await(platform::storage().readAll()), before);
    }

    // The account service gets the device as registered; here it counts as
    // registered only once the service has taken it.
    void makeDeviceRegistersOnlyOnSuccess() {
        fixtures::RecordingUi ui;
        signIn();
        message = defaultMessage();
        const auto sentAsRegistered = [this] {
            const auto posts = sent("POST", "/api/v1.0/device");
            return !posts.isEmpty() && nlohmann::json::parse(posts.last().body.toStdString()).value("registered", false);
        };
        service->override("POST", "/api/v1.0/device", [](const Request&) { return Response::empty(500); });
        QCOMPARE(failureOf([] { fixtures::await(api().makeDevice(nullptr)); }),
                 QString("Exception: Failed to create device"));
        QVERIFY(sentAsRegistered());
        QVERIFY(!*message->device->registered);
        // Nothing of the refused registration stays in the record.
        QVERIFY(message->device->toJson() == defaultMessage()->device->toJson());
        QVERIFY(refreshNeeded);
        QVERIFY(ui.snackBars.isEmpty());

        QObject screen;
        auto device = fixtures::await(api().makeDevice(&screen));
        QVERIFY(sentAsRegistered());
        QVERIFY(*device->registered);
        QVERIFY(!device->id->isEmpty());
        QCOMPARE(*device->name, QString("this-pc-windows"));
        QCOMPARE(ui.snackBars.size(), 1);
        QCOMPARE(ui.snackBars.first().text, QString("Created device this-pc-windows"));
    }

    // The settings file: its move, its protection and what it leaves out.
    void settingsFile() {
        firstLoad = true;
        const QString path = api().settingsPath();
        const QString former = api().formerSettingsPath();
        auto own = ownVpn();
        own->current->privateKey = "cHJpdmF0ZS1rZXktdGhhdC1zdGF5cy1pbi1tZW1vcnk9";
        own->current->presharedKey = "cHJlc2hhcmVkLWtleS1pbi10aGUtY2xlYXI=";
        // An older plain-JSON file under Documents is moved and read.
        QDir().mkpath(QFileInfo(former).path());
        QFile plain(former);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write(encodeJson(message->toJson()));
        plain.close();
        message = defaultMessage();

        auto loaded = fixtures::await(api().loadSettings());
        QVERIFY(!QFile::exists(former));
        QCOMPARE(loaded->device->id, QString(standin::kDemoDeviceId));
        QCOMPARE(*loaded->device->version, appVersion);
        QVERIFY(!firstLoad);
        // The first load stamped a registered device and sent it.
        QCOMPARE(sent("PATCH", "/api/v1.0/device/*").size(), 1);
        // Saved protected: no key, device key or preshared key in the clear.
        const QByteArray file = settingsFileBytes();
        QVERIFY(platform::DataProtection::looksProtected(file));
        QVERIFY(!file.contains(standin::kDemoDeviceKey.toUtf8()));
        QVERIFY(!file.contains("cHJlc2hhcmVkLWtleS1pbi10aGUtY2xlYXI="));
        const QByteArray text = platform::dataProtection().unprotect(file);
        QVERIFY(!text.contains("cHJpdmF0ZS1rZXk"));
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        QVERIFY(!(QFile::permissions(path) & others));
        // Saving leaves the key in memory.
        own = ownVpn();
        own->current->privateKey = "a2VlcA==";
        api().saveSettings(message);
        QCOMPARE(*own->current->privateKey, QString("a2VlcA=="));
    }

    // A load reads the file and decodes it in the background: a status that
    // replaced `message`, or a save, meanwhile is newer and stays.
    void settingsLoadKeepsANewerStatus_data() {
        QTest::addColumn<bool>("replaced");
        QTest::addRow("message replaced") << true;
        QTest::addRow("saved again") << false;
    }
    void settingsLoadKeepsANewerStatus() {
        QFETCH(bool, replaced);
        firstLoad = false;
        api().saveSettings(message);
        auto loading = api().loadSettings();
        Ptr<Message> newer = message;
        if (replaced)
            newer = parseMessage(encodeJson(message->toJson()));
        newer->device->name = "renamed while loading";
        message = api().saveSettings(newer);
        fixtures::await(std::move(loading));
        QCOMPARE(message, newer);
        QCOMPARE(*message->device->name, QString("renamed while loading"));

        // With nothing newer the file's record is loaded.
        const Ptr<Message> before = message;
        fixtures::await(api().loadSettings());
        QVERIFY(message != before);
        QCOMPARE(*message->device->name, QString("renamed while loading"));
    }

    void settingsFileEdgeCases() {
        const QString path = api().settingsPath();
        // Both copies present: the Documents copy stays, ours is read.
        api().saveSettings(message);
        QDir().mkpath(QFileInfo(api().formerSettingsPath()).path());
        QFile::copy(path, api().formerSettingsPath());
        fixtures::await(api().loadSettings());
        QVERIFY(QFile::exists(api().formerSettingsPath()));

        // A file that does not parse: the record stays, the stamp waits.
        firstLoad = true;
        const Ptr<Message> before = message;
        QFile::remove(path);
        QFile broken(path);
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{\"id\": ");
        broken.close();
        QCOMPARE(fixtures::await(api().loadSettings()), before);
        QVERIFY(firstLoad);
        QCOMPARE(settingsFileBytes(), QByteArray("{\"id\": "));

        // Deleting resets the record, also when there is no file.
        fixtures::await(api().deleteSettings());
        QVERIFY(!QFile::exists(path));
        message->device->id = "x";
        fixtures::await(api().deleteSettings());
        QCOMPARE(*message->device->id, QString());
        QVERIFY(!api().isSettings());
    }

    // Hostile status answers: one nested a few thousand levels deep (about
    // 2.5 MB, every record in it valid) and one whose date lies past the year
    // 9999 once its offset is applied. The poll fails with a clear text; the
    // program goes on, `message` and the settings file stay as they were, and
    // the file still loads after a restart.
    void hostileStatusAnswers_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("text");
        QTest::addRow("nested a few thousand levels")
            << QByteArray::fromStdString(fixtures::deeplyNestedMessage(1700)) << "JSON nested too deeply";
        fixtures::Json edge = fixtures::message(1, 1);
        edge["device"]["created"] = "9999-12-31T23:00:00-01:00";
        QTest::addRow("date past the year 9999")
            << QByteArray::fromStdString(edge.dump()) << "key \"created\" is not an ISO-8601 date";
    }
    void hostileStatusAnswers() {
        QFETCH(QByteArray, body);
        QFETCH(QString, text);
        QVERIFY(body.size() > 1000);
        api().saveSettings(message);
        const QByteArray file = settingsFileBytes();
        const Ptr<Message> before = message;
        const QByteArray beforeText = encodeJson(message->toJson());
        service->override(
            "GET", "/api/v1.0/device/*/status",
            [&](const Request&) { return Response::bytes(200, body, "application/json"); }, StandIn::kAlways);

        const QString failure = failureOf([] { fixtures::await(api().getStatus()); });
        QVERIFY2(failure.startsWith("Exception: get status failed : "), qPrintable(failure.left(300)));
        QVERIFY2(failure.contains(text), qPrintable(failure.left(300)));
        QCOMPARE(message, before);
        QCOMPARE(encodeJson(message->toJson()), beforeText);
        QCOMPARE(settingsFileBytes(), file);

        message = defaultMessage();
        fixtures::await(api().loadSettings());
        QCOMPARE(encodeJson(message->toJson(JsonForm::SettingsFile)),
                 encodeJson(before->toJson(JsonForm::SettingsFile)));
    }

    // The same nesting as the settings file (plain JSON text, as an older
    // version wrote it): the load says why it stopped, and `message`, the
    // stamp and the file stay as they were.
    void deeplyNestedSettingsFileIsRefused() {
        firstLoad = true;
        const QByteArray hostile = QByteArray::fromStdString(fixtures::deeplyNestedMessage(1700));
        QVERIFY(QDir().mkpath(QFileInfo(api().settingsPath()).path()));
        QFile file(api().settingsPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(hostile);
        file.close();
        const Ptr<Message> before = message;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("JSON nested too deeply"));
        QCOMPARE(fixtures::await(api().loadSettings()), before);
        QVERIFY(firstLoad);
        QCOMPARE(settingsFileBytes(), hostile);
    }

    // A record put together in memory deeper than the reader takes: its save
    // fails and leaves the old file, which still loads.
    void saveThatCouldNotBeReadBackKeepsTheOldFile() {
        api().saveSettings(message);
        const QByteArray file = settingsFileBytes();
        QVERIFY(!file.isEmpty());
        const Ptr<Message> saved = Message::copy(*message);
        Ptr<Device> inner = Device::copy(*message->device);
        for (int i = 0; i < kMaxRecordDepth; ++i) {
            auto vpn = VPN::copy(*ownVpn());
            vpn->devices = RecordList<Device>{inner};
            inner = Device::copy(*message->device);
            inner->vpns = RecordList<VPN>{vpn};
        }
        message->device = inner;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("saving the settings file failed.*nested too deeply"));
        api().saveSettings(message);
        QCOMPARE(settingsFileBytes(), file);
        message = defaultMessage();
        fixtures::await(api().loadSettings());
        QCOMPARE(message->device->id, saved->device->id);
        QCOMPARE(message->config.size(), saved->config.size());
    }

    // A symbolic link planted in place of the settings file, pointing at a
    // settings file outside: the load does not read it, the save does not
    // write it, and the link and the outside file stay as they were. Such a
    // link in place of the Documents copy is not moved in either.
    void linkInPlaceOfTheSettingsFileIsRefused() {
        firstLoad = true;
        const QString path = api().settingsPath();
        const QString outside = dir->filePath("outside.json");
        const Ptr<Message> other = Message::copy(*message);
        other->device->id = "outside-device";
        const QByteArray outsideText = encodeJson(other->toJson());
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(outsideText);
        file.close();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(QFile::link(outside, path));

        const Ptr<Message> before = message;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("loading the settings file stopped.*symbolic link"));
        QCOMPARE(fixtures::await(api().loadSettings()), before);
        QVERIFY(firstLoad);
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("saving the settings file failed.*symbolic link"));
        api().saveSettings(message);
        QCOMPARE(QFileInfo(path).symLinkTarget(), outside);

        QVERIFY(QFile::remove(path));
        QVERIFY(QDir().mkpath(QFileInfo(api().formerSettingsPath()).path()));
        QVERIFY(QFile::link(outside, api().formerSettingsPath()));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("loading the settings file stopped.*symbolic link"));
        QCOMPARE(fixtures::await(api().loadSettings()), before);
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(QFileInfo(api().formerSettingsPath()).symLinkTarget(), outside);

        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), outsideText);
    }

    void firstLoadOfUnregisteredDeviceSendsNothing() {
        firstLoad = true;
        message = defaultMessage();
        fixtures::await(api().loadSettings());
        QVERIFY(service->journal().isEmpty());
        auto saved = parseMessage(platform::dataProtection().unprotect(settingsFileBytes()));
        QCOMPARE(*saved->device->version, appVersion);
        QCOMPARE(saved->device->textEnabled, std::optional<bool>(true));
    }

    void listenersSeeASnapshot() {
        Api local;
        int calls = 0;
        local.addListener([&](Ptr<Message>) {
            ++calls;
            local.addListener([&](Ptr<Message>) { ++calls; });
        });
        local.notifyListeners(message);
        QCOMPARE(calls, 1);
        local.notifyListeners(message);
        QCOMPARE(calls, 3);
    }
};

QTEST_GUILESS_MAIN(TstApi)
#include "tst_api.moc"
