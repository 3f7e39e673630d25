/*
 * Sorts a line by exact, case-sensitive text; a bare "link " loses its blank in the trim and ends
 * as Other.
 */
#include "platform/instance_line.h"

#include <QString>

namespace corvane::platform {

namespace {

bool isOwnLinkScheme(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("corvane") || url.scheme() == QLatin1String("https"));
}

} // namespace

InstanceLine readInstanceLine(const QByteArray& bytes) {
    const QString line = QString::fromUtf8(bytes).trimmed();
    if (line == QLatin1String("show"))
        return {InstanceLine::Kind::Show, {}};
    if (!line.startsWith(QLatin1String("link ")))
        return {};
    // Strict parsing leaves a malformed URL invalid, so it becomes ForeignLink, just like "link
    // ftp:x".
    const QUrl url(line.mid(5), QUrl::StrictMode);
    if (!isOwnLinkScheme(url))
        return {InstanceLine::Kind::ForeignLink, {}};
    return {InstanceLine::Kind::Link, url};
}

} // namespace corvane::platform
