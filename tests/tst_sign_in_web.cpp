// Sign-in end to end: the web engine's sign-in window, offscreen, against
// the stand-in service's sign-in pages on loopback.

#include "fixtures/await.h"
#include "fixtures/quick.h"
#include "fixtures/standin/demo_seed.h"
#include "fixtures/standin/standin.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "api/device_name.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/sign_in_window_web.h"
#include "platform/single_instance.h"
#include "platform/web_views.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_native_side.h"
#include "utilities/environment.h"

#include <QDesktopServices>
#include <QFile>
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <csignal>

// Signs in and out through login() with a web-engine window, and judges the outcome by the
// requests the service recorded, by globals such as credentials and message, and by the
// configuration file on disk. A case either awaits login() through signIn() or starts it with
// signInInTheBackground() and acts on the open window meanwhile. The window and the replaced hooks
// are installed once, while init() renews the service, the folders and the global sign-in state,
// and cleanup() checks that no sign-in or window is left. Web views must be prepared before the
// application object exists and loaded after it.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace std::chrono_literals;
using standin::Request;
using standin::Response;
using standin::StandIn;

namespace {

// Warnings of the program's own QML, which must have none.
QStringList qmlWarnings;
// collect() calls this without a null check, so initTestCase() has to fill it when it installs
// collect().
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // The QML engine puts the file's URL into its messages, so the text tells the program's own
    // QML from Qt's. The list is not emptied between cases: one warning fails the cleanup of its
    // case and of those after it.
    if (type != QtDebugMsg && type != QtInfoMsg && text.contains(QLatin1String("qrc:/qt/qml/Corvane")))
        qmlWarnings << text;
    previousHandler(type, context, text);
}

// Has to equal the name the sign-in gives this computer from the device info set in
// initTestCase(); otherwise the "device taken over" row would register a new device.
const QString kThisDevice = QStringLiteral("this-pc-windows");

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using fixtures::findNamed;

// The caller's done and result must outlive the sign-in, because they are written through plain
// pointers when it ends. The result is written before done, so whoever sees done may read it.
QCoro::Task<> signInInTheBackground(QObject* view, bool* done, bool* result) {
    const QPointer<QObject> context(view);
    auto running = login(context);
    *result = co_await std::move(running);
    *done = true;
}

} // namespace

