#pragma once

// The WireGuard configuration text of one of this device's memberships.

#include "models/message.h"

#include <QString>

namespace corvane {

// Writes the configuration text for `vpn`, this device's membership in one
// network, from the status record `status`: an [Interface] section for this
// device and one [Peer] section for every other member that can take part.
//
// The network's members are read only from the entry of `status.config`
// whose netid equals `vpn.netid` (the first such entry); when `status` holds
// no such entry the result is "" and nothing else is read.
//
// Lines: "[Interface]", PrivateKey, Address, DNS, ListenPort, MTU; then per
// peer "[Peer]", PublicKey, PresharedKey, AllowedIPs, Endpoint,
// PersistentKeepalive. Every line ends with "\n"; there are no blank lines.
// - An empty own address list gives only "[Interface]" and PrivateKey.
// - Address and AllowedIPs entries without "/" get "/32" (IPv4) or "/128"
//   (IPv6) appended.
// - With enableDns, DNS entries equal to one of this device's own addresses
//   (without prefix) are left out; no DNS line when none remains.
// - ListenPort, MTU and PersistentKeepalive are written only when above 0.
// - Members left out: this device's own record (its deviceid equals
//   status.device.id); members whose `enable` is not true; members without an
//   endpoint while this device has none of its own; members without a public
//   key (absent or empty).
// - When this device has an endpoint of its own, "0.0.0.0/0" and "::/0" are
//   dropped from each peer's allowed IPs (an "AllowedIPs=" line stays even
//   when nothing is left); an empty allowed-IP list writes no line.
// - An absent or empty preshared key writes "PresharedKey=" with no value.
//
// Every value written is checked by its type first: keys are Base64 of
// exactly 32 bytes, addresses and allowed IPs are IPv4/IPv6 addresses with an
// optional prefix in range, an endpoint is host:port (a host name, an IPv4
// address or a bracketed IPv6 address; port 1-65535), DNS entries are IP
// addresses, listenPort and persistentKeepalive are 0-65535 and mtu is 0 or
// 576-65535. One value that fails, in this device's settings or in any peer
// that would be written, fails the whole text: nothing is produced and an
// Exception names the field (and the peer's place in the member list), never
// the value. Missing settings, address or DNS lists of `vpn`, missing
// settings, endpoint or allowed-IP lists of a member that would be written,
// and a status record without a device id fail the same way.
//
// Synchronous; changes neither record.
QString generateConfig(const VPN& vpn, const Message& status);

// The same, with the process-wide status record `message`; "" when there is
// none.
QString generateConfig(const VPN& vpn);

} // namespace corvane
