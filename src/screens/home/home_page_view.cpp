// What the home page's controls do: the heading, the about and terms
// dialogs and the licence page.

#include "screens/home/home_page_state.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"
#include "utilities/environment.h"
#include "widgets/licenses.h"

namespace corvane {

QString HomePageState::heading() const {
    // The record can be null and its name unset or empty; each case falls through to the default
    // server's host.
    if (message && message->name && !message->name->isEmpty())
        return *message->name;
    return defaultServerHost();
}

void HomePageState::rebuildPage() {
    // Copied before the signal: views re-read showFab while handling it, and the property returns
    // this copy, so a change of m_showFab stays unseen until the next rebuild.
    m_showFabBuilt = m_showFab;
    emit pageRebuilt();
}

QString HomePageState::attribution() const { return QStringLiteral("brought to you by ") + websiteHost(); }

void HomePageState::panelSwitched() {
    if (m_steps.initTray)
        m_steps.initTray();
}

void HomePageState::showAboutDialog() {
    if (m_pageShown)
        emit aboutRequested();
}

void HomePageState::viewLicenses() {
    if (!m_audioLicenseAdded) {
        LicenseRegistry::instance()->add(
            {{QStringLiteral("ringback.mp3"), QStringLiteral("busysignal.mp3")},
             QStringLiteral("The ring-back and busy tones come from the free-sound community library at "
                            "https://sounds.corvane.net/library.\n"
                            "The audio files are licensed under that library's content licence.")});
        m_audioLicenseAdded = true;
    }
    emit licensesRequested();
}

void HomePageState::showTerms() {
    // Changed in memory only; termsAccepted sets it back to true and saves it.
    config.android = false;
    emit termsRequested();
}

void HomePageState::termsAccepted() {
    config.android = true;
    detach(saveConfig(), QStringLiteral("saveConfig"));
}

void HomePageState::launchUrl(const QString& url) {
    const QUrl address(url, QUrl::StrictMode);
    // A text without a scheme, such as host/path, still parses as a valid relative URL, so the
    // validity check alone would let it through.
    if (!address.isValid() || address.scheme().isEmpty())
        throw Exception(QStringLiteral("Could not launch ") + url);
    ui().openExternal(address);
}

void HomePageState::headingClicked() {
    // launchUrl throws for an empty or scheme-less loginServer; the exception must not leave a
    // call made by the view, so such a click only logs a debug line.
    try {
        launchUrl(loginServer);
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << failureText(e);
    }
}

} // namespace corvane
