#pragma once

// The strict JSON reading and ordered writing shared by every record.
//
// A record lists its fields once, in key order, in a static template
// `fields(visitor, record)`; the reader and the writer below are the two
// visitors. Reading rules:
// - keys match exactly; unknown keys are ignored; an absent key reads like null;
// - a required value must be present, not null and of its JSON type, or the
//   read of the whole record (and of everything that encloses it) fails;
// - an optional value reads null unless its rule gives a default;
// - a number is held as an integer with its fraction dropped toward zero; an
//   "integer" must be written without fraction or exponent.
// Writing puts every key in table order, null as JSON null.

#include "models/date_time.h"
#include "utilities/background.h"
#include "utilities/exceptions.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace corvane {

template <typename T> using Ptr = std::shared_ptr<T>;
template <typename T> using RecordList = QList<Ptr<T>>;
template <typename T> using Opt = std::optional<T>;

// The text of an optional field; empty when the field is absent.
inline QString text(const Opt<QString>& value) {
    return value.value_or(QString());
}
using OrderedJson = nlohmann::ordered_json;

enum class Rule {
    Required,          // present, not null, of its type
    Optional,          // absent or null reads null
    OptionalEmptyList, // absent or null reads as an empty list
    OptionalFalse,     // absent or null reads false
    RequiredInteger,   // a required number written without fraction or exponent
};

enum class JsonForm {
    // The form the account service exchanges: a null field is JSON null.
    Wire,
    // The form of the settings file: a required field that is null in memory is
    // written as the empty value of its type ("", 0, false, [], an empty record),
    // so the file always reads back, and private keys are written as "".
    SettingsFile,
};

// While one of these lives, the readers on its thread take a required key
// that is absent or null as absent. The records of a creation carry only
// what their sender sets, and the receiving service fills in the rest: the
// stand-in account service reads such bodies so. The program's own reads are
// always strict.
class AbsentRequiredKeys {
public:
    AbsentRequiredKeys() { ++depth(); }
    ~AbsentRequiredKeys() { --depth(); }
    AbsentRequiredKeys(const AbsentRequiredKeys&) = delete;
    AbsentRequiredKeys& operator=(const AbsentRequiredKeys&) = delete;
    static bool allowed() { return depth() > 0; }

private:
    static int& depth() {
        thread_local int count = 0;
        return count;
    }
};

class JsonReader {
public:
    JsonReader(const nlohmann::json& object, const char* record) : m_object(object), m_record(record) {}

    void operator()(const char* key, Opt<QString>& out, Rule rule);
    void operator()(const char* key, Opt<std::int64_t>& out, Rule rule);
    void operator()(const char* key, Opt<bool>& out, Rule rule);
    void operator()(const char* key, Opt<QStringList>& out, Rule rule);
    void operator()(const char* key, Opt<DateTime>& out, Rule rule);

    template <typename T> void operator()(const char* key, Ptr<T>& out, Rule rule) {
        const nlohmann::json* v = value(key, rule);
        out = v ? nested<T>(key, *v) : nullptr;
    }

    template <typename T> void operator()(const char* key, RecordList<T>& out, Rule rule) {
        const nlohmann::json* v = value(key, rule);
        out.clear();
        if (v)
            out = list<T>(key, *v);
    }

    template <typename T> void operator()(const char* key, Opt<RecordList<T>>& out, Rule rule) {
        const nlohmann::json* v = value(key, rule);
        out = v ? Opt<RecordList<T>>(list<T>(key, *v)) : std::nullopt;
    }

private:
    // The value under `key`, or null for an absent or null value; fails for a
    // required key.
    const nlohmann::json* value(const char* key, Rule rule) const;
    // The text under `key`, or null for an absent or null value.
    const std::string* string(const char* key, Rule rule) const;
    [[noreturn]] void wrongType(const char* key) const;

    template <typename T> Ptr<T> nested(const char* key, const nlohmann::json& v) const {
        if (!v.is_object())
            wrongType(key);
        try {
            return T::fromJson(v);
        } catch (const Exception& e) {
            throw Exception(QString::fromUtf8(key) + QLatin1String(".") + e.text());
        }
    }

    template <typename T> RecordList<T> list(const char* key, const nlohmann::json& v) const {
        if (!v.is_array())
            wrongType(key);
        RecordList<T> out;
        out.reserve(qsizetype(v.size()));
        for (const auto& element : v)
            out.append(nested<T>(key, element));
        return out;
    }

    const nlohmann::json& m_object;
    const char* m_record;
};

class JsonWriter {
public:
    explicit JsonWriter(JsonForm form) : m_form(form), m_out(OrderedJson::object()) {}

    OrderedJson take() { return std::move(m_out); }
    JsonForm form() const { return m_form; }

