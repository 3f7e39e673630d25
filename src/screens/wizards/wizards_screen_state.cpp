/*
 * Backs the wizards screen by loading the settings, deciding from the sign-in and the account role
 * whether the wizards may be used, and running the one that is tapped. A load switches the entries
 * of the shared catalogue on or off together, and the rows are built from that catalogue and the
 * search text whenever they are read. The first load, a pull and a finished login all go through
 * the same load step, so access is decided in one place. A tap carries a catalogue position back
 * here, where it is checked again before the wizard runs.
 */
#include "screens/wizards/wizards_screen_state.h"

#include "api/api.h"
#include "api/auth.h"
#include "screens/wizards/wizard_runs.h"
#include "screens/wizards/wizard_steps.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "widgets/theme.h"

#include <QScopeGuard>
#include <QVariantMap>

#include <chrono>

namespace corvane {

namespace {

// One wizard is open at a time in the whole program, from its loader to its
// form's end: its forms, progress and account-service calls would otherwise
// interleave with another's. (The run inside it has its own guard,
// wizardRunning(), for runs started from anywhere.)
bool wizardOpen = false;

// The entry starts disabled, so a tap on it is refused until a load has found a user who may run
// wizards.
Wizard entry(WizardFlow flow, const QString& description, const QString& icon) {
    return Wizard{wizardTitle(flow), description, icon, false, wizardRun(flow)};
}

} // namespace

QList<Wizard>& wizards() {
    static QList<Wizard> catalogue{
        entry(WizardFlow::ConfigureVpn,
              QStringLiteral("configure your own personal VPN where you can switch locations seamlessly for all "
                             "users and devices"),
              QStringLiteral("hub")),
        entry(WizardFlow::MultiHop, QStringLiteral("setup a multi-hop vpn for additional privacy and security"),
              QStringLiteral("location_off")),
        entry(WizardFlow::SwitchLocations,
              QStringLiteral("switch a network to another location seamlessly for all users and devices"),
              QStringLiteral("sync_alt")),
        entry(WizardFlow::VacationMode, QStringLiteral("create a VPN to use on vacation"),
              QStringLiteral("beach_access")),
    };
    return catalogue;
}

ScreenRequest wizardsScreenRequest() {
    ScreenRequest request;
    request.name = QStringLiteral("WizardsScreen");
    request.page = kWizardsScreenPage;
    return request;
}

// Loading is on from construction, so the rows, still carrying the flags of an earlier load, are
// not presented as settled before start() is called.
WizardsScreenState::WizardsScreenState(QObject* parent) : ScreenState(parent) { setLoading(true); }

void WizardsScreenState::setQuery(const QString& query) {
    if (m_query == query)
        return;
    m_query = query;
    emit rowsChanged();
}

QVariantList WizardsScreenState::rows() const {
    // Both sides are lowered, so the match ignores case; the query is not trimmed, so a space
    // typed at its end has to match too.
    const QString query = m_query.toLower();
    const QList<Wizard>& catalogue = wizards();
    QVariantList rows;
    for (qsizetype i = 0; i < catalogue.size(); ++i) {
        const Wizard& wizard = catalogue.at(i);
        if (!query.isEmpty() && !wizard.title.toLower().contains(query) &&
            !wizard.description.toLower().contains(query))
            continue;
        QVariantMap row;
        // This is the place in the catalogue and not in the filtered list, because showWizard()
        // looks the entry up by it. A search for "on vacation" matches the fourth entry by its
        // description, and that row still carries 3.
        row.insert(QStringLiteral("index"), int(i));
        row.insert(QStringLiteral("title"), wizard.title);
        row.insert(QStringLiteral("description"), wizard.description);
        row.insert(QStringLiteral("icon"), wizard.icon);
        row.insert(QStringLiteral("enabled"), wizard.enabled);
        rows.append(row);
    }
    return rows;
}

void WizardsScreenState::setFabShown(bool shown) {
    if (m_fabShown == shown)
        return;
    m_fabShown = shown;
    emit fabShownChanged();
}

// The flags belong to the shared catalogue, but the signal comes from this screen alone.
void WizardsScreenState::setAllEnabled(bool enabled) {
    for (Wizard& wizard : wizards())
        wizard.enabled = enabled;
    emit rowsChanged();
}

// --- Load --------------------------------------------------------------------

void WizardsScreenState::start() {
    if (std::exchange(m_started, true))
        return;
    detach(initializeSettings(), QStringLiteral("wizards load"));
}

void WizardsScreenState::refresh() {
    if (refreshing())
        return;
    detach(reload(), QStringLiteral("wizards refresh"));
}

QCoro::Task<> WizardsScreenState::reload() {
    QPointer<WizardsScreenState> self(this);
    // Set before the load begins, since initializeSettings() reads it to leave the spinner off,
    // and refresh() reads it to drop a second pull.
    setRefreshing(true);
    auto loading = initializeSettings();
    co_await std::move(loading);
    if (self)
        setRefreshing(false);
}

QCoro::Task<> WizardsScreenState::initializeSettings() {
    // The screen can be destroyed during an await, so members are touched afterwards only while
    // this pointer still holds.
    QPointer<WizardsScreenState> self(this);
    // A pull shows its own indicator over the rows instead of the spinner.
    if (!refreshing())
        setLoading(true);
    try {
        auto settingsLoad = api().loadSettings();
        message = co_await std::move(settingsLoad);
        if (!self)
            co_return;
        // Everything is switched off first, so the refusal branch has nothing to undo. When
        // loadSettings() throws, this is skipped and the entries keep their earlier flags.
        setAllEnabled(false);
        const bool signedIn = isLoggedIn();
        setFabShown(!signedIn);
        // Only the exact role "User" is refused; a missing account or an absent role does not
        // count as that role.
        const bool user = currentAccount && currentAccount->role.value_or(QString()) == QLatin1String("User");
        if (signedIn && !user) {
            setAllEnabled(true);
        } else {
            SnackBar why = screenSnackBar(QStringLiteral("you must be logged in and an account admin to use wizards."),
                                          Theme::refusal(), QStringLiteral("block"));
            why.duration = std::chrono::seconds(5);
            showSnackBar(why);
        }
    } catch (const std::exception& e) {
        qCWarning(lcShell).noquote() << "Error initializing settings:" << failureText(e);
    }
    // Reached after a failed load as well, so the spinner does not stay on after an error.
    if (self)
        setLoading(false);
}

// --- The floating button ------------------------------------------------------

void WizardsScreenState::fabPressed(const QString& key) {
    detach(fabOnPressed(key), QStringLiteral("wizards floating button"));
}

QCoro::Task<> WizardsScreenState::fabOnPressed(QString key) {
    if (key != QLatin1String("login"))
        co_return;
    QPointer<WizardsScreenState> self(this);
    auto signingIn = login(QPointer<QObject>(this));
    co_await std::move(signingIn);
    if (!self)
        co_return;
    // The load reads the sign-in state afresh, so the button and the rows follow what is true
    // after login() returns, whatever its outcome.
    auto loading = initializeSettings();
    co_await std::move(loading);
}

// --- Running a wizard ---------------------------------------------------------

void WizardsScreenState::tapWizard(int index) {
    detach(showWizard(index), QStringLiteral("wizard run"));
}

QCoro::Task<> WizardsScreenState::showWizard(int index) {
    const QList<Wizard>& catalogue = wizards();
    // No await lies between this test and setting wizardOpen, so of two quick taps on the event
    // loop the second finds it set.
    if (wizardOpen || !shown() || index < 0 || index >= catalogue.size())
        co_return;
    const Wizard& wizard = catalogue.at(index);
    if (!wizard.enabled || !wizard.run)
        co_return;
    wizardOpen = true;
    // The guard lives as long as the coroutine, so the flag is cleared on success, on false and on
    // an exception alike; otherwise no wizard could be opened again in this process.
    const auto release = qScopeGuard([] { wizardOpen = false; });
    // Copies, kept for the whole run: the catalogue's entry may change
    // meanwhile.
    const Wizard::Run run = wizard.run;
    const QString title = wizard.title;
    QPointer<WizardsScreenState> self(this);
    QString failure;
    try {
        auto running = run(this);
        const bool done = co_await std::move(running);
        // A run that answers false leaves the screen open, and no message is shown from here,
        // because `failure` is filled only by an exception.
        if (done && stillShown(self))
            close();
    } catch (const std::exception& e) {
        failure = failureText(e);
        qCWarning(lcShell).noquote() << "Error running wizard" << title + QStringLiteral(":") << failure;
    }
    // The screen stays open as it was and says why; the run may have
    // outlived it.
    if (!failure.isEmpty() && stillShown(self))
        showWizardFailure(QPointer<QObject>(this), QStringLiteral("error running ") + title + QStringLiteral(": ") + failure);
}

} // namespace corvane
