/*
 * Makes a WireGuard key pair with OpenSSL by generating an X25519 key and exporting both halves as
 * Base64, and answers an empty pair, with a warning in the log, when a step fails.
 */
#include "api/key_pair.h"

#include "utilities/debug.h"

#include <QByteArray>

#include <openssl/evp.h>

#include <memory>

namespace corvane {

KeyPair makeKeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &raw) != 1) {
        qCWarning(lcTunnel) << "key pair generation failed";
        return {};
    }
    // From here the key is freed on every return, the failed export included.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, &EVP_PKEY_free);
    QByteArray privateKey(32, '\0');
    QByteArray publicKey(32, '\0');
    size_t privateSize = 32;
    size_t publicSize = 32;
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(privateKey.data()), &privateSize) != 1 ||
        EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &publicSize) != 1 ||
        privateSize != 32 || publicSize != 32) {
        qCWarning(lcTunnel) << "key pair export failed";
        return {};
    }
    // Each half of 32 bytes becomes 44 characters of Base64. The texts are copies, so clearing the
    // raw private bytes afterwards leaves the pair intact.
    KeyPair pair{QString::fromLatin1(publicKey.toBase64()), QString::fromLatin1(privateKey.toBase64())};
    privateKey.fill('\0');
    return pair;
}

} // namespace corvane
