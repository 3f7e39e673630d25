/*
 * Calls the native tunnel service over a method channel and turns its untyped replies back into
 * typed results. start, stop, disconnect and removeTunnel share send, while addTunnel adds a map
 * of arguments. Replies that carry data are checked on the way back: an unusable key pair throws,
 * while an unreadable state becomes unknown. Errors raised by the channel pass through to whoever
 * awaits the task.
 */
#include "tunnel_plugin.h"

#include "tunnel_plugin_log.h"

#include <array>

Q_LOGGING_CATEGORY(lcTunnelPlugin, "corvane.tunnel.plugin")

namespace corvane {

namespace {
// An enum cannot be looped over, so its values are listed here in matching order. A state missing
// from this list would be read from text as unknown.
constexpr std::array kStatuses{ConnectionStatus::connecting, ConnectionStatus::connected,
                               ConnectionStatus::disconnecting, ConnectionStatus::disconnected,
                               ConnectionStatus::unknown};
} // namespace

QString connectionStatusName(ConnectionStatus status) {
    // There is no default label, so a compiler can warn when a new state has no name. A value
    // outside the enum also ends at the final return.
    switch (status) {
    case ConnectionStatus::connecting: return QStringLiteral("connecting");
    case ConnectionStatus::connected: return QStringLiteral("connected");
    case ConnectionStatus::disconnecting: return QStringLiteral("disconnecting");
    case ConnectionStatus::disconnected: return QStringLiteral("disconnected");
    case ConnectionStatus::unknown: break;
    }
    return QStringLiteral("unknown");
}

QString connectionStatusText(ConnectionStatus status) {
    return QStringLiteral("ConnectionStatus.") + connectionStatusName(status);
}

ConnectionStatus connectionStatusFromString(const QString& name) {
    for (ConnectionStatus status : kStatuses) {
        // The names come from connectionStatusName, so both directions agree: "connected" gives
        // connected, while "Connected" gives unknown.
        if (connectionStatusName(status) == name)
            return status;
    }
    return ConnectionStatus::unknown;
}

TunnelPluginPlatform& TunnelPluginPlatform::instance() {
    // C++ makes a local static once, even when threads race for the first call, and it lives until
    // the program ends, so callers do not own it.
    static MethodChannelTunnelPlugin plugin;
    return plugin;
}

MethodChannelTunnelPlugin::MethodChannelTunnelPlugin() : m_channel(QString::fromLatin1(kChannelName)) {}

QCoro::Task<PluginKeyPair> MethodChannelTunnelPlugin::generateKeyPair() {
    const QString method = QStringLiteral("generateKeyPair");
    auto call = m_channel.invokeMethod(method);
    const QVariant reply = co_await std::move(call);
    const QVariantMap keys = reply.toMap(); // a reply of nothing reads as an empty map
    const QVariant publicKey = keys.value(QStringLiteral("publicKey"));
    const QVariant privateKey = keys.value(QStringLiteral("privateKey"));
    // A key must be non-empty text. One unusable key fails the whole pair, so no half pair gets
    // out.
    const auto usable = [](const QVariant& value) {
        return value.isValid() && !value.isNull() && value.typeId() == QMetaType::QString
            && !value.toString().isEmpty();
    };
    if (!usable(publicKey) || !usable(privateKey))
        throw Exception(QStringLiteral("Could not generate keypair"));
    PluginKeyPair pair{publicKey.toString(), privateKey.toString()};
    co_return pair;
}

QCoro::Task<> MethodChannelTunnelPlugin::addTunnel(QString config, QString tunnelName) {
    QVariantMap arguments;
    // The native side finds these values by key, so the spelling must match handleMethodCall. Its
    // addTunnel takes them in another order than this one.
    arguments.insert(QStringLiteral("bundleId"), QString::fromLatin1(kBundleId));
    arguments.insert(QStringLiteral("tunnelName"), tunnelName);
    arguments.insert(QStringLiteral("config"), config);
    const QString method = QStringLiteral("addTunnel");
    auto call = m_channel.invokeMethod(method, std::move(arguments));
    co_await std::move(call);
}

QCoro::Task<> MethodChannelTunnelPlugin::start() { return send(QStringLiteral("start")); }
QCoro::Task<> MethodChannelTunnelPlugin::stop() { return send(QStringLiteral("stop")); }
QCoro::Task<> MethodChannelTunnelPlugin::disconnect() { return send(QStringLiteral("disconnect")); }
QCoro::Task<> MethodChannelTunnelPlugin::removeTunnel() { return send(QStringLiteral("removeTunnel")); }

QCoro::Task<ConnectionStatus> MethodChannelTunnelPlugin::status() {
    const QString method = QStringLiteral("status");
    auto call = m_channel.invokeMethod(method);
    const QVariant reply = co_await std::move(call);
    // A reply of nothing (or anything that is not a text) reads as "".
    const QString text = reply.typeId() == QMetaType::QString ? reply.toString() : QString();
    // An odd answer becomes unknown instead of an exception, so callers must expect that value
    // too.
    const ConnectionStatus status = connectionStatusFromString(text);
    co_return status;
}

// `method` is taken by value so that the text lives in the coroutine, past the return of start or
// stop.
QCoro::Task<> MethodChannelTunnelPlugin::send(QString method) {
    auto call = m_channel.invokeMethod(method);
    co_await std::move(call);
}

} // namespace corvane
