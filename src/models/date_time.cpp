/*
 * Converts between ISO-8601 text, microsecond counts and QDateTime. parse() moves a cursor through
 * the text, turns the date into days since 1970, adds the time of day and subtracts any zone
 * offset. Its result, like that of the factories, passes through checked(), and toIsoString()
 * relies on that range for its four-digit year. A local value holds only the clock reading; the
 * system's time zone comes in when it is converted to an instant.
 */
#include "models/date_time.h"

#include "utilities/exceptions.h"

#include <chrono>
#include <cstdio>

namespace corvane {

namespace {

using namespace std::chrono;

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
constexpr std::int64_t kMicrosPerDay = 86'400 * kMicrosPerSecond;

[[noreturn]] void invalid() { throw Exception(QStringLiteral("FormatException: invalid date")); }

// The first instant of the year 0000 and the first of the year 10000.
constexpr std::int64_t kFirstMicros =
    sys_days(year_month_day{year(0), month(1), day(1)}).time_since_epoch().count() * kMicrosPerDay;
// Exclusive bound: 2,932,897 days, or about 2.5e17 microseconds, which leaves ample room in 64
// bits for adding a time of day or an offset.
constexpr std::int64_t kEndMicros =
    sys_days(year_month_day{year(10000), month(1), day(1)}).time_since_epoch().count() * kMicrosPerDay;

// Reads exactly `count` decimal digits at `pos`.
int digits(std::string_view text, std::size_t& pos, int count) {
    // Checked before any character is read, so short text such as "202" is refused rather than
    // read past its end.
    if (pos + count > text.size())
        invalid();
    int value = 0;
    for (int i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9')
            invalid();
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

// A position at or past the end gives false, so parse() can probe for optional parts without
// testing the length first.
bool at(std::string_view text, std::size_t pos, char c) { return pos < text.size() && text[pos] == c; }

bool isDigit(std::string_view text, std::size_t pos) {
    return pos < text.size() && text[pos] >= '0' && text[pos] <= '9';
}

} // namespace

DateTime DateTime::nowUtc() {
    auto now = time_point_cast<microseconds>(system_clock::now());
    return fromUtcMicros(now.time_since_epoch().count());
}

DateTime DateTime::nowLocal() {
    const QDateTime now = QDateTime::currentDateTime();
    // The local clock's reading, taken as if it were UTC, is the civil time.
    const QDateTime civil(now.date(), now.time(), Qt::UTC);
    // The clock is read in milliseconds, so the last three microsecond digits are zero.
    return fromLocalMicros(civil.toMSecsSinceEpoch() * 1000);
}

DateTime DateTime::parse(std::string_view text) {
    std::size_t pos = 0;
    const int year = digits(text, pos, 4);
    if (!at(text, pos++, '-'))
        invalid();
    const int month = digits(text, pos, 2);
    if (!at(text, pos++, '-'))
        invalid();
    const int day = digits(text, pos, 2);
    const year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    // Refuses dates that the calendar lacks: 2023-02-29 fails, 2024-02-29 passes.
    if (!date.ok())
        invalid();

    int hour = 0, minute = 0, second = 0;
    std::int64_t micros = 0;
    bool utc = false;
    std::int64_t offsetMinutes = 0;
    // Text that ends after the date skips this block and means midnight local time, not UTC.
    if (pos < text.size()) {
        if (text[pos] != 'T' && text[pos] != ' ')
            invalid();
        ++pos;
        hour = digits(text, pos, 2);
        // Each finer part is looked for only after the coarser one, so "T10" and "T10:30" leave
        // the rest at zero and a fraction can follow only the seconds.
        if (at(text, pos, ':')) {
            ++pos;
            minute = digits(text, pos, 2);
            if (at(text, pos, ':')) {
                ++pos;
                second = digits(text, pos, 2);
                if (at(text, pos, '.') || at(text, pos, ',')) {
                    ++pos;
                    if (!isDigit(text, pos))
                        invalid();
                    // The weight of the next digit in microseconds. ".5" gives 500000; in
                    // ".1234567" the weight has dropped to 0 by the seventh digit, so the result
                    // is 123456, cut and not rounded.
                    std::int64_t scale = 100'000;
                    while (isDigit(text, pos)) {
                        micros += (text[pos] - '0') * scale;
                        scale /= 10;
                        ++pos;
                    }
                }
            }
        }
        // Neither 24:00 nor a leap second (23:59:60) is accepted.
        if (hour > 23 || minute > 59 || second > 59)
            invalid();
        if (at(text, pos, 'Z') || at(text, pos, 'z')) {
            utc = true;
            ++pos;
        } else if (at(text, pos, '+') || at(text, pos, '-')) {
            const int sign = text[pos] == '-' ? -1 : 1;
            ++pos;
            const int offHours = digits(text, pos, 2);
            int offMinutes = 0;
            if (at(text, pos, ':'))
                ++pos;
            if (isDigit(text, pos))
                offMinutes = digits(text, pos, 2);
            if (offHours > 23 || offMinutes > 59)
                invalid();
            utc = true;
            // The sign covers the minutes too: "-03:30" gives -210.
            offsetMinutes = sign * (offHours * 60 + offMinutes);
        }
        // Anything left over, such as a blank after the zone, makes the whole text invalid.
        if (pos != text.size())
            invalid();
    }

    const std::int64_t days = sys_days(date).time_since_epoch().count();
    std::int64_t civil = days * kMicrosPerDay +
                         ((hour * 60 + minute) * 60 + second) * kMicrosPerSecond + micros;
    // 12:00+02:00 has an offset of 120 minutes and becomes 10:00 UTC. Working on the full count
    // lets 00:30+01:00 fall back to the previous day without special handling.
    civil -= offsetMinutes * 60 * kMicrosPerSecond;
    // The range is tested after the offset is applied, because the offset can carry a valid civil
    // time over either end.
    return DateTime(checked(civil), utc);
}

std::int64_t DateTime::checked(std::int64_t micros) {
    if (micros < kFirstMicros || micros >= kEndMicros)
        invalid();
    return micros;
}

std::string DateTime::toIsoString() const {
    std::int64_t days = m_micros / kMicrosPerDay;
    std::int64_t rest = m_micros % kMicrosPerDay;
    // Division rounds towards zero, so times before 1970 leave a negative rest. For -1 the days go
    // from 0 to -1 and the rest becomes 86399999999, which prints as 1969-12-31T23:59:59.999999.
    if (rest < 0) {
        rest += kMicrosPerDay;
        --days;
    }
    const year_month_day date{sys_days{std::chrono::days{days}}};
    const std::int64_t seconds = rest / kMicrosPerSecond;
    const std::int64_t fraction = rest % kMicrosPerSecond;
    char buffer[48];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lld",
                          int(date.year()), unsigned(date.month()), unsigned(date.day()),
                          static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                          static_cast<long long>(seconds % 60), static_cast<long long>(fraction / 1000));
    std::string out(buffer, n);
    // 123456 is written as ".123" followed by "456", while 123000 stays ".123".
    if (fraction % 1000 != 0) {
        std::snprintf(buffer, sizeof buffer, "%03lld", static_cast<long long>(fraction % 1000));
        out += buffer;
    }
    if (m_utc)
        out += 'Z';
    return out;
}

QDateTime DateTime::toQDateTime() const {
    const std::int64_t millis = m_micros / 1000;
    if (m_utc)
        return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
    // Local civil time: read the components as local time.
    QDateTime civil = QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
    return QDateTime(civil.date(), civil.time(), Qt::LocalTime);
}

std::int64_t DateTime::toUtcMicros() const {
    // A UTC value is already the answer; a local one depends on the system's time zone at the
    // moment of the call.
    if (m_utc)
        return m_micros;
    return toQDateTime().toMSecsSinceEpoch() * 1000 + (m_micros % 1000 + 1000) % 1000;
}

} // namespace corvane
