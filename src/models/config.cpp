/*
 * Reads the local preferences from JSON into a Config and writes them back. parseConfig decodes
 * the text and passes the object to Config::fromJson, which wraps it in a Reader and fetches each
 * key with its type checked. Nested records do the same through a fromJson and a Reader of their
 * own. The first fault throws an Exception that gains the enclosing keys on its way up, so a
 * caller gets a complete Config or none. The toJson methods go the other way and fix the key order
 * by the order of their entries.
 */
#include "models/config.h"

namespace corvane {

namespace {

// The strict reading of one object of the preferences file. The generic
// reader works on unordered JSON; the preferences need the file's key order.
class Reader {
  public:
    // Keeps a reference to the object and the bare record pointer, so both must outlive the
    // Reader; callers pass their own parameter and a string literal. Refusing non-objects here
    // lets value() use find() without a further check.
    Reader(const OrderedJson& object, const char* record) : m_object(object), m_record(record) {
        if (!object.is_object())
            throw Exception(QString::fromUtf8(record) + QLatin1String(": not a JSON object"));
    }

    // Present and not null; null for an absent or null value of an optional key.
    const OrderedJson* value(const char* key, bool required) const {
        const auto it = m_object.find(key);
        if (it == m_object.end() || it->is_null()) {
            if (required)
                throw Exception(QStringLiteral("%1: key \"%2\" is required")
                                    .arg(QString::fromUtf8(m_record), QString::fromUtf8(key)));
            return nullptr;
        }
        // Points into m_object, so the result is good only while that object lives unchanged.
        return &*it;
    }

    // The fallback matters only for optional keys, since value() throws for a missing required
    // one. An empty string counts as present, so a required "" is accepted.
    QString text(const char* key, bool required, const QString& fallback = QString()) const {
        const OrderedJson* v = value(key, required);
        if (!v)
            return fallback;
        if (!v->is_string())
            wrongType(key);
        return QString::fromStdString(v->get<std::string>());
    }

    // Only JSON true and false pass; 0, 1 or "true" throw instead of being converted.
    bool flag(const char* key, bool required, bool fallback = false) const {
        const OrderedJson* v = value(key, required);
        if (!v)
            return fallback;
        if (!v->is_boolean())
            wrongType(key);
        return v->get<bool>();
    }

    // One element that is not a string, null included, fails the whole list.
    QStringList texts(const char* key) const {
        const OrderedJson* v = value(key, false);
        QStringList out;
        if (!v)
            return out;
        if (!v->is_array())
            wrongType(key);
        for (const auto& element : *v) {
            if (!element.is_string())
                wrongType(key);
            out.append(QString::fromStdString(element.get<std::string>()));
        }
        return out;
    }

    // A required object whose entries are read one by one, in file order.
    template <typename V> InsertionOrderedMap<V> map(const char* key) const {
        // Asked for as required, so the pointer cannot be null here and needs no test.
        const OrderedJson* v = value(key, true);
        if (!v->is_object())
            wrongType(key);
        InsertionOrderedMap<V> out;
        for (auto it = v->begin(); it != v->end(); ++it) {
            try {
                out.insert(QString::fromStdString(it.key()), V::fromJson(it.value()));
            } catch (const Exception& e) {
                // Each level puts its key in front. An account without "device" ends as:
                // servers.accounts.Account: key "device" is required. The URL and the e-mail
                // address of the entry are not part of the message.
                throw Exception(QString::fromUtf8(key) + QLatin1Char('.') + e.text());
            }
        }
        return out;
    }

    template <typename T> T nested(const char* key) const {
        const OrderedJson* v = value(key, true);
        // Checked before T::fromJson so that the error names the key; the Reader inside T could
        // name only the record.
        if (!v->is_object())
            wrongType(key);
        try {
            return T::fromJson(*v);
        } catch (const Exception& e) {
            throw Exception(QString::fromUtf8(key) + QLatin1Char('.') + e.text());
        }
    }

  private:
    // Being [[noreturn]], it lets the callers use the value right after a failed check without an
    // else branch.
    [[noreturn]] void wrongType(const char* key) const {
        throw Exception(QStringLiteral("%1: key \"%2\" has the wrong type")
                            .arg(QString::fromUtf8(m_record), QString::fromUtf8(key)));
    }

