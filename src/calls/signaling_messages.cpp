/*
 * Writes and reads the JSON text frames of call signalling. A builder starts with typed(), adds
 * its keys and ends with encoded(). A received frame passes decodeSignalingFrame, after which
 * messageText and identityOf read its fields without failing on missing ones. buildIdentity fills
 * the record from the program's global status and signed-in user.
 */
#include "calls/signaling_messages.h"

#include "api/api.h"
#include "api/auth.h"
#include "models/json_codec.h"
#include "utilities/background.h"
#include "utilities/debug.h"

namespace corvane {

namespace {

QString encoded(const OrderedJson& message) {
    return QString::fromUtf8(encodeJson(message));
}

// Sets "type" before the builder adds its own keys, which puts it first in the frame.
OrderedJson typed(const char* type) {
    OrderedJson message = OrderedJson::object();
    message["type"] = type;
    return message;
}

void addIdentity(OrderedJson& message, const Identity& identity) {
    message["name"] = identity.name.toStdString();
    message["email"] = identity.email.toStdString();
    message["description"] = identity.description.toStdString();
    message["avatar"] = identity.avatar.toStdString();
}

} // namespace

Identity buildIdentity() {
    // This `message` is the global status, unlike the local ones in the builders below. Without it
    // or its device, the device texts stay empty.
    const Device* device = message && message->device ? message->device.get() : nullptr;
    const QString deviceName = device ? text(device->name) : QString();
    const QString deviceDescription = device ? text(device->description) : QString();
    const QString described = deviceDescription.isEmpty() ? deviceName : deviceDescription;
    const QString name = userName.trimmed();
    // With a blank user name and a device "laptop" that has no description, both name and
    // description become "laptop".
    return Identity{name.isEmpty() ? described : name, userEmail, described, userPicture};
}

QString offerMessage(const QString& sdp, const std::optional<Identity>& identity) {
    OrderedJson message = typed("offer");
    message["sdp"] = sdp.toStdString();
    // Without an identity the four keys are absent, not empty.
    if (identity)
        addIdentity(message, *identity);
    return encoded(message);
}

QString answerMessage(const QString& sdp) {
    OrderedJson message = typed("answer");
    message["sdp"] = sdp.toStdString();
    return encoded(message);
}

std::optional<QString> candidateMessage(const IceCandidate& candidate) {
    if (candidate.candidate.isEmpty())
        return std::nullopt;
    OrderedJson message = typed("candidate");
    message["candidate"] = candidate.candidate.toStdString();
    // A missing sdpMid or sdpMLineIndex is written as null, so both keys are in each candidate
    // sent.
    message["sdpMid"] = candidate.sdpMid ? OrderedJson(candidate.sdpMid->toStdString()) : OrderedJson(nullptr);
    message["sdpMLineIndex"] = candidate.sdpMLineIndex ? OrderedJson(*candidate.sdpMLineIndex) : OrderedJson(nullptr);
    return encoded(message);
}

QString identityMessage(const Identity& identity) {
    OrderedJson message = typed("identity");
    addIdentity(message, identity);
    return encoded(message);
}

QString byeMessage() {
    return encoded(typed("bye"));
}

QString busyMessage() {
    return encoded(typed("busy"));
}

std::optional<nlohmann::json> decodeSignalingFrame(const QString& frame) {
    try {
        nlohmann::json value = decodeJson(frame);
        // The order matters: the key is looked up only in an object, and read only when present.
        // The frames [1] and {"type":5} are both dropped here.
        if (value.is_object() && value.contains("type") && value["type"].is_string())
            return value;
        qCDebug(lcCalls) << "[Signaling] dropped a frame that is no message";
    } catch (const std::exception& e) {
        qCDebug(lcCalls).noquote() << "[Signaling] dropped a frame:" << failureText(e);
    }
    return std::nullopt;
}

QString messageText(const nlohmann::json& message, const char* key) {
    const auto found = message.find(key);
    // The type is checked before get, which would throw on a number or null.
    return found != message.end() && found->is_string() ? QString::fromStdString(found->get<std::string>())
                                                        : QString();
}

Identity identityOf(const nlohmann::json& message) {
    return Identity{messageText(message, "name"), messageText(message, "email"), messageText(message, "description"),
                    messageText(message, "avatar")};
}

} // namespace corvane
