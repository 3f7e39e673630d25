#include "utilities/debug.h"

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
    return QStringLiteral("<secret %1: %2…>").arg(value.size()).arg(value.left(4));
}

QString body(const QByteArray& value) { return QStringLiteral("<body %1 bytes>").arg(value.size()); }

QString body(const QString& value) { return body(value.toUtf8()); }

QString url(const QString& value) {
    QUrl parsed(value);
    if (!parsed.isValid())
        return QStringLiteral("<url>");
    return parsed.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString(QUrl::FullyEncoded);
}

} // namespace corvane::redact
