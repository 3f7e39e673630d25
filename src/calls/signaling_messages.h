#pragma once

// The signalling messages between two devices: one JSON object per text
// frame, with "type" first and the further keys in their fixed order, and
// the identity record a device tells its peer.

#include "calls/webrtc_engine.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace corvane {

// Who this device's user is, as the peer shows it.
struct Identity {
    QString name;
    QString email;
    QString description;
    // The user's picture: a Base64 PNG or a picture reference; empty: none.
    QString avatar;

    bool operator==(const Identity&) const = default;
};

// This device's identity: the signed-in user's name (trimmed) when it is
// not blank, else the device's description, else its name; the user's
// e-mail; the device's description or name; the user's picture.
Identity buildIdentity();

// A video call's offer carries the caller's identity; a chat's does not.
QString offerMessage(const QString& sdp, const std::optional<Identity>& identity);
QString answerMessage(const QString& sdp);
// None for a candidate without text: such a one is not sent.
std::optional<QString> candidateMessage(const IceCandidate& candidate);
QString identityMessage(const Identity& identity);
QString byeMessage();
QString busyMessage();

// A received frame's message; none (logged) when the frame is not a JSON
// object with a text "type".
std::optional<nlohmann::json> decodeSignalingFrame(const QString& frame);

// The text at `key` of a received message; an absent or null value, or one
// of another type, reads as the empty text.
QString messageText(const nlohmann::json& message, const char* key);

// The identity in a received message: each key read as text, an absent or
// null value (or one of another type) as the empty text.
Identity identityOf(const nlohmann::json& message);

} // namespace corvane
