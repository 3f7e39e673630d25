#include "screens/home/link_segments.h"

#include "utilities/environment.h"

namespace corvane {

namespace {

const QString kAgent = QStringLiteral("agent");

// The path's segments, each percent-decoded on its own (an encoded "/" stays
// inside its segment). No path, or the path "/", has none; empty segments
// between or after slashes count.
QStringList pathSegments(const QUrl& url) {
    QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    QStringList segments;
    if (path.isEmpty())
        return segments;
    for (const QString& part : path.split(QLatin1Char('/')))
        segments.append(QUrl::fromPercentEncoding(part.toUtf8()));
    return segments;
}

} // namespace

QStringList linkActionSegments(const QUrl& url) {
    const QString host = url.host();
    if (host == kAgent)
        return pathSegments(url);
    const QString siteHost = websiteHost();
    if (siteHost.isEmpty() || host != siteHost)
        return {};
    QStringList segments = pathSegments(url);
    if (segments.isEmpty() || segments.first() != kAgent)
        return {};
    segments.removeFirst();
    return segments;
}


} // namespace corvane
