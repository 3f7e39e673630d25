/*
 * Makes an X25519 key pair with OpenSSL and hands back both halves as Base64 text, with the
 * OpenSSL handles in unique_ptrs so that a throw frees them too.
 */
#include "curve25519.h"

#include "method_channel.h"

#include <openssl/evp.h>

#include <memory>

namespace corvane {

namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};

} // namespace

PluginKeyPair makeCurve25519KeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    // OpenSSL reports success here as a positive number, so zero and negative results both throw.
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || EVP_PKEY_keygen(ctx.get(), &raw) <= 0)
        throw PlatformException(QStringLiteral("keygen_failed"), QStringLiteral("Could not make a key pair"));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
    QByteArray privateKey(32, '\0');
    QByteArray publicKey(32, '\0');
    // Each length goes in as the room in the buffer and comes back as the bytes written, which is
    // why both are compared with 32 afterwards.
    size_t privateLength = 32;
    size_t publicLength = 32;
    const bool ok =
        EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(privateKey.data()), &privateLength) > 0
        && EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()), &publicLength) > 0
        && privateLength == 32 && publicLength == 32;
    PluginKeyPair pair{QString::fromLatin1(publicKey.toBase64()), QString::fromLatin1(privateKey.toBase64())};
    // Overwritten before the check below throws, so the raw private bytes are wiped on failure as
    // well.
    privateKey.fill('\0');
    if (!ok)
        throw PlatformException(QStringLiteral("keygen_failed"), QStringLiteral("Could not read the key pair"));
    return pair;
}

} // namespace corvane
