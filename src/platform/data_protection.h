#pragma once

// Per-user data protection: bytes sealed so that only the current user, on
// this machine, can open them again. Files that hold secrets (the secure key
// store) are written through it.

#include "utilities/exceptions.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace corvane::platform {

// The files of the program (the settings, the preferences, the key store and
// the data protection key among them) are read and written only through the
// three calls below, so that none of them follows a symbolic link out of the
// program's folders:
// - a symbolic link in place of a file is refused, read or written, and the
//   link and whatever it points at stay as they are;
// - every folder from the application-support folder down to a file's folder
//   must be a real folder (not a link) of the running user; outside the
//   application-support folder only the levels a call makes are its own;
// - every folder level a call makes is owner-only (0700).
// Failure texts name the path, never the content.

// What the rules above refuse: a symbolic link in place of a file or folder,
// or a folder of another user. Nothing was read or written.
class UnsafeFileException : public Exception {
  public:
    explicit UnsafeFileException(QString text) : Exception(std::move(text)) {}

    void raise() const override { throw *this; }
    UnsafeFileException* clone() const override { return new UnsafeFileException(*this); }
};

// Writes `bytes` to `path` whole or not at all: into a new owner-only (0600)
// file beside it, flushed to the disk, then renamed over the old file (a
// rename replaces what is there and never follows it). Missing folders are
// made. Throws UnsafeFileException as above and Exception on any other
// failure; the old file, if any, is then untouched.
void writeFileAtomically(const QString& path, const QByteArray& bytes);

// The content of the file at `path`, or nullopt when there is none. Opened
// without following a link. Throws UnsafeFileException as above, and
// Exception when it cannot be read or is not a regular file.
std::optional<QByteArray> readFileNoFollow(const QString& path);

// Makes `folder` and any missing parents, and checks the folders as above.
// Throws like writeFileAtomically.
void makeOwnFolder(const QString& folder);

// The protection itself cannot work right now: its key cannot be read or is
// damaged, or there is no random source. The data at hand may be fine, so a
// caller keeps it.
class ProtectionUnavailableException : public Exception {
  public:
    explicit ProtectionUnavailableException(QString text) : Exception(std::move(text)) {}

    void raise() const override { throw *this; }
    ProtectionUnavailableException* clone() const override {
        return new ProtectionUnavailableException(*this);
    }
};

// The seam. Contract of every implementation:
// - `unprotect(protect(x)) == x` for the same user, across instances and runs;
// - the protected form starts with the header "CVP" and one format character,
//   so `looksProtected` tells it from plain JSON or other text of older files
//   (JSON text never starts with 'C'); the rest is opaque;
// - `protect` makes a fresh random nonce each time, so equal inputs give
//   different outputs;
// - `unprotect` throws Exception when the data is not in a known protected
//   form, is truncated or altered, or was made under another user's (or a
//   lost) key; it never returns damaged bytes;
// - both throw ProtectionUnavailableException when they cannot work whatever
//   the data (see there);
// - the texts of failures never contain the data, the plain bytes or keys;
// - event-loop thread only.
class DataProtection {
  public:
    virtual ~DataProtection() = default;

    virtual QByteArray protect(const QByteArray& plain) = 0;
    virtual QByteArray unprotect(const QByteArray& data) = 0;

    // True when `data` starts with the protected header. A damaged protected
    // file still looks protected, so its failure is reported as such.
    static bool looksProtected(const QByteArray& data);
};

// The Linux layer: AES-256-GCM under a per-user 32-byte random key kept in an
// owner-only (0600) key file. Protected form (format "CVP1"):
//
//   "CVP1" | 12-byte random nonce | ciphertext | 16-byte tag
//
// with the 4-byte header as additional authenticated data.
//
// Key file rules: it is made on the first `protect` when it does not exist
// (no protected data can be opened without it, so nothing is lost); a key file
// that exists but does not hold exactly 32 bytes is an error and is never
// replaced, because data protected under the real key may still exist.
// `unprotect` never makes a key file.
class LinuxDataProtection final : public DataProtection {
  public:
    // `keyFile` defaults to defaultKeyFile(), resolved now.
    explicit LinuxDataProtection(QString keyFile = defaultKeyFile());
    ~LinuxDataProtection() override;

    LinuxDataProtection(const LinuxDataProtection&) = delete;
    LinuxDataProtection& operator=(const LinuxDataProtection&) = delete;

    QByteArray protect(const QByteArray& plain) override;
    QByteArray unprotect(const QByteArray& data) override;

    const QString& keyFile() const { return m_keyFile; }

    // <applicationSupport>/protection.key
    static QString defaultKeyFile();

  private:
    // The key, read once (and made when `create` and the file is missing).
    const QByteArray& key(bool create);

    QString m_keyFile;
    QByteArray m_key;
};

// The process-wide data protection, made on first use (LinuxDataProtection
// under the current folders).
DataProtection& dataProtection();

// Replaces the process-wide data protection (tests). Null drops it, so the
// next use makes a fresh default one.
void setDataProtection(std::unique_ptr<DataProtection> replacement);

} // namespace corvane::platform
