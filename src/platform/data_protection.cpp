/*
 * Encrypts byte arrays with AES-256-GCM under a key kept in a file, and provides the file helpers
 * which that key relies on. protect() and unprotect() get the key from key(), which reads it with
 * readFileNoFollow() or, when protecting, may make it with writeFileAtomically(), then caches it.
 * ProtectionUnavailableException means the protection itself cannot work, while a missing key or
 * damaged data raises a plain Exception. dataProtection() hands out one shared object, which
 * setDataProtection() can replace.
 */
#include "platform/data_protection.h"

#include "platform/folders.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

constexpr QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A folder needs the execute bit before its owner can enter it.
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
// key() tests the key file against this mask to see whether other users have access.
constexpr QFileDevice::Permissions kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                   QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                   QFileDevice::WriteOther | QFileDevice::ExeOther;

// "CVP" is common to every protected form; the fourth byte names the format.
constexpr char kHeaderPrefix[] = "CVP";
// Also the index of the format byte: in "CVP1", position 3 holds '1'.
constexpr qsizetype kHeaderPrefixSize = 3;
constexpr char kHeaderV1[] = "CVP1";
// Counts the characters without the closing zero, which sizeof would include.
constexpr qsizetype kHeaderSize = 4;
// AES-256 takes exactly 32 key bytes, so key() accepts no other length.
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Works on the text alone and resolves no links, so the link checks below still see them.
// supportLevels() needs this form to compare paths by prefix.
QString cleanAbsolute(const QString& path) {
    return QDir::cleanPath(QDir(path).absolutePath());
}

// lstat of `path`: what is there itself, a link not followed.
bool inspect(const QString& path, struct stat& info) {
    // On false the reason is in errno, which checkOwnFolder() reports.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// The folders from the application-support folder down to `folder`, top
// first, when `folder` lies in it; none otherwise.
QStringList supportLevels(const QString& folder) {
    const QString top = cleanAbsolute(folders().applicationSupport);
    // The added slash keeps siblings out: with "/a/app" as top, "/a/app2" does not count as
    // inside.
    if (folder != top && !folder.startsWith(top + QLatin1Char('/')))
        return {};
    QStringList levels{top};
    // Without this return, splitting the empty rest would add a second level, "/a/app/".
    if (folder == top)
        return levels;
    // For "/a/app/x/y" under "/a/app" the levels are "/a/app", "/a/app/x" and "/a/app/x/y".
    for (const QString& part : folder.mid(top.size() + 1).split(QLatin1Char('/')))
        levels.append(levels.last() + QLatin1Char('/') + part);
    return levels;
}

// One existing level of the application-support path: a real folder of ours.
void checkOwnFolder(const QString& level) {
    struct stat info {};
    if (!inspect(level, info))
        throw Exception(QStringLiteral("Could not inspect the folder %1: %2")
                            .arg(shown(level), QString::fromLocal8Bit(std::strerror(errno))));
    // Tested before the folder check because lstat reports a link as a link, and this case has its
    // own exception type.
    if (S_ISLNK(info.st_mode))
        throw UnsafeFileException(
            QStringLiteral("Refusing to use the folder %1: it is a symbolic link").arg(shown(level)));
    if (!S_ISDIR(info.st_mode))
        throw Exception(QStringLiteral("%1 is not a folder").arg(shown(level)));
    if (info.st_uid != ::geteuid())
        throw UnsafeFileException(
            QStringLiteral("Refusing to use the folder %1: it belongs to another user").arg(shown(level)));
}

// Lets the context be freed on each way out, exceptions included; freeing it also clears the key
// material inside.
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

// The const overload reads without detaching, while the other calls data(), which gives a shared
// array its own copy before it is written.
const auto* raw(const QByteArray& value) {
    return reinterpret_cast<const unsigned char*>(value.constData());
}
auto* raw(QByteArray& value) {
    return reinterpret_cast<unsigned char*>(value.data());
}

} // namespace

// Climbs from the target to the first level that exists, then creates the missing ones on the way
// down. With only "/a" present, "/a/app/x" gives the list "/a/app", "/a/app/x".
void makeOwnFolder(const QString& folder) {
    const QString target = cleanAbsolute(folder);
    QStringList missing;
    struct stat info {};
    // A link counts as present even when its target is gone, so it reaches the checks instead of
    // being taken for a missing level.
    for (QString at = target; !inspect(at, info);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        // The root is its own parent; without this the climb would not end there.
        if (parent == at)
            break;
        at = parent;
    }
    // The levels that are there already are checked before anything is made
    // inside them.
    const QStringList checked = supportLevels(target);
    // Levels above the application-support folder are not in this list, as they normally belong to
    // the system.
    for (const QString& level : checked)
        if (!missing.contains(level))
            checkOwnFolder(level);
    for (const QString& level : missing) {
        // Made with its permissions at once, so it is never open to others.
        if (!QDir().mkdir(level, kOwnerOnlyFolder) && !QFileInfo(level).isDir())
            throw Exception(QStringLiteral("Could not create the folder %1").arg(shown(level)));
        // mkdir may have failed because someone else made the level meanwhile, so its owner and
        // type are checked too.
        if (checked.contains(level))
            checkOwnFolder(level);
    }
    // A target outside the application-support folder has had no check so far; a plain file in its
    // place is caught here.
    if (!QFileInfo(target).isDir())
        throw Exception(QStringLiteral("%1 is not a folder").arg(shown(target)));
}

