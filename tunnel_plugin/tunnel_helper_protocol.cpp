/*
 * Turns requests and replies of the tunnel helper into single JSON lines and back, and asks the
 * kernel who is at the far end of a socket. Both readers go through readObject(), which runs a
 * strict event pass over the text before Qt builds an object from it, and then check keys and
 * types themselves. readRequest() tells its caller why a line was refused, while readReply() just
 * gives nullopt. Both writers end in line(), which adds the line end; the readers take the text
 * without it.
 */
#include "tunnel_helper_protocol.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <nlohmann/json.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace corvane::tunnel_helper {

namespace {

constexpr double kMaxId = 9007199254740992.0; // 2^53: exact in a JSON number

const QStringList& tunnelKeys() {
    static const QStringList keys{QStringLiteral("bundleId"), QStringLiteral("tunnelName"), QStringLiteral("config")};
    return keys;
}

std::optional<qint64> readId(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // Written as a negated range so that NaN fails too, and placed before the cast, which is
    // undefined for a double outside qint64. 0 and 7 pass; -1 and 7.5 do not, which leaves -1 free
    // to mean no id.
    if (!(number >= 0 && number <= kMaxId) || std::floor(number) != number)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// How deep a line may nest: a reply's value is an object inside the reply.
constexpr std::size_t kMaxDepth = 4;

// Reads JSON text as events only, building nothing, to find what Qt's own
// reader lets through: a key given twice in one object (Qt keeps the last,
// so {"method":"hello","method":"start"} would start), and nesting deeper
// than any line of the protocol.
class StrictShape {
  public:
    using Json = nlohmann::json;

    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(Json::number_integer_t) { return true; }
    bool number_unsigned(Json::number_unsigned_t) { return true; }
    bool number_float(Json::number_float_t, const Json::string_t&) { return true; }
    bool string(Json::string_t&) { return true; }
    bool binary(Json::binary_t&) { return true; }
    bool start_object(std::size_t) {
        m_objects.emplace_back();
        return enter();
    }
    bool end_object() {
        m_objects.pop_back();
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) {
        // An array gets a set as well, never filled, so that each end event has one to pop and
        // back() is the innermost open container.
        m_objects.emplace_back();
        return enter();
    }
    bool end_array() {
        m_objects.pop_back();
        --m_depth;
        return true;
    }
    // Keys arrive unescaped: "m\u0065thod" is "method" again.
    bool key(Json::string_t& key) {
        // Only the innermost object counts: {"id":1,"value":{"id":"x"}} passes, as the two ids
        // stand in different sets.
        if (m_objects.back().insert(key).second)
            return true;
        m_flaw = QStringLiteral("names a key twice");
        return false;
    }
    // Leaves the flaw empty, which readObject() reports as text that is not a JSON object.
    template <typename E> bool parse_error(std::size_t, const std::string&, const E&) { return false; }

    // What is wrong with the text beyond not being JSON; "" for nothing.
    const QString& flaw() const { return m_flaw; }

  private:
    bool enter() {
        // The reply itself is depth 1 and the object in its value depth 2; a fifth level stops the
        // parse.
        if (++m_depth <= kMaxDepth)
            return true;
        m_flaw = QStringLiteral("is nested too deeply");
        return false;
    }

    std::size_t m_depth = 0;
    // The keys seen so far in each open object (none for an array).
    std::vector<std::set<std::string>> m_objects;
    QString m_flaw;
};

// The line's object, or nullopt with what is wrong with it in `flaw` (said
// of the line: "is not a JSON object", "names a key twice", ...).
std::optional<QJsonObject> readObject(const QByteArray& line, QString* flaw = nullptr) {
    const auto refuse = [flaw](const QString& text) {
        if (flaw)
            *flaw = text;
        return std::nullopt;
    };
    // The limit counts the line end, which is already cut off here: 65535 bytes pass, 65536 do
    // not.
    if (line.size() >= kMaxLineBytes)
        return refuse(QStringLiteral("is too large"));
    StrictShape shape;
    bool strict = false;
    try {
        strict = nlohmann::json::sax_parse(line.cbegin(), line.cend(), &shape);
    } catch (const nlohmann::json::exception&) {
        strict = false;
    }
    if (!strict)
        return refuse(shape.flaw().isEmpty() ? QStringLiteral("is not a JSON object") : shape.flaw());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // The event pass accepts any JSON, such as [1] or a bare 5, so the demand for an object is
    // made here.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return refuse(QStringLiteral("is not a JSON object"));
    return document.object();
}

QByteArray line(const QJsonObject& object) {
    // Compact output has no line breaks and JSON escapes those inside texts, so the only raw '\n'
    // is the one that ends the message.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

QString defaultSocketPath() { return QStringLiteral("/run/corvane/tunnel.sock"); }

QString tunnelFolderFor(const QString& socketPath) {
    return QFileInfo(socketPath).absolutePath() + QStringLiteral("/tunnel");
}

// The server asks here before it passes a call on, so a method missing from this list gets
// not_implemented even if the side could serve it. Case matters.
bool isHelperMethod(const QString& method) {
    static const QStringList methods{QStringLiteral("hello"), QStringLiteral("addTunnel"), QStringLiteral("start"),
                                     QStringLiteral("stop"),  QStringLiteral("disconnect"), QStringLiteral("status"),
                                     QStringLiteral("removeTunnel")};
    return methods.contains(method);
}

RequestRead readRequest(const QByteArray& text) {
    RequestRead read;
    QString flaw;
    const auto object = readObject(text, &flaw);
    if (!object) {
        read.refusal = QStringLiteral("the request ") + flaw;
        return read;
    }
    const auto id = readId(object->value(QLatin1String("id")));
    if (!id) {
        read.refusal = QStringLiteral("the request has no valid id");
        return read;
    }
    // Kept before the other checks, so that a later refusal still carries the id.
    read.request.id = *id;
    const QJsonValue method = object->value(QLatin1String("method"));
    if (!method.isString()) {
        read.refusal = QStringLiteral("the request names no method");
        return read;
    }
    read.request.method = method.toString();
    const bool tunnel = read.request.method == QLatin1String("addTunnel");
    for (auto it = object->begin(); it != object->end(); ++it) {
        if (it.key() == QLatin1String("id") || it.key() == QLatin1String("method"))
            continue;
        // Any extra key refuses the line: {"id":3,"method":"start","config":"x"} fails. An unknown
        // method name alone does not; that is left to isHelperMethod().
        if (!tunnel || !tunnelKeys().contains(it.key())) {
            read.refusal = QStringLiteral("the request has an unknown key");
            return read;
        }
        if (!it.value().isString()) {
            read.refusal = QStringLiteral("the request's %1 is not a text").arg(it.key());
            return read;
        }
        read.request.arguments.insert(it.key(), it.value().toString());
    }
    // The loop let in only the three known keys and none can occur twice, so the count alone shows
    // that all are there. Empty texts count as given.
    if (tunnel && read.request.arguments.size() != tunnelKeys().size())
        read.refusal = QStringLiteral("addTunnel needs bundleId, tunnelName and config");
    return read;
}

QByteArray writeRequest(qint64 id, const QString& method, const QVariantMap& arguments) {
    QJsonObject object{{QStringLiteral("id"), double(id)}, {QStringLiteral("method"), method}};
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        object.insert(it.key(), it.value().toString());
    return line(object);
}

std::optional<Reply> readReply(const QByteArray& text) {
    const auto object = readObject(text);
    if (!object || object->size() != 2)
        return std::nullopt;
    Reply reply;
    const QJsonValue id = object->value(QLatin1String("id"));
    // A missing id is undefined, not null, so it goes on to readId() and fails there; only an
    // explicit null keeps -1.
    if (!id.isNull()) {
        const auto number = readId(id);
        if (!number)
            return std::nullopt;
        reply.id = *number;
    }
    if (object->contains(QLatin1String("error"))) {
        const QJsonValue error = object->value(QLatin1String("error"));
        const QJsonValue code = error.toObject().value(QLatin1String("code"));
        const QJsonValue message = error.toObject().value(QLatin1String("message"));
        if (!error.isObject() || error.toObject().size() != 2 || !code.isString() || !message.isString())
            return std::nullopt;
        reply.reply = MethodReply::error(code.toString(), message.toString());
        return reply;
    }
    // Only an error may come with a null id, so a value without a number is no reply.
    if (id.isNull() || !object->contains(QLatin1String("value")))
        return std::nullopt;
    const QJsonValue value = object->value(QLatin1String("value"));
    if (value.isNull()) {
        reply.reply = MethodReply::success();
    } else if (value.isString()) {
        reply.reply = MethodReply::success(value.toString());
    } else if (value.isObject()) {
        QVariantMap map;
        const QJsonObject fields = value.toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            if (!it.value().isString())
                return std::nullopt;
            map.insert(it.key(), it.value().toString());
        }
        reply.reply = MethodReply::success(map);
    } else {
        return std::nullopt;
    }
    return reply;
}

QByteArray writeReply(qint64 id, const MethodReply& reply) {
    QJsonObject object{{QStringLiteral("id"), id < 0 ? QJsonValue() : QJsonValue(double(id))}};
    switch (reply.kind()) {
    case MethodReply::Kind::Success: {
        const QVariant& result = reply.result();
        if (result.typeId() == QMetaType::QVariantMap) {
            QJsonObject fields;
            const QVariantMap map = result.toMap();
            for (auto it = map.begin(); it != map.end(); ++it)
                fields.insert(it.key(), it.value().toString());
            object.insert(QStringLiteral("value"), fields);
        } else if (result.isValid() && !result.isNull()) {
            object.insert(QStringLiteral("value"), result.toString());
        } else {
            // The null is written out because readReply() refuses a reply with neither value nor
            // error.
            object.insert(QStringLiteral("value"), QJsonValue());
        }
        break;
    }
    case MethodReply::Kind::Error:
        object.insert(QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), reply.errorCode()},
                                                           {QStringLiteral("message"), reply.errorMessage()}});
        break;
    case MethodReply::Kind::NotImplemented:
        // The kind does not survive the trip: readReply() turns this line into a plain error with
        // the code not_implemented.
        object.insert(QStringLiteral("error"),
                      QJsonObject{{QStringLiteral("code"), QStringLiteral("not_implemented")},
                                  {QStringLiteral("message"), QStringLiteral("the tunnel helper has no such method")}});
        break;
    }
    return line(object);
}

std::optional<PeerCredentials> peerCredentials(qintptr socketDescriptor) {
    if (socketDescriptor < 0)
        return std::nullopt;
    const int fd = static_cast<int>(socketDescriptor);
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The length is checked too, since the struct starts as zeros and a uid left at 0 would read
    // as root.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof credentials)
        return std::nullopt;
    PeerCredentials peer;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    peer.pid = credentials.pid;
#ifdef SO_PEERGROUPS
    gid_t groups[256];
    socklen_t size = sizeof groups;
    // size goes in as the buffer's bytes and comes back as the bytes written, so 12 means three
    // groups. A peer with more than 256 groups makes the call fail; the list then stays empty and
    // inGroup() has only the gid to go by.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &size) == 0) {
        for (socklen_t i = 0; i < size / sizeof(gid_t); ++i)
            peer.groups.append(groups[i]);
    }
#endif
    return peer;
}

} // namespace corvane::tunnel_helper
