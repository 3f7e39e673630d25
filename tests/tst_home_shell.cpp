// The home page's shell around the VPN panel: the screens it opens behind
// the sign-in check, the sign-in display of the drawer, the change of the
// account service, the update check and the page's own dialogs. Against the
// stand-in service with the demo account, a scripted sign-in window and a
// recording UI service.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/loop_watch.h"
#include "fixtures/pictures.h"
#include "fixtures/scripted_calls.h"
#include "fixtures/sign_in_window.h"
#include "fixtures/signaling_peer.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "calls/call_service.h"
#include "calls/panel_calls.h"
#include "calls/signaling_messages.h"
#include "platform/single_instance.h"
#include "screens/home/home_page_state.h"
#include "screens/home/shell_flags.h"
#include "screens/home/sign_in_display.h"
#include "screens/kit/pictures.h"
#include "screens/wizards/wizard_steps.h"
#include "utilities/environment.h"
#include "widgets/licenses.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace corvane;
using namespace std::chrono_literals;
using standin::Request;
using standin::Response;

namespace {

const QString kStatusPath = QStringLiteral("/api/v1.0/device/*/status");

QImage decodedPicture(const QString& base64) {
    return QImage::fromData(QByteArray::fromBase64(base64.toLatin1()));
}

Ptr<Account> accountWithRole(const QString& role) {
    auto account = std::make_shared<Account>();
    account->role = role;
    return account;
}

} // namespace

