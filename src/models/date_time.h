#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// A point in time as the account service writes it: ISO-8601 text, to the
// microsecond, either in UTC or in local time (no zone). The value keeps the
// civil time as written (microseconds since 1970-01-01T00:00 of that clock)
// and whether it is UTC, so that a record reads and writes back unchanged.
//
// Every value lies in the years 0000 to 9999, the years that the text form
// has four digits for: whatever a DateTime holds is written as text that
// parse() takes again.
class DateTime {
public:
    DateTime() = default;
    // Throw Exception for a time outside the years 0000 to 9999.
    static DateTime fromUtcMicros(std::int64_t micros) { return DateTime(checked(micros), true); }
    static DateTime fromLocalMicros(std::int64_t micros) { return DateTime(checked(micros), false); }
    static DateTime nowUtc();
    // The current local civil time (no zone).
    static DateTime nowLocal();

    // Parses ISO-8601 text: YYYY-MM-DD, optionally "T" or a blank and HH,
    // HH:MM or HH:MM:SS with an optional fraction (kept to the microsecond)
    // and an optional zone ("Z", +HH, +HHMM or +HH:MM). A time with a zone is
    // converted to UTC; one without is local time. Throws Exception otherwise,
    // also for a zoned time whose UTC time falls outside the years 0000 to
    // 9999 (9999-12-31T23:00:00-01:00).
    static DateTime parse(std::string_view text);

    // YYYY-MM-DDTHH:MM:SS.mmm, three more digits when the microseconds are not
    // zero, and "Z" for a UTC time.
    std::string toIsoString() const;
    QString toString() const { return QString::fromStdString(toIsoString()); }

    bool isUtc() const { return m_utc; }
    std::int64_t civilMicros() const { return m_micros; }
    // The same instant as microseconds since the epoch in UTC.
    std::int64_t toUtcMicros() const;
    QDateTime toQDateTime() const;

    friend bool operator==(const DateTime&, const DateTime&) = default;

private:
    DateTime(std::int64_t micros, bool utc) : m_micros(micros), m_utc(utc) {}
    // `micros` when it lies in the years 0000 to 9999; throws otherwise.
    static std::int64_t checked(std::int64_t micros);
    std::int64_t m_micros = 0;
    bool m_utc = true;
};

} // namespace corvane
