/*
 * Builds the help pages' addresses and titles, decides where each navigation inside a help page
 * goes, and opens the viewer. Help::open turns a page name into an address and detaches showHelp,
 * which waits for the viewer. While a page is up, navigate() sorts each address with
 * decideHelpNavigation and carries out the result: follow it, close and call deepLinkHandler, or
 * open it outside. The deciding functions work from their arguments alone and change nothing.
 */
#include "widgets/appbar.h"

#include "platform/ui_service.h"
#include "utilities/debug.h"
#include "utilities/environment.h"

#include "utilities/async.h"

#include <QDateTime>
#include <QJSEngine>
#include <QUrlQuery>

namespace corvane {

QUrl helpPageUrl(const QString& pageName) {
    QString base = environment().helpUrl;
    // The slash is added only when missing: a base ending in "help" or "help/" gives
    // "help/main-screen.html" for "main-screen".
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl(base + pageName + QStringLiteral(".html"));
}

QUrl withVersion(const QUrl& url, qint64 nowMs) {
    QUrlQuery query(url);
    // addQueryItem appends without replacing, so an old "v" must go first: "a=1&v=5" with nowMs 9
    // becomes "a=1&v=9".
    query.removeAllQueryItems(QStringLiteral("v"));
    query.addQueryItem(QStringLiteral("v"), QString::number(nowMs));
    QUrl out = url;
    out.setQuery(query);
    return out;
}

QString helpTitle(const QUrl& url) {
    // The last segment is empty for a path ending in "/" (a folder, no page).
    const QString path = url.path();
    QString name = path.isEmpty() ? QString() : path.section(QLatin1Char('/'), -1);
    name.remove(QStringLiteral(".html"));
    name.replace(QLatin1Char('-'), QLatin1Char(' '));
    if (name.isEmpty() || name == QLatin1String("index"))
        return QStringLiteral("help");
    return QStringLiteral("help - ") + name;
}

bool isAppLink(const QUrl& url, const QString& siteHost) {
    if (url.scheme() == QLatin1String("corvane") && url.host() == QLatin1String("agent"))
        return true;
    const QStringList segments = url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // With an empty siteHost this form never matches; otherwise an address without a host would
    // equal it.
    return !siteHost.isEmpty() && url.host() == siteHost && !segments.isEmpty() &&
           segments.first() == QLatin1String("agent");
}

HelpNavigation decideHelpNavigation(const QUrl& url, const QUrl& helpBase, const QString& siteHost,
                                    bool haveHandler) {
    // Tested before the origin, because the help pages may share the site's host and an "agent"
    // link there would then open in the viewer.
    if (haveHandler && isAppLink(url, siteHost))
        return HelpNavigation::AppLink;
    // A missing port counts as the default of the help pages' scheme, so under https an explicit
    // 443 equals none. One default serves both sides, as the schemes must match too.
    const bool sameOrigin = url.scheme() == helpBase.scheme() && url.host() == helpBase.host() &&
                            url.port(helpBase.scheme() == QLatin1String("https") ? 443 : 80) ==
                                helpBase.port(helpBase.scheme() == QLatin1String("https") ? 443 : 80);
    return sameOrigin && !url.host().isEmpty() ? HelpNavigation::Allow : HelpNavigation::External;
}

HelpViewerState::HelpViewerState(QObject* parent) : QObject(parent) {}

void HelpViewerState::setAddress(const QUrl& address) {
    // Setting the same address again is not skipped: it gives pageUrl a new "v". All three fields
    // are set before the one signal that announces them.
    m_address = address;
    m_pageUrl = withVersion(address, QDateTime::currentMSecsSinceEpoch());
    m_title = helpTitle(address);
    emit addressChanged();
}

QString HelpViewerState::handlerScript() {
    // The call becomes a navigation of the main frame to the handler's
    // private address; the view refuses it after asking navigate(), so the
    // page stays as it is. The arguments are not passed on.
    static const QString script = QStringLiteral(
        "(function () {\n"
        "  if (window.corvane) return;\n"
        "  var corvane = {\n"
        "    callHandler: function (name) {\n"
        "      window.location.href = '%1:' + encodeURIComponent(String(name));\n"
        "      return Promise.resolve(null);\n"
        "    }\n"
        "  };\n"
        "  Object.defineProperty(window, 'corvane', { value: Object.freeze(corvane) });\n"
        "})();\n").arg(kHelpHandlerScheme);
    return script;
}

bool HelpViewerState::navigate(const QUrl& url, bool mainFrame) {
    // An empty address has no host, so the decision below would send it to the external browser.
    if (url.isEmpty())
        return true;
    if (url.scheme() == kHelpHandlerScheme) {
        // The whole encoded address must match, so "closeWebView" with anything after it is only
        // logged.
        if (mainFrame && url.toString(QUrl::FullyEncoded) == kHelpHandlerScheme + QStringLiteral(":closeWebView"))
            close();
        else
            qCInfo(lcShell).noquote() << "a help page's handler call is ignored:" << url.path().left(64)
                                      << (mainFrame ? "" : "(from a frame)");
        return false;
    }
    const QUrl helpBase(environment().helpUrl);
    const QString siteHost = websiteHost();
    const HelpNavigation decision = decideHelpNavigation(url, helpBase, siteHost, bool(deepLinkHandler));
    if (!mainFrame) {
        if (decision != HelpNavigation::Allow)
            qCInfo(lcShell) << "a frame of a help page leaves the help pages; it is not loaded";
        return decision == HelpNavigation::Allow;
    }
    switch (decision) {
    case HelpNavigation::Allow:
        return true;
    case HelpNavigation::AppLink: {
        emit closeRequested();
        const QUrl link(url.toString());
        // The copy keeps the function alive while it runs, even if the call replaces
        // deepLinkHandler.
        const auto handler = deepLinkHandler;
        handler(link);
        return false;
    }
    case HelpNavigation::External:
        qCInfo(lcShell) << "a help link leaves the help pages; it opens outside";
        ui().openExternal(url);
        return false;
    }
    return false;
}

void HelpViewerState::close() { emit closeRequested(); }

QCoro::Task<> showHelp(QPointer<QObject> context, QString url) {
    if (!context)
        co_return;
    auto showing = ui().showHelp(context, QUrl(url));
    co_await std::move(showing);
}

Help* Help::create(QQmlEngine*, QJSEngine*) {
    static Help* instance = new Help();
    // Without this the QML engine could delete the object and leave the static pointer dangling
    // for the next create().
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void Help::open(const QString& pageName) {
    // No name, no page: the help pages' folder itself is none of them.
    if (pageName.isEmpty()) {
        qCWarning(lcShell) << "no help page to open";
        return;
    }
    detach(showHelp(this, helpPageUrl(pageName).toString()), QStringLiteral("help page"));
}

} // namespace corvane
