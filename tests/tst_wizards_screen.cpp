// The wizards screen against the stand-in with the demo account: the
// catalogue's search, who may use the wizards, the "login" button, how a
// run's outcome closes the screen or keeps it, one run at a time; and the
// screen as the home page shows it, with its pictures in the artifacts.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/main_window.h"
#include "fixtures/sign_in_window.h"
#include "fixtures/ui.h"

#include "api/api.h"
#include "api/auth.h"
#include "screens/home/shell_flags.h"
#include "screens/wizards/wizards_screen_state.h"
#include "utilities/async.h"
#include "utilities/exceptions.h"
#include "widgets/theme.h"

#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace corvane::standin;
using namespace std::chrono_literals;

namespace {

QStringList titlesOf(const QVariantList& rows) {
    QStringList titles;
    for (const QVariant& row : rows)
        titles << row.toMap().value("title").toString();
    return titles;
}

QList<bool> enabledFlags() {
    QList<bool> flags;
    for (const Wizard& wizard : wizards())
        flags << wizard.enabled;
    return flags;
}

Ptr<Account> accountWithRole(const QString& role) {
    auto account = std::make_shared<Account>();
    account->role = role;
    return account;
}

const QString kRefusal = QStringLiteral("you must be logged in and an account admin to use wizards.");

} // namespace

class TstWizardsScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;
    std::unique_ptr<fixtures::RecordingUi> recording;
    QList<Wizard::Run> originalRuns;

    std::unique_ptr<WizardsScreenState> loaded() {
        auto state = std::make_unique<WizardsScreenState>();
        state->start();
        [&] { QTRY_VERIFY(!state->loading()); }();
        return state;
    }

    // The sign-in window signs the demo owner in at the stand-in, or is
    // closed when `signsIn` is false.
    void installSignInWindow(bool signsIn) {
        fixtures::ScriptedSignInWindow::install([this, signsIn](const QUrl& opened) {
            if (opened.path().endsWith("/auth/logout"))
                return QUrl(kRedirectUri);
            if (!signsIn)
                return QUrl();
            return QUrl(kRedirectUri + "?code=" + service->issueSignInCode(kDemoOwnerEmail));
        });
    }

  private slots:
    void initTestCase() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        fixtures::useSimulatedTunnel(10ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        firstLoad = false;
        for (const Wizard& wizard : wizards())
            originalRuns << wizard.run;
    }

    void init() {
        seedDemo(*service, QStringLiteral("this-pc"));
        fixtures::signInDemoOwner(*service);
        currentAccount = accountWithRole("Owner");
        unauthorized = false;
        refreshNeeded = false;
        message = api().saveSettings(fixtures::demoRecord(*service, true));
        recording = std::make_unique<fixtures::RecordingUi>();
    }

    void cleanup() {
        QTRY_VERIFY(!authInProgress);
        platform::setSignInWindow(nullptr);
        recording.reset();
        for (qsizetype i = 0; i < wizards().size(); ++i) {
            wizards()[i].run = originalRuns.at(i);
            wizards()[i].enabled = false;
        }
        dropSignIn();
    }

    // The search looks into titles and descriptions without regard to case.
    void filter_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("titles");
        const QStringList all{"Configure VPN", "Configure Multi-Hop VPN", "Switch Locations", "Vacation Mode"};
        QTest::addRow("empty") << "" << all;
        QTest::addRow("vpn, by titles or descriptions")
            << "vpn" << QStringList{"Configure VPN", "Configure Multi-Hop VPN", "Vacation Mode"};
        QTest::addRow("capitals, one by its description")
            << "LOCATION" << QStringList{"Configure VPN", "Switch Locations"};
        QTest::addRow("inside a word") << "ulti-h" << QStringList{"Configure Multi-Hop VPN"};
        QTest::addRow("nothing") << "umbrella" << QStringList{};
    }
    void filter() {
        QFETCH(QString, query);
        QFETCH(QStringList, titles);
        WizardsScreenState state;
        QSignalSpy changed(&state, &WizardsScreenState::rowsChanged);
        state.setQuery(query);
        QCOMPARE(titlesOf(state.rows()), titles);
        QCOMPARE(changed.size(), query.isEmpty() ? 0 : 1);
        // Each row keeps its place in the catalogue, which a tap names.
        for (const QVariant& row : state.rows())
            QCOMPARE(wizards().at(row.toMap().value("index").toInt()).title, row.toMap().value("title").toString());
    }

    // Only a signed-in user whose role is not "User" gets the rows; everyone
    // else gets the refusal, and a signed-out user the "login" button. The
    // shared flags of an earlier load are cleared first; a disabled row
    // runs nothing.
    void roleGating_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<bool>("button");
        QTest::addRow("signed out") << "out" << false << true;
        QTest::addRow("sign-in expired") << "expired" << false << true;
        QTest::addRow("User") << "User" << false << false;
        QTest::addRow("Admin") << "Admin" << true << false;
        QTest::addRow("Owner") << "Owner" << true << false;
    }
    void roleGating() {
        QFETCH(QString, who);
        QFETCH(bool, allowed);
        QFETCH(bool, button);
        if (who == "out")
            dropSignIn();
        else if (who == "expired")
            credentials->expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
        else
            currentAccount = accountWithRole(who);
        for (Wizard& wizard : wizards())
            wizard.enabled = true;
        int runs = 0;
        wizards()[0].run = [&runs](QObject*) -> QCoro::Task<bool> {
            ++runs;
            co_return false;
        };

        auto state = loaded();
        QCOMPARE(enabledFlags(), QList<bool>(4, allowed));
        for (const QVariant& row : state->rows())
            QCOMPARE(row.toMap().value("enabled").toBool(), allowed);
        QCOMPARE(state->fabShown(), button);
        if (allowed) {
            QVERIFY(recording->snackBars.isEmpty());
        } else {
            QCOMPARE(recording->snackBars.size(), 1);
            const SnackBar& bar = recording->snackBars.first();
            QCOMPARE(bar.text, kRefusal);
            QCOMPARE(bar.duration, 5000ms);
            QCOMPARE(bar.background, Theme::refusal());
            QCOMPARE(bar.icon, QString("block"));
            QCOMPARE(bar.iconSize, 40);
            QCOMPARE(bar.iconColour, QColor(Qt::white));
            QCOMPARE(bar.textSize, 18);
        }
        fixtures::await(state->showWizard(0));
        QCOMPARE(runs, allowed ? 1 : 0);
    }

    // The "login" button signs in and loads again: the rows come up and the
    // button goes without reopening the screen. A sign-in that fails
    // leaves them as they were.
    void loginButtonReloads_data() {
        QTest::addColumn<bool>("signsIn");
        QTest::addRow("signed in") << true;
        QTest::addRow("window closed") << false;
    }
    void loginButtonReloads() {
        QFETCH(bool, signsIn);
        dropSignIn();
        installSignInWindow(signsIn);
        auto state = loaded();
        QVERIFY(state->fabShown());
        recording->forget();

        fixtures::await(state->fabOnPressed("login"));
        QCOMPARE(isLoggedIn(), signsIn);
        QCOMPARE(enabledFlags(), QList<bool>(4, signsIn));
        QCOMPARE(state->fabShown(), !signsIn);
        QVERIFY(!state->loading());
        const auto refusals = std::count_if(recording->snackBars.cbegin(), recording->snackBars.cend(),
                                            [](const SnackBar& bar) { return bar.text == kRefusal; });
        QCOMPARE(refusals, signsIn ? 0 : 1);
        QVERIFY(state->shown());
    }

    // A double press on "login" starts one sign-in.
    void doublePressOnLoginSignsInOnce() {
        dropSignIn();
        installSignInWindow(true);
        auto state = loaded();
        const qsizetype asked = service->requests("GET", "/api/v1.0/auth/oauth2_url").size();
        state->fabPressed("login");
        state->fabPressed("login");
        QTRY_VERIFY_WITH_TIMEOUT(!state->fabShown() && !authInProgress, 30000);
        QVERIFY(isLoggedIn());
        QCOMPARE(service->requests("GET", "/api/v1.0/auth/oauth2_url").size(), asked + 1);
    }

    // Pull-to-refresh loads again under its own indicator, not the spinner.
    void pullLoadsAgain() {
        currentAccount = accountWithRole("User");
        auto state = loaded();
        QCOMPARE(enabledFlags(), QList<bool>(4, false));
        currentAccount = accountWithRole("Admin");
        QSignalSpy spinner(state.get(), &ScreenState::loadingChanged);
        // The reload may end before refresh() returns: the indicator's
        // changes tell that it went on and off again.
        QSignalSpy indicator(state.get(), &ScreenState::refreshingChanged);
        state->refresh();
        QTRY_COMPARE(indicator.size(), 2);
        QVERIFY(!state->refreshing());
        QCOMPARE(enabledFlags(), QList<bool>(4, true));
        QCOMPARE(spinner.size(), 0);
    }

    // A run that yields true closes the screen; false, or a failure, keeps
    // it open with its search, a failure saying so.
    void runOutcome_data() {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("closes");
        QTest::addRow("true") << "true" << true;
        QTest::addRow("false") << "false" << false;
        QTest::addRow("throws") << "throws" << false;
    }
    void runOutcome() {
        QFETCH(QString, outcome);
        QFETCH(bool, closes);
        auto state = loaded();
        state->setQuery("location");
        QObject* context = nullptr;
        if (outcome == "throws")
            QTest::ignoreMessage(QtWarningMsg, "Error running wizard Switch Locations: Exception: no location");
        wizards()[2].run = [&context, outcome](QObject* screen) -> QCoro::Task<bool> {
            context = screen;
            if (outcome == "throws")
                throw Exception(QStringLiteral("no location"));
            co_return outcome == "true";
        };
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        fixtures::await(state->showWizard(2));
        QCOMPARE(closed.size(), closes ? 1 : 0);
        QCOMPARE(state->shown(), !closes);
        QCOMPARE(context, state.get());
        QCOMPARE(titlesOf(state->rows()), (QStringList{"Configure VPN", "Switch Locations"}));
        // A failure is said in a failure snack bar.
        if (outcome == "throws") {
            QCOMPARE(recording->snackBars.size(), 1);
            QCOMPARE(recording->snackBars.first().text, QString("error running Switch Locations: Exception: no location"));
            QCOMPARE(recording->snackBars.first().background, Theme::refusal());
        } else {
            QVERIFY(recording->snackBars.isEmpty());
        }
    }

    // While a wizard runs, a further tap does nothing, on this screen or on
    // another one; once it has ended, even by a failure, the next tap runs.
    void oneRunAtATime() {
        Waker finish;
        int runs = 0;
        bool failNext = false;
        const Wizard::Run slow = [&](QObject*) -> QCoro::Task<bool> {
            ++runs;
            if (std::exchange(failNext, false))
                throw Exception(QStringLiteral("failed"));
            auto waiting = finish.wait(10s);
            co_await std::move(waiting);
            co_return false;
        };
        wizards()[0].run = slow;
        wizards()[3].run = slow;
        auto state = loaded();
        auto other = loaded();

        state->tapWizard(0);
        QTRY_COMPARE(runs, 1);
        state->tapWizard(0);
        state->tapWizard(3);
        other->tapWizard(3);
        QTest::qWait(50);
        QCOMPARE(runs, 1);
        finish.wake();
        QTest::qWait(50);

        failNext = true;
        QTest::ignoreMessage(QtWarningMsg, "Error running wizard Vacation Mode: Exception: failed");
        fixtures::await(other->showWizard(3));
        QCOMPARE(runs, 2);
        state->tapWizard(0);
        QTRY_COMPARE(runs, 3);
        finish.wake();
        QTest::qWait(50);
        QVERIFY(state->shown() && other->shown());
    }

    // The screen over the home page, opened as the drawer and the links open
    // it: the rows with their glyphs, dimmed rows and the "login" button when
    // signed out, and a tap on a row that runs its wizard and closes the
    // screen.
    void view() {
        recording.reset();
        fixtures::MainWindow main;
        QVERIFY(main.window);
        QVERIFY(main.openScreen("wizards"));
        QObject* screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(screen = main.named("wizardsScreen")), 5000);
        QObject* list = nullptr;
        QTRY_VERIFY(fixtures::visibleItem(list = main.named("recordList")));
        QTRY_COMPARE(list->property("count").toInt(), 4);
        QTRY_VERIFY(main.named("wizardRow-3") && main.named("wizardRow-3")->property("enabled").toBool());
        QVERIFY(!fixtures::visibleItem(main.named("fabControl")));
        for (const char* name : {"hub", "location_off", "sync_alt", "beach_access"}) {
            QObject* icon = main.named(QString("icon-") + name);
            QVERIFY2(icon, name);
            QCOMPARE(icon->property("size").toInt(), 48);
            const qreal width = icon->property("contentWidth").toReal();
            QVERIFY2(width > 24 && width <= 48 * 1.05, qPrintable(name + QString(" ") + QString::number(width)));
        }
        QCOMPARE(fixtures::findNamed(main.named("wizardRow-0"), "wizardTitle")->property("font").value<QFont>().bold(),
                 true);
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "wizards");

        // A tap on a row runs its wizard with the screen's state; true closes.
        bool ranWithScreen = false;
        wizards()[1].run = [&ranWithScreen](QObject* context) -> QCoro::Task<bool> {
            ranWithScreen = qobject_cast<WizardsScreenState*>(context) != nullptr;
            co_return true;
        };
        fixtures::waitUntilScreenTakesClicks();
        auto* row = qobject_cast<QQuickItem*>(main.named("wizardRow-1"));
        QTest::mouseClick(main.window, Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
        QTRY_VERIFY(!main.named("wizardsScreen"));
        QVERIFY(ranWithScreen);
        QTRY_VERIFY(!inRefresh);

        // Signed out: every row dimmed, the refusal and the "login" button.
        dropSignIn();
        main.homeState()->openScreen("wizards");
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(main.named("wizardsScreen")), 5000);
        QObject* fab = nullptr;
        QTRY_VERIFY(fixtures::visibleItem(fab = main.named("fabControl")));
        QCOMPARE(main.named("fabLabel")->property("text").toString(), QString("login"));
        QVERIFY(fixtures::findNamed(main.named("wizardsScreen"), "icon-login"));
        QTRY_VERIFY(main.named("wizardRow-0") && !main.named("wizardRow-0")->property("enabled").toBool());
        QCOMPARE(main.named("wizardRow-0")->property("opacity").toReal(), 0.38);
        QTest::qWait(400);
        main.picture(ARTIFACTS_DIR, "wizards-signed-out");
        screen = main.named("wizardsScreen");
        QmlUi::instance()->dismissed(screen->property("requestId").toInt());
        QTRY_VERIFY(!main.named("wizardsScreen"));
        QTRY_VERIFY(!inRefresh);
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
    }

    // The screen may go while a wizard's run is suspended (the vacation run
    // goes on after its form): when the run ends, with true or a failure,
    // nothing is shown and nothing is closed, and the next wizard may open.
    void screenGoneDuringRun_data() {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("deleted");
        QTest::addRow("true, screen deleted") << false << true;
        QTest::addRow("failure, screen deleted") << true << true;
        QTest::addRow("failure, screen closed") << true << false;
    }
    void screenGoneDuringRun() {
        QFETCH(bool, fails);
        QFETCH(bool, deleted);
        Waker release;
        int runs = 0;
        wizards()[3].run = [&release, &runs, fails](QObject*) -> QCoro::Task<bool> {
            ++runs;
            auto waiting = release.wait(10s);
            co_await std::move(waiting);
            if (fails)
                throw Exception(QStringLiteral("no capacity"));
            co_return true;
        };
        auto state = loaded();
        QSignalSpy closed(state.get(), &ScreenState::closeRequested);
        state->tapWizard(3);
        QTRY_COMPARE(runs, 1);
        if (deleted)
            state.reset();
        else
            state->viewClosed();
        if (fails)
            QTest::ignoreMessage(QtWarningMsg, "Error running wizard Vacation Mode: Exception: no capacity");
        release.wake();
        QTest::qWait(50);
        QVERIFY(recording->snackBars.isEmpty());
        QVERIFY(closed.isEmpty());

        auto next = loaded();
        release.wake();
        if (fails)
            QTest::ignoreMessage(QtWarningMsg, "Error running wizard Vacation Mode: Exception: no capacity");
        fixtures::await(next->showWizard(3));
        QCOMPARE(runs, 2);
    }
};

QTEST_MAIN(TstWizardsScreen)
#include "tst_wizards_screen.moc"
