// The home page's main floating button: which state it shows and what a
// press does.

#include "screens/home/home_page_state.h"

#include "api/auth.h"
#include "calls/panel_calls.h"
#include "screens/home/vpn_panel/panel_screens.h"
#include "utilities/async.h"
#include "utilities/debug.h"

namespace corvane {

namespace {

// The state with `key`, or the first one when none has it.
FabState stateOr(const QList<FabState>& states, const QString& key) {
    for (const auto& state : states)
        if (state.key == key)
            return state;
    // The empty check comes first because QList::first() needs a list with at least one element;
    // an empty list gives a default FabState instead.
    return states.isEmpty() ? FabState() : states.first();
}

// False without an account, and also for an account without a role: the missing role becomes an
// empty string, which does not equal "User".
bool signedInAsUser() { return currentAccount && currentAccount->role.value_or(QString()) == QLatin1String("User"); }

} // namespace

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid. The keys tie this table to fabSetState, fabUpdateState and fabOnPressed, which compare or
// pass them as literal text, so a renamed key has to change in all four places.
const QList<FabState>& HomePageState::mainFabStates() {
    static const QList<FabState> states = {
        {QStringLiteral("return_to_call"), QStringLiteral("call"), QStringLiteral("return\nto call")},
        {QStringLiteral("login"), QStringLiteral("login"), QStringLiteral("login")},
        {QStringLiteral("wizard"), QStringLiteral("auto_fix_high"), QStringLiteral("wizards")},
        {QStringLiteral("join"), QStringLiteral("switch_access_shortcut_add"), QStringLiteral("join network")},
    };
    return states;
}

const QList<FabState>& HomePageState::refreshFabStates() {
    static const QList<FabState> states = {
        {QStringLiteral("refresh"), QStringLiteral("refresh"), QStringLiteral("refresh")},
    };
    return states;
}

void HomePageState::setShowFab(bool show) { m_showFab = show; }

// The chooser that setMainFab installs. The order of the tests is the priority, and fabUpdateState
// uses the same one: a running call comes before the sign-in state, so a signed-out user in a call
// gets "return_to_call" and not "login". The current key plays no part in the choice.
FabState HomePageState::fabSetState(const QString&, const QList<FabState>& states) {
    if (panelCalls().inCall())
        return stateOr(states, QStringLiteral("return_to_call"));
    if (!isLoggedIn())
        return stateOr(states, QStringLiteral("login"));
    if (singleProvider)
        return stateOr(states, QStringLiteral("join"));
    if (signedInAsUser()) {
        // For this role the button is hidden, but the chooser still has to return a state, so it
        // names "join".
        setShowFab(false);
        return stateOr(states, QStringLiteral("join"));
    }
    // Also while no account of the signed-in user is known yet.
    return stateOr(states, QStringLiteral("wizard"));
}

void HomePageState::setMainFab(FabButtonState* fab) {
    if (m_mainFab == fab)
        return;
    // Ends the connections from the old button's signals to this page, so a press on it no longer
    // reaches fabOnPressed here.
    if (m_mainFab)
        disconnect(m_mainFab, nullptr, this, nullptr);
    m_mainFab = fab;
    if (!fab)
        return;
    fab->setStates(mainFabStates());
    fab->setInitialState(QStringLiteral("login"));
    fab->setChooser([this](const QString& key, const QList<FabState>& states) { return fabSetState(key, states); });
    connect(fab, &FabButtonState::pressed, this, [this](const FabState& state) {
        detach(fabOnPressed(state), QStringLiteral("floating button"));
    });
    connect(this, &HomePageState::pageRebuilt, fab, &FabButtonState::rebuild);
    // The first rebuild comes after the states, the initial key and the chooser have been set, so
    // it finds all three in place.
    fab->rebuild();
}

// Follows the same steps as setMainFab, without a chooser: there is one state, so there is nothing
// to choose.
void HomePageState::setRefreshFab(FabButtonState* fab) {
    if (m_refreshFab == fab)
        return;
    if (m_refreshFab)
        disconnect(m_refreshFab, nullptr, this, nullptr);
    m_refreshFab = fab;
    if (!fab)
        return;
    fab->setStates(refreshFabStates());
    fab->setInitialState(QStringLiteral("refresh"));
    connect(fab, &FabButtonState::pressed, this, [this](const FabState&) { refresh(); });
    connect(this, &HomePageState::pageRebuilt, fab, &FabButtonState::rebuild);
    fab->rebuild();
}

// Does nothing while no button is attached or it has not been built. A key that the button rejects
// with an exception ends as a warning in the log, so it does not break off the coroutine that
// asked for the update.
void HomePageState::setMainFabState(const QString& key) {
    if (!m_mainFab || !m_mainFab->built())
        return;
    try {
        m_mainFab->setFabState(key);
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "the floating button has no state" << key << ":" << failureText(e);
    }
}

// Pushes the state to the button, where fabSetState answers when asked. The first two branches
// show the button again because the "User" branch may have hidden it: such a user has no button,
// gets "return to call" when a call starts, and loses it again at the next update after the call.
QCoro::Task<> HomePageState::fabUpdateState() {
    if (panelCalls().inCall()) {
        setShowFab(true);
        setMainFabState(QStringLiteral("return_to_call"));
    } else if (!isLoggedIn()) {
        setShowFab(true);
        setMainFabState(QStringLiteral("login"));
    } else if (singleProvider) {
        setMainFabState(QStringLiteral("join"));
    } else if (signedInAsUser()) {
        setShowFab(false);
    } else {
        setMainFabState(QStringLiteral("wizard"));
    }
    co_return;
}

// QCoro tasks start running at once and fabUpdateState awaits nothing, so the button is up to date
// when this returns.
void HomePageState::updateFabState() { detach(fabUpdateState(), QStringLiteral("floating button")); }

// Takes the state by value: the reference that the pressed signal delivers need not outlive the
// first suspension.
QCoro::Task<> HomePageState::fabOnPressed(FabState state) {
    QPointer<HomePageState> self(this);
    if (state.key == QLatin1String("return_to_call")) {
        const VideoScreen call;
        detach(call.show(this), QStringLiteral("call screen"));
    } else if (state.key == QLatin1String("login")) {
        // The button can still show "login" after a sign-in made elsewhere; such a press only
        // corrects the button and starts no second sign-in.
        if (isLoggedIn()) {
            co_await fabUpdateState();
            co_return;
        }
        co_await login();
        // The page may have been destroyed during the sign-in, so self is tested before anything
        // of the page is used.
        if (self && isLoggedIn())
            co_await fabUpdateState();
    } else if (state.key == QLatin1String("join")) {
        detach(showJoinNetwork(), QStringLiteral("join-network screen"));
    } else if (state.key == QLatin1String("wizard")) {
        co_await showWizardsScreen();
    }
}

} // namespace corvane