// Writes a temporary file beside the target and renames it over the target, so a reader sees the
// old content or the new, not a part of it. A failure before the rename leaves the old file as it
// was.
void writeFileAtomically(const QString& path, const QByteArray& bytes) {
    const QString file = cleanAbsolute(path);
    makeOwnFolder(QFileInfo(file).absolutePath());
    // QSaveFile would resolve a link here and write over its target.
    struct stat info {};
    if (inspect(file, info) && S_ISLNK(info.st_mode))
        throw UnsafeFileException(
            QStringLiteral("Refusing to write %1: a symbolic link is in its place").arg(shown(file)));

    // Made with O_EXCL and 0600; removed again unless it is renamed.
    QTemporaryFile temporary(file + QStringLiteral(".XXXXXX"));
    if (!temporary.open())
        throw Exception(QStringLiteral("Could not write %1: %2").arg(shown(file), temporary.errorString()));
    if (!temporary.setPermissions(kOwnerOnlyFile))
        throw Exception(
            QStringLiteral("Could not make %1 owner-only: %2").arg(shown(file), temporary.errorString()));
    // flush() empties Qt's buffer and fsync() the system's. Both come before the rename, so the
    // final name is not given to content still waiting to be written.
    if (temporary.write(bytes) != bytes.size() || !temporary.flush() || ::fsync(temporary.handle()) != 0)
        throw Exception(QStringLiteral("Could not write %1: %2").arg(shown(file), temporary.errorString()));
    // Both names lie in one folder and so on one file system, which rename needs to replace the
    // target in one step.
    if (::rename(QFile::encodeName(temporary.fileName()).constData(), QFile::encodeName(file).constData()) !=
        0)
        throw Exception(QStringLiteral("Could not write %1: %2")
                            .arg(shown(file), QString::fromLocal8Bit(std::strerror(errno))));
    temporary.setAutoRemove(false);
}

// Returns nullopt when the file or a level of its support path is not found, and throws when
// something is there but cannot be used.
std::optional<QByteArray> readFileNoFollow(const QString& path) {
    const QString file = cleanAbsolute(path);
    struct stat info {};
    // O_NOFOLLOW below covers only the last name in the path, so the folders above it are checked
    // here.
    for (const QString& level : supportLevels(QFileInfo(file).absolutePath())) {
        if (!inspect(level, info))
            return std::nullopt;
        checkOwnFolder(level);
    }
    // Non-blocking, so that a pipe in its place cannot hold the open up.
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        // With O_NOFOLLOW, Linux reports a link at the last name as ELOOP.
        if (errno == ELOOP)
            throw UnsafeFileException(
                QStringLiteral("Refusing to read %1: a symbolic link is in its place").arg(shown(file)));
        throw Exception(QStringLiteral("Could not read %1: %2")
                            .arg(shown(file), QString::fromLocal8Bit(std::strerror(errno))));
    }
    QFile opened;
    // From here `opened` owns the descriptor and closes it on return or exception.
    if (!opened.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw Exception(QStringLiteral("Could not read %1: %2").arg(shown(file), opened.errorString()));
    }
    // Asks about the open descriptor, not the path, so the file tested is the file read. A pipe
    // that was opened without blocking is turned away here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw Exception(QStringLiteral("Could not read %1: it is not a regular file").arg(shown(file)));
    QByteArray bytes = opened.readAll();
    // readAll() returns what it got even after an error, so only error() tells a failed read from
    // the end of the file.
    if (opened.error() != QFileDevice::NoError)
        throw Exception(QStringLiteral("Could not read %1: %2").arg(shown(file), opened.errorString()));
    return bytes;
}

// Leaves the format byte unjudged: "CVP2" passes here, and unprotect() then reports an unknown
// format.
bool DataProtection::looksProtected(const QByteArray& data) {
    return data.size() >= kHeaderSize && data.startsWith(kHeaderPrefix);
}

LinuxDataProtection::LinuxDataProtection(QString keyFile) : m_keyFile(std::move(keyFile)) {}

// OPENSSL_cleanse is used because a plain memset before release may be optimized away.
LinuxDataProtection::~LinuxDataProtection() {
    if (!m_key.isEmpty())
        OPENSSL_cleanse(m_key.data(), size_t(m_key.size()));
}

QString LinuxDataProtection::defaultKeyFile() {
    return folders().applicationSupport + QStringLiteral("/protection.key");
}

