#pragma once

// Checks of the values a WireGuard configuration text may carry. Each answers
// whether the whole text is one value of its kind, in one canonical spelling;
// nothing else (a blank, a newline, a second value) passes.

#include <QStringView>

namespace corvane::wireguard {

// Decimal digits without a leading zero, at most `maxDigits` of them.
bool isDecimal(QStringView text, int maxDigits);
bool isIpv4(QStringView text);
bool isIpv6(QStringView text);
bool isIp(QStringView text);
// An address with an optional prefix ("10.0.0.1", "10.0.0.0/24", "fd00::/64").
bool isNetwork(QStringView text);
// Canonical Base64 of exactly 32 bytes.
bool isKey(QStringView text);
// A DNS host name: dot-separated labels of letters, digits and inner hyphens.
bool isHostName(QStringView text);
// host:port with a host name, an IPv4 address or a bracketed IPv6 address.
bool isEndpoint(QStringView text);

} // namespace corvane::wireguard