class TstHomeShell : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<standin::StandIn> service;
    std::unique_ptr<fixtures::RecordingUi> ui;
    fixtures::ScriptedSignInWindow* window = nullptr;
    std::unique_ptr<HomePageState> page;
    // What the sign-in window does: sign the demo owner in, or be closed.
    bool windowSignsIn = true;
    int signIns = 0;
    QStringList welcomeAtSignIn;

    QUrl pageAnswer(const QUrl& opened) {
        if (opened.path().endsWith("/auth/logout"))
            return QUrl(kRedirectUri);
        ++signIns;
        welcomeAtSignIn << welcomeNotifier().value();
        if (!windowSignsIn)
            return QUrl();
        return QUrl(kRedirectUri + "?code=" + service->issueSignInCode(standin::kDemoOwnerEmail));
    }

    int statusFetches() const { return int(service->requests("GET", kStatusPath).size()); }
    QStringList screensShown() const {
        QStringList names;
        for (const auto& screen : ui->screens)
            names << screen.name;
        return names;
    }
    void signInNow() { fixtures::signInDemoOwner(*service); }

  private slots:
    void initTestCase() {
        setExitZero([] {});
        api().setWait([](std::chrono::milliseconds) -> QCoro::Task<> { co_return; });
    }

    void init() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        fixtures::useSimulatedTunnel(10ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        ui = std::make_unique<fixtures::RecordingUi>();
        windowSignsIn = true;
        signIns = 0;
        welcomeAtSignIn.clear();
        window = fixtures::ScriptedSignInWindow::install([this](const QUrl& url) { return pageAnswer(url); });

        config = originalConfig();
        configPath.clear();
        fixtures::await(loadConfig());
        message = fixtures::demoRecord(*service, false);
        api().saveSettings(message);
        loginServer = service->baseUrl();
        dropSignIn();
        userPicture.clear();
        singleProvider = false;
        refreshNeeded = false;
        unauthorized = false;
        inRefresh = false;
        page = std::make_unique<HomePageState>();
    }

    void cleanup() {
        QTRY_VERIFY(!authInProgress);
        QTRY_VERIFY(!inRefresh);
        page.reset();
        platform::setSignInWindow(nullptr);
        ui.reset();
        QVERIFY2(service->protocolErrors().isEmpty(), qPrintable(service->protocolErrors().join('\n')));
        service.reset();
        dropSignIn();
    }

    // A guarded screen with nobody signed in, or with an expired sign-in,
    // asks for a sign-in first; when that is cancelled nothing opens.
    void guardedScreenNeedsASignIn_data() {
        QTest::addColumn<bool>("expired");
        QTest::addRow("nobody signed in") << false;
        QTest::addRow("expired sign-in") << true;
    }
    void guardedScreenNeedsASignIn() {
        QFETCH(bool, expired);
        if (expired) {
            signInNow();
            credentials->expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
        }
        windowSignsIn = false;
        const int fetches = statusFetches();
        fixtures::await(page->showDevices(), 30s);
        QCOMPARE(signIns, 1);
        QVERIFY(ui->screens.isEmpty());
        QVERIFY(!credentials);
        QTest::qWait(50);
        QCOMPARE(statusFetches(), fetches);

        // Signed in by the window: the screen opens.
        windowSignsIn = true;
        fixtures::await(page->showNetworks(), 30s);
        QCOMPARE(screensShown(), QStringList{"NetworkScreen"});
        QVERIFY(isLoggedIn());
    }

    // A refusal by the account service while a guarded screen is open drops
    // the sign-in ("welcome!"), asks for a new one and opens the screen once
    // more; a second refusal ends it after the second opening.
    // The wizards screen is opened so too: a wizard's run is refused while
    // the flag is raised.
    void refusedScreenOpensOnceMore_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<int>("refusals");
        QTest::addColumn<bool>("secondSignIn");
        QTest::addColumn<int>("openings");
        for (const QString screen : {"AccountScreen", "WizardsScreen"}) {
            QTest::addRow("%s, one refusal, signed in again", qPrintable(screen)) << screen << 1 << true << 2;
            QTest::addRow("%s, one refusal, sign-in cancelled", qPrintable(screen)) << screen << 1 << false << 1;
            QTest::addRow("%s, two refusals", qPrintable(screen)) << screen << 2 << true << 2;
        }
    }
    void refusedScreenOpensOnceMore() {
        QFETCH(QString, screen);
        QFETCH(int, refusals);
        QFETCH(bool, secondSignIn);
        QFETCH(int, openings);
        signInNow();
        int opened = 0;
        ui->onScreen = [&](ScreenRequest) -> QCoro::Task<std::optional<QString>> {
            if (++opened <= refusals)
                unauthorized = true;
            windowSignsIn = secondSignIn;
            co_return std::nullopt;
        };
        if (screen == "AccountScreen")
            fixtures::await(page->showAccount(), 30s);
        else
            fixtures::await(page->showWizardsScreen(), 30s);
        QCOMPARE(opened, openings);
        QCOMPARE(screensShown(), QStringList(openings, screen));
        QVERIFY(!unauthorized);
        QCOMPARE(welcomeAtSignIn.value(0), QString("welcome!"));
        if (!secondSignIn) {
            // Nothing opened again; the failed sign-in left the signed-out
            // display.
            QVERIFY(!credentials);
            QCOMPARE(page->loginText(), QString("login"));
        } else if (refusals == 2) {
            QVERIFY(!credentials);
        } else {
            QVERIFY(isLoggedIn());
            // The accounts screen's close redraws the display.
            QCOMPARE(page->loginText(), QString("logout"));
            QVERIFY(welcomeNotifier().value().startsWith("welcome"));
            QVERIFY(welcomeNotifier().value() != "welcome!");
        }
    }

    // A refusal met outside the screens (a token that the service no
    // longer takes, read by anything else) holds until the next sign-in
    // only: after it, a wizard's run is not refused.
    void newSignInEndsAnEarlierRefusal() {
        signInNow();
        credentials->accessToken = QStringLiteral("revoked");
        QVERIFY_THROWS_EXCEPTION(AuthException, fixtures::await(api().getNetworks()));
        QVERIFY(unauthorized);
        QVERIFY_THROWS_EXCEPTION(AuthException, WizardRun::checkSignedIn());

        dropSignIn();
        fixtures::await(page->login(), 30s);
        QVERIFY(isLoggedIn());
        QVERIFY(!unauthorized);
        WizardRun::checkSignedIn();
    }

    // A double press on "login" (the floating button, the drawer's tile)
    // starts one sign-in; a guarded screen asked for meanwhile waits for
    // it. authInProgress stays up until it has ended.
    void doublePressOnLoginSignsInOnce() {
        FabButtonState fab;
        page->setMainFab(&fab);
        QCOMPARE(fab.fab().key, QString("login"));
        QList<bool> inProgressAtWindow;
        window->script = [&](const QUrl& url) {
            inProgressAtWindow << authInProgress;
            return pageAnswer(url);
        };
        fab.press();
        fab.press();
        page->loginTileTapped();
        page->openScreen("networks");
        QTRY_COMPARE_WITH_TIMEOUT(screensShown(), QStringList{"NetworkScreen"}, 30000);
        QTRY_VERIFY(!authInProgress);
        QVERIFY(isLoggedIn());
        QCOMPARE(signIns, 1);
        QCOMPARE(inProgressAtWindow, QList<bool>{true});
        QCOMPARE(service->requests("GET", "/api/v1.0/auth/oauth2_url").size(), 1);
        QTRY_VERIFY(fab.fab().key != QLatin1String("login"));
        page->setMainFab(nullptr);
    }

    // What each screen's close starts: the devices screen always a sync run,
    // the networks screen only after a change, the services screen a
    // rebuild when nothing changed.
    void closingAScreen_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<bool>("runs");
        QTest::addRow("devices, unchanged") << "devices" << false << true;
        QTest::addRow("networks, unchanged") << "networks" << false << false;
        QTest::addRow("networks, changed") << "networks" << true << true;
        QTest::addRow("join, changed") << "join" << true << true;
        QTest::addRow("services, unchanged") << "services" << false << false;
        QTest::addRow("services, changed") << "services" << true << true;
        QTest::addRow("wizards, changed") << "wizards" << true << true;
        QTest::addRow("wizards, unchanged") << "wizards" << false << false;
        QTest::addRow("connection status") << "ip" << true << false;
    }
    void closingAScreen() {
        QFETCH(QString, screen);
        QFETCH(bool, changed);
        QFETCH(bool, runs);
        signInNow();
        ui->onScreen = [&](ScreenRequest) -> QCoro::Task<std::optional<QString>> {
            refreshNeeded = changed;
            co_return std::nullopt;
        };
        QSignalSpy rebuilt(page.get(), &HomePageState::pageRebuilt);
        const int fetches = statusFetches();
        page->openScreen(screen);
        QTRY_COMPARE(ui->screens.size(), 1);
        if (runs) {
            QTRY_COMPARE(statusFetches(), fetches + 1);
        } else {
            QTest::qWait(200);
            QCOMPARE(statusFetches(), fetches);
        }
        if (screen == "services" && !changed)
            QCOMPARE(rebuilt.size(), 1);
        QTRY_VERIFY(!inRefresh);
    }

    // A screen asked for again while it is open (a second link for it) is
    // not opened twice: the second request waits for it to close, and only
    // the first runs the after-close action. Once closed, it opens again.
    void openScreenIsNotOpenedTwice() {
        signInNow();
        Waker closeIt;
        ui->onScreen = [&closeIt](ScreenRequest) -> QCoro::Task<std::optional<QString>> {
            auto waiting = closeIt.wait(10s);
            co_await std::move(waiting);
            co_return std::nullopt;
        };
        const int fetches = statusFetches();
        page->openScreen("devices");
        bool secondDone = false;
        auto second = [](HomePageState* shell, bool* done) -> QCoro::Task<> {
            co_await shell->showDevices();
            *done = true;
        }(page.get(), &secondDone);
        QTest::qWait(50);
        QCOMPARE(screensShown(), QStringList{"DeviceScreen"});
        QVERIFY(!secondDone);

        closeIt.wake();
        QTRY_VERIFY(secondDone);
        QTRY_COMPARE(statusFetches(), fetches + 1);
        QTRY_VERIFY(!inRefresh);
        QTest::qWait(100);
        QCOMPARE(statusFetches(), fetches + 1);

        ui->onScreen = nullptr;
        fixtures::await(page->showDevices());
        QCOMPARE(screensShown(), (QStringList{"DeviceScreen", "DeviceScreen"}));
    }

    // The settings screen's close, signed out, shows the signed-out drawer.
    void settingsScreenSignedOutResetsTheDisplay() {
        signInNow();
        fixtures::await(page->fixLoginState());
        QCOMPARE(page->loginText(), QString("logout"));
        ui->onScreen = [&](ScreenRequest) -> QCoro::Task<std::optional<QString>> {
            dropSignIn();
            co_return std::nullopt;
        };
        fixtures::await(page->showSettingsPanel());
        QCOMPARE(page->loginText(), QString("login"));
        QCOMPARE(page->loginIconLabel(), QString("log in"));
        QCOMPARE(welcomeNotifier().value(), QString("Welcome!"));
        QVERIFY(userName.isEmpty());
        QVERIFY(userPicture.isEmpty());
    }

    // The sign-in display, signed out and signed in with each kind of
    // picture.
    void signInDisplay() {
        config.lastEmail = "last@example.test";
        fixtures::await(page->fixLoginState());
        QCOMPARE(page->loginText(), QString("login"));
        QCOMPARE(page->loginIcon(), QString("login"));
        QCOMPARE(welcomeNotifier().value(), QString("Welcome!"));
        QCOMPARE(emailNotifier().value(), QString("last@example.test"));
        QCOMPARE(userEmail, QString("last@example.test"));
        QVERIFY(userName.isEmpty());
        QCOMPARE(userPicture, imageToBase64(logoImage()));
        QCOMPARE(decodedPicture(userPicture).size(), QSize(80, 80));
        const QString logoShown = page->avatar();

        // The picture that the user record names, loaded over the web.
        signInNow();
        picture = service->baseUrl() + "/pictures/owner.png";
        userPicture.clear();
        fixtures::await(page->fixLoginState(), 20s);
        QCOMPARE(page->loginText(), QString("logout"));
        QCOMPARE(page->loginIconLabel(), QString("log out"));
        const QImage loaded = decodedPicture(userPicture);
        QCOMPARE(loaded.size(), QSize(80, 80));
        QVERIFY(loaded.pixelColor(40, 40) != decodedPicture(imageToBase64(logoImage())).pixelColor(40, 40));
        QVERIFY(page->avatar() != logoShown);

        // The next redraw starts from the Base64 text.
        const QString kept = userPicture;
        fixtures::await(page->fixLoginState());
        QCOMPARE(decodedPicture(userPicture).pixelColor(40, 40), decodedPicture(kept).pixelColor(40, 40));

        // A picture that cannot be loaded shows the logo and leaves no text.
        userPicture.clear();
        picture = "http://127.0.0.1:1/none.png";
        fixtures::await(page->fixLoginState(), 20s);
        QCOMPARE(page->avatar(), logoShown);
        QVERIFY(userPicture.isEmpty());

        // Text that is no Base64 shows the logo, and the logo is kept.
        userPicture = "not base64 at all!";
        fixtures::await(page->fixLoginState());
        QCOMPARE(page->avatar(), logoShown);
        QCOMPARE(userPicture, imageToBase64(logoImage()));
    }

    // The signed-in user's picture from outside, as the address that the
    // identity provider names gives it or as the account's own Base64: a
    // valid 4096 by 4096 PNG is decoded off the event loop at the drawer's
    // size; a 5600 by 5600 one (past the bound on a side) shows the logo.
    // The loop is never held for long.
    void largeSignedInPicture_data() {
        QTest::addColumn<bool>("fromAddress");
        QTest::addColumn<int>("side");
        QTest::addRow("address, 4096") << true << 4096;
        QTest::addRow("account, 4096") << false << 4096;
        QTest::addRow("address, 5600") << true << 5600;
        QTest::addRow("account, 5600") << false << 5600;
    }
    void largeSignedInPicture() {
        QFETCH(bool, fromAddress);
        QFETCH(int, side);
        const QColor colour(200, 120, 30);
        const QString base64 = fixtures::pngBase64(QSize(side, side), colour);
        const QByteArray png = QByteArray::fromBase64(base64.toLatin1());
        service->override("GET", "/pictures/*", [png](const Request&) { return Response::bytes(200, png, "image/png"); },
                          standin::StandIn::kAlways);
        fixtures::await(page->fixLoginState());
        const QString logoShown = page->avatar();
        signInNow();
        picture = service->baseUrl() + "/pictures/large.png";
        userPicture = fromAddress ? QString() : base64;

        const fixtures::LoopWatch watch;
        fixtures::await(page->fixLoginState(), 30s);
        QVERIFY2(watch.longestStall() < 100, qPrintable(QString::number(watch.longestStall())));
        if (side > kPictureMaxSide) {
            QCOMPARE(page->avatar(), logoShown);
            QCOMPARE(userPicture, fromAddress ? QString() : imageToBase64(logoImage()));
            return;
        }
        QVERIFY(page->avatar() != logoShown);
        const QImage shown = decodedPicture(userPicture);
        QCOMPARE(shown.size(), QSize(80, 80));
        QCOMPARE(shown.pixelColor(40, 40), colour);
    }

    // A picture twice as wide as high is drawn from all of its rows: its
    // lines of one pixel stay apart, not blurred by a stretch from half
    // the height.
    void wideSignedInPicture() {
        QImage lines(160, 80, QImage::Format_RGB32);
        for (int y = 0; y < lines.height(); ++y)
            for (int x = 0; x < lines.width(); ++x)
                lines.setPixelColor(x, y, y % 2 ? Qt::white : Qt::black);
        signInNow();
        userPicture = imageToBase64(lines);
        fixtures::await(page->fixLoginState());
        const QImage shown = decodedPicture(userPicture);
        QCOMPARE(shown.size(), QSize(80, 80));
        QCOMPARE(shown.pixelColor(40, 40), QColor(Qt::black));
        QCOMPARE(shown.pixelColor(40, 41), QColor(Qt::white));
    }

    // The picture's address is fetched within the limits: a redirect to an
    // address that no picture is fetched from (one with user info) is not
    // followed, and an endless answer is cut off soon after the byte limit,
    // not read on to the bound of the program's other answers, and its
    // connection is closed then, not held until the download's time-out.
    void signedInPictureFetchLimits() {
        const QByteArray png = QByteArray::fromBase64(fixtures::pngBase64(QSize(40, 40), Qt::red).toLatin1());
        service->route("GET", "/pictures/*", [png, base = service->baseUrl()](const Request& r) {
            if (!r.path.endsWith("/moved.png"))
                return Response::bytes(200, png, "image/png");
            Response moved = Response::empty(302);
            moved.headers.append(qMakePair(QByteArray("Location"),
                                           QString(base).replace("://", "://user:secret@").toUtf8() + "/pictures/shown.png"));
            return moved;
        });
        fixtures::await(page->fixLoginState());
        const QString logoShown = page->avatar();
        signInNow();
        userPicture.clear();
        picture = service->baseUrl() + "/pictures/moved.png";
        fixtures::await(page->fixLoginState(), 20s);
        QCOMPARE(page->avatar(), logoShown);
        QVERIFY(userPicture.isEmpty());

        // An answer without a length that goes on for as long as it is read.
        QTcpServer endless;
        QVERIFY(endless.listen(QHostAddress::LocalHost));
        qint64 written = 0;
        bool closed = false;
        connect(&endless, &QTcpServer::newConnection, &endless, [&] {
            QTcpSocket* socket = endless.nextPendingConnection();
            const auto more = [socket, &written] {
                if (socket->bytesToWrite() < 256 * 1024)
                    written += socket->write(QByteArray(256 * 1024, 'x'));
            };
            connect(socket, &QTcpSocket::readyRead, socket, [socket, more] {
                socket->readAll();
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n");
                more();
            });
            connect(socket, &QTcpSocket::bytesWritten, socket, more);
            connect(socket, &QTcpSocket::disconnected, socket, [socket, &closed] {
                closed = true;
                socket->deleteLater();
            });
        });
        userPicture.clear();
        picture = QString("http://127.0.0.1:%1/pictures/endless.png").arg(endless.serverPort());
        QElapsedTimer took;
        took.start();
        fixtures::await(page->fixLoginState(), 20s);
        QCOMPARE(page->avatar(), logoShown);
        QTRY_VERIFY(closed);
        // Ended at the limit, not by the download's time-out (10 s).
        QVERIFY2(took.elapsed() < 5000, qPrintable(QString::number(took.elapsed()) + " ms"));
        QVERIFY2(written < 8 * kPictureMaxBytes, qPrintable(QString::number(written)));
    }

    // Two redraws with different pictures: the later one's picture is
    // shown, whichever finishes first.
    void latestSignedInPictureIsShown() {
        signInNow();
        const QColor first(30, 90, 200), second(40, 160, 60);
        const QString large = fixtures::pngBase64(QSize(4096, 4096), first);
        userPicture = large;
        // The first redraw may outlive the test function (a time-out below):
        // what it sets at its end is its own.
        const auto firstDone = std::make_shared<bool>(false);
        detach(
            [](HomePageState* page, std::shared_ptr<bool> done) -> QCoro::Task<> {
                auto redrawing = page->fixLoginState();
                co_await std::move(redrawing);
                *done = true;
            }(page.get(), firstDone),
            "first redraw");
        userPicture = fixtures::pngBase64(QSize(40, 40), second);
        fixtures::await(page->fixLoginState(), 30s);
        QTRY_VERIFY_WITH_TIMEOUT(*firstDone, 30000);
        QCOMPARE(decodedPicture(userPicture).pixelColor(40, 40), second);
    }

    // A redraw while signed in with changes waiting starts one sync run
    // after the next frame; none while signed out.
    void redrawStartsOneWaitingRun() {
        refreshNeeded = true;
        const int fetches = statusFetches();
        fixtures::await(page->fixLoginState());
        QTest::qWait(200);
        QCOMPARE(statusFetches(), fetches);

        signInNow();
        userPicture = imageToBase64(logoImage());
        fixtures::await(page->fixLoginState());
        QTRY_COMPARE(statusFetches(), fetches + 1);
        QTRY_VERIFY(!inRefresh);
        QTest::qWait(200);
        QCOMPARE(statusFetches(), fetches + 1);
    }

    // Back in the foreground: one sync run, none while a sign-in is under way
    // or when the application was active already.
    void returnToTheForegroundRuns() {
        int fetches = statusFetches();
        page->applicationStateChanged(Qt::ApplicationInactive);
        page->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(statusFetches(), fetches + 1);
        QTRY_VERIFY(!inRefresh);
        page->applicationStateChanged(Qt::ApplicationActive);
        QTest::qWait(200);
        QCOMPARE(statusFetches(), fetches + 1);

        authInProgress = true;
        page->applicationStateChanged(Qt::ApplicationInactive);
        page->applicationStateChanged(Qt::ApplicationActive);
        QTest::qWait(200);
        authInProgress = false;
        QCOMPARE(statusFetches(), fetches + 1);
    }

    // Back in the foreground with a video call waiting: the call is handled
    // (its dialog rings) and no sync run follows.
    void returnWithAWaitingCall() {
        fixtures::FakeWebRtcEngine engine;
        fixtures::FakeMediaProvider media;
        fixtures::RecordingAudio audio;
        CallService calls(fixtures::scriptedCallEnvironment(engine, media, audio, 1));
        fixtures::InboundServer inbound(QHostAddress("127.0.0.2"), [&](QWebSocket* socket) {
            calls.onIncomingConnection(socket, {"dev0-1", "net-net0", "dev0-1.net0", QHostAddress("127.0.0.3")});
        });
        page->setCalls(&calls, audio.factory());
        page->setupVideoChatListener();
        // The call came while the page was away.
        page->setPageShown(false);
        fixtures::DialingPeer peer(inbound);
        QVERIFY(peer.open());
        peer.send(offerMessage(fixtures::fakeSdp("offer", false), std::nullopt));
        QTRY_VERIFY(calls.pendingVideoOffer());
        page->setPageShown(true);
        QVERIFY(ui->screens.isEmpty());

        const int fetches = statusFetches();
        page->applicationStateChanged(Qt::ApplicationInactive);
        page->applicationStateChanged(Qt::ApplicationActive);
        QTRY_COMPARE(screensShown(), QStringList{"IncomingCallDialog"});
        QTest::qWait(200);
        QCOMPARE(statusFetches(), fetches);
    }

    // The change of the account service: what "ok" stores for each text.
    void changeLoginServer_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::addRow("no scheme") << "127.0.0.1:1" << "https://127.0.0.1:1";
        QTest::addRow("https") << "https://127.0.0.1:2" << "https://127.0.0.1:2";
        QTest::addRow("http to this computer") << "http://127.0.0.1:3" << "http://127.0.0.1:3";
        QTest::addRow("http elsewhere") << "http://accounts.example.test" << "";
    }
    void changeLoginServer() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        signInNow();
        prefs::Server used;
        used.accounts.insert(standin::kDemoOwnerEmail, prefs::Account{"dev-1"});
        config.servers.insert(stored.isEmpty() ? typed : stored, used);
        const QString deviceServer = *message->device->server;
        QSignalSpy closeDrawer(page.get(), &HomePageState::closeDrawerRequested);
        ui->screenAnswer = typed;
        windowSignsIn = false;
        fixtures::await(page->changeLoginServer());
        QCOMPARE(ui->screens.size(), 1);
        QCOMPARE(ui->screens.first().properties.value("server").toString(), service->baseUrl());
        if (stored.isEmpty()) {
            // Refused: sign-in secrets would go over plain http.
            QCOMPARE(loginServer, deviceServer);
            QVERIFY(isLoggedIn());
            QCOMPARE(config.servers.find(typed)->accounts.size(), 1);
            QCOMPARE(ui->snackBars.size(), 1);
            QCOMPARE(closeDrawer.size(), 0);
            QVERIFY(!refreshNeeded);
            return;
        }
        QCOMPARE(loginServer, stored);
        QVERIFY(config.servers.find(stored)->accounts.isEmpty());
        QVERIFY(!credentials);
        QVERIFY(!currentAccount);
        QVERIFY(userEmail.isEmpty());
        QVERIFY(refreshNeeded);
        QCOMPARE(closeDrawer.size(), 1);
        // The new sign-in runs at the new address (which does not answer).
        QTRY_VERIFY(!authInProgress);
    }

    // "cancel" after the text named a listed address, and "ok" without an
    // address.
    void changeLoginServerCancelled() {
        const QString deviceServer = *message->device->server;
        config.servers.insert("https://127.0.0.1:4", prefs::Server());
        ui->onScreen = [&](ScreenRequest request) -> QCoro::Task<std::optional<QString>> {
            QObject* screen = request.properties.value("screen").value<QObject*>();
            QMetaObject::invokeMethod(screen, "loginServerEntryChosen", Q_ARG(QString, "https://127.0.0.1:4"));
            co_return std::nullopt;
        };
        fixtures::await(page->changeLoginServer());
        QCOMPARE(loginServer, deviceServer);

        loginServer.clear();
        ui->onScreen = nullptr;
        ui->screenAnswer = QString("127.0.0.1:5");
        fixtures::await(page->changeLoginServer());
        QVERIFY(loginServer.isEmpty());
        QVERIFY(!config.servers.contains("https://127.0.0.1:5"));
    }

    // The update check against the manifest that the stand-in serves.
    void updateCheck_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("shown");
        const QString site = "https://127.0.0.1/downloads/corvane.deb";
        QTest::addRow("same, silent") << "0.1.0" << site << true << "";
        QTest::addRow("same, asked") << "0.1.0" << site << false << "you are up to date";
        QTest::addRow("newer") << "0.1.1" << site << true
                               << "a new version of corvane is available: 0.1.1\nWould you like to download it?";
        QTest::addRow("older") << "0.0.9" << site << false
                               << "a new version of corvane is available: 0.0.9\nWould you like to download it?";
        QTest::addRow("another host") << "0.1.1" << "https://downloads.example.test/corvane.deb" << false << "";
        QTest::addRow("plain http") << "0.1.1" << "http://127.0.0.1/downloads/corvane.deb" << false << "";
        QTest::addRow("host as a prefix") << "0.1.1" << "https://127.0.0.1.example.test/x" << false << "";
        QTest::addRow("no version, no address") << "" << "" << false << "";
    }
    void updateCheck() {
        QFETCH(QString, version);
        QFETCH(QString, url);
        QFETCH(bool, silent);
        QFETCH(QString, shown);
        appVersion = "0.1.0+1";
        service->updateManifest = {version, url};
        if (version.isEmpty())
            service->override("GET", "/corvane-app-windows.json", [](const Request&) { return Response::json(OrderedJson::object()); });
        ui->alertAnswer = QString("later");
        fixtures::await(page->updatesScreen(silent));
        if (shown.isEmpty()) {
            QVERIFY(ui->alerts.isEmpty());
            return;
        }
        QCOMPARE(ui->alerts.size(), 1);
        QCOMPARE(ui->alerts.first().title, QString("updates"));
        QCOMPARE(ui->alerts.first().text, shown);
        QVERIFY(ui->opened.isEmpty());
    }

    // "download" opens the address outside; a failed fetch shows nothing,
    // also when asked.
    void updateDownloadAndFailure() {
        appVersion = "0.1.0+1";
        service->updateManifest = {"0.2.0", "https://127.0.0.1/downloads/corvane.deb"};
        ui->alertAnswer = QString("download");
        fixtures::await(page->updatesScreen(false));
        QCOMPARE(ui->alerts.first().buttons, (QStringList{"later", "download"}));
        QCOMPARE(ui->opened, QList<QUrl>{QUrl("https://127.0.0.1/downloads/corvane.deb")});

        ui->alerts.clear();
        service->override("GET", "/corvane-app-windows.json", [](const Request&) { return Response::empty(500); });
        fixtures::await(page->updatesScreen(false));
        QVERIFY(ui->alerts.isEmpty());
    }

    // The main floating button follows the call and the sign-in: "login"
    // signed out, "wizards" signed in, "join network" with one identity
    // provider, hidden for the role "User" from the next rebuild on, and
    // "return to call" during a call.
    void mainButtonFollowsTheState() {
        fixtures::FakeWebRtcEngine engine;
        fixtures::FakeMediaProvider media;
        fixtures::RecordingAudio audio;
        CallService calls(fixtures::scriptedCallEnvironment(engine, media, audio, 1));
        setPanelCalls(&calls);
        const auto uninstall = qScopeGuard([] { setPanelCalls(nullptr); });
        FabButtonState fab;
        page->setMainFab(&fab);
        QCOMPARE(fab.fab().key, QString("login"));
        QCOMPARE(fab.fab().label, QString("login"));

        signInNow();
        currentAccount = accountWithRole("Owner");
        fixtures::await(page->fabUpdateState());
        QCOMPARE(fab.fab().key, QString("wizard"));
        QCOMPARE(fab.fab().label, QString("wizards"));

        singleProvider = true;
        fixtures::await(page->fabUpdateState());
        QCOMPARE(fab.fab().label, QString("join network"));
        singleProvider = false;

        currentAccount = accountWithRole("User");
        fixtures::await(page->fabUpdateState());
        QVERIFY(!page->showFab());
        QVERIFY(page->showFabBuilt());
        QSignalSpy rebuilt(page.get(), &HomePageState::pageRebuilt);
        page->openScreen("ip");
        QTRY_COMPARE(rebuilt.size(), 1);
        QVERIFY(!page->showFabBuilt());

        page->setCalls(&calls, audio.factory());
        page->setupVideoChatListener();
        // The preview of a call to this device's own address.
        fixtures::await(calls.startCall("127.0.0.2"));
        QVERIFY(calls.inCall());
        QTRY_COMPARE(fab.fab().key, QString("return_to_call"));
        QCOMPARE(fab.fab().label, QString("return\nto call"));
        QVERIFY(page->showFab());

        // The call ended and nobody is signed in any more.
        dropSignIn();
        fixtures::await(calls.hangUp(false));
        QTRY_COMPARE(fab.fab().key, QString("login"));
        QVERIFY(page->showFab());
        page->setMainFab(nullptr);
    }

    // What a press of the main button does in each state.
    void mainButtonPresses() {
        FabButtonState fab;
        page->setMainFab(&fab);
        const auto stateOf = [](const QString& key) {
            for (const auto& state : HomePageState::mainFabStates())
                if (state.key == key)
                    return state;
            return FabState();
        };

        // "login" signs in, then shows the signed-in state.
        service->signIn.providers = {"apple", "google-oauth2"};
        ui->chooser = [](const QStringList&) { return std::optional<QString>("google-oauth2"); };
        fixtures::await(page->fabOnPressed(stateOf("login")), 30s);
        QVERIFY(isLoggedIn());
        QCOMPARE(fab.fab().key, QString("wizard"));
        QCOMPARE(signIns, 1);

        fixtures::await(page->fabOnPressed(stateOf("wizard")));
        QCOMPARE(screensShown(), QStringList{"WizardsScreen"});
        fixtures::await(page->fabOnPressed(stateOf("join")));
        QTRY_COMPARE(screensShown(), (QStringList{"WizardsScreen", "JoinNetworkScreen"}));
        fixtures::await(page->fabOnPressed(stateOf("return_to_call")));
        QTRY_COMPARE(screensShown().last(), QString("VideoScreen"));
        page->setMainFab(nullptr);
    }

    // The page's own dialogs: the about dialog's licence entry registered
    // once, the terms accepted only by "got it", and the heading.
    void dialogsAndHeading() {
        QSignalSpy about(page.get(), &HomePageState::aboutRequested);
        QSignalSpy licenses(page.get(), &HomePageState::licensesRequested);
        page->showAboutDialog();
        QCOMPARE(about.size(), 1);
        const auto audioEntries = [] {
            int count = 0;
            for (const auto& entry : LicenseRegistry::instance()->entries())
                count += entry.packages.contains("ringback.mp3") ? 1 : 0;
            return count;
        };
        page->viewLicenses();
        page->viewLicenses();
        QCOMPARE(licenses.size(), 2);
        QCOMPARE(audioEntries(), 1);
        page->setPageShown(false);
        page->showAboutDialog();
        QCOMPARE(about.size(), 1);
        page->setPageShown(true);

        QSignalSpy terms(page.get(), &HomePageState::termsRequested);
        config.android = true;
        page->showTerms();
        QCOMPARE(terms.size(), 1);
        QVERIFY(!config.android);
        page->termsAccepted();
        QVERIFY(config.android);
        QTRY_VERIFY([] {
            QFile file(platform::folders().applicationSupport + "/corvane/config.json");
            return file.open(QIODevice::ReadOnly) && file.readAll().replace(' ', "").contains("\"android\":true");
        }());

        QCOMPARE(page->heading(), *message->name);
        page->headingClicked();
        QCOMPARE(ui->opened, QList<QUrl>{QUrl(loginServer)});
        QVERIFY_THROWS_EXCEPTION(Exception, page->launchUrl("no address"));
    }
};

QTEST_MAIN(TstHomeShell)
#include "tst_home_shell.moc"
