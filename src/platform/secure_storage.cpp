/*
 * Keeps string pairs as one JSON object in a single protected file. Reads and changes alike start
 * with load(), which reads the whole file again; write() and remove() then pass the changed map to
 * save(), which seals it and replaces the file. A store that cannot be opened for now stays in
 * place, one with bad content is moved aside, and a plain one is sealed on loading.
 */
#include "platform/secure_storage.h"

#include "platform/folders.h"
#include "utilities/background.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>

#include <nlohmann/json.hpp>

#include <memory>

#include <openssl/crypto.h>

namespace corvane::platform {

namespace {

void assertEventLoopThread() {
    Q_ASSERT_X(!QCoreApplication::instance() ||
                   QThread::currentThread() == QCoreApplication::instance()->thread(),
               "SecureStorage", "used off the event-loop thread");
}

// Overwrites a buffer that held the store in the clear.
void wipe(QByteArray& buffer) {
    // OPENSSL_cleanse is used because a compiler may drop an ordinary memset on a buffer that is
    // not read again.
    if (!buffer.isEmpty())
        OPENSSL_cleanse(buffer.data(), size_t(buffer.size()));
}

void wipe(std::string& buffer) {
    if (!buffer.empty())
        OPENSSL_cleanse(buffer.data(), buffer.size());
}

// The pairs of a store's JSON text; nullopt when it is not an object of strings.
std::optional<QMap<QString, QString>> parsePairs(const QByteArray& text) {
    nlohmann::json json;
    try {
        json = decodeJson(text);
    } catch (const Exception&) {
        return std::nullopt;
    }
    if (!json.is_object())
        return std::nullopt;
    QMap<QString, QString> pairs;
    for (const auto& [key, value] : json.items()) {
        // One value of another type rejects the whole store: {"a":"x","b":1} gives nullopt, not
        // just "a", since a later save would otherwise lose "b".
        if (!value.is_string())
            return std::nullopt;
        pairs.insert(QString::fromStdString(key),
                     QString::fromStdString(value.get_ref<const std::string&>()));
    }
    return pairs;
}

} // namespace

SecureStorage::SecureStorage(QString file, DataProtection* protection)
    : m_file(std::move(file)), m_protection(protection) {}

QString SecureStorage::defaultFile() {
    return folders().applicationSupport + QStringLiteral("/secure_storage.dat");
}

DataProtection& SecureStorage::protection() const {
    // Looked up at each use, so without a protection of its own the store follows
    // setDataProtection() at once.
    return m_protection ? *m_protection : dataProtection();
}

QMap<QString, QString> SecureStorage::load() {
    assertEventLoopThread();
    std::optional<QByteArray> read;
    try {
        read = readFileNoFollow(m_file);
    } catch (const Exception& e) {
        // Not the content's fault (a link or a folder in its place,
        // permissions): leave it.
        throw Exception(QStringLiteral("Could not read the secure key store: %1").arg(e.text()));
    }
    // No file counts as an empty store, which lets the first write() create it.
    if (!read)
        return {};
    const QByteArray stored = std::move(*read);

    const bool wasProtected = DataProtection::looksProtected(stored);
    QByteArray text;
    if (wasProtected) {
        // The order of the handlers matters: ProtectionUnavailableException is also an Exception,
        // so with the general handler first, an unreadable key would get an intact store moved
        // aside.
        try {
            text = protection().unprotect(stored);
        } catch (const ProtectionUnavailableException&) {
            // The store may be fine; it stays where it is.
            throw;
        } catch (const Exception& e) {
            moveAsideAndThrow(e.text());
        }
    } else {
        text = stored;
    }
    auto pairs = parsePairs(text);
    // Comes before the check because moveAsideAndThrow() leaves by exception and would skip it.
    wipe(text);
    if (!pairs)
        moveAsideAndThrow(wasProtected
                              ? QStringLiteral("its content is not a JSON object of strings")
                              : QStringLiteral("it is neither protected nor a JSON object of strings"));
    if (!wasProtected) {
        // A store of an older version, kept in the clear: protect it now.
        qCInfo(lcApp) << "protecting the plain secure key store" << QDir::toNativeSeparators(m_file);
        // A failure here is only logged: the pairs are already in hand and the old file is
        // untouched, so the next load() tries again.
        try {
            save(*pairs);
        } catch (const Exception& e) {
            qCWarning(lcApp) << "could not protect the secure key store:" << e.text();
        }
    }
    return *pairs;
}

void SecureStorage::save(const QMap<QString, QString>& pairs) {
    assertEventLoopThread();
    nlohmann::json json = nlohmann::json::object();
    for (auto it = pairs.cbegin(); it != pairs.cend(); ++it)
        json[it.key().toStdString()] = it.value().toStdString();
    std::string text = json.dump();
    json = nullptr;
    QByteArray sealed;
    try {
        // fromRawData lends the string's memory without copying it, so `text` must stay alive and
        // unchanged until protect() returns.
        sealed = protection().protect(QByteArray::fromRawData(text.data(), qsizetype(text.size())));
    } catch (...) {
        wipe(text);
        throw;
    }
    wipe(text);
    // Reached only with the sealed bytes complete, so a failed protect() leaves the old file as it
    // was.
    writeFileAtomically(m_file, sealed);
}

// Never returns. Throwing keeps an unreadable store from passing for an empty one in the call that
// finds it; after a successful move the next load() finds no file and starts empty.
void SecureStorage::moveAsideAndThrow(const QString& reason) {
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString aside = m_file + QStringLiteral(".unreadable-") + stamp;
    // QFile::rename does not overwrite, so a taken name is stepped past: a second store moved
    // aside within the same second gets "-2", a third "-3".
    for (int n = 2; QFile::exists(aside); ++n)
        aside = m_file + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    const QString shown = QDir::toNativeSeparators(m_file);
    if (!QFile::rename(m_file, aside)) {
        const QString text =
            QStringLiteral("The secure key store %1 is unreadable (%2) and could not be moved aside")
                .arg(shown, reason);
        qCWarning(lcApp).noquote() << text;
        throw Exception(text);
    }
    const QString text =
        QStringLiteral("The secure key store %1 is unreadable (%2); it was moved aside to %3")
            .arg(shown, reason, QDir::toNativeSeparators(aside));
    qCWarning(lcApp).noquote() << text;
    throw Exception(text);
}

// Nothing is awaited between load() and save(), so no other task on the event loop can slip in and
// have its change overwritten. An exception from either reaches the caller through the task.
QCoro::Task<> SecureStorage::write(QString key, QString value) {
    auto pairs = load();
    const auto found = pairs.constFind(key);
    // An unchanged value skips the sealing and the disk write.
    if (found != pairs.cend() && *found == value)
        co_return;
    pairs.insert(key, value);
    save(pairs);
}

QCoro::Task<std::optional<QString>> SecureStorage::read(QString key) {
    const auto pairs = load();
    const auto found = pairs.constFind(key);
    if (found == pairs.cend())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> SecureStorage::remove(QString key) {
    auto pairs = load();
    // An absent key ends here, so removing from a store without a file does not create one.
    if (pairs.remove(key) == 0)
        co_return;
    save(pairs);
}

QCoro::Task<QMap<QString, QString>> SecureStorage::readAll() {
    co_return load();
}

SecureStorage& storage() {
    // The store keeps no state beyond its file, so following a change of the
    // application-support folder (tests) is a matter of naming the new file.
    static std::unique_ptr<SecureStorage> instance;
    // Replacing the instance destroys the old one, so a reference obtained earlier must not be
    // used once the folder has changed and storage() has been called again.
    if (!instance || instance->file() != SecureStorage::defaultFile())
        instance = std::make_unique<SecureStorage>();
    return *instance;
}

} // namespace corvane::platform
