/*
 * Routes method calls by channel name through one table shared by the whole process. setHandler()
 * fills or clears a name, and invokeMethod() looks the handler up anew for each call, awaits its
 * MethodReply and returns the result or throws. A MethodChannel holds just its name, so channels
 * of equal name reach the same handler.
 */
#include "method_channel.h"

#include "tunnel_plugin_log.h"

namespace corvane {

namespace {
QHash<QString, std::shared_ptr<MethodCallHandler>>& registry() {
    // Built on first use, so a handler registered during static initialisation finds the table
    // ready.
    static QHash<QString, std::shared_ptr<MethodCallHandler>> handlers;
    return handlers;
}
} // namespace

MethodReply MethodReply::success(QVariant result) {
    MethodReply reply;
    reply.m_kind = Kind::Success;
    reply.m_result = std::move(result);
    return reply;
}

MethodReply MethodReply::error(QString code, QString message) {
    MethodReply reply;
    reply.m_kind = Kind::Error;
    reply.m_code = std::move(code);
    reply.m_message = std::move(message);
    return reply;
}

MethodReply MethodReply::notImplemented() {
    MethodReply reply;
    reply.m_kind = Kind::NotImplemented;
    return reply;
}

void MethodChannel::setHandler(const QString& channelName, std::shared_ptr<MethodCallHandler> handler) {
    if (handler)
        registry().insert(channelName, std::move(handler));
    else
        registry().remove(channelName);
}

std::shared_ptr<MethodCallHandler> MethodChannel::handler(const QString& channelName) {
    // An unknown name gives a null pointer and adds no entry to the table.
    return registry().value(channelName);
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(QString method, QVariant arguments) const {
    // Copied because the name is needed again after the co_await, when this channel object may
    // already be gone.
    const QString channelName = m_name;
    std::shared_ptr<MethodCallHandler> target = handler(channelName);
    // Only the method name is logged: arguments and replies may hold keys.
    qCDebug(lcTunnelPlugin).noquote() << "call" << method << "on" << channelName;
    if (!target) {
        throw MissingPluginException(
            QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channelName));
    }
    auto pending = target->handleMethodCall(method, std::move(arguments));
    MethodReply reply = co_await std::move(pending);
    // Both other kinds throw, so only a success reaches the code after the switch.
    switch (reply.kind()) {
    case MethodReply::Kind::Success:
        break;
    case MethodReply::Kind::Error:
        qCDebug(lcTunnelPlugin).noquote() << method << "failed:" << reply.errorCode();
        throw PlatformException(reply.errorCode(), reply.errorMessage());
    case MethodReply::Kind::NotImplemented:
        qCDebug(lcTunnelPlugin).noquote() << method << "not implemented on" << channelName;
        throw MissingPluginException(
            QStringLiteral("No implementation found for method %1 on channel %2").arg(method, channelName));
    }
    QVariant result = reply.result();
    co_return result;
}

} // namespace corvane
