/*
 * Checks the text fields of record forms: a device's host name, an endpoint and a comma-separated
 * list of addresses. The exported functions split the text and hand the parts to helpers that pair
 * anchored patterns with numeric range checks, because a pattern alone cannot tell 255 from 999.
 * An empty result means the text passes; otherwise the first rule that fails decides the message,
 * so the order of the checks is part of what the user sees. Nothing is kept between calls but
 * constant messages and patterns that are compiled once.
 */
#include "screens/kit/validators.h"

#include "screens/kit/record_text.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace corvane {

namespace {

const QString kEndpointFormat = QStringLiteral("invalid endpoint format. use ip:port");
const QString kPortRange = QStringLiteral("port must be between 0 and 65535");

// The pattern has to cover the whole text; a bare match would accept a valid piece inside a
// longer, wrong text.
QRegularExpression anchored(const char* pattern) {
    return QRegularExpression(QRegularExpression::anchoredPattern(QLatin1String(pattern)));
}

// Dotted decimal with four parts, each part captured.
const QRegularExpression& ipv4Pattern() {
    static const QRegularExpression pattern = anchored("([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})");
    return pattern;
}

// Needs a match whose first four captures are the address parts. Each has at most three digits, so
// toInt() cannot overflow: "256" reads as 256 and fails.
bool ipv4PartsInRange(const QRegularExpressionMatch& match) {
    for (int i = 1; i <= 4; ++i)
        if (match.captured(i).toInt() > 255)
            return false;
    return true;
}

// QHostAddress parses IPv4 text as well, so the protocol is checked after the parse succeeds.
bool isIpv6Address(const QString& text) {
    QHostAddress address;
    return address.setAddress(text) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

// A port of one to five ASCII digits, at most 65535.
bool isPort(const QString& text) {
    // Five digits at most keep the number within int: "99999" is read correctly and then fails the
    // range.
    static const QRegularExpression digits = anchored("[0-9]{1,5}");
    return digits.match(text).hasMatch() && text.toInt() <= 65535;
}

// Digits are tested before the range so that the two mistakes get different messages: port "abc"
// gives the format message, port "70000" the range message.
QString validatePlainEndpoint(const QString& host, const QString& port) {
    static const QRegularExpression portDigits = anchored("[0-9]{1,5}");
    if (!portDigits.match(port).hasMatch())
        return kEndpointFormat;
    if (!isPort(port))
        return kPortRange;
    if (const QRegularExpressionMatch ipv4 = ipv4Pattern().match(host); ipv4.hasMatch())
        return ipv4PartsInRange(ipv4) ? QString() : QStringLiteral("invalid ipv4 address");
    // Digits and dots alone are a mistyped address, not a host name.
    static const QRegularExpression numeric = anchored("[0-9.]+");
    if (numeric.match(host).hasMatch())
        return QStringLiteral("invalid ipv4 address");
    return isDnsName(host) ? QString() : kEndpointFormat;
}

QString validateBracketedEndpoint(QString host, const QString& port) {
    // The split at "]:" has removed the closing bracket, while the opening one still leads the
    // host: "[2001:db8::1" becomes "2001:db8::1".
    if (host.startsWith(QLatin1Char('[')))
        host.remove(0, 1);
    if (!isPort(port))
        return kPortRange;
    if (const QRegularExpressionMatch ipv4 = ipv4Pattern().match(host); ipv4.hasMatch())
        return ipv4PartsInRange(ipv4) ? QString() : QStringLiteral("invalid ipv4 address");
    static const QRegularExpression hexAndColons = anchored("[a-fA-F0-9:]+");
    if (!hexAndColons.match(host).hasMatch())
        return QStringLiteral("invalid ip address");
    const QStringList groups = host.split(QLatin1Char(':'));
    // Without "::" nothing is abbreviated, so more than eight groups cannot be an address. With
    // "::" the count is left to the full parse at the end.
    if (!host.contains(QLatin1String("::")) && (groups.size() < 2 || groups.size() > 8))
        return QStringLiteral("invalid ipv6 address");
    // Looked for before the full parse, so that the message can name the faulty group: "12345::1"
    // reports "12345".
    for (const QString& group : groups)
        if (group.size() > 4)
            return QStringLiteral("invalid ipv6 address segment: ") + group;
    return isIpv6Address(host) ? QString() : QStringLiteral("invalid ipv6 address");
}

QString validatePrefix(const QString& entry) {
    static const QRegularExpression ipv4Prefix =
        anchored("([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})(?:/([0-9]{1,2}))?");
    static const QRegularExpression ipv6Prefix = anchored("([a-fA-F0-9:]+)(?:/([0-9]{1,3}))?");
    if (const QRegularExpressionMatch ipv4 = ipv4Prefix.match(entry); ipv4.hasMatch()) {
        const bool valid = ipv4PartsInRange(ipv4) && (!ipv4.hasCaptured(5) || ipv4.captured(5).toInt() <= 32);
        return valid ? QString() : QStringLiteral("invalid ipv4 address: ") + entry;
    }
    // The pattern only sorts the entry by its characters: "abc" consists of hex digits, so it gets
    // the IPv6 message, while "xyz" falls through to the general one.
    if (const QRegularExpressionMatch ipv6 = ipv6Prefix.match(entry); ipv6.hasMatch()) {
        const bool valid =
            isIpv6Address(ipv6.captured(1)) && (!ipv6.hasCaptured(2) || ipv6.captured(2).toInt() <= 128);
        return valid ? QString() : QStringLiteral("invalid ipv6 address: ") + entry;
    }
    return QStringLiteral("invalid ip address: ") + entry;
}

} // namespace

QString validateDnsName(const QString& text) {
    if (text.isEmpty())
        return QStringLiteral("dns name is required");
    if (text.size() > 63)
        return QStringLiteral("dns name must be no more than 63 characters");
    return isDnsName(text) ? QString() : QStringLiteral("invalid dns hostname");
}

QString validateEndpoint(const QString& text) {
    if (text.isEmpty())
        return QString();
    // One colon means a plain host and port. "[2001:db8::1]:51820" splits into more than two parts
    // here and is split again at "]:", which leaves the address whole.
    const QStringList plain = text.split(QLatin1Char(':'));
    if (plain.size() == 2)
        return validatePlainEndpoint(plain[0], plain[1]);
    const QStringList bracketed = text.split(QLatin1String("]:"));
    if (bracketed.size() != 2)
        return kEndpointFormat;
    return validateBracketedEndpoint(bracketed[0], bracketed[1]);
}

QString validateAddresses(const QString& text) {
    // Stops at the first bad entry, whose text is part of the message.
    for (const QString& entry : addressEntries(text))
        if (QString error = validatePrefix(entry); !error.isEmpty())
            return error;
    return QString();
}

QStringList addressEntries(const QString& text) {
    QStringList entries;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString entry = piece.trimmed();
        if (!entry.isEmpty())
            entries.append(entry);
    }
    return entries;
}

} // namespace corvane
