/*
 * Defines the log categories and the helpers that reduce sensitive values to text fit for the log.
 * Each helper works on its argument alone and returns a new string, so callers pass values through
 * it before logging.
 */
#include "utilities/debug.h"

#include <QRegularExpression>
#include <QUrl>

Q_LOGGING_CATEGORY(lcApp, "corvane.app")
Q_LOGGING_CATEGORY(lcModels, "corvane.models")
Q_LOGGING_CATEGORY(lcHttp, "corvane.http")
Q_LOGGING_CATEGORY(lcApi, "corvane.api")
Q_LOGGING_CATEGORY(lcAuth, "corvane.auth")
Q_LOGGING_CATEGORY(lcTunnel, "corvane.tunnel")
Q_LOGGING_CATEGORY(lcShell, "corvane.shell")
Q_LOGGING_CATEGORY(lcCalls, "corvane.calls")

namespace corvane::redact {

QString secret(const QString& value) {
    if (value.isEmpty())
        return QStringLiteral("<empty>");
    // Short values would be given away by their prefix.
    if (value.size() < 16)
        return QStringLiteral("<secret %1>").arg(value.size());
    // The value's own characters go in last, so a "%1" among them is not taken for a placeholder.
    return QStringLiteral("<secret %1: %2…>").arg(value.size()).arg(value.left(4));
}

QString body(const QByteArray& value) { return QStringLiteral("<body %1 bytes>").arg(value.size()); }

QString body(const QString& value) { return body(value.toUtf8()); }

QString url(const QString& value) {
    QUrl parsed(value);
    // Text that does not parse, the empty string included, is withheld whole.
    if (!parsed.isValid())
        return QStringLiteral("<url>");
    QString shown = parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
                        .toString(QUrl::FullyEncoded);
    // The pattern is anchored at the end, so it matches only because query and fragment are
    // already gone: "/device/ab12/status?x=1" becomes "/device/<redacted>/status".
    static const QRegularExpression statusPath(QStringLiteral("/device/[^/]+/status$"));
    shown.replace(statusPath, QStringLiteral("/device/<redacted>/status"));
    return shown;
}

QString excerpt(const QString& text) {
    const bool cut = text.size() > kExcerptLength;
    qsizetype length = cut ? kExcerptLength : text.size();
    // Not half of a character outside the BMP.
    if (cut && text.at(length - 1).isHighSurrogate())
        --length;
    QString shown = text.left(length);
    for (QChar& c : shown) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            c = QLatin1Char(' ');
            break;
        default:
            break;
        }
    }
    // Added after the cut, so a shortened text can be 201 units long.
    if (cut)
        shown += QChar(0x2026);
    return shown;
}

} // namespace corvane::redact
