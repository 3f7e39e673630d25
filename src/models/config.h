#pragma once

// The local preferences record and its JSON form. The file keeps the keys of
// "servers" and of each "accounts" in insertion order, so the records hold
// them in that order too.

#include "models/json_codec.h"

#include <QHash>
#include <QList>
#include <QPair>

namespace corvane {

// A map from text to V that keeps its keys in insertion order. Keys are
// found through an index, so filling it with n keys takes time in
// proportion to n.
template <typename V> class InsertionOrderedMap {
  public:
    using Entry = QPair<QString, V>;

    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    bool contains(const QString& key) const { return m_index.contains(key); }

    const V* find(const QString& key) const {
        const auto at = m_index.constFind(key);
        return at == m_index.cend() ? nullptr : &m_entries[*at].second;
    }
    V* find(const QString& key) {
        const auto at = m_index.constFind(key);
        return at == m_index.cend() ? nullptr : &m_entries[*at].second;
    }
    // Replaces the value of an existing key in its place; a new key goes last.
    V& insert(const QString& key, V value) {
        if (V* existing = find(key)) {
            *existing = std::move(value);
            return *existing;
        }
        m_index.insert(key, m_entries.size());
        m_entries.append(Entry(key, std::move(value)));
        return m_entries.last().second;
    }
    bool remove(const QString& key) {
        const auto at = m_index.constFind(key);
        if (at == m_index.cend())
            return false;
        m_entries.removeAt(*at);
        m_index.clear();
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            m_index.insert(m_entries[i].first, i);
        return true;
    }
    QStringList keys() const {
        QStringList out;
        out.reserve(m_entries.size());
        for (const auto& entry : m_entries)
            out.append(entry.first);
        return out;
    }

    const QList<Entry>& entries() const { return m_entries; }
    bool operator==(const InsertionOrderedMap& other) const { return m_entries == other.m_entries; }

  private:
    QList<Entry> m_entries;
    // Key to its place in m_entries.
    QHash<QString, qsizetype> m_index;
};

// The preferences' own records of the servers used and the device
// remembered per e-mail address; not the account-service records of the
// same names.
namespace prefs {

// The device that the sign-in used for one e-mail address on one server.
struct Account {
    // Required.
    QString device;

    static Account fromJson(const OrderedJson& object);
    OrderedJson toJson() const;
    bool operator==(const Account&) const = default;
};

// One account-service URL that the user has used.
struct Server {
    // E-mail address to its remembered device; required, may be empty.
    InsertionOrderedMap<Account> accounts;

    static Server fromJson(const OrderedJson& object);
    OrderedJson toJson() const;
    bool operator==(const Server&) const = default;
};

} // namespace prefs

// First-run flags; all three keys ("One", "Two", "Three") are required.
struct Showcase {
    bool one = false;
    bool two = false;
    bool three = false;

    static Showcase fromJson(const OrderedJson& object);
    OrderedJson toJson() const;
    bool operator==(const Showcase&) const = default;
};

// The local preferences. Field order is the key order of the file.
//
// Reading: "lastEmail", "lastServer", "showcase", "android" and "servers" are
// required; the other keys read their default when absent or null. A present
// value of the wrong JSON type fails the read of the whole record. Unknown
// keys ("transactionIds" among them) are ignored and not written back.
struct Config {
    QString lastEmail;
    QString lastServer;
    // Carried; nothing reads it.
    QString eTag;
    Showcase showcase;
    // The user accepted the service terms.
    bool android = false;
    // Account-service URL to what the user used there.
    InsertionOrderedMap<prefs::Server> servers;
    // Carried; nothing reads it.
    QStringList trustedNetworks;
    bool fabVisible = true;
    bool autoAccept = false;
    bool startMuted = false;
    bool startCameraOff = false;
    bool useRearCamera = false;
    bool lowBandwidth = false;
    bool mirrorMode = true;
    // Carried; nothing reads it.
    bool fullScreenIntentDeclined = false;
    bool activeSpeaker = true;
    bool fadeHangup = false;
    bool speakerOn = true;

    static Config fromJson(const OrderedJson& object);
    OrderedJson toJson() const;
    // Every field of `source`; the records are values, so nothing is shared.
    static Config copy(const Config& source) { return source; }
    bool operator==(const Config&) const = default;
};

// Decodes JSON text (keeping the order of its keys) and reads it as a Config.
Config parseConfig(const QString& text);
// parseConfig on the background worker.
QCoro::Task<Config> decodeConfigInBackground(QString text);

} // namespace corvane
