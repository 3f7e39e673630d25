#include "platform/data_protection.h"

#include "platform/folders.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>

namespace corvane::platform {

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther;

// "CVP" is common to every protected form; the fourth byte names the format.
constexpr char kHeaderPrefix[] = "CVP";
constexpr qsizetype kHeaderPrefixSize = 3;
constexpr char kHeaderV1[] = "CVP1";
constexpr qsizetype kHeaderSize = 4;
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

// Makes `folder` and any missing parents, each new level owner-only.
void ensureFolder(const QString& folder) {
    const QString target = QDir::cleanPath(QDir(folder).absolutePath());
    QStringList missing;
    for (QString at = target; !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& level : missing) {
        // Made with its permissions at once, so it is never open to others.
        if (!QDir().mkdir(level, kOwnerOnlyFolder) && !QFileInfo(level).isDir())
            throw Exception(
                QStringLiteral("Could not create the folder %1").arg(QDir::toNativeSeparators(level)));
    }
    if (!QFileInfo(target).isDir())
        throw Exception(QStringLiteral("%1 is not a folder").arg(QDir::toNativeSeparators(target)));
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContext newContext() {
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw ProtectionUnavailableException(
            QStringLiteral("Data protection is not available (no cipher context)"));
    return context;
}

const auto* raw(const QByteArray& value) {
    return reinterpret_cast<const unsigned char*>(value.constData());
}
auto* raw(QByteArray& value) {
    return reinterpret_cast<unsigned char*>(value.data());
}

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    const QFileInfo info(path);
    const QString shown = QDir::toNativeSeparators(info.absoluteFilePath());
    ensureFolder(info.absolutePath());
    QSaveFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Could not write %1: %2").arg(shown, file.errorString()));
    // On the temporary file, before any byte is in it; the rename keeps it.
    if (!file.setPermissions(kOwnerOnlyFile)) {
        file.cancelWriting();
        throw Exception(QStringLiteral("Could not make %1 owner-only: %2").arg(shown, file.errorString()));
    }
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw Exception(QStringLiteral("Could not write %1: %2").arg(shown, reason));
    }
    if (!file.commit())
        throw Exception(QStringLiteral("Could not write %1: %2").arg(shown, file.errorString()));
}

bool DataProtection::looksProtected(const QByteArray& data) {
    return data.size() >= kHeaderSize && data.startsWith(kHeaderPrefix);
}

LinuxDataProtection::LinuxDataProtection(QString keyFile) : m_keyFile(std::move(keyFile)) {}

LinuxDataProtection::~LinuxDataProtection() {
    if (!m_key.isEmpty())
        OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
}

QString LinuxDataProtection::defaultKeyFile() {
    return folders().applicationSupport + QStringLiteral("/protection.key");
}

const QByteArray& LinuxDataProtection::key(bool create) {
    if (!m_key.isEmpty())
        return m_key;
    const QString shown = QDir::toNativeSeparators(m_keyFile);
    QFile file(m_keyFile);
    if (!file.exists()) {
        // Without its key no protected data can be opened, so this is the
        // data's failure, not the protection's.
        if (!create)
            throw Exception(QStringLiteral("The data protection key %1 is missing").arg(shown));
        // One program instance runs per user (the single-instance lock), so
        // no one else makes the key between the check above and the write.
        QByteArray fresh(kKeySize, Qt::Uninitialized);
        if (RAND_bytes(raw(fresh), kKeySize) != 1)
            throw ProtectionUnavailableException(
                QStringLiteral("Could not make a data protection key (no random source)"));
        try {
            writeFileAtomically(m_keyFile, fresh);
        } catch (...) {
            OPENSSL_cleanse(fresh.data(), size_t(fresh.size()));
            throw;
        }
        qCInfo(lcApp) << "made the data protection key" << shown;
        m_key = std::move(fresh);
        return m_key;
    }
    if (!file.open(QIODevice::ReadOnly))
        throw ProtectionUnavailableException(
            QStringLiteral("Could not read the data protection key %1: %2").arg(shown, file.errorString()));
    // One byte more than a key, to tell a long file from a good one.
    QByteArray read = file.read(kKeySize + 1);
    if (read.size() != kKeySize) {
        OPENSSL_cleanse(read.data(), size_t(read.size()));
        throw ProtectionUnavailableException(
            QStringLiteral("The data protection key %1 is damaged (wrong length)").arg(shown));
    }
    if (file.permissions() & kGroupOrOther) {
        qCWarning(lcApp) << "the data protection key" << shown << "was open to other users; made owner-only";
        if (!file.setPermissions(kOwnerOnlyFile))
            qCWarning(lcApp) << "could not make" << shown << "owner-only:" << file.errorString();
    }
    m_key = std::move(read);
    return m_key;
}

