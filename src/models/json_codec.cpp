/*
 * Reads and writes the single fields of JSON records, each under a Rule. On reading, value()
 * settles absent and null keys, and the overload for the member's type checks the value, then
 * stores it or resets the member. On writing, a set member is put as it is, and fillsNull()
 * decides whether an unset one becomes null or an empty value of its type. Read errors name the
 * record and the key.
 */
#include "models/json_codec.h"

#include <cmath>
#include <limits>

namespace corvane {

const nlohmann::json* JsonReader::value(const char* key, Rule rule) const {
    auto it = m_object.find(key);
    if (it == m_object.end() || it->is_null()) {
        // While AbsentRequiredKeys::allowed() holds, a missing required key gives null like an
        // optional one, so callers must handle null under every rule.
        if ((rule == Rule::Required || rule == Rule::RequiredInteger) && !AbsentRequiredKeys::allowed())
            throw Exception(QStringLiteral("%1: key \"%2\" is required")
                                .arg(QString::fromUtf8(m_record), QString::fromUtf8(key)));
        return nullptr;
    }
    // Points into m_object without copying, so it must not outlive that object.
    return &*it;
}

void JsonReader::wrongType(const char* key) const {
    throw Exception(QStringLiteral("%1: key \"%2\" has the wrong type")
                        .arg(QString::fromUtf8(m_record), QString::fromUtf8(key)));
}

namespace {
QString toQString(const nlohmann::json& v) {
    const auto& s = v.get_ref<const std::string&>();
    // The explicit size keeps text that contains a zero character whole.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
} // namespace

const std::string* JsonReader::string(const char* key, Rule rule) const {
    const nlohmann::json* v = value(key, rule);
    if (!v)
        return nullptr;
    if (!v->is_string())
        wrongType(key);
    return &v->get_ref<const std::string&>();
}

// A missing key resets the member, so a value from an earlier read does not linger.
void JsonReader::operator()(const char* key, Opt<QString>& out, Rule rule) {
    if (const std::string* s = string(key, rule))
        out = QString::fromUtf8(s->data(), qsizetype(s->size()));
    else
        out.reset();
}

void JsonReader::operator()(const char* key, Opt<std::int64_t>& out, Rule rule) {
    const nlohmann::json* v = value(key, rule);
    if (!v) {
        out.reset();
        return;
    }
    // The JSON parser stores whole numbers from zero up as unsigned and negative ones as signed: 5
    // takes the second case, -5 the first.
    switch (v->type()) {
    case nlohmann::json::value_t::number_integer:
        out = v->get<std::int64_t>();
        return;
    case nlohmann::json::value_t::number_unsigned: {
        const auto u = v->get<std::uint64_t>();
        // Refuses 9223372036854775808 and above, which would otherwise turn negative in the cast.
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            wrongType(key);
        out = std::int64_t(u);
        return;
    }
    case nlohmann::json::value_t::number_float: {
        // RequiredInteger refuses every number in floating form, even 2.0; the other rules cut
        // towards zero, so 2.9 gives 2 and -2.9 gives -2.
        if (rule == Rule::RequiredInteger)
            wrongType(key);
        // The test below is negated so that NaN, which fails every comparison, is refused as well.
        // Its upper bound is exclusive because 2^63 itself does not fit, while -2^63 does.
        const double d = std::trunc(v->get<double>());
        // Out of the range of a 64-bit integer: no integer can hold it.
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
            wrongType(key);
        out = std::int64_t(d);
        return;
    }
    default:
        wrongType(key);
    }
}

void JsonReader::operator()(const char* key, Opt<bool>& out, Rule rule) {
    const nlohmann::json* v = value(key, rule);
    if (!v) {
        // Only OptionalFalse turns a missing key into false; otherwise the member is left unset.
        if (rule == Rule::OptionalFalse)
            out = false;
        else
            out.reset();
        return;
    }
    if (!v->is_boolean())
        wrongType(key);
    out = v->get<bool>();
}

void JsonReader::operator()(const char* key, Opt<QStringList>& out, Rule rule) {
    const nlohmann::json* v = value(key, rule);
    if (!v) {
        if (rule == Rule::OptionalEmptyList)
            out = QStringList();
        else
            out.reset();
        return;
    }
    if (!v->is_array())
        wrongType(key);
    // Filled separately and moved in at the end, so a bad element throws before the member is
    // touched.
    QStringList list;
    list.reserve(qsizetype(v->size()));
    for (const auto& element : *v) {
        if (!element.is_string())
            wrongType(key);
        list.append(toQString(element));
    }
    out = std::move(list);
}

void JsonReader::operator()(const char* key, Opt<DateTime>& out, Rule rule) {
    const std::string* s = string(key, rule);
    if (!s) {
        out.reset();
        return;
    }
    try {
        out = DateTime::parse(*s);
    } catch (const Exception&) {
        // Replaces the parser's general message, which cannot tell which field held the bad date.
        throw Exception(QStringLiteral("%1: key \"%2\" is not an ISO-8601 date")
                            .arg(QString::fromUtf8(m_record), QString::fromUtf8(key)));
    }
}

void JsonWriter::operator()(const char* key, const Opt<QString>& v, Rule rule) {
    if (v)
        put(key, v->toStdString());
    else if (fillsNull(rule))
        put(key, "");
    else
        put(key, nullptr);
}

void JsonWriter::operator()(const char* key, const Opt<std::int64_t>& v, Rule rule) {
    if (v)
        put(key, *v);
    else if (fillsNull(rule))
        put(key, 0);
    else
        put(key, nullptr);
}

void JsonWriter::operator()(const char* key, const Opt<bool>& v, Rule rule) {
    // Tests whether a value is set, not what it is: a stored false is written as false under any
    // rule.
    if (v)
        put(key, *v);
    else if (fillsNull(rule))
        put(key, false);
    else
        put(key, nullptr);
}

void JsonWriter::operator()(const char* key, const Opt<QStringList>& v, Rule rule) {
    // A list that is set but empty is written as [] whatever the rule; only an unset one can
    // become null.
    if (v) {
        OrderedJson list = OrderedJson::array();
        for (const QString& s : *v)
            list.push_back(s.toStdString());
        put(key, std::move(list));
    } else if (fillsNull(rule)) {
        put(key, OrderedJson::array());
    } else {
        put(key, nullptr);
    }
}

// The filled value is 1970-01-01T00:00:00.000Z. Reading it back gives a real date, so the member
// no longer counts as unset.
void JsonWriter::operator()(const char* key, const Opt<DateTime>& v, Rule rule) {
    if (v)
        put(key, v->toIsoString());
    else if (fillsNull(rule))
        put(key, DateTime::fromUtcMicros(0).toIsoString());
    else
        put(key, nullptr);
}

QByteArray encodeJson(const OrderedJson& value) {
    // Without an indent argument, dump() writes compact text on one line, with keys in the order
    // they were added.
    const std::string text = value.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace corvane
