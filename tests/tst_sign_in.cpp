// Sign-in and sign-out against the stand-in service on loopback, with a
// scripted sign-in window that does what the stand-in's sign-in page does.

#include "fixtures/await.h"
#include "fixtures/sign_in_window.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "api/device_name.h"
#include "api/vpn_api.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/single_instance.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_native_side.h"
#include "utilities/environment.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace corvane;
using namespace std::chrono_literals;
using standin::Request;
using standin::Response;
using standin::StandIn;

namespace {

const QString kThisDevice = QStringLiteral("this-pc-windows");

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stand-in's sign-in parameters with one value changed.
standin::Handler changedParameters(StandIn* service, std::function<void(OrderedJson&)> change) {
    return [service, change](const Request& r) {
        Response answer = service->serve(r);
        OrderedJson body = OrderedJson::parse(answer.body.toStdString());
        change(body);
        answer.body = encodeJson(body);
        answer.headers.removeIf(
            [](const auto& h) { return h.first.compare("content-length", Qt::CaseInsensitive) == 0; });
        return answer;
    };
}

} // namespace

class TstSignIn : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;
    std::unique_ptr<fixtures::RecordingUi> ui;
    fixtures::ScriptedSignInWindow* window = nullptr;
    std::shared_ptr<SimulatedTunnelNativeSide> tunnel;
    std::unique_ptr<QObject> view;
    int endings = 0;
    int notified = 0;

    // The sign-in page's work: a code for the stand-in's user handed to the
    // redirect URI; the sign-out page just returns.
    QUrl pageAnswer(const QUrl& opened) {
        if (opened.path().endsWith("/auth/logout"))
            return QUrl(kRedirectUri);
        return QUrl(kRedirectUri + "?code=" + service->issueSignInCode(service->signIn.email));
    }

    // Starts with the stand-in's demo account; this computer is "dev-this"
    // when `sameName`, else a computer the account does not know.
    void seed(bool sameName) {
        standin::seedDemo(*service, sameName ? kThisDevice : QStringLiteral("another-pc"));
    }

    QList<Request> sent(const QByteArray& method, const QString& pattern) {
        return service->requests(method, pattern);
    }

    bool signIn() { return fixtures::await(login(view.get()), 30s); }

  private slots:
    void initTestCase() {
        tunnel = std::make_shared<SimulatedTunnelNativeSide>();
        setTunnelNativeSide(tunnel);
        tunnel->setConnectDelay(10ms);
        tunnel->setDisconnectDelay(10ms);
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        api().addListener([this](Ptr<Message>) { ++notified; });
        setExitZero([this] { ++endings; });
        setDeviceInfo({[] { return QStringLiteral("this-pc"); }, [] { return QStringLiteral("Debian 12"); }});
    }

    void init() {
        dir = std::make_unique<QTemporaryDir>();
        platform::setFolders({dir->filePath("support"), dir->filePath("documents"), dir->filePath("tmp")});
        platform::setDataProtection(nullptr);
        service = std::make_unique<StandIn>();
        QVERIFY(service->start());
        seed(true);
        setEnvironment({service->baseUrl(), service->baseUrl()});
        ui = std::make_unique<fixtures::RecordingUi>();
        window = fixtures::ScriptedSignInWindow::install([this](const QUrl& url) { return pageAnswer(url); });
        view = std::make_unique<QObject>();

        config = originalConfig();
        configPath.clear();
        fixtures::await(loadConfig());
        message = defaultMessage();
        loginServer = service->baseUrl();
        dropSignIn();
        singleProvider = false;
        refreshNeeded = false;
        unauthorized = false;
        signInParametersWait = 15s;
        endings = 0;
        notified = 0;
    }

    void cleanup() {
        QVERIFY(!authInProgress);
        QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n')));
        platform::setSignInWindow(nullptr);
        ui.reset();
        service.reset();
        dropSignIn();
    }

    // The chooser appears for two providers or more, and the window opens
    // the service itself, or the code URL of the parameters only for a
    // chosen provider and only on the service's own origin.
    void signInUrl_data() {
        QTest::addColumn<QStringList>("providers");
        QTest::addColumn<QString>(
            "codeUrl"); // "" keeps the stand-in's, "other" another origin's, "none" empty
        QTest::addColumn<QString>("expected"); // after the base URL; "<code>" is the stand-in's code URL
        const QString own = "?redirect_uri=com.corvane.agent://callback/agent";
        QTest::addRow("one provider") << QStringList{"google-oauth2"} << "" << own;
        QTest::addRow("no providers key") << QStringList() << "" << own;
        QTest::addRow("chosen, own code URL") << QStringList{"apple", "windowslive"} << ""
                                              << "<code>&connection=windowslive";
        QTest::addRow("chosen, no code URL")
            << QStringList{"apple", "windowslive"} << "none" << own + "&connection=windowslive";
        QTest::addRow("chosen, foreign code URL")
            << QStringList{"apple", "windowslive"} << "other" << own + "&connection=windowslive";
    }
    void signInUrl() {
        QFETCH(QStringList, providers);
        QFETCH(QString, codeUrl);
        QFETCH(QString, expected);
        service->signIn.providers = providers;
        QString served;
        service->override("GET", "/api/v1.0/auth/oauth2_url",
                          changedParameters(service.get(), [&](OrderedJson& body) {
                              if (providers.isEmpty())
                                  body.erase("providers");
                              if (codeUrl == "none")
                                  body["codeUrl"] = "";
                              else if (codeUrl == "other")
                                  body["codeUrl"] = "http://127.0.0.2:9/authorize?state=x";
                              served = QString::fromStdString(body["codeUrl"].get<std::string>());
                          }));
        ui->chooser = [](const QStringList&) { return QString("windowslive"); };

        QVERIFY(signIn());
        QCOMPARE(window->opened.size(), 1);
        QCOMPARE(window->schemes, QStringList{"com.corvane.agent"});
        const QString want =
            expected.startsWith("<code>") ? served + expected.mid(6) : service->baseUrl() + expected;
        QCOMPARE(window->opened.first().toString(QUrl::FullyEncoded),
                 QUrl(want).toString(QUrl::FullyEncoded));
        QCOMPARE(singleProvider, providers.size() < 2);
        QCOMPARE(ui->chooserCalls.size(), providers.size() < 2 ? 0 : 1);
    }

    // This computer is a device of the account under the same name: it is
    // taken over, its status fetched twice, and it is remembered.
    void takesOverTheAccountsDevice() {
        QVERIFY(signIn());

        QCOMPARE(*message->device->id, standin::kDemoDeviceId);
        QCOMPARE(*message->device->apiKey, standin::kDemoDeviceKey);
        // The key repair fetches once more in between; the last fetch is a full one.
        const auto statusFetches = sent("GET", "/api/v1.0/device/dev-this/status");
        QVERIFY(statusFetches.size() >= 2);
        QVERIFY(statusFetches.last().hasHeader("If-None-Match"));
        QCOMPARE(statusFetches.last().header("If-None-Match"), QString(""));
        QVERIFY(sent("POST", "/api/v1.0/device").isEmpty());
        QCOMPARE(notified, 1);
        QVERIFY(refreshNeeded);
        QCOMPARE(message->config.size(), 3);

        // The user, the token and the account.
        QVERIFY(credentials);
        QCOMPARE(service->emailOfToken(credentials->accessToken), standin::kDemoOwnerEmail);
        QCOMPARE(credentials->user.email, standin::kDemoOwnerEmail);
        QCOMPARE(credentials->expiresAt.timeSpec(), Qt::UTC);
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(credentials->expiresAt) - 24 * 3600) < 60);
        QVERIFY(currentAccount);
        QCOMPARE(*currentAccount->id, standin::kDemoAccountId);
        QCOMPARE(userName, QString("Demo Owner"));
        QCOMPARE(userEmail, standin::kDemoOwnerEmail);

        // Remembered in the preferences file and the settings file.
        QCOMPARE(config.lastEmail, standin::kDemoOwnerEmail);
        QCOMPARE(config.lastServer, service->baseUrl());
        QCOMPARE(config.servers.find(service->baseUrl())->accounts.find(standin::kDemoOwnerEmail)->device,
                 standin::kDemoDeviceId);
        QCOMPARE(parseConfig(QString::fromUtf8(readFile(configPath))), config);
        QVERIFY(QFile::exists(api().settingsPath()));

        // The progress dialog was shown and closed again.
        QCOMPARE(ui->progressDialogs.size(), 1);
        QCOMPARE(ui->progressDialogs.first()->text, QString("logging in..."));
        QVERIFY(ui->progressDialogs.first()->closedByOwner);
    }

    // The VPN panel that is shown takes the taken-over device's networks at
    // once: its records are those of the new status record.
    void takeoverReinitialisesThePanel() {
        panelListenersAdded = false;
        VpnExpansionPanelState panel;
        panel.firstShown();
        QVERIFY(panel.ourVpns().isEmpty());

        QVERIFY(signIn());
        QCOMPARE(message->config.size(), 3);
        QCOMPARE(panel.ourVpns().size(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY(message->config[i]->vpns.contains(panel.ourVpns()[i]));
        QTRY_COMPARE(panel.networks().size(), 3);
        QVERIFY(panel.inStep());
    }

    // A computer the account does not know is registered as a new device.
    void registersANewDevice() {
        standin::seedDemo(*service, "another-pc");
        QVERIFY(signIn());

        QCOMPARE(sent("POST", "/api/v1.0/device").size(), 1);
        QVERIFY(*message->device->registered);
        const QString id = *message->device->id;
        QVERIFY(!id.isEmpty() && id != standin::kDemoDeviceId);
        QCOMPARE(*message->device->name, kThisDevice);
        QCOMPARE(*message->device->accountid, standin::kDemoAccountId);
        QCOMPARE(notified, 0);
        QVERIFY(refreshNeeded);
        QCOMPARE(config.servers.find(service->baseUrl())->accounts.find(standin::kDemoOwnerEmail)->device,
                 id);
        QCOMPARE(ui->snackBars.size(), 1);
        QCOMPARE(ui->snackBars.first().text, "Created device " + kThisDevice);
    }

    // Signed in again as the same user on the same server with the same
    // device: nothing is fetched or registered and the tunnel is left alone.
    void secondSignInKeepsTheDevice() {
        QVERIFY(signIn());
        QVERIFY(!fixtures::await(login(view.get())));
        QVERIFY(!credentials);
        service->clearJournal();
        const auto callsBefore = tunnel->calls().size();

        QVERIFY(signIn());
        QVERIFY(sent("GET", "/api/v1.0/device").isEmpty());
        QVERIFY(sent("GET", "/api/v1.0/device/*/status").isEmpty());
        QVERIFY(sent("POST", "/api/v1.0/device").isEmpty());
        QCOMPARE(tunnel->calls().size(), callsBefore);
        QCOMPARE(*message->device->id, standin::kDemoDeviceId);
    }

    // A sign-in as another user than the last one stops this device's
    // enabled tunnel and waits a second before the device look-up.
    void anotherUserStopsTheTunnelFirst() {
        message = Message::copy(*service->statusOf(standin::kDemoDeviceId));
        for (const auto& config : message->config)
            for (const auto& vpn : config->vpns)
                if (vpn->deviceid == message->device->id && config->netName == "home")
                    vpn->enable = true;
        config.lastEmail = "someone.else@corvane.test";
        const auto callsBefore = tunnel->calls().size();
        QVERIFY(signIn());

        QStringList methods;
        for (qsizetype i = callsBefore; i < tunnel->calls().size(); ++i)
            methods << tunnel->calls().at(i).method;
        QVERIFY2(methods.contains("stop"), qPrintable(methods.join(',')));
        const auto accounts = sent("GET", "/api/v1.0/accounts/*");
        const auto devices = sent("GET", "/api/v1.0/device");
        QCOMPARE(devices.size(), 1);
        // A coarse timer may fire up to 5 % early.
        QVERIFY(devices.first().receivedMs - accounts.first().receivedMs >= 950);
    }

    void suspendedAccountEndsTheProcess() {
        service->account(standin::kDemoAccountId)->status = "Suspended";
        const auto callsBefore = tunnel->calls().size();
        QVERIFY(!signIn());
        QCOMPARE(endings, 1);
        QStringList methods;
        for (const auto& call : tunnel->calls().mid(callsBefore))
            methods << call.method;
        QCOMPARE(methods, QStringList{"disconnect"});
        QVERIFY(ui->progressDialogs.isEmpty());
        QVERIFY(sent("GET", "/api/v1.0/device").isEmpty());
    }

    // Every way a sign-in fails; afterwards nothing is remembered, the
    // progress dialog (when shown) is closed, and authInProgress is clear.
    void signInFails_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("signedIn"); // whether the sign-in record is kept
        QTest::addRow("parameters refused") << "parameters 500" << false;
        QTest::addRow("parameters too slow") << "parameters slow" << false;
        QTest::addRow("parameters unreadable") << "parameters body" << false;
        QTest::addRow("chooser dismissed") << "dismiss" << false;
        QTest::addRow("window closed") << "close" << false;
        QTest::addRow("exchange refused") << "exchange 400" << false;
        QTest::addRow("exchange without token") << "exchange empty" << false;
        QTest::addRow("user record refused") << "user 401" << false;
        QTest::addRow("user without sub") << "user no sub" << false;
        QTest::addRow("user picture not a URL") << "user bad picture" << false;
        // The record of a user without an e-mail address stays, as a record.
        QTest::addRow("user without e-mail") << "user no email" << true;
        QTest::addRow("device list fails") << "devices 500" << true;
        QTest::addRow("registration refused") << "register 500" << true;
    }
    void signInFails() {
        QFETCH(QString, fault);
        QFETCH(bool, signedIn);
        const Config before = config;
        auto user = [this](std::function<void(OrderedJson&)> change) {
            service->override("GET", "/api/v1.0/auth/user", changedParameters(service.get(), change));
        };
        if (fault == "parameters 500")
            service->override("GET", "/api/v1.0/auth/oauth2_url",
                              [](const Request&) { return Response::empty(500); });
        if (fault == "parameters slow") {
            signInParametersWait = 200ms;
            service->override("GET", "/api/v1.0/auth/oauth2_url",
                              [](const Request&) { return Response::never(); });
        }
        if (fault == "parameters body")
            service->override("GET", "/api/v1.0/auth/oauth2_url",
                              changedParameters(service.get(), [](OrderedJson& b) { b.erase("state"); }));
        if (fault == "dismiss")
            service->signIn.providers = {"apple", "google-oauth2"};
        if (fault == "close")
            window->script = [](const QUrl&) { return QUrl(); };
        if (fault == "exchange 400")
            window->script = [](const QUrl&) { return QUrl(kRedirectUri + "?code=forged"); };
        if (fault == "exchange empty")
            service->override("POST", "/api/v1.0/auth/oauth2_exchange", [](const Request&) {
                return Response::bytes(200, "\"\"", "application/json");
            });
        if (fault == "user 401")
            service->override("GET", "/api/v1.0/auth/user",
                              [](const Request&) { return Response::empty(401); });
        if (fault == "user no sub")
            user([](OrderedJson& b) { b.erase("sub"); });
        if (fault == "user bad picture")
            user([](OrderedJson& b) { b["picture"] = "http://[::1"; });
        if (fault == "user no email")
            user([](OrderedJson& b) { b.erase("email"); });
        if (fault == "devices 500")
            service->override(
                "GET", "/api/v1.0/device", [](const Request&) { return Response::empty(500); }, 4);
        if (fault == "register 500") {
            seed(false);
            service->override("POST", "/api/v1.0/device",
                              [](const Request&) { return Response::empty(500); });
        }

        QVERIFY(!signIn());
        QCOMPARE(bool(credentials), signedIn);
        QCOMPARE(config, before);
        QCOMPARE(parseConfig(QString::fromUtf8(readFile(configPath))), before);
        QVERIFY(!message->device->registered.value_or(false));
        for (const auto& progress : ui->progressDialogs)
            QVERIFY(!progress->isOpen());
        const bool connecting = fault.startsWith("parameters");
        QCOMPARE(ui->alerts.size(), connecting ? 1 : 0);
        if (connecting) {
            QCOMPARE(ui->alerts.first().title, QString("error"));
            QCOMPARE(ui->alerts.first().text, QString("failure connecting to the server"));
            QCOMPARE(ui->alerts.first().buttons, QStringList{"ok"});
        }
        if (fault == "dismiss")
            QVERIFY(!singleProvider);
        if (fault == "register 500")
            QVERIFY(ui->snackBars.isEmpty());
    }

    // A failed parameter fetch forgets the server it tried when that server
    // remembers nobody, but never the default account service.
    void failedFetchForgetsOnlyAnUnusedServer_data() {
        QTest::addColumn<bool>("defaultServer");
        QTest::addColumn<bool>("remembersSomeone");
        QTest::addColumn<bool>("kept");
        QTest::addRow("other server, nobody") << false << false << false;
        QTest::addRow("other server, someone") << false << true << true;
        QTest::addRow("default server") << true << false << true;
    }
    void failedFetchForgetsOnlyAnUnusedServer() {
        QFETCH(bool, defaultServer);
        QFETCH(bool, remembersSomeone);
        QFETCH(bool, kept);
        // Nothing listens on port 9 of 127.0.0.1.
        const QString tried = defaultServer ? service->baseUrl() : QStringLiteral("http://127.0.0.1:9");
        if (defaultServer)
            service->override("GET", "/api/v1.0/auth/oauth2_url",
                              [](const Request&) { return Response::empty(503); });
        prefs::Server entry;
        if (remembersSomeone)
            entry.accounts.insert("a@corvane.test", prefs::Account{"dev-1"});
        config.servers.insert(tried, entry);
        fixtures::await(saveConfig());
        message->device->server = service->baseUrl();
        loginServer = tried;

        QVERIFY(!signIn());
        QCOMPARE(config.servers.contains(tried), kept);
        QCOMPARE(parseConfig(QString::fromUtf8(readFile(configPath))).servers.contains(tried), kept);
        QCOMPARE(loginServer, service->baseUrl());
    }

    // A user record whose picture is the empty text signs in: an empty
    // picture is no picture. The account's own picture follows.
    void emptyPictureSignsIn() {
        service->account(standin::kDemoAccountId)->picture = QString();
        service->override("GET", "/api/v1.0/auth/user",
                          changedParameters(service.get(), [](OrderedJson& body) { body["picture"] = ""; }));
        QVERIFY(signIn());
        QVERIFY(credentials);
        QCOMPARE(credentials->user.email, standin::kDemoOwnerEmail);
        QVERIFY(picture.isEmpty());
    }

    // A server the preferences do not know yet gets its entry at sign-in.
    void unknownServerIsRemembered() {
        config.servers.remove(service->baseUrl());
        QVERIFY(signIn());
        QCOMPARE(config.servers.find(service->baseUrl())->accounts.find(standin::kDemoOwnerEmail)->device,
                 standin::kDemoDeviceId);
    }

    // A progress dialog that the user closed is not closed again.
    void progressClosedByTheUserStaysClosed() {
        ui->onProgress = [](fixtures::RecordingUi::Progress& progress) { progress.dismiss(); };
        QVERIFY(signIn());
        QCOMPARE(ui->progressDialogs.size(), 1);
        QVERIFY(!ui->progressDialogs.first()->closedByOwner);
    }

    // Without the view, no dialog or chooser opens and no device is made.
    void goneViewShowsNothing() {
        service->signIn.providers = {"apple", "google-oauth2"};
        QVERIFY(!fixtures::await(login(nullptr)));
        QVERIFY(ui->chooserCalls.isEmpty());
        QVERIFY(window->opened.isEmpty());

        service->signIn.providers = {"google-oauth2"};
        seed(false);
        QVERIFY(!fixtures::await(login(nullptr)));
        QVERIFY(ui->progressDialogs.isEmpty());
        QVERIFY(sent("POST", "/api/v1.0/device").isEmpty());
    }

    // Signing out opens the service's sign-out page and forgets the sign-in,
    // also when that window is closed; an expired sign-in is only dropped.
    void signOut_data() {
        QTest::addColumn<bool>("windowCloses");
        QTest::addRow("page returns") << false;
        QTest::addRow("window closed") << true;
    }
    void signOut() {
        QFETCH(bool, windowCloses);
        QVERIFY(signIn());
        if (windowCloses)
            window->script = [](const QUrl&) { return QUrl(); };
        fixtures::await(logout(view.get()));
        QCOMPARE(window->opened.last().toString(),
                 service->baseUrl() +
                     "/api/v1.0/auth/logout?redirect_uri=com.corvane.agent://callback/agent");
        QVERIFY(!credentials && !currentAccount);
        QVERIFY(userName.isEmpty() && userEmail.isEmpty() && picture.isEmpty() && userPicture.isEmpty());

        // An expired sign-in: logout() opens nothing, login() signs out.
        credentials =
            SignInRecord{"expired", QDateTime::currentDateTimeUtc(), {"Demo", standin::kDemoOwnerEmail}};
        const auto opened = window->opened.size();
        fixtures::await(logout(view.get()));
        QVERIFY(!credentials);
        QCOMPARE(window->opened.size(), opened);
        credentials = SignInRecord{"expired", QDateTime::currentDateTimeUtc().addSecs(-5), {"Demo", "x@y"}};
        QVERIFY(!signIn());
        QVERIFY(!credentials);
        QCOMPARE(window->opened.size(), opened + 1);
    }

    // The chooser's buttons: known providers only, in its own order.
    void chooserButtons_data() {
        QTest::addColumn<QStringList>("providers");
        QTest::addColumn<QStringList>("labels");
        QTest::addRow("order of the chooser") << QStringList{"windowslive", "apple"}
                                              << QStringList{"Sign in with Apple", "Sign in with Microsoft"};
        QTest::addRow("unknown left out")
            << QStringList{"github", "google-oauth2"} << QStringList{"Sign in with Google"};
        QTest::addRow("exact ids only")
            << QStringList{"Apple", "username-password-authentication"} << QStringList();
        QTest::addRow("all") << QStringList{"Username-Password-Authentication", "windowslive",
                                            "google-oauth2", "apple"}
                             << QStringList{"Sign in with Apple", "Sign in with Google",
                                            "Sign in with Microsoft", "Sign in with Corvane"};
    }
    void chooserButtons() {
        QFETCH(QStringList, providers);
        QFETCH(QStringList, labels);
        QStringList shown;
        for (const auto& button : LoginScreenState::buttonsFor(providers)) {
            shown << button.label;
            QVERIFY(QFile::exists(":/" + button.icon));
        }
        QCOMPARE(shown, labels);
    }
};

QTEST_GUILESS_MAIN(TstSignIn)
#include "tst_sign_in.moc"
