#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace corvane {

// One DNS choice: a preset resolver or typed addresses.
struct DnsItem {
    QStringList addresses;
    QString name;
    // The addresses joined by ", "; the pickers compare a record's DNS list,
    // joined the same way, with it.
    QString description;
};

// The presets, in order; the first is the default choice and the last,
// "Custom " (with its blank), stands for typed addresses.
const QList<std::shared_ptr<const DnsItem>>& dnsItems();

// The preset whose name matches `text` regardless of case (the entry itself),
// or a new item made from the addresses in `text`, split at runs of blanks,
// commas and semicolons. Throws Exception "Invalid IP address: " followed by
// the first piece that is not an IPv4 or IPv6 address.
std::shared_ptr<const DnsItem> normalizeDns(const QString& text);

} // namespace corvane
