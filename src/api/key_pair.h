#pragma once

#include <QString>

namespace corvane {

// A WireGuard key pair as Base64 text; both texts are empty when no pair
// could be made.
struct KeyPair {
    QString publicKey;
    QString privateKey;

    bool isEmpty() const { return publicKey.isEmpty() || privateKey.isEmpty(); }
};

} // namespace corvane
