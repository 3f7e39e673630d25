/*
 * Offers the preset DNS choices and turns typed text into one. normalizeDns tries the preset names
 * first and only then reads the text as a list of addresses, each of which must pass the system's
 * parser. Items are shared and const, so a preset can be handed out without copying it.
 */
#include "models/dns_item.h"

#include "utilities/exceptions.h"

#include <QRegularExpression>

#include <arpa/inet.h>

namespace corvane {

namespace {

std::shared_ptr<const DnsItem> preset(const char* name, QStringList addresses) {
    // Must be built before the addresses are moved into the item below.
    auto description = addresses.join(QStringLiteral(", "));
    return std::make_shared<const DnsItem>(
        DnsItem{std::move(addresses), QString::fromUtf8(name), std::move(description)});
}

// Dotted-decimal IPv4 or the usual IPv6 text, as the system's own parser reads them.
bool isIpAddress(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // Sized for IPv6, the longer of the two forms; the parsed bytes are not used, only the
    // verdict.
    unsigned char buffer[16];
    return inet_pton(AF_INET, bytes.constData(), buffer) == 1 ||
           inet_pton(AF_INET6, bytes.constData(), buffer) == 1;
}

} // namespace

const QList<std::shared_ptr<const DnsItem>>& dnsItems() {
    // Built once, on the first call, so later calls return the same item pointers.
    static const QList<std::shared_ptr<const DnsItem>> items = {
        preset("Cloudflare DNS", {QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1")}),
        preset("Google DNS", {QStringLiteral("8.8.8.8"), QStringLiteral("8.8.4.4")}),
        preset("Quad9 DNS", {QStringLiteral("9.9.9.9"), QStringLiteral("149.112.112.112")}),
        preset("OpenDNS", {QStringLiteral("208.67.222.222"), QStringLiteral("208.67.220.222")}),
        preset("OpenDNS Family Shield", {QStringLiteral("208.67.222.123"), QStringLiteral("208.67.220.123")}),
        preset("AdGuard DNS", {QStringLiteral("94.140.14.14"), QStringLiteral("94.140.15.15")}),
        preset("Custom ", {}),
    };
    return items;
}

std::shared_ptr<const DnsItem> normalizeDns(const QString& text) {
    const QString lowered = text.toLower();
    for (const auto& item : dnsItems()) {
        // The blank in "Custom " counts: "custom " matches that preset, while "custom" goes on to
        // be read as an address and throws.
        if (item->name.toLower() == lowered)
            return item;
    }

    static const QRegularExpression separators(QStringLiteral("[ ,;]+"));
    QStringList addresses;
    for (const QString& piece : text.split(separators)) {
        const QString trimmed = piece.trimmed();
        // Separators at either end of the text leave empty pieces, which are dropped here.
        if (!trimmed.isEmpty())
            addresses.append(trimmed);
    }
    for (const QString& address : addresses) {
        if (!isIpAddress(address))
            throw Exception(QStringLiteral("Invalid IP address: ") + address);
    }
    // Text without any address, such as "" or ",", gets this far and gives a new item with an
    // empty list, not the preset.
    const QString description = addresses.join(QStringLiteral(", "));
    return std::make_shared<const DnsItem>(
        DnsItem{addresses, QStringLiteral("Custom ") + description, description});
}

} // namespace corvane
