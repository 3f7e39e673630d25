/*
 * Yes-or-no checks for single WireGuard configuration values, built on one another: the strict
 * decimal check serves IPv4 parts, prefix lengths and ports, and the address checks serve networks
 * and endpoints. They keep no state between calls and report no reason for a refusal. Blanks
 * around a value make it fail, so callers trim first.
 */
#include "wireguard_values.h"

#include <QHostAddress>
#include <QString>

namespace corvane::wireguard {

namespace {

bool isBase64Char(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') || c == QLatin1Char('/');
}

} // namespace

// Callers run this before toInt, with a maxDigits small enough for an int. Signs, blanks and
// digits of other scripts fail; "0" passes, "08" does not.
bool isDecimal(QStringView text, int maxDigits) {
    if (text.isEmpty() || text.size() > maxDigits)
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    // No leading zeros: one canonical spelling per number.
    return text.size() == 1 || text.front() != QLatin1Char('0');
}

bool isIpv4(QStringView text) {
    // Four dot-separated parts, walked in place.
    int parts = 0;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != QLatin1Char('.'))
            continue;
        const QStringView part = text.sliced(start, i - start);
        if (++parts > 4 || !isDecimal(part, 3) || part.toInt() > 255)
            return false;
        start = i + 1;
    }
    return parts == 4;
}

bool isIpv6(QStringView text) {
    if (text.size() < 2 || text.size() > 45 || !text.contains(QLatin1Char(':')))
        return false;
    // QHostAddress also accepts a scope such as "fe80::1%eth0"; this filter refuses the "%" before
    // it gets there.
    for (QChar c : text) {
        const bool ok = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                        || (c >= QLatin1Char('A') && c <= QLatin1Char('F')) || c == QLatin1Char(':') || c == QLatin1Char('.');
        if (!ok)
            return false;
    }
    QHostAddress address;
    return address.setAddress(text.toString()) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

bool isIp(QStringView text) { return isIpv4(text) || isIpv6(text); }

// An address with an optional prefix ("10.0.0.1", "10.0.0.0/24", "fd00::/64").
bool isNetwork(QStringView text) {
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QStringView ip = slash < 0 ? text : text.left(slash);
    const bool v4 = isIpv4(ip);
    if (!v4 && !isIpv6(ip))
        return false;
    if (slash < 0)
        return true;
    const QStringView prefix = text.mid(slash + 1);
    return isDecimal(prefix, 3) && prefix.toInt() <= (v4 ? 32 : 128);
}

// Canonical Base64 of exactly 32 bytes: 43 characters of the standard
// alphabet and "=", the last character carrying no stray low bits.
bool isKey(QStringView text) {
    if (text.size() != 44 || text.back() != QLatin1Char('='))
        return false;
    for (qsizetype i = 0; i < 43; ++i)
        if (!isBase64Char(text[i]))
            return false;
    // 43 characters carry 258 bits and 32 bytes need 256, so the last two bits must be zero. That
    // leaves every fourth character of the alphabet: A is 0, E is 4, up to 8, which is 60.
    static const QString lastChars = QStringLiteral("AEIMQUYcgkosw048");
    return lastChars.contains(text[42]);
}

// A DNS host name: dot-separated labels of letters, digits and inner hyphens.
bool isHostName(QStringView text) {
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (text.isEmpty() || text.size() > 253)
        return false;
    for (QStringView label : text.split(QLatin1Char('.'))) {
        // Emptiness is tested first because front() and back() need at least one character.
        if (label.isEmpty() || label.size() > 63 || label.front() == QLatin1Char('-') || label.back() == QLatin1Char('-'))
            return false;
        for (QChar c : label) {
            const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
                            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
            if (!ok)
                return false;
        }
    }
    return true;
}

// host:port with a host name, an IPv4 address or a bracketed IPv6 address.
bool isEndpoint(QStringView text) {
    // The last colon is the one before the port, even in "[fd00::1]:51820".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    const QStringView host = text.left(colon);
    const QStringView port = text.mid(colon + 1);
    if (!isDecimal(port, 5))
        return false;
    const int portNumber = port.toInt();
    if (portNumber < 1 || portNumber > 65535)
        return false;
    if (host.startsWith(QLatin1Char('[')))
        return host.endsWith(QLatin1Char(']')) && isIpv6(host.mid(1, host.size() - 2));
    // An IPv6 address without brackets is refused, since its last group could be taken for the
    // port.
    if (host.contains(QLatin1Char(':')))
        return false;
    // All-numeric dotted hosts must be proper IPv4 addresses.
    bool numeric = true;
    for (QChar c : host)
        numeric = numeric && (c == QLatin1Char('.') || (c >= QLatin1Char('0') && c <= QLatin1Char('9')));
    return numeric ? isIpv4(host) : isHostName(host);
}

} // namespace corvane::wireguard
