// The update check: the program's version against the update manifest on
// the maker's web site.

#include "screens/home/home_page_state.h"

#include "api/api.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/environment.h"

namespace corvane {

namespace {

// Only a download from the maker's own web site over https is offered.
bool onWebSite(const QString& url) {
    // An empty host is refused, as the prefix would then name no site at all. The slash after the
    // host ends its name, so a longer host that merely begins with the same letters does not
    // match.
    const QString host = websiteHost();
    return !host.isEmpty() && url.startsWith(QStringLiteral("https://") + host + QStringLiteral("/"));
}

} // namespace

// `silent` only drops the "you are up to date" answer: showUpdates() passes true and
// checkForUpdates() false, and a new version is offered in both cases.
QCoro::Task<> HomePageState::updatesScreen(bool silent) {
    QPointer<HomePageState> self(this);
    if (!m_pageShown)
        co_return;
    UpdatesInfo info;
    try {
        auto fetching = api().checkForUpdates();
        info = co_await std::move(fetching);
    } catch (const std::exception& e) {
        qCDebug(lcShell).noquote() << "the update check failed:" << failureText(e);
        co_return;
    }
    // The page may have been destroyed during the download, so no member may be read before this
    // test.
    if (!self)
        co_return;
    // What follows a plus sign is left out of the comparison: "1.4.2+17" counts as "1.4.2".
    const QString current = appVersion.section(QLatin1Char('+'), 0, 0);
    if (info.version != current) {
        // m_pageShown is read again because the page may have been left while the manifest was
        // fetched.
        if (info.url.isEmpty() || !onWebSite(info.url) || !m_pageShown)
            co_return;
        Alert offer;
        offer.title = QStringLiteral("updates");
        offer.text = QStringLiteral("a new version of corvane is available: ") + info.version +
                     QStringLiteral("\nWould you like to download it?");
        offer.buttons = QStringList{QStringLiteral("later"), QStringLiteral("download")};
        auto asking = ui().showAlert(this, std::move(offer));
        const std::optional<QString> answer = co_await std::move(asking);
        if (self && answer && *answer == QLatin1String("download"))
            windowsUpdate(info.url);
        co_return;
    }
    if (silent)
        co_return;
    Alert upToDate;
    upToDate.title = QStringLiteral("updates");
    upToDate.text = QStringLiteral("you are up to date");
    upToDate.buttons = QStringList{QStringLiteral("ok")};
    auto telling = ui().showAlert(this, std::move(upToDate));
    co_await std::move(telling);
}

QCoro::Task<> HomePageState::showUpdates() { co_await updatesScreen(true); }

void HomePageState::checkForUpdates() { detach(updatesScreen(false), QStringLiteral("update check")); }

void HomePageState::windowsUpdate(const QString& url) { ui().openExternal(QUrl(url)); }

} // namespace corvane
