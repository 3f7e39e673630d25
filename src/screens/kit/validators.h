#pragma once

// The text rules of the record forms. Each answers the message shown under
// its field, or an empty text when the field's text passes. All patterns are
// anchored and ASCII: a trailing newline or a non-ASCII digit never passes.

#include <QString>
#include <QStringList>

namespace corvane {

// A DNS name for a device: required, at most 63 characters, and a host name
// as isDnsName() reads it.
QString validateDnsName(const QString& text);

// A WireGuard endpoint: empty, or a host and a port. The host is an IPv4
// address or a host name ("1.2.3.4:51820", "vpn.example.com:51820"), or an
// IPv6 address in brackets ("[2001:db8::1]:51820").
QString validateEndpoint(const QString& text);

// A list of IP prefixes separated by commas ("10.0.0.1/24, fd00::1/64"): each
// entry an IPv4 address with an optional prefix length up to 32, or an IPv6
// address with one up to 128. Empty entries are passed over (the forms drop
// them when they save), so an empty text passes.
QString validateAddresses(const QString& text);

// The entries of such a list as the forms save them: trimmed, empty ones
// dropped.
QStringList addressEntries(const QString& text);

} // namespace corvane