// Returns the cached key, else reads the file, else makes a key if `create` is set. The reference
// points into this object and must not outlive it.
const QByteArray& LinuxDataProtection::key(bool create) {
    if (!m_key.isEmpty())
        return m_key;
    std::optional<QByteArray> stored;
    try {
        stored = readFileNoFollow(m_keyFile);
    } catch (const Exception& e) {
        // A key file that is there but cannot be used (a link in its place,
        // say): protected data may still be fine.
        throw ProtectionUnavailableException(e.text());
    }
    if (!stored) {
        // Without its key no protected data can be opened, so this is the
        // data's failure, not the protection's.
        if (!create)
            throw Exception(QStringLiteral("The data protection key %1 is missing").arg(shown(m_keyFile)));
        // One program instance runs per user (the single-instance lock), so
        // no one else makes the key between the check above and the write.
        QByteArray fresh(kKeySize, Qt::Uninitialized);
        if (RAND_bytes(raw(fresh), kKeySize) != 1)
            throw ProtectionUnavailableException(
                QStringLiteral("Could not make a data protection key (no random source)"));
        try {
            // Stored before it is cached, so no data is protected under a key that exists only in
            // memory.
            writeFileAtomically(m_keyFile, fresh);
        } catch (...) {
            OPENSSL_cleanse(fresh.data(), size_t(fresh.size()));
            throw;
        }
        qCInfo(lcApp) << "made the data protection key" << shown(m_keyFile);
        m_key = std::move(fresh);
        return m_key;
    }
    QByteArray read = std::move(*stored);
    // A damaged key is reported and not replaced, since a new one could not open data protected
    // earlier.
    if (read.size() != kKeySize) {
        OPENSSL_cleanse(read.data(), size_t(read.size()));
        throw ProtectionUnavailableException(
            QStringLiteral("The data protection key %1 is damaged (wrong length)").arg(shown(m_keyFile)));
    }
    // Repairs the permissions and goes on with the key; a failed repair is only logged.
    if (QFile::permissions(m_keyFile) & kGroupOrOther) {
        qCWarning(lcApp) << "the data protection key" << shown(m_keyFile)
                         << "was open to other users; made owner-only";
        if (!QFile::setPermissions(m_keyFile, kOwnerOnlyFile))
            qCWarning(lcApp) << "could not make" << shown(m_keyFile) << "owner-only";
    }
    m_key = std::move(read);
    return m_key;
}

QByteArray LinuxDataProtection::protect(const QByteArray& plain) {
    // OpenSSL takes lengths as int, and the tag needs 16 bytes more.
    if (plain.size() > INT_MAX - kTagSize)
        throw Exception(QStringLiteral("The data is too large to protect"));
    const QByteArray& k = key(true);

    const QByteArray header(kHeaderV1, kHeaderSize);
    // Header, nonce, ciphertext and tag follow each other: 100 plain bytes give 4 + 12 + 100 + 16
    // = 132.
    QByteArray out(kHeaderSize + kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    unsigned char* nonce = raw(out) + kHeaderSize;
    unsigned char* cipher = nonce + kNonceSize;
    std::memcpy(out.data(), header.constData(), kHeaderSize);
    // Drawn anew for each call, because GCM must not use a nonce twice under one key.
    if (RAND_bytes(nonce, kNonceSize) != 1)
        throw ProtectionUnavailableException(QStringLiteral("Could not protect the data (no random source)"));

    auto context = newContext();
    int length = 0;
    int written = 0;
    // The cipher is chosen first, then the nonce length, then key and nonce. The update without an
    // output buffer feeds in the header, which is authenticated but not encrypted. After a failure
    // && skips the remaining steps.
    bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
              EVP_EncryptInit_ex(context.get(), nullptr, nullptr, raw(k), nonce) == 1 &&
              EVP_EncryptUpdate(context.get(), nullptr, &length, raw(header), kHeaderSize) == 1 &&
              EVP_EncryptUpdate(context.get(), cipher, &length, raw(plain), int(plain.size())) == 1;
    written = length;
    // GCM adds no bytes here, but the tag can be read only after this call.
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
    // Reading index 3 is valid because looksProtected() has required four bytes.
    if (data.at(kHeaderPrefixSize) != kHeaderV1[kHeaderPrefixSize])
        throw Exception(QStringLiteral("The protected data has an unknown format"));
    // 32 bytes is the size for empty data, so cipherSize below cannot be negative.
    if (data.size() < kHeaderSize + kNonceSize + kTagSize)
        throw Exception(QStringLiteral("The protected data is truncated"));
    // No key is made here, as a new one could not open existing data.
    const QByteArray& k = key(false);

    const auto* header = raw(data);
    const auto* nonce = header + kHeaderSize;
    const auto* cipher = nonce + kNonceSize;
    const int cipherSize = int(data.size() - kHeaderSize - kNonceSize - kTagSize);
    // A copy, because the control call takes a pointer to non-const data.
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
    // The final call compares the tag, so it must be set before it. Until that succeeds, `plain`
    // holds unverified bytes; a changed header, nonce or ciphertext fails here.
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

// A static inside the function is built on first use, so it does not depend on the start-up order
// of other globals.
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

// Destroys the previous object, so references taken from dataProtection() earlier must no longer
// be used. After a null replacement the next dataProtection() call makes a LinuxDataProtection
// again.
void setDataProtection(std::unique_ptr<DataProtection> replacement) {
    current() = std::move(replacement);
}

} // namespace corvane::platform
