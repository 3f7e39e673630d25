/*
 * Turns the account's servers, networks and memberships into what the services screen offers, and
 * builds the linked records that one creation sends. For the region menu, serverItems sorts,
 * continentsOf collects the headings and regionList joins the two, so the order set in the first
 * step carries through to the last. For a creation, servicePort and serviceNetworkName supply the
 * port and name that buildServiceRecords writes into a network, a membership and a service. No
 * function keeps changing state between calls, but serviceCandidates writes into the network
 * records it is given.
 */
#include "screens/services/service_records.h"

#include "screens/networks/network_dialog_state.h"

#include <QRegularExpression>

#include <algorithm>

namespace corvane {

QList<ServerItem> serverItems(const RecordList<Server>& servers) {
    QList<ServerItem> items;
    // A null server gets no item, so the later steps can read item.value without a check.
    for (const auto& server : servers)
        if (server)
            items.append(ServerItem{server, text(server->description)});
    // QString's operator< compares UTF-16 code units: no locale, no case folding.
    std::stable_sort(items.begin(), items.end(),
                     [](const ServerItem& a, const ServerItem& b) { return a.description < b.description; });
    return items;
}

QStringList continentsOf(const QList<ServerItem>& items) {
    QStringList continents;
    for (const auto& item : items) {
        const QString continent = text(item.value->continent);
        if (!continents.contains(continent))
            continents.append(continent);
    }
    std::sort(continents.begin(), continents.end());
    return continents;
}

// Servers keep the order of `items` under their heading: Amsterdam and Frankfurt in "Europe" and
// Dallas in "North America" give Europe, Amsterdam, Frankfurt, North America, Dallas. A server
// whose continent is not in `continents` does not appear.
QList<RegionEntry> regionList(const QList<ServerItem>& items, const QStringList& continents) {
    QList<RegionEntry> entries;
    for (const auto& continent : continents) {
        entries.append(RegionEntry{continent, std::nullopt});
        for (const auto& item : items)
            if (text(item.value->continent) == continent)
                entries.append(RegionEntry{continent, item});
    }
    return entries;
}

RecordList<Network> serviceCandidates(RecordList<Network> networks, const RecordList<VPN>& vpns) {
    const auto lowerLess = [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); };
    std::stable_sort(networks.begin(), networks.end(),
                     [](const Ptr<Network>& a, const Ptr<Network>& b) { return text(a->netName) < text(b->netName); });
    RecordList<Network> candidates;
    for (const auto& network : networks) {
        if (!network)
            continue;
        RecordList<VPN> members;
        for (const auto& vpn : vpns)
            if (vpn && vpn->netid == network->id)
                members.append(vpn);
        std::stable_sort(members.begin(), members.end(), [&](const Ptr<VPN>& a, const Ptr<VPN>& b) {
            return lowerLess(text(a->name), text(b->name));
        });
        // The list is a copy but its records are shared, so this changes the caller's networks
        // too, also those that are not returned. Assigning instead of appending keeps a second
        // call from doubling the memberships.
        network->vpns = members;
        const bool served = std::any_of(members.cbegin(), members.cend(), [](const Ptr<VPN>& vpn) {
            return vpn->type == QLatin1String("Service");
        });
        if (!served)
            candidates.append(network);
    }
    // The sort is stable, so names that differ only in case keep the exact order of the first
    // sort: "Lab" stays before "lab".
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Ptr<Network>& a, const Ptr<Network>& b) {
        return lowerLess(text(a->netName), text(b->netName));
    });
    return candidates;
}

const QList<ServiceType>& serviceTypes() {
    static const QList<ServiceType> types{
        {QStringLiteral("Tunnel"), QStringLiteral("tunnel service")},
        {QStringLiteral("Relay"), QStringLiteral("relay service")},
    };
    return types;
}

std::int64_t servicePort(const Server& server, const std::function<std::int64_t(std::int64_t)>& draw) {
    const std::int64_t low = server.portMin.value_or(0);
    const std::int64_t span = server.portMax.value_or(0) - low;
    // With portMin 30000 and portMax 31000 the span is 1000 and the port lies in 30000 to 30999;
    // portMax itself is not given. Returning early also keeps the clamp's upper limit from falling
    // below 0.
    if (span <= 0)
        return low;
    return low + std::clamp<std::int64_t>(draw(span), 0, span - 1);
}

