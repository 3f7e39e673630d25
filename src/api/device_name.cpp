/*
 * Builds the name and description this computer registers with, from the host name, the signed-in
 * user's names and the system's product name. getDeviceName() takes a real host name first and
 * otherwise falls back to getHint() and userName, reduced to ASCII letters and digits.
 * getDeviceDescription() puts the same hint before the product name. Both reach the system through
 * the one record that setDeviceInfo() replaces, so a replacement counts only for calls made after
 * it.
 */
#include "api/device_name.h"

#include "api/auth.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

namespace corvane {

namespace {

DeviceInfo& deviceInfo() {
    static DeviceInfo info{&QSysInfo::machineHostName, &osProductName};
    return info;
}

} // namespace

QString firstWordOf(const QString& text) { return text.section(QLatin1Char(' '), 0, 0); }

bool isUsableName(const QString& name) { return !name.isEmpty() && name != QLatin1String("Me"); }

void setDeviceInfo(DeviceInfo info) { deviceInfo() = std::move(info); }

// The sources are tried from the account's name down to the credentials' email, each only while
// the hint is still empty. The cut at the @ comes last, so an email gives just the part before it.
QString getHint() {
    QString hint;
    if (currentAccount && currentAccount->name && isUsableName(*currentAccount->name))
        hint = firstWordOf(*currentAccount->name);
    if (hint.isEmpty() && isUsableName(userName)) {
        const QString word = firstWordOf(userName);
        if (!word.contains(QLatin1Char('@')))
            hint = word;
    }
    if (hint.isEmpty() && credentials)
        hint = credentials->user.name;
    if (hint.isEmpty() && credentials)
        hint = credentials->user.email;
    return hint.section(QLatin1Char('@'), 0, 0);
}

QString prettyNameOf(const QByteArray& osRelease) {
    for (const QByteArray& rawLine : osRelease.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_NAME=")))
            continue;
        const QString value = line.mid(int(qstrlen("PRETTY_NAME=")));
        QString text;
        QChar quote;
        int i = 0;
        if (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) {
            quote = value.at(0);
            i = 1;
        }
        // Reading stops at the closing quote, and what follows it is ignored. "Foo \"X\" 1" in
        // double quotes gives Foo "X" 1; in single quotes the backslashes would stay.
        for (; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (!quote.isNull() && c == quote)
                break;
            // Single quotes take everything literally; elsewhere a backslash
            // escapes the next character.
            if (c == QLatin1Char('\\') && quote != QLatin1Char('\'') && i + 1 < value.size()) {
                text += value.at(++i);
                continue;
            }
            text += c;
        }
        return text;
    }
    return QString();
}

QString osProductName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString name = prettyNameOf(file.read(64 * 1024));
        if (!name.isEmpty())
            return name;
    }
    throw Exception(QStringLiteral("The operating system does not tell its product name"));
}

QCoro::Task<QString> getDeviceName() {
    const QString host = deviceInfo().hostName();
    if (!host.isEmpty() && host != QLatin1String("localhost"))
        co_return host + QStringLiteral("-windows");

    QStringList candidates{getHint()};
    if (!userName.isEmpty())
        candidates << userName;

    static const QRegularExpression hostPattern(
        QStringLiteral("^(?!-)[A-Za-z0-9-]{1,63}(?<!-)(\\.[A-Za-z0-9-]{2,})*$"));
    static const QRegularExpression notHostChar(QStringLiteral("[^A-Za-z0-9-]"));
    static const QRegularExpression notAlnum(QStringLiteral("[^A-Za-z0-9]"));
    QString taken;
    for (QString candidate : candidates) {
        // Characters outside ASCII are dropped, not replaced: "Zoë K" becomes "Zo K", then "ZoK"
        // because the blank fails the pattern, and "zok" at the end. A candidate that loses
        // everything here leaves the turn to the next.
        candidate.removeIf([](QChar c) { return c.unicode() >= 0x80; });
        if (!hostPattern.match(candidate).hasMatch())
            candidate.remove(notHostChar);
        if (!candidate.isEmpty()) {
            taken = candidate;
            break;
        }
    }
    taken = taken.remove(notAlnum).toLower().left(63);
    co_return taken.isEmpty() ? QStringLiteral("device") : taken;
}

QCoro::Task<QString> getDeviceDescription() {
    QString product;
    try {
        product = deviceInfo().productName();
    } catch (const std::exception& e) {
        // A system without a product name does not make the description fail; product just stays
        // empty.
        qCWarning(lcShell).noquote() << "Reading the product name failed:" << failureText(e);
    }
    const QString hint = getHint();
    co_return hint.isEmpty() ? product : hint + QStringLiteral("'s ") + product;
}

} // namespace corvane
