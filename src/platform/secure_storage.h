#pragma once

// The secure key store: string values by string key for the current user.
// The program keeps WireGuard private keys here, by public key; nothing else
// holds a private key.

#include "platform/data_protection.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <optional>

namespace corvane::platform {

// One file holds every pair: a JSON object of strings ({"key": "value", ...}),
// protected with DataProtection. The file is read on every call and rewritten
// whole (atomically, owner-only) on every change, so there is no state to go
// stale between instances.
//
// Rules:
// - a missing file reads as empty;
// - a file that cannot be opened or parsed is moved aside, renamed to
//   "<file>.unreadable-<UTC time>" (never deleted), and the call fails with
//   Exception; the next call starts from an empty store. When the protection
//   itself is unavailable (ProtectionUnavailableException, say a damaged key
//   file) or the file cannot be opened at all, the file stays and the call
//   fails;
// - a plain-JSON file of an older version is read and rewritten protected;
// - keys and values never reach the log or a failure's text.
//
// The tasks finish synchronously (the file is small); they are tasks so
// callers need not change if the work moves elsewhere. Event-loop thread only.
class SecureStorage {
  public:
    // `protection` null means the process-wide dataProtection(), looked up on
    // each use. `file` defaults to defaultFile(), resolved now.
    explicit SecureStorage(QString file = defaultFile(), DataProtection* protection = nullptr);

    QCoro::Task<> write(QString key, QString value);
    // The value, or nullopt when the key is not stored.
    QCoro::Task<std::optional<QString>> read(QString key);
    // Removing a key that is not stored is not an error.
    QCoro::Task<> remove(QString key);
    QCoro::Task<QMap<QString, QString>> readAll();

    const QString& file() const { return m_file; }

    // <applicationSupport>/secure_storage.dat
    static QString defaultFile();

  private:
    DataProtection& protection() const;
    QMap<QString, QString> load();
    void save(const QMap<QString, QString>& pairs);
    // Renames the unreadable file out of the way and throws `reason`.
    [[noreturn]] void moveAsideAndThrow(const QString& reason);

    QString m_file;
    DataProtection* m_protection;
};

// The process-wide store, made on first use under the current folders.
SecureStorage& storage();

} // namespace corvane::platform
