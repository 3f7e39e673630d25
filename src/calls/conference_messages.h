#pragma once

// Reading the conference server's messages: the JSON text of one message and
// the values the service takes from it, each bounded and cleaned, since the
// server is not trusted with what ends up on the screen or in the log.

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvane::conference {

// Bounds on the texts a server hands over.
constexpr qsizetype kMaxIdLength = 128;
constexpr qsizetype kMaxNameLength = 256;
constexpr qsizetype kMaxErrorLength = 512;
constexpr qsizetype kMaxAvatarLength = 1024 * 1024;

// The message in one text frame; none when the text is not a JSON object or
// nests deeper than the bounded parse allows (kMaxJsonDepth).
std::optional<nlohmann::json> decodeMessage(const QString& text);

// A server's text as this side keeps it: at most `limit` characters, with
// line breaks and other control characters turned into blanks.
QString untrusted(QString text, qsizetype limit);

// The text under `key`; empty when it is absent or no text.
QString textOf(const nlohmann::json& message, const char* key);
// A peer's id under `key`, bounded.
QString idOf(const nlohmann::json& message, const char* key);
// The peer's display name, bounded.
QString nameOf(const nlohmann::json& message);
// "avatarBase64", else "avatar", else none; a picture that is no Base64 is none.
QString pictureOf(const nlohmann::json& message);
// The flag under `key`, or `fallback` when it is absent or no bool.
bool flagOf(const nlohmann::json& message, const char* key, bool fallback);
// The text of an "error" message, bounded and trimmed; "Conference error"
// when it has none.
QString errorTextOf(const nlohmann::json& message);

} // namespace corvane::conference