    void operator()(const char* key, const Opt<QString>& v, Rule rule);
    void operator()(const char* key, const Opt<std::int64_t>& v, Rule rule);
    void operator()(const char* key, const Opt<bool>& v, Rule rule);
    void operator()(const char* key, const Opt<QStringList>& v, Rule rule);
    void operator()(const char* key, const Opt<DateTime>& v, Rule rule);

    template <typename T> void operator()(const char* key, const Ptr<T>& v, Rule rule) {
        if (v)
            put(key, v->toJson(m_form));
        else if (fillsNull(rule))
            put(key, T{}.toJson(m_form));
        else
            put(key, nullptr);
    }

    template <typename T> void operator()(const char* key, const RecordList<T>& v, Rule) {
        put(key, array(v));
    }

    template <typename T> void operator()(const char* key, const Opt<RecordList<T>>& v, Rule rule) {
        if (v)
            put(key, array(*v));
        else if (fillsNull(rule))
            put(key, OrderedJson::array());
        else
            put(key, nullptr);
    }

private:
    // Keys are written once each, in order: append without the ordered map's
    // search for an existing key.
    void put(const char* key, OrderedJson value) {
        m_out.get_ref<OrderedJson::object_t&>().OrderedJson::object_t::Container::emplace_back(key, std::move(value));
    }

    bool fillsNull(Rule rule) const {
        return m_form == JsonForm::SettingsFile && (rule == Rule::Required || rule == Rule::RequiredInteger);
    }

    template <typename T> OrderedJson array(const RecordList<T>& v) const {
        OrderedJson out = OrderedJson::array();
        for (const auto& element : v)
            out.push_back(element ? element->toJson(m_form) : OrderedJson(nullptr));
        return out;
    }

    JsonForm m_form;
    OrderedJson m_out;
};

// How deep records may nest inside one another (a Message holding its Device
// is two levels) in one read or one write. A record tree within the bound is
// at most 2 * kMaxRecordDepth levels deep as JSON (a record in a list is two
// levels below its parent, a list of strings one), so whatever the writers
// write the parse takes again. Trees deeper than that can only be put
// together in memory; they are refused instead of recursed through.
constexpr int kMaxRecordDepth = kMaxJsonDepth / 2;

// One level of record nesting on this thread, for as long as it lives;
// throws `failure` when it would go beyond kMaxRecordDepth.
class RecordLevel {
public:
    explicit RecordLevel(const char* failure) {
        if (++depth() > kMaxRecordDepth) {
            --depth();
            throw Exception(QString::fromUtf8(failure));
        }
    }
    ~RecordLevel() { --depth(); }
    RecordLevel(const RecordLevel&) = delete;
    RecordLevel& operator=(const RecordLevel&) = delete;

private:
    // Per thread: records are read on background workers too.
    static int& depth() {
        thread_local int value = 0;
        return value;
    }
};

// Reads one record of type T from a JSON object with T::fields.
template <typename T> Ptr<T> readRecord(const nlohmann::json& object, const char* name) {
    if (!object.is_object())
        throw Exception(QString::fromUtf8(name) + QLatin1String(": not a JSON object"));
    const RecordLevel level("FormatException: records nested too deeply");
    auto record = std::make_shared<T>();
    JsonReader reader(object, name);
    T::fields(reader, *record);
    return record;
}

template <typename T> OrderedJson writeRecord(const T& record, JsonForm form) {
    const RecordLevel level("Records nested too deeply to be written");
    JsonWriter writer(form);
    T::fields(writer, record);
    return writer.take();
}

// The text parsers of the records: JSON text to one record or to a list of
// records in array order. They fail on text that is not JSON, on a top-level
// value of the wrong kind and on every failure of the record's reader.
template <typename T> Ptr<T> parseRecord(const QByteArray& utf8) { return T::fromJson(decodeJson(utf8)); }

template <typename T> RecordList<T> parseRecordList(const QByteArray& utf8) {
    const nlohmann::json value = decodeJson(utf8);
    if (!value.is_array())
        throw Exception(QStringLiteral("FormatException: expected a JSON list"));
    RecordList<T> out;
    out.reserve(qsizetype(value.size()));
    for (const auto& element : value)
        out.append(T::fromJson(element));
    return out;
}

// Defines T::fromJson and T::toJson from T::fields.
#define CORVANE_DEFINE_JSON(T)                                                                         \
    Ptr<T> T::fromJson(const nlohmann::json& object) { return readRecord<T>(object, #T); }             \
    OrderedJson T::toJson(JsonForm form) const { return writeRecord(*this, form); }

// Encodes a record tree as compact JSON text.
QByteArray encodeJson(const OrderedJson& value);

} // namespace corvane
