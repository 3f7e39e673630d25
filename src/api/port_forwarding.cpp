// Api::enablePortForwarding: the account client's side of the router's port
// mapping, kept with the tunnel code.

#include "api/api.h"
#include "utilities/debug.h"
#include "utilities/net.h"

namespace corvane {

// Asks the router for a port mapping and writes the result into the given record itself, so a
// caller who wants to notice a change must copy the endpoint beforehand, as startTunnel() does.
// The same pointer comes back on every path.
QCoro::Task<Ptr<VPN>> Api::enablePortForwarding(Ptr<VPN> vpn) {
    if (!vpn)
        co_return vpn;
    try {
        const QString ownId = message && message->device ? message->device->id.value_or(QString()) : QString();
        // Only a record of this device is mapped, since the router in reach is this device's own.
        if (vpn->deviceid.value_or(QString()) != ownId)
            co_return vpn;
        const Ptr<Settings> settings = vpn->current;
        const int listenPort = settings && settings->listenPort ? int(*settings->listenPort) : 0;
        const QString endpoint = settings ? settings->endpoint.value_or(QString()) : QString();
        if (endpoint.isEmpty())
            co_return vpn;
        const net::MappingPorts ports = net::mappingPorts(endpoint, listenPort);

        const std::optional<QHostAddress> publicAddress = co_await net::getIPv4Address();
        if (!publicAddress || ports.internalPort == 0)
            co_return vpn;

        const std::optional<net::NatPmpResponse> reply =
            co_await net::mapPortOnGateway(ports.suggestedExternalPort, ports.internalPort);
        if (!reply) {
            qCDebug(lcTunnel) << "no router mapped port" << ports.internalPort;
            co_return vpn;
        }
        // The settings change only once the router has replied, so every earlier return leaves
        // endpoint and listenPort as they were.
        settings->endpoint = publicAddress->toString() + QLatin1Char(':') + QString::number(reply->externalPort);
        settings->listenPort = ports.internalPort;
        settings->upnp = true;
        qCInfo(lcTunnel) << "port" << ports.internalPort << "mapped, endpoint now" << *settings->endpoint;
    } catch (const std::exception& e) {
        // A failure never reaches the caller; it only switches upnp off in the record.
        qCWarning(lcTunnel).noquote() << "Port forwarding:" << ownFailureText(e);
        if (vpn->current)
            vpn->current->upnp = false;
    }
    co_return vpn;
}

} // namespace corvane
