#pragma once

// The configuration text the native side hands to wg-quick. The text that
// comes over the channel is read with a whitelist and written out again in
// our own rendering, so that nothing but plain WireGuard settings reaches
// wg-quick: no PostUp/PreDown commands, no Table or SaveConfig, no value that
// smuggles in another line.

#include <QString>
#include <QStringList>

namespace corvane::wireguard {

struct SafeConfig {
    // Our rendering: "[Interface]" with PrivateKey, Address, DNS, ListenPort,
    // MTU, then each "[Peer]" with PublicKey, PresharedKey, AllowedIPs,
    // Endpoint, PersistentKeepalive; "Key = value" lines, lists joined with
    // ", ", only the keys that were given.
    QString text;
    // DNS servers were given but left out of `text` (keepDns was false).
    bool dnsLeftOut = false;
};

// Reads `text`:
// - lines are split at "\n" (a "\r" before it is dropped); blank lines and
//   lines starting with "#" are skipped; blanks around keys and values are
//   ignored, keys and section names match in any case;
// - one "[Interface]" first, then any number of "[Peer]" sections; the
//   interface needs PrivateKey and every peer PublicKey;
// - only the keys above are allowed, each once per section except the lists
//   Address, AllowedIPs and DNS, whose lines add up;
// - a line whose value is empty is left out ("PresharedKey=" means none);
// - every value is checked by type: keys are Base64 of 32 bytes, addresses
//   and allowed IPs are IP[/prefix] lists, DNS entries are IP addresses,
//   ListenPort is 0-65535, MTU 576-65535, PersistentKeepalive 0-65535 or
//   "off", Endpoint is host:port.
// Anything else throws PlatformException "bad_config" whose message names the
// line and the key, never a value.
SafeConfig readConfigText(const QString& text, bool keepDns);

// The output of wg or wg-quick as it may be logged: every text shaped like a
// WireGuard key becomes "(key)", a line naming a private or preshared key is
// dropped, and the whole is cut to a few thousand characters.
QString redactToolOutput(const QByteArray& output);

} // namespace corvane::wireguard
