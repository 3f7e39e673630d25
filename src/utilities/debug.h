#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

// The debug log. Every module writes under its own category; the categories
// are switched with QT_LOGGING_RULES as usual.
//
// The rule of this log: no record, request or reply body, key, token or
// password is ever written whole. Call sites pass such values through the
// helpers below, which keep only what is needed to tell values apart.
Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcModels)
Q_DECLARE_LOGGING_CATEGORY(lcHttp)
Q_DECLARE_LOGGING_CATEGORY(lcApi)
Q_DECLARE_LOGGING_CATEGORY(lcAuth)
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)
Q_DECLARE_LOGGING_CATEGORY(lcShell)
Q_DECLARE_LOGGING_CATEGORY(lcCalls)

namespace corvane::redact {

// A key, token or password: its length and at most its first four characters,
// and nothing at all for short values ("<secret 44: abcd…>").
QString secret(const QString& value);

// A request or reply body, a file's content or a serialised record: only its
// size ("<body 1234 bytes>").
QString body(const QByteArray& value);
QString body(const QString& value);

// A URL with its query and user information removed: tokens and codes travel
// in queries. The segment of a status path ("/device/<segment>/status") is
// hidden too: before a device is registered, its registration code stands
// there, and it reaches the status record like a key would.
QString url(const QString& value);

// The most of an answer's text (or of a text taken from one) that a failure
// text or the log may carry: its first kExcerptLength characters, with control
// and format characters made spaces, so that it stays on one line and reads as
// it shows, and "…" where it was cut.
inline constexpr qsizetype kExcerptLength = 200;
QString excerpt(const QString& text);

} // namespace corvane::redact