QByteArray LinuxDataProtection::protect(const QByteArray& plain) {
    if (plain.size() > INT_MAX - kTagSize)
        throw Exception(QStringLiteral("The data is too large to protect"));
    const QByteArray& k = key(true);

    const QByteArray header(kHeaderV1, kHeaderSize);
    QByteArray out(kHeaderSize + kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    unsigned char* nonce = raw(out) + kHeaderSize;
    unsigned char* cipher = nonce + kNonceSize;
    std::memcpy(out.data(), header.constData(), kHeaderSize);
    if (RAND_bytes(nonce, kNonceSize) != 1)
        throw ProtectionUnavailableException(QStringLiteral("Could not protect the data (no random source)"));

    auto context = newContext();
    int length = 0;
    int written = 0;
    bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(context.get(), nullptr, nullptr, raw(k), nonce) == 1 &&
              EVP_EncryptUpdate(context.get(), nullptr, &length, raw(header), kHeaderSize) == 1 &&
              EVP_EncryptUpdate(context.get(), cipher, &length, raw(plain), int(plain.size())) == 1;
    written = length;
    ok = ok && EVP_EncryptFinal_ex(context.get(), cipher + written, &length) == 1;
    written += length;
    ok = ok && written == plain.size() &&
         EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + written) == 1;
    if (!ok)
        throw Exception(QStringLiteral("Could not protect the data (cipher failure)"));
    return out;
}

QByteArray LinuxDataProtection::unprotect(const QByteArray& data) {
    if (!looksProtected(data))
        throw Exception(QStringLiteral("The data is not protected data"));
    if (data.at(kHeaderPrefixSize) != kHeaderV1[kHeaderPrefixSize])
        throw Exception(QStringLiteral("The protected data has an unknown format"));
    if (data.size() < kHeaderSize + kNonceSize + kTagSize)
        throw Exception(QStringLiteral("The protected data is truncated"));
    const QByteArray& k = key(false);

    const auto* header = raw(data);
    const auto* nonce = header + kHeaderSize;
    const auto* cipher = nonce + kNonceSize;
    const int cipherSize = int(data.size() - kHeaderSize - kNonceSize - kTagSize);
    QByteArray tag = data.right(kTagSize);
    QByteArray plain(cipherSize, Qt::Uninitialized);

    auto context = newContext();
    int length = 0;
    int written = 0;
    bool ok = EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_DecryptInit_ex(context.get(), nullptr, nullptr, raw(k), nonce) == 1 &&
              EVP_DecryptUpdate(context.get(), nullptr, &length, header, kHeaderSize) == 1 &&
              EVP_DecryptUpdate(context.get(), raw(plain), &length, cipher, cipherSize) == 1;
    written = length;
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
         EVP_DecryptFinal_ex(context.get(), raw(plain) + written, &length) == 1;
    written += length;
    if (!ok || written != cipherSize) {
        // Nothing of an unauthenticated result leaves this function.
        OPENSSL_cleanse(plain.data(), size_t(plain.size()));
        throw Exception(QStringLiteral("The protected data could not be opened (wrong key or damaged data)"));
    }
    return plain;
}

namespace {

std::unique_ptr<DataProtection>& current() {
    static std::unique_ptr<DataProtection> value;
    return value;
}

} // namespace

DataProtection& dataProtection() {
    if (!current())
        current() = std::make_unique<LinuxDataProtection>();
    return *current();
}

void setDataProtection(std::unique_ptr<DataProtection> replacement) {
    current() = std::move(replacement);
}

} // namespace corvane::platform
