// The screens that the home page opens over itself, and what it does when
// each has closed.

#include "screens/home/home_page_state.h"

#include "api/api.h"
#include "api/auth.h"
#include "utilities/async.h"
#include "utilities/debug.h"

#include <QDateTime>

namespace corvane {

namespace {

// A sign-in record that is there and has not expired.
bool validSignIn() { return credentials && QDateTime::currentDateTimeUtc() < credentials->expiresAt; }

} // namespace

// Lets a screen be open once at a time, with one Waker for each open screen in m_openScreens. The
// call that opened it returns true after it closes; a call that finds it open waits for the same
// closing and returns false. Two quick taps on Devices thus give one screen and one true, so the
// callers' after-close work runs once.
QCoro::Task<bool> HomePageState::present(HomeScreen screen) {
    QPointer<HomePageState> self(this);
    const auto open = m_openScreens.find(screen);
    if (open != m_openScreens.end()) {
        qCDebug(lcShell).noquote() << homeScreenName(screen) << "is open already";
        // Holds its own reference, since the opening call erases the map's entry before it wakes
        // the waiters.
        const std::shared_ptr<Waker> closing = open->second;
        auto waiting = closing->wait();
        co_await std::move(waiting);
        co_return false;
    }

    qCDebug(lcShell).noquote() << "opening" << homeScreenName(screen);
    const auto closing = std::make_shared<Waker>();
    m_openScreens[screen] = closing;
    // A failure is kept and thrown again at the end, so that the entry is removed and the waiters
    // are woken in that case too. Otherwise the screen would count as open for good and later
    // calls would wait without end.
    std::exception_ptr failure;
    try {
        auto showing = ui().showScreen(this, homeScreenRequest(screen));
        co_await std::move(showing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The map belongs to the page and may be gone by now, while the Waker is held locally and can
    // be woken either way. Erasing before waking lets a woken caller open the screen again.
    if (self)
        m_openScreens.erase(screen);
    closing->wake();
    if (failure)
        std::rethrow_exception(failure);
    co_return true;
}

// Opens the screen at most twice. If `unauthorized` is raised when the first showing closes, the
// user is signed out, asked to sign in and shown the screen again. A false result tells the caller
// to skip its after-close work; that includes a cancelled sign-in on the second pass, although the
// screen was open on the first.
QCoro::Task<bool> HomePageState::showGuarded(HomeScreen screen, bool signInFirst) {
    QPointer<HomePageState> self(this);
    bool opened = false;
    for (int pass = 1; pass <= 2; ++pass) {
        // With signInFirst false the first pass opens without a valid sign-in, but the second pass
        // requires one.
        if ((signInFirst || pass > 1) && !validSignIn()) {
            dropSignIn();
            co_await login();
            if (!self)
                co_return false;
            if (!validSignIn()) {
                // Cancelled or failed: nothing opens and no after-close action runs.
                dropSignIn();
                co_return false;
            }
        }
        // Tested on each pass, because the page may have been hidden while the sign-in was under
        // way.
        if (!m_pageShown)
            co_return false;
        const bool shown = co_await present(screen);
        if (!self || !shown)
            co_return false;
        opened = true;
        if (screen == HomeScreen::Services)
            updateFabState();
        if (!unauthorized)
            break;
        // Lowered before the next pass, which would otherwise take the old rejection for a new
        // one. A rejection on the second pass signs the user out as well, but the loop ends there
        // and the result is true.
        unauthorized = false;
        if (isLoggedIn()) {
            authErrorForceLogout();
            rebuildPage();
        }
    }
    co_return opened;
}

// Redraws the sign-in display after closing, which touches the page and so needs it alive.
QCoro::Task<> HomePageState::showAccount() {
    QPointer<HomePageState> self(this);
    const bool opened = co_await showGuarded(HomeScreen::Account);
    if (opened && self)
        co_await fixLoginState();
}

// A true result implies that the page outlived the screen, so m_sync is used without a test of its
// own.
QCoro::Task<> HomePageState::showDevices() {
    const bool opened = co_await showGuarded(HomeScreen::Devices);
    if (opened)
        m_sync.screenClosed(SyncLoop::Screen::Devices);
}

QCoro::Task<> HomePageState::showNetworks() {
    const bool opened = co_await showGuarded(HomeScreen::Networks);
    if (opened)
        m_sync.screenClosed(SyncLoop::Screen::Networks);
}

QCoro::Task<> HomePageState::showServicesPanel() {
    const bool opened = co_await showGuarded(HomeScreen::Services);
    if (!opened)
        co_return;
    // The page is rebuilt here only when screenClosed returns false.
    if (!m_sync.screenClosed(SyncLoop::Screen::Services))
        rebuildPage();
}

QCoro::Task<> HomePageState::showJoinNetwork() {
    const bool opened = co_await showGuarded(HomeScreen::JoinNetwork);
    if (opened)
        m_sync.screenClosed(SyncLoop::Screen::JoinNetwork);
}

// For screens that need no sign-in but may change it. The state is noted before opening, and
// fixLoginState, which loads the picture anew, runs only if it differs afterwards; the page is
// rebuilt in both cases.
QCoro::Task<bool> HomePageState::presentRedrawingSignIn(HomeScreen screen) {
    QPointer<HomePageState> self(this);
    const bool wasSignedIn = isLoggedIn();
    const bool shown = co_await present(screen);
    if (!self || !shown)
        co_return false;
    if (isLoggedIn() != wasSignedIn) {
        co_await fixLoginState();
        if (!self)
            co_return false;
    }
    rebuildPage();
    co_return true;
}

// With the retry of the guarded screens, though not their sign-in first:
// signed out, the screen offers its own sign-in. A wizard's run refuses to
// start while `unauthorized` is raised, which only a new sign-in (or this
// retry) lowers.
QCoro::Task<> HomePageState::showWizardsScreen() {
    QPointer<HomePageState> self(this);
    if (!m_pageShown)
        co_return;
    // Noted before the screen opens, since a sign-in or sign-out can happen while it is open or
    // during the retry.
    const bool wasSignedIn = isLoggedIn();
    auto presenting = showGuarded(HomeScreen::Wizards, false);
    const bool opened = co_await std::move(presenting);
    if (!opened || !self)
        co_return;
    if (isLoggedIn() != wasSignedIn) {
        co_await fixLoginState();
        if (!self)
            co_return;
    }
    rebuildPage();
    m_sync.screenClosed(SyncLoop::Screen::Wizards);
}

QCoro::Task<> HomePageState::showIpScreen() {
    auto presenting = presentRedrawingSignIn(HomeScreen::Ip);
    co_await std::move(presenting);
}

// Goes straight to present, so the settings open without a sign-in and without the retry.
QCoro::Task<> HomePageState::showSettingsPanel() {
    QPointer<HomePageState> self(this);
    const bool shown = co_await present(HomeScreen::Settings);
    if (!self || !shown)
        co_return;
    if (!isLoggedIn())
        showSignedOut(QStringLiteral("Welcome!"));
    rebuildPage();
}

// Not a coroutine itself: it hands back the chosen screen's task. Settings leaves the switch for
// the last return, which also gives every path a result.
QCoro::Task<> HomePageState::showScreen(HomeScreen screen) {
    switch (screen) {
    case HomeScreen::Account:
        return showAccount();
    case HomeScreen::Devices:
        return showDevices();
    case HomeScreen::Networks:
        return showNetworks();
    case HomeScreen::Services:
        return showServicesPanel();
    case HomeScreen::JoinNetwork:
        return showJoinNetwork();
    case HomeScreen::Wizards:
        return showWizardsScreen();
    case HomeScreen::Ip:
        return showIpScreen();
    case HomeScreen::Settings:
        break;
    }
    return showSettingsPanel();
}

// An unknown name is logged and ignored. The task is detached because this caller is a plain
// function and cannot await it.
void HomePageState::openScreen(const QString& name) {
    const std::optional<HomeScreen> screen = homeScreenByLink(name);
    if (!screen) {
        qCWarning(lcShell).noquote() << "no screen named" << name;
        return;
    }
    detach(showScreen(*screen), homeScreenName(*screen));
}

} // namespace corvane
