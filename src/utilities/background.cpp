#include "utilities/background.h"

namespace corvane {

nlohmann::json decodeJson(const QByteArray& utf8) {
    try {
        return nlohmann::json::parse(utf8.cbegin(), utf8.cend());
    } catch (const nlohmann::json::parse_error& e) {
        // The library's own message quotes the text it choked on, which may be
        // part of a key or token: keep only the position.
        throw Exception(QStringLiteral("FormatException: invalid JSON at byte %1").arg(e.byte));
    } catch (const nlohmann::json::exception&) {
        throw Exception(QStringLiteral("FormatException: invalid JSON"));
    }
}

nlohmann::json decodeJson(const QString& text) { return decodeJson(text.toUtf8()); }

} // namespace corvane
