/*
 * Turns the text of a conference message into a JSON object and reads single fields from it. A
 * missing or wrongly typed field yields an empty string or the caller's fallback instead of an
 * exception, so callers need no type checks.
 */
#include "calls/conference_messages.h"

#include "utilities/background.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QByteArray>

namespace corvane::conference {

std::optional<nlohmann::json> decodeMessage(const QString& text) {
    nlohmann::json message;
    try {
        message = decodeJson(text);
    } catch (const std::exception& e) {
        qCDebug(lcCalls).noquote() << "[Conference] JSON parse error:" << failureText(e);
        return std::nullopt;
    }
    // Valid JSON such as `[1]` is refused too, without a log line.
    if (!message.is_object())
        return std::nullopt;
    return message;
}

QString untrusted(QString text, qsizetype limit) {
    text.truncate(limit);
    // Replaces one for one, so the length stays within `limit`: "a\nb" becomes "a b". Format
    // characters include the invisible ones that reorder text.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    }
    return text;
}

QString textOf(const nlohmann::json& message, const char* key) {
    const auto found = message.find(key);
    return found != message.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

QString idOf(const nlohmann::json& message, const char* key) { return untrusted(textOf(message, key), kMaxIdLength); }

QString nameOf(const nlohmann::json& message) { return untrusted(textOf(message, "name"), kMaxNameLength); }

QString pictureOf(const nlohmann::json& message) {
    // A present but non-string "avatarBase64" gives no picture; "avatar" is not tried then.
    const QString picture = message.contains("avatarBase64") ? textOf(message, "avatarBase64") : textOf(message, "avatar");
    if (picture.size() > kMaxAvatarLength)
        return {};
    // Decoding only validates; the encoded text is returned.
    const auto decoded = QByteArray::fromBase64Encoding(picture.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? picture : QString();
}

bool flagOf(const nlohmann::json& message, const char* key, bool fallback) {
    const auto found = message.find(key);
    // A number or the string "true" also gives the fallback.
    return found != message.end() && found->is_boolean() ? found->get<bool>() : fallback;
}

QString errorTextOf(const nlohmann::json& message) {
    // Trimming comes last, so text of only line breaks ends up empty and gets the default.
    const QString text = untrusted(textOf(message, "message"), kMaxErrorLength).trimmed();
    return text.isEmpty() ? QStringLiteral("Conference error") : text;
}

} // namespace corvane::conference