    const OrderedJson& m_object;
    const char* m_record;
};

template <typename V> OrderedJson mapJson(const InsertionOrderedMap<V>& map) {
    OrderedJson out = OrderedJson::object();
    // The keys are distinct: append them without the ordered map's search
    // for an existing key.
    auto& entries = out.get_ref<OrderedJson::object_t&>();
    entries.reserve(std::size_t(map.size()));
    // Skipping the search keeps n entries at n steps instead of about n squared. It relies on
    // InsertionOrderedMap::insert replacing an existing key rather than adding it twice.
    for (const auto& [key, value] : map.entries())
        entries.OrderedJson::object_t::Container::emplace_back(key.toStdString(), value.toJson());
    return out;
}

} // namespace

namespace prefs {

Account Account::fromJson(const OrderedJson& object) {
    const Reader r(object, "Account");
    return Account{r.text("device", true)};
}

OrderedJson Account::toJson() const {
    // The inner braces are a pair that starts with a string; a list made up of such pairs becomes
    // a JSON object, not an array.
    return OrderedJson{{"device", device.toStdString()}};
}

Server Server::fromJson(const OrderedJson& object) {
    const Reader r(object, "Server");
    return Server{r.map<Account>("accounts")};
}

OrderedJson Server::toJson() const {
    return OrderedJson{{"accounts", mapJson(accounts)}};
}

} // namespace prefs

Showcase Showcase::fromJson(const OrderedJson& object) {
    const Reader r(object, "Showcase");
    // The values are matched to the members by position, so this order must follow the declaration
    // order in Showcase.
    return Showcase{r.flag("One", true), r.flag("Two", true), r.flag("Three", true)};
}

OrderedJson Showcase::toJson() const {
    return OrderedJson{{"One", one}, {"Two", two}, {"Three", three}};
}

Config Config::fromJson(const OrderedJson& object) {
    const Reader r(object, "Config");
    Config c;
    c.lastEmail = r.text("lastEmail", true);
    c.lastServer = r.text("lastServer", true);
    c.eTag = r.text("eTag", false);
    c.showcase = r.nested<Showcase>("showcase");
    c.android = r.flag("android", true);
    c.servers = r.map<prefs::Server>("servers");
    c.trustedNetworks = r.texts("trustedNetworks");
    // The true passed here repeats the member's default in Config; change both together, or an
    // absent key and a fresh Config would disagree. The same goes for mirrorMode, activeSpeaker
    // and speakerOn.
    c.fabVisible = r.flag("fabVisible", false, true);
    c.autoAccept = r.flag("autoAccept", false);
    c.startMuted = r.flag("startMuted", false);
    c.startCameraOff = r.flag("startCameraOff", false);
    c.useRearCamera = r.flag("useRearCamera", false);
    c.lowBandwidth = r.flag("lowBandwidth", false);
    c.mirrorMode = r.flag("mirrorMode", false, true);
    c.fullScreenIntentDeclined = r.flag("fullScreenIntentDeclined", false);
    c.activeSpeaker = r.flag("activeSpeaker", false, true);
    c.fadeHangup = r.flag("fadeHangup", false);
    c.speakerOn = r.flag("speakerOn", false, true);
    return c;
}

OrderedJson Config::toJson() const {
    // Made an array up front so that an empty list is written as [] and not as null.
    OrderedJson networks = OrderedJson::array();
    for (const QString& network : trustedNetworks)
        networks.push_back(network.toStdString());
    // Writes every key, optional ones too: a file read without "eTag" is written back with an
    // empty one.
    return OrderedJson{
        {"lastEmail", lastEmail.toStdString()},
        {"lastServer", lastServer.toStdString()},
        {"eTag", eTag.toStdString()},
        {"showcase", showcase.toJson()},
        {"android", android},
        {"servers", mapJson(servers)},
        {"trustedNetworks", std::move(networks)},
        {"fabVisible", fabVisible},
        {"autoAccept", autoAccept},
        {"startMuted", startMuted},
        {"startCameraOff", startCameraOff},
        {"useRearCamera", useRearCamera},
        {"lowBandwidth", lowBandwidth},
        {"mirrorMode", mirrorMode},
        {"fullScreenIntentDeclined", fullScreenIntentDeclined},
        {"activeSpeaker", activeSpeaker},
        {"fadeHangup", fadeHangup},
        {"speakerOn", speakerOn},
    };
}

Config parseConfig(const QString& text) {
    return Config::fromJson(decodeOrderedJson(text.toUtf8()));
}

// The text is taken by value because the coroutine may still need it after the caller's own string
// is gone.
QCoro::Task<Config> decodeConfigInBackground(QString text) {
    co_return co_await safeCompute(&parseConfig, std::move(text));
}

} // namespace corvane
