#pragma once

// The records behind the services screen and its add-service dialog: the
// region menu built from the account service's servers, the service port,
// and the network, service and memberships that one creation sends.

#include "models/device.h"
#include "models/dns_item.h"
#include "models/items.h"
#include "models/network.h"
#include "models/server.h"
#include "models/service.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace corvane {

// One line of the region menu: a continent's heading (no server), or a
// server of the continent above it.
struct RegionEntry {
    QString continent;
    std::optional<ServerItem> server;

    bool isHeading() const { return !server; }
    QString text() const { return server ? server->description : continent; }
};

// The servers as the screen lists them: one item per server, ordered by
// description (plain character codes).
QList<ServerItem> serverItems(const RecordList<Server>& servers);
// The distinct continents of `items` in the same order.
QStringList continentsOf(const QList<ServerItem>& items);
// The region menu: each continent's heading followed by its servers.
QList<RegionEntry> regionList(const QList<ServerItem>& items, const QStringList& continents);

// The networks that may take a new service: those with no membership of
// type "Service" among `vpns`, by name ignoring case. Each network's `vpns`
// becomes its memberships, by name ignoring case.
RecordList<Network> serviceCandidates(RecordList<Network> networks, const RecordList<VPN>& vpns);

// The service types offered, in order: ("Tunnel", "tunnel service") and
// ("Relay", "relay service").
const QList<ServiceType>& serviceTypes();

// The listen port of a new service on `server`: portMin plus a number drawn
// by `draw(bound)` (at least 0 and below bound) with bound = portMax -
// portMin. A server without a range above portMin gets portMin itself.
std::int64_t servicePort(const Server& server, const std::function<std::int64_t(std::int64_t)>& draw);

// The name of a network made for a service on a server named `serverName`:
// the server's name when it is a valid network name, else made into one
// (runs of other characters become "-", 15 characters at most); "service"
// when nothing usable is left.
QString serviceNetworkName(const QString& serverName);

// What one creation sends: the service, whose `net` is its network (an
// existing one by its id, or a new one named after the server) and whose
// `vpn` is its own membership; for a service of `type` on `server` with the
// DNS servers `dns` on `port`, in `network` (null: a new network), for the
// device `device` and the signed-in user `email`.
Ptr<Service> buildServiceRecords(const ServiceType& type, const Server& server, const QStringList& dns,
                                 const Ptr<Network>& network, std::int64_t port, const Device& device,
                                 const QString& email);

// This device's membership, switched off, in the network of `service` (a
// service without a network gives empty network fields).
Ptr<VPN> thisDeviceVpn(const Device& device, const Service& service);

} // namespace corvane
