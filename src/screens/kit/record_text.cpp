/*
 * Builds the display texts of records from optional values, with fallbacks where these are
 * missing, and checks host names; the only state kept is two compiled patterns.
 */
#include "screens/kit/record_text.h"

#include <QRegularExpression>

namespace corvane {

QString recordDate(const std::optional<DateTime>& date) {
    if (!date)
        return QStringLiteral("N/A");
    // The civil time as written in the record, whatever its zone.
    const QDateTime civil = QDateTime::fromMSecsSinceEpoch(date->civilMicros() / 1000, Qt::UTC);
    const QDate day = civil.date();
    const QTime time = civil.time();
    // Hour 13 gives 1, while 0 and 12 both leave 0 and become 12; am or pm comes from the
    // unreduced hour.
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1/%2/%3 %4:%5 %6")
        .arg(day.month())
        .arg(day.day())
        .arg(day.year())
        .arg(hour)
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
}

QString initialsOf(const QString& name) {
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // Runs of spaces make no empty words, so a blank name leaves an empty list and ends as "?".
    const QStringList words = name.trimmed().split(space, Qt::SkipEmptyParts);
    QString initials;
    for (const QString& word : words.mid(0, 2))
        initials += word.left(1).toUpper();
    return initials.isEmpty() ? QStringLiteral("?") : initials;
}

QString createdLine(const std::optional<DateTime>& date, const std::optional<QString>& by) {
    return QStringLiteral("created ") + recordDate(date) + QStringLiteral(" by ") + by.value_or(QString());
}

QString updatedLine(const std::optional<DateTime>& date, const std::optional<QString>& by) {
    return QStringLiteral("updated ") + recordDate(date) + QStringLiteral(" by ") + by.value_or(QString());
}

bool isDnsName(const QString& text) {
    // The first lookahead caps the whole name, the others guard each label's ends. A dot needs a
    // label after it: "a.b" passes, "a." and "" fail.
    static const QRegularExpression name(QRegularExpression::anchoredPattern(
        QStringLiteral("(?=.{1,253}\\z)(?!-)[A-Za-z0-9-]{1,63}(?<!-)(\\.(?!-)[A-Za-z0-9-]{1,63}(?<!-))*")));
    return name.match(text).hasMatch();
}

QString addressLine(const VPN& vpn) {
    // The order matters: each test guards the dereference in the next.
    if (!vpn.current || !vpn.current->address || vpn.current->address->isEmpty())
        return QStringLiteral("no ip address");
    return vpn.current->address->join(QStringLiteral(", "));
}

} // namespace corvane
