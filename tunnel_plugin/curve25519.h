#pragma once

#include "tunnel_plugin.h"

namespace corvane {

// A new Curve25519 key pair from OpenSSL, each key Base64 of 32 bytes as
// WireGuard writes them. Throws PlatformException "keygen_failed".
PluginKeyPair makeCurve25519KeyPair();

} // namespace corvane
