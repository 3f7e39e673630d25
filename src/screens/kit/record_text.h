#pragma once

// Texts that several screens show of their records.

#include "models/date_time.h"
#include "models/vpn.h"

#include <QString>

#include <optional>

namespace corvane {

// A record's date as the screens show it: month/day/year, the hour on a
// 12-hour clock (0 and 12 read 12), ":", two-digit minutes and "am" or "pm",
// without leading zeros and without a change of time zone ("3/7/2025 1:05
// pm"); "N/A" for none.
QString recordDate(const std::optional<DateTime>& date);
// "created " + the date + " by " + who, and "updated " + ... .
QString createdLine(const std::optional<DateTime>& date, const std::optional<QString>& by);
QString updatedLine(const std::optional<DateTime>& date, const std::optional<QString>& by);

// A VPN's addresses as its list row shows them, joined with ", ", or
// "no ip address" when it has no current settings or no address.
QString addressLine(const VPN& vpn);

// The initials of `name`, wherever a person's name stands in for their
// picture: the first characters of its first two words in upper case; "?"
// when it has no words.
QString initialsOf(const QString& name);

// A DNS host name: at most 253 characters of dot-separated labels of 1 to 63
// ASCII letters, digits and hyphens, none beginning or ending with a hyphen.
bool isDnsName(const QString& text);

} // namespace corvane
