/*
 * Stateless rules that turn a message's text and time into what its row shows. For each row the
 * chat page asks isAllEmoji for the size, bubbleTime for the time and startsChatDay whether a date
 * line is due, and only then chatDateLine for its words.
 */
#include "screens/chat/chat_text.h"

#include <QLocale>

namespace corvane {

namespace {

// Dates and times on the chat page read the same whatever the user's locale.
const QLocale& chatLocale() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

bool isEmojiCodePoint(char32_t c) {
    return (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x1F1E0 && c <= 0x1F1FF) || (c >= 0x2600 && c <= 0x27BF) ||
           (c >= 0x2300 && c <= 0x23FF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0xFE00 && c <= 0xFE0F) ||
           c == 0x200D || c == 0x20E3 || c <= 0x20;
}

// The week of the year counted from its Monday, as the date lines count it.
int weekNumber(const QDate& date) { return (date.dayOfYear() - date.dayOfWeek() + 10) / 7; }

} // namespace

bool isAllEmoji(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        char32_t c = trimmed.at(i).unicode();
        // Emoji beyond U+FFFF take two UTF-16 units, joined here before the range test; a lone
        // surrogate stays as it is, matches no range and makes the result false.
        if (QChar::isHighSurrogate(c) && i + 1 < trimmed.size() && trimmed.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(trimmed.at(i), trimmed.at(i + 1));
            ++i;
        }
        if (!isEmojiCodePoint(c))
            return false;
    }
    return true;
}

QString chatDateLine(const QDateTime& created, const QDateTime& now) {
    const QDate day = created.date();
    const QDate today = now.date();
    const bool thisYear = day.year() == today.year();
    // Wednesday 10 January 2024 gives (10 - 3 + 10) / 7 = 2, and Monday the 15th (15 - 1 + 10) / 7
    // = 3.
    if (thisYear && day.month() == today.month() && weekNumber(day) == weekNumber(today))
        return chatLocale().toString(created, day == today ? QStringLiteral("HH:mm") : QStringLiteral("ddd HH:mm"));
    if (thisYear)
        return chatLocale().toString(created, QStringLiteral("dd MMM HH:mm"));
    return chatLocale().toString(created, QStringLiteral("dd MMM yyyy, HH:mm"));
}

bool startsChatDay(const std::optional<QDateTime>& previous, const QDateTime& created) {
    // Calendar dates count, not elapsed time: 23:59 and 00:01 are different days.
    return !previous || previous->date() != created.date();
}

QString bubbleTime(const QDateTime& created, bool twentyFourHour) {
    return chatLocale().toString(created, twentyFourHour ? QStringLiteral("HH:mm") : QStringLiteral("h:mm AP"));
}

bool systemUses24HourClock() {
    // Qt time formats write the AM/PM marker with an a in either case, so "h:mm AP" gives false
    // and "HH:mm" true.
    return !QLocale::system().timeFormat(QLocale::ShortFormat).contains(QLatin1Char('a'), Qt::CaseInsensitive);
}

} // namespace corvane