// Qt Test runs the private slots: initTestCase() first, init() and cleanup() around each data row,
// cleanupTestCase() last.
class TstSignInWeb : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // New for each case, so the request counts that the cases compare start from nothing.
    std::unique_ptr<StandIn> service;
    std::unique_ptr<fixtures::RecordingUi> ui;
    std::unique_ptr<QObject> view;
    // Not owned: the platform holds the window through setSignInWindow(). Whoever replaces the
    // window there must repoint this too.
    platform::WebEngineSignInWindow* web = nullptr;
    QList<QUrl> onDesktop;
    int endings = 0;

    QList<Request> sent(const QByteArray& method, const QString& pattern) {
        return service->requests(method, pattern);
    }

    // False stands for more than a cancelled sign-in: the suspended account gives it, and so does
    // a call while signed in, which signs out.
    bool signIn() { return fixtures::await(login(view.get()), 30s); }

    // Reads the file and not the config in memory, so a match proves that the sign-in saved it.
    // The lookup goes by server URL, then by email; if either is missing, the answer is an empty
    // string.
    QString rememberedDevice() {
        const Config saved = parseConfig(QString::fromUtf8(readFile(configPath)));
        const prefs::Server* server = saved.servers.find(service->baseUrl());
        const prefs::Account* account = server ? server->accounts.find(standin::kDemoOwnerEmail) : nullptr;
        return account ? account->device : QString();
    }

  public slots:
    // The desktop's handler of the callback scheme: it must never be reached.
    void openOnDesktop(const QUrl& url) { onDesktop << url; }

  private slots:
    void initTestCase() {
        previousHandler = qInstallMessageHandler(collect);
        setTunnelNativeSide(std::make_shared<SimulatedTunnelNativeSide>());
        // Pauses asked for through this hook end at once, so they cost the test no time.
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
        // Counting in place of exiting keeps the test process alive in
        // suspendedAccountEndsTheProcess().
        setExitZero([this] { ++endings; });
        setDeviceInfo({[] { return QStringLiteral("this-pc"); }, [] { return QStringLiteral("Debian 12"); }});
        // The slot is found by its name at run time, so renaming openOnDesktop() means changing
        // this string as well.
        QDesktopServices::setUrlHandler(kCallbackScheme, this, "openOnDesktop");
        auto window = std::make_unique<platform::WebEngineSignInWindow>();
        // Taken before the move below, which leaves the local pointer empty.
        web = window.get();
        platform::setSignInWindow(std::move(window));
    }

    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(kCallbackScheme);
        // Lets the window go while main's QApplication still lives; web must not be used after
        // this.
        platform::setSignInWindow(nullptr);
    }

    void init() {
        // Assigning a new folder deletes the previous case's folder with its files. It comes first
        // because the platform folders and the configuration are placed in it.
        dir = std::make_unique<QTemporaryDir>();
        platform::setFolders({dir->filePath("support"), dir->filePath("documents"), dir->filePath("tmp")});
        platform::setDataProtection(nullptr);
        service = std::make_unique<StandIn>();
        QVERIFY(service->start());
        standin::seedDemo(*service, kThisDevice);
        // The page submits itself, as no user is there to do it. Cases that need the window to
        // stay open switch this off.
        service->signIn.autoSubmit = true;
        setEnvironment({service->baseUrl(), service->baseUrl()});
        ui = std::make_unique<fixtures::RecordingUi>();
        view = std::make_unique<QObject>();

        config = originalConfig();
        // Emptied before loadConfig(), so that no path into the previous case's folder is kept.
        configPath.clear();
        fixtures::await(loadConfig());
        message = defaultMessage();
        loginServer = service->baseUrl();
        dropSignIn();
        endings = 0;
        onDesktop.clear();
    }

    // A failed check returns at once and skips the resets at the end; init() then replaces the
    // objects anyway.
    void cleanup() {
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
        QVERIFY(!authInProgress);
        QVERIFY(!web->openWindow());
        // value(0) gives an empty URL for an empty list, so the message can be built even when the
        // check holds.
        QVERIFY2(onDesktop.isEmpty(), qPrintable(onDesktop.value(0).toString()));
        QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n')));
        ui.reset();
        service.reset();
        dropSignIn();
    }

    // One provider signs in without the chooser on the service's own page;
    // with two, the chosen one's page comes from the code URL. The account's
    // device of the same name is taken over; another computer is registered.
    void signsIn_data() {
        QTest::addColumn<QStringList>("providers");
        QTest::addColumn<bool>("sameName");
        QTest::addRow("one provider, device taken over") << QStringList{"google-oauth2"} << true;
        QTest::addRow("two providers, device registered") << QStringList{"apple", "google-oauth2"} << false;
    }
    void signsIn() {
        QFETCH(QStringList, providers);
        QFETCH(bool, sameName);
        service->signIn.providers = providers;
        // Seeds over what init() seeded, so that the account's device bears another name and this
        // computer has to be registered.
        if (!sameName)
            standin::seedDemo(*service, "another-pc");
        // Set for one provider too, so that the count of 0 chooser calls below means the chooser
        // was not consulted.
        ui->chooser = [](const QStringList&) { return QString("google-oauth2"); };

        QVERIFY(signIn());

        // With one provider the page is "/", without a connection in its query and with no chooser
        // call. With two it is "/authorize", with connection=google-oauth2 and one chooser call.
        const auto pages = sent("GET", providers.size() < 2 ? "/" : "/authorize");
        QCOMPARE(pages.size(), 1);
        const QString connection = QUrlQuery(pages.first().query).queryItemValue("connection");
        QCOMPARE(connection, providers.size() < 2 ? QString() : QString("google-oauth2"));
        QCOMPARE(sent("POST", "/authorize").size(), 1);
        QCOMPARE(sent("POST", "/api/v1.0/auth/oauth2_exchange").size(), 1);
        QCOMPARE(singleProvider, providers.size() < 2);
        QCOMPARE(ui->chooserCalls.size(), providers.size() < 2 ? 0 : 1);

        QVERIFY(credentials);
        QCOMPARE(credentials->user.email, standin::kDemoOwnerEmail);
        QCOMPARE(sent("POST", "/api/v1.0/device").size(), sameName ? 0 : 1);
        const QString id = *message->device->id;
        // Checks both directions: the seeded id when the names match, a different one when the
        // device was registered.
        QCOMPARE(id == standin::kDemoDeviceId, sameName);
        QVERIFY(*message->device->registered);
        QCOMPARE(rememberedDevice(), id);
        QVERIFY(QFile::exists(api().settingsPath()));
    }

    void closingTheWindowCancels() {
        service->signIn.autoSubmit = false;
        bool done = false;
        // Starts as true, so that the false expected below can only come from the ended sign-in.
        bool result = true;
        auto running = signInInTheBackground(view.get(), &done, &result);
        // Waits for the page request as well as the window, so that the close falls in the middle
        // of a sign-in whose page was already asked for.
        QTRY_VERIFY_WITH_TIMEOUT(!sent("GET", "/").isEmpty() && web->openWindow(), 20000);
        QCOMPARE(web->openWindow()->property("title").toString(), QString("Authenticate"));
        QCOMPARE(web->openWindow()->property("width").toInt(), 1280);
        QCOMPARE(web->openWindow()->property("height").toInt(), 720);
        QMetaObject::invokeMethod(web->openWindow(), "close");
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(!result);
        QVERIFY(!credentials);
        QVERIFY(sent("POST", "/api/v1.0/auth/oauth2_exchange").isEmpty());
    }

    // Any end of the window ends the sign-in as a closed window, and the
    // next sign-in opens a window again.
    void windowEndedFromOutsideCancels_data() {
        QTest::addColumn<QString>("how");
        QTest::addRow("the window object deleted") << "delete";
        QTest::addRow("the platform window destroyed") << "destroy";
        QTest::addRow("the window hidden") << "hide";
        QTest::addRow("the page's render process gone") << "kill";
        QTest::addRow("the sign-in window's owner gone") << "owner";
    }
    void windowEndedFromOutsideCancels() {
        QFETCH(QString, how);
        service->signIn.autoSubmit = false;
        bool done = false;
        bool result = true;
        auto running = signInInTheBackground(view.get(), &done, &result);
        QTRY_VERIFY_WITH_TIMEOUT(!sent("GET", "/").isEmpty() && web->openWindow(), 20000);
        auto* window = qobject_cast<QQuickWindow*>(web->openWindow());
        QVERIFY(window);
        if (how == "delete") {
            delete window;
        } else if (how == "destroy") {
            // Takes away the platform window only; the QQuickWindow object lives on, unlike in the
            // "delete" row.
            window->destroy();
        } else if (how == "hide") {
            window->hide();
        } else if (how == "owner") {
            // Installing a second window object drops the first one while its sign-in is still
            // running. From then on web has to name the new one, which the checks below and the
            // later cases use.
            auto next = std::make_unique<platform::WebEngineSignInWindow>();
            platform::WebEngineSignInWindow* replacing = next.get();
            platform::setSignInWindow(std::move(next));
            web = replacing;
        } else {
            QObject* page = findNamed(window, "signInView");
            QVERIFY(page);
            qint64 pid = 0;
            // The pid must be above 0 before the kill: kill() with pid 0 would signal the test's
            // own process group.
            QTRY_VERIFY((pid = page->property("renderProcessPid").toLongLong()) > 0);
            QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
        QVERIFY(!result);
        QVERIFY(!authInProgress);
        QVERIFY(!credentials);
        // Retried, since the window may go a little later than the sign-in's result.
        QTRY_VERIFY(!web->openWindow());

        service->signIn.autoSubmit = true;
        QVERIFY(signIn());
    }

    void suspendedAccountEndsTheProcess() {
        service->account(standin::kDemoAccountId)->status = "Suspended";
        // The replaced exit hook returns, so login() runs on to its end and yields false where the
        // program would have ended.
        QVERIFY(!signIn());
        QCOMPARE(endings, 1);
        QVERIFY(sent("GET", "/api/v1.0/device").isEmpty());
        QVERIFY(rememberedDevice().isEmpty());
    }

    // The callback scheme in a frame or an image of the page neither ends the
    // sign-in nor leaves the window; the main frame's redirect does.
    void onlyTheMainFrameEndsTheSignIn() {
        const QString forged = kRedirectUri + "?code=forged";
        // The test relies on this override answering only the first request: the reload after 400
        // ms must get the usual page that submits itself. The delay leaves time for the frame and
        // the image to try the forged address first.
        service->override("GET", "/", [forged](const Request&) {
            return Response::bytes(200,
                                   ("<!doctype html><html><body><iframe src=\"" + forged +
                                    "\"></iframe><img src=\"" + forged +
                                    "\"><script>setTimeout(function() { location.reload() }, 400)</script>"
                                    "</body></html>")
                                       .toUtf8(),
                                   "text/html; charset=utf-8");
        });
        QVERIFY(signIn());
        const auto exchanges = sent("POST", "/api/v1.0/auth/oauth2_exchange");
        QCOMPARE(exchanges.size(), 1);
        // A single exchange without the forged code shows that the code came from the main frame's
        // redirect.
        QVERIFY(!exchanges.first().body.contains("forged"));
    }

    // The sign-out page runs in the same window and ends the browser session
    // there: the stand-in revokes the token issued through it.
    void signOutEndsTheSession() {
        QVERIFY(signIn());
        // Copied now, because the sign-out clears credentials and the token is looked up once more
        // afterwards.
        const QString token = credentials->accessToken;
        QCOMPARE(service->emailOfToken(token), standin::kDemoOwnerEmail);
        // The same call signs out when someone is signed in, and returns false.
        QVERIFY(!signIn());
        QVERIFY(!credentials);
        QCOMPARE(sent("GET", "/api/v1.0/auth/logout").size(), 1);
        QVERIFY(service->emailOfToken(token).isEmpty());
    }

    // From the program's window: the drawer's sign-in tile, the error dialog when
    // the service cannot be reached, the chooser's button, and the device
    // remembered.
    void signsInFromTheWindow() {
        ui.reset();
        setUi(QmlUi::instance());
        service->signIn.providers = {"apple", "google-oauth2"};
        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/qml/Main.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        QObject* root = engine.rootObjects().first();
        QQuickItem* scene = qobject_cast<QQuickWindow*>(root)->contentItem();
        // The drawer is made when the menu first opens it.
        QObject* menu = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((menu = findNamed(root, "menuButton")), 10000);
        QMetaObject::invokeMethod(menu, "clicked");
        QObject* tile = nullptr;
        QObject* emailLine = nullptr;
        // Both pointers are filled by the condition itself; the email line is looked for only once
        // the tile is found.
        QTRY_VERIFY((tile = findNamed(root, "loginTile")) && (emailLine = findNamed(root, "emailLine")));
        QCOMPARE(tile->property("text").toString(), QString("login"));

        // Made before the first click, so that it covers the failed attempt as well as the
        // successful one.
        QSignalSpy progress(QmlUi::instance(), &QmlUi::progressRequested);

        // Meant for the first click only; the second click below needs the real answer to reach
        // the chooser.
        service->override("GET", "/api/v1.0/auth/oauth2_url",
                          [](const Request&) { return Response::empty(502); });
        QMetaObject::invokeMethod(tile, "clicked");
        QObject* alertText = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((alertText = findNamed(scene, "alertText")), 10000);
        QCOMPARE(alertText->property("text").toString(), QString("failure connecting to the server"));
        QMetaObject::invokeMethod(findNamed(scene, "alertButton-ok"), "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(!findNamed(scene, "alertText"), 5000);
        // The second click must wait until the first attempt is over, not just until its dialog is
        // gone.
        QTRY_VERIFY_WITH_TIMEOUT(!authInProgress, 10000);
        QCOMPARE(tile->property("text").toString(), QString("login"));

        QMetaObject::invokeMethod(tile, "clicked");
        QObject* google = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((google = findNamed(scene, "provider-google-oauth2")), 10000);
        QVERIFY(!findNamed(scene, "provider-windowslive"));
        QVERIFY(findNamed(scene, "provider-apple"));
        QMetaObject::invokeMethod(google, "clicked");

        QTRY_COMPARE_WITH_TIMEOUT(tile->property("text").toString(), QString("logout"), 30000);
        QVERIFY(isLoggedIn());
        QCOMPARE(emailLine->property("text").toString(), standin::kDemoOwnerEmail);
        // init() seeded the account's device under this computer's name, so the demo device is
        // taken over here.
        QCOMPARE(rememberedDevice(), standin::kDemoDeviceId);
        // One request over both clicks: the attempt that failed with 502 asked for no progress
        // dialog, or this would be 2.
        QCOMPARE(progress.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!findNamed(scene, "progressDialog"), 5000);
        // Unset before the engine and its windows are destroyed at the end of this scope.
        setUi(nullptr);
    }
};

int main(int argc, char** argv) {
    // Qt WebEngine needs its set-up done before the application object is created, so this must
    // stay above it.
    platform::prepareWebViews();
    QApplication app(argc, argv);
    if (!platform::loadWebViews())
        return 1;
    // The Qt Quick Controls style has to be chosen before any QML that uses the controls is
    // loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    TstSignInWeb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sign_in_web.moc"
