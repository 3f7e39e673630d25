/*
 * Keeps the one registered native side and translates the channel's untyped calls into its typed
 * operations. installTunnelNativeSide picks a side by name and by whether the process runs as
 * root, and setTunnelNativeSide stores it and registers it on the channel. From then on a call
 * reaches handleMethodCall, which reads the arguments, awaits the matching virtual operation and
 * wraps the result. Standard exceptions thrown by an operation end there as error replies.
 */
#include "tunnel_native_side.h"

#include "helper_tunnel_native_side.h"
#include "simulated_tunnel_native_side.h"
#include "tunnel_plugin_log.h"
#include "unavailable_tunnel_native_side.h"
#include "wireguard_native_side.h"

#include <optional>

#include <unistd.h>

namespace corvane {

namespace {
// A static inside a function is made on first use, so it is ready even for callers that run during
// static initialisation. It holds null until a side is set.
std::shared_ptr<TunnelNativeSide>& currentSide() {
    static std::shared_ptr<TunnelNativeSide> side;
    return side;
}

std::optional<QString> textArgument(const QVariantMap& arguments, const QString& key) {
    // The type is checked first because toString would turn a number into text. A missing key
    // gives an invalid QVariant and so nullopt, while an empty string is accepted.
    const QVariant value = arguments.value(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}
} // namespace

std::shared_ptr<TunnelNativeSide> tunnelNativeSide() { return currentSide(); }

void setTunnelNativeSide(std::shared_ptr<TunnelNativeSide> side) {
    // The copy comes before the move below, which empties `side`; both places then refer to the
    // same object.
    currentSide() = side;
    MethodChannel::setHandler(QString::fromLatin1(MethodChannelTunnelPlugin::kChannelName), std::move(side));
}

bool installTunnelNativeSide(const QString& name, QString* why, const QString& helperSocket) {
    if (name == QLatin1String("simulated")) {
        setTunnelNativeSide(std::make_shared<SimulatedTunnelNativeSide>());
        return true;
    }
    // Both names mean WireGuard, and the user id decides who runs it: without root the work goes
    // to the helper, so the next branch is reached only as root.
    if ((name.isEmpty() || name == QLatin1String("wireguard")) && ::geteuid() != 0) {
        HelperTunnelNativeSide::Options options;
        options.socketPath = helperSocket;
        setTunnelNativeSide(std::make_shared<HelperTunnelNativeSide>(options));
        return true;
    }
    if (name.isEmpty() || name == QLatin1String("wireguard")) {
        const auto side = WireGuardNativeSide::forThisMachine(WireGuardNativeSide::Options{});
        setTunnelNativeSide(side);
        // Clean-up starts after registration and runs on its own, so its failure does not change
        // the answer here. It does nothing when forThisMachine gave an
        // UnavailableTunnelNativeSide.
        WireGuardNativeSide::startCleanUp(side);
        return true;
    }
    if (why)
        *why = QStringLiteral("there is no tunnel side named \"%1\"").arg(name);
    return false;
}

QString tunnelSideUnavailableReason() {
    if (const auto unavailable = std::dynamic_pointer_cast<UnavailableTunnelNativeSide>(currentSide()))
        return unavailable->reason();
    if (const auto helper = std::dynamic_pointer_cast<HelperTunnelNativeSide>(currentSide()))
        return helper->unavailableReason();
    return QString();
}

QCoro::Task<MethodReply> TunnelNativeSide::handleMethodCall(QString method, QVariant argument) {
    // Anything but a map becomes an empty map; addTunnel then reports bad_arguments, and the other
    // methods do not read it.
    const QVariantMap arguments = argument.toMap();
    // Each branch sets a reply or throws into a handler that sets one, so it holds a value when it
    // is read after the try.
    std::optional<MethodReply> reply;
    try {
        if (method == QLatin1String("generateKeyPair")) {
            auto pending = generateKeyPair();
            const PluginKeyPair pair = co_await std::move(pending);
            QVariantMap keys;
            keys.insert(QStringLiteral("publicKey"), pair.publicKey);
            keys.insert(QStringLiteral("privateKey"), pair.privateKey);
            reply = MethodReply::success(QVariant(keys));
        } else if (method == QLatin1String("addTunnel")) {
            const auto bundleId = textArgument(arguments, QStringLiteral("bundleId"));
            const auto tunnelName = textArgument(arguments, QStringLiteral("tunnelName"));
            const auto config = textArgument(arguments, QStringLiteral("config"));
            if (!bundleId || !tunnelName || !config) {
                reply = MethodReply::error(QStringLiteral("bad_arguments"),
                                           QStringLiteral("addTunnel needs bundleId, tunnelName and config"));
            } else {
                auto pending = addTunnel(*bundleId, *tunnelName, *config);
                co_await std::move(pending);
                reply = MethodReply::success();
            }
        } else if (method == QLatin1String("start")) {
            auto pending = start();
            co_await std::move(pending);
            reply = MethodReply::success();
        } else if (method == QLatin1String("stop")) {
            auto pending = stop();
            co_await std::move(pending);
            reply = MethodReply::success();
        } else if (method == QLatin1String("disconnect")) {
            auto pending = disconnect();
            co_await std::move(pending);
            reply = MethodReply::success();
        } else if (method == QLatin1String("removeTunnel")) {
            auto pending = removeTunnel();
            co_await std::move(pending);
            reply = MethodReply::success();
        } else if (method == QLatin1String("status")) {
            auto pending = status();
            const ConnectionStatus state = co_await std::move(pending);
            // The state travels as its name, which connectionStatusFromString turns back into the
            // enum on the calling side.
            reply = MethodReply::success(QVariant(connectionStatusName(state)));
        } else {
            reply = MethodReply::notImplemented();
        }
    } catch (const PlatformException& e) {
        // This handler comes first so that the operation's own code and message reach the caller;
        // other standard exceptions share the code native_failure.
        reply = MethodReply::error(e.code(), e.message());
    } catch (const std::exception& e) {
        reply = MethodReply::error(QStringLiteral("native_failure"), failureText(e));
    }
    // Only the method and the error code are logged. Arguments and message stay out, as a
    // configuration text holds the private key.
    if (reply->kind() == MethodReply::Kind::Error)
        qCDebug(lcTunnelPlugin).noquote() << "native side refused" << method << "with" << reply->errorCode();
    MethodReply answer = *reply;
    co_return answer;
}

} // namespace corvane
