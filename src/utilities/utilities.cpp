#include "utilities/utilities.h"

#include "api/auth.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSysInfo>

#include <cmath>

namespace corvane {

namespace {

DeviceInfo& deviceInfo() {
    static DeviceInfo info{&QSysInfo::machineHostName, &QSysInfo::prettyProductName};
    return info;
}

int snackCount = 0;
std::optional<QDateTime> lastSnackTime;
constexpr qint64 kSnackNormalMs = 5000;

QString firstWord(const QString& text) { return text.section(QLatin1Char(' '), 0, 0); }

bool usable(const QString& name) { return !name.isEmpty() && name != QLatin1String("Me"); }

} // namespace

void setDeviceInfo(DeviceInfo info) { deviceInfo() = std::move(info); }

QString getHint() {
    QString hint;
    if (currentAccount && currentAccount->name && usable(*currentAccount->name))
        hint = firstWord(*currentAccount->name);
    if (hint.isEmpty() && usable(userName)) {
        const QString word = firstWord(userName);
        if (!word.contains(QLatin1Char('@')))
            hint = word;
    }
    if (hint.isEmpty() && credentials)
        hint = credentials->user.name;
    if (hint.isEmpty() && credentials)
        hint = credentials->user.email;
    return hint.section(QLatin1Char('@'), 0, 0);
}

std::chrono::milliseconds getSnackDuration() {
    const QDateTime now = QDateTime::currentDateTime();
    if (!lastSnackTime)
        lastSnackTime = now;
    qint64 gapMs = lastSnackTime->msecsTo(now);
    lastSnackTime = now;
    if (gapMs > kSnackNormalMs)
        snackCount = 0;
    while (gapMs > 500 && snackCount > 3) {
        --snackCount;
        gapMs -= 500;
    }
    snackCount = std::max(snackCount, 0) + 1;
    const auto ms = std::max<qint64>(500, qint64(std::ceil(5000.0 / snackCount)));
    return std::chrono::milliseconds(ms);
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
    const QString product = deviceInfo().productName();
    const QString hint = getHint();
    co_return hint.isEmpty() ? product : hint + QStringLiteral("'s ") + product;
}

} // namespace corvane
