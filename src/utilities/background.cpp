#include "utilities/background.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane {

namespace {

// Builds the tree of JSON text from the parser's events (the parser itself
// keeps no call stack per level) and stops the parse as soon as the text
// nests deeper than kMaxJsonDepth.
template <typename Json> class BoundedTreeBuilder {
  public:
    static constexpr bool kOrdered = std::is_same_v<Json, nlohmann::ordered_json>;

    explicit BoundedTreeBuilder(Json& root) : m_root(root) {}

    bool null() { return value(nullptr); }
    bool boolean(bool v) { return value(v); }
    bool number_integer(typename Json::number_integer_t v) { return value(v); }
    bool number_unsigned(typename Json::number_unsigned_t v) { return value(v); }
    bool number_float(typename Json::number_float_t v, const typename Json::string_t&) { return value(v); }
    bool string(typename Json::string_t& v) { return value(std::move(v)); }
    bool binary(typename Json::binary_t& v) { return value(Json::binary(std::move(v))); }

    bool start_object(std::size_t) {
        if (!open(Json::value_t::object))
            return false;
        if constexpr (kOrdered)
            m_keys.emplace_back();
        return true;
    }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() {
        if constexpr (kOrdered)
            m_keys.pop_back();
        m_open.pop_back();
        return true;
    }
    bool end_array() {
        m_open.pop_back();
        return true;
    }

    bool key(typename Json::string_t& key) {
        auto& object = m_open.back()->template get_ref<typename Json::object_t&>();
        if constexpr (kOrdered) {
            // The ordered map finds a key by searching all of them; the
            // index keeps one object's keys linear.
            using Entries = typename Json::object_t::Container;
            const auto [at, fresh] = m_keys.back().try_emplace(key, object.size());
            if (fresh)
                object.Entries::emplace_back(std::move(key), nullptr);
            m_slot = &(object.begin() + std::ptrdiff_t(at->second))->second;
        } else {
            m_slot = &object[std::move(key)];
        }
        return true;
    }

    template <typename E> bool parse_error(std::size_t position, const std::string&, const E&) {
        m_errorAt = position;
        return false;
    }

    bool tooDeep() const { return m_tooDeep; }
    std::optional<std::size_t> errorAt() const { return m_errorAt; }

  private:
    // Puts `v` where the text has it: the root, the end of the open array or
    // the slot of the last key.
    Json* place(Json v) {
        if (m_open.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Json& parent = *m_open.back();
        if (parent.is_array()) {
            auto& array = parent.template get_ref<typename Json::array_t&>();
            array.push_back(std::move(v));
            return &array.back();
        }
        *m_slot = std::move(v);
        return m_slot;
    }

    bool value(Json v) {
        place(std::move(v));
        return true;
    }

    bool open(typename Json::value_t type) {
        if (m_open.size() >= std::size_t(kMaxJsonDepth)) {
            m_tooDeep = true;
            return false;
        }
        m_open.push_back(place(Json(type)));
        return true;
    }

    Json& m_root;
    std::vector<Json*> m_open;
    Json* m_slot = nullptr;
    // Per open object of an ordered tree: its keys and their places.
    std::vector<std::unordered_map<std::string, std::size_t>> m_keys;
    bool m_tooDeep = false;
    std::optional<std::size_t> m_errorAt;
};

template <typename Json> Json decode(const QByteArray& utf8) {
    Json root;
    BoundedTreeBuilder<Json> builder(root);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(utf8.cbegin(), utf8.cend(), &builder);
    } catch (const nlohmann::json::exception&) {
        throw Exception(QStringLiteral("FormatException: invalid JSON"));
    }
    if (parsed)
        return root;
    if (builder.tooDeep())
        throw Exception(QStringLiteral("FormatException: JSON nested too deeply"));
    // The library's own message quotes the text it choked on, which may be
    // part of a key or token: keep only the position.
    if (const auto at = builder.errorAt())
        throw Exception(QStringLiteral("FormatException: invalid JSON at byte %1").arg(*at));
    throw Exception(QStringLiteral("FormatException: invalid JSON"));
}

} // namespace

nlohmann::json decodeJson(const QByteArray& utf8) {
    return decode<nlohmann::json>(utf8);
}

nlohmann::json decodeJson(const QString& text) { return decodeJson(text.toUtf8()); }

nlohmann::ordered_json decodeOrderedJson(const QByteArray& utf8) {
    return decode<nlohmann::ordered_json>(utf8);
}

} // namespace corvane
