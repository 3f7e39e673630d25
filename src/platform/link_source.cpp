/*
 * Start links are picked from the arguments, stored and answered on request, while later ones pass
 * through handOn() and leave as signals. The argument search and handOn() share one test for what
 * counts as a link.
 */
#include "platform/link_source.h"

#include <QPointer>

namespace corvane::platform {

namespace {

bool isAbsoluteLink(const QUrl& url) {
    return url.isValid() && !url.isRelative();
}

// The QPointer turns null when the installed source is destroyed, so linkSource() then falls back
// to the program's own.
QPointer<LinkSource>& installed() {
    static QPointer<LinkSource> source;
    return source;
}

} // namespace

QCoro::Task<QUrl> ProcessLinkSource::initialLink() {
    QUrl link = m_startLink;
    co_return link;
}

void ProcessLinkSource::handOn(const QUrl& url) {
    if (isAbsoluteLink(url))
        emit linkReceived(url);
    else
        emit failed(QStringLiteral("a handed-on link is no valid absolute URL"));
}

ProcessLinkSource& processLinkSource() {
    static ProcessLinkSource* source = new ProcessLinkSource();
    return *source;
}

LinkSource& linkSource() {
    if (installed())
        return *installed();
    return processLinkSource();
}

void setLinkSource(LinkSource* source) {
    installed() = source;
}

QUrl startLinkFromArguments(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QUrl url(arguments[i], QUrl::StrictMode);
        if (isAbsoluteLink(url))
            return url;
    }
    return QUrl();
}

} // namespace corvane::platform
