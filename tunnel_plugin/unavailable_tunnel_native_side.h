#pragma once

// The native side where no tunnel can run: WireGuard cannot be used on this
// computer (not root, wg-quick or a WireGuard implementation missing). It
// refuses to make key pairs, to install and to start a tunnel, each with an
// error reply that names the reason; its status is always "disconnected".
// stop and disconnect complete, as nothing runs that they could take down.
// So the callers' own failure paths report it, and no tunnel ever reads as
// connected.

#include "tunnel_native_side.h"

namespace corvane {

class UnavailableTunnelNativeSide : public TunnelNativeSide {
  public:
    // `reason`: why WireGuard cannot be used, such as "wg-quick is not installed".
    explicit UnavailableTunnelNativeSide(QString reason) : m_reason(std::move(reason)) {}

    const QString& reason() const { return m_reason; }

    QCoro::Task<PluginKeyPair> generateKeyPair() override;
    QCoro::Task<> addTunnel(QString bundleId, QString tunnelName, QString config) override;
    QCoro::Task<> start() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> disconnect() override;
    QCoro::Task<> removeTunnel() override;
    QCoro::Task<ConnectionStatus> status() override;

  private:
    [[noreturn]] void refuse() const;

    QString m_reason;
};

} // namespace corvane