QString serviceNetworkName(const QString& serverName) {
    if (networkNameError(serverName).isEmpty())
        return serverName;
    static const QRegularExpression others(QStringLiteral("[^A-Za-z0-9]+"));
    QString name = QString(serverName).replace(others, QStringLiteral("-"));
    const auto trimHyphens = [](QString& s) {
        while (s.startsWith(QLatin1Char('-')))
            s.remove(0, 1);
        while (s.endsWith(QLatin1Char('-')))
            s.chop(1);
    };
    // Trimmed before and after the cut, since the cut can expose a new hyphen: "US East (Dallas)
    // #2" becomes "US-East-Dallas-2" (16 characters), is cut to "US-East-Dallas-" and ends as
    // "US-East-Dallas".
    trimHyphens(name);
    name.truncate(15);
    trimHyphens(name);
    return networkNameError(name).isEmpty() ? name : QStringLiteral("service");
}

Ptr<Service> buildServiceRecords(const ServiceType& type, const Server& server, const QStringList& dns,
                                 const Ptr<Network>& network, std::int64_t port, const Device& device,
                                 const QString& email) {
    const QString netName = network ? text(network->netName) : serviceNetworkName(text(server.name));
    const QString endpoint = text(server.ipAddress) + QLatin1Char(':') + QString::number(port);

    auto net = std::make_shared<Network>();
    // A new network goes out with an empty id, which the membership's netid below repeats.
    net->id = network ? text(network->id) : QString();
    net->accountid = device.accountid;
    net->netName = netName;
    net->description = network ? network->description : server.description;
    net->createdBy = net->updatedBy = email;
    net->defaultSettings = std::make_shared<Settings>();
    net->defaultSettings->dns = dns;

    auto vpn = std::make_shared<VPN>();
    vpn->id = QString();
    vpn->accountid = device.accountid;
    vpn->deviceid = QString();
    // Server "dallas" in the existing network "home" gives "dallas.home"; in a new network the
    // name is left empty.
    vpn->name = network ? text(server.name) + QLatin1Char('.') + netName : QString();
    vpn->netid = net->id;
    vpn->netName = netName;
    vpn->failover = 0;
    vpn->failCount = 0;
    vpn->enable = true;
    vpn->tags = QStringList();
    vpn->createdBy = vpn->updatedBy = email;
    vpn->current = std::make_shared<Settings>();
    vpn->current->dns = dns;
    vpn->current->listenPort = port;
    vpn->current->endpoint = endpoint;

    auto service = std::make_shared<Service>();
    service->id = QString();
    service->serviceGroup = server.serviceGroup;
    service->apikey = server.serviceApiKey;
    service->accountid = device.accountid;
    service->email = email;
    service->subscriptionid = QString();
    service->createdBy = service->updatedBy = email;
    service->server = QString();
    service->net = net;
    service->vpn = vpn;
    service->ipAddress = QString();
    // The service takes its network's name, which is why createService compares that name with the
    // existing services.
    service->name = netName;
    service->description = server.description;
    service->serviceType = type.name;
    service->servicePort = port;
    service->defaultSubnet = server.defaultSubnet;
    return service;
}

Ptr<VPN> thisDeviceVpn(const Device& device, const Service& service) {
    const QString netName = service.net ? text(service.net->netName) : QString();
    auto vpn = std::make_shared<VPN>();
    vpn->id = QString();
    vpn->accountid = device.accountid;
    // Unlike the service's own membership, this one carries a device id.
    vpn->deviceid = device.id;
    vpn->name = text(device.name) + QLatin1Char('.') + netName;
    vpn->netid = service.net ? text(service.net->id) : QString();
    vpn->netName = netName;
    vpn->failover = 0;
    vpn->failCount = 0;
    vpn->enable = false;
    vpn->tags = QStringList();
    vpn->createdBy = QString();
    vpn->updatedBy = QString();
    return vpn;
}

} // namespace corvane
