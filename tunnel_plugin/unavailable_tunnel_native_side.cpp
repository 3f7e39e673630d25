/*
 * Refuses each operation that would need WireGuard with a PlatformException carrying the stored
 * reason, and completes the others at once as if the tunnel were down.
 */
#include "unavailable_tunnel_native_side.h"

namespace corvane {

void UnavailableTunnelNativeSide::refuse() const {
    throw PlatformException(QStringLiteral("unavailable"),
                            QStringLiteral("WireGuard cannot be used on this computer: ") + m_reason);
}

QCoro::Task<PluginKeyPair> UnavailableTunnelNativeSide::generateKeyPair() {
    refuse();
    // Never reached, but co_return makes this a coroutine, so the exception fails the returned
    // task instead of leaving the call itself.
    co_return PluginKeyPair{};
}

QCoro::Task<> UnavailableTunnelNativeSide::addTunnel(QString, QString, QString) {
    refuse();
    co_return;
}

QCoro::Task<> UnavailableTunnelNativeSide::start() {
    refuse();
    co_return;
}

QCoro::Task<> UnavailableTunnelNativeSide::stop() {
    co_return;
}

QCoro::Task<> UnavailableTunnelNativeSide::disconnect() {
    co_return;
}

QCoro::Task<> UnavailableTunnelNativeSide::removeTunnel() {
    co_return;
}

QCoro::Task<ConnectionStatus> UnavailableTunnelNativeSide::status() {
    co_return ConnectionStatus::disconnected;
}

} // namespace corvane
