/*
 * Describes a service of the account and declares the parsers for one service or a list. Beside
 * its plain values the record can hold whole Device, Network and VPN records, which is why it
 * builds on their headers; VPN arrives through network.h. fields() ties each member to its key and
 * rule.
 */
#pragma once

#include "models/device.h"
#include "models/network.h"

namespace corvane {

// A hosted relay or exit service of the account, running on a Server.
struct Service {
    Opt<QString> id;
    Opt<QString> serviceGroup;
    Opt<QString> apikey;
    Opt<QString> accountid;
    Opt<QString> email;
    Opt<QString> subscriptionid;
    Opt<DateTime> created;
    Opt<DateTime> updated;
    Opt<QString> createdBy;
    Opt<QString> updatedBy;
    // Plain text rather than a nested Server record, so this header does not need server.h.
    Opt<QString> server;
    // This pointer and the two after it have Optional rules, so test them for null before use.
    Ptr<Device> device;
    Ptr<Network> net;
    Ptr<VPN> vpn;
    Opt<QString> containerid;
    Opt<QString> status;
    Opt<QString> ipAddress;
    Opt<QString> name;
    Opt<QString> description;
    Opt<QString> serviceType;
    Opt<std::int64_t> servicePort;
    Opt<QString> defaultSubnet;

    template <typename V, typename S> static void fields(V& v, S& s) {
        v("id", s.id, Rule::Required);
        v("serviceGroup", s.serviceGroup, Rule::Required);
        v("apikey", s.apikey, Rule::Optional);
        v("accountid", s.accountid, Rule::Required);
        v("email", s.email, Rule::Required);
        v("subscriptionid", s.subscriptionid, Rule::Required);
        // Both times are Required here, though Network and VPN list theirs as Optional.
        v("created", s.created, Rule::Required);
        v("updated", s.updated, Rule::Required);
        v("createdBy", s.createdBy, Rule::Required);
        v("updatedBy", s.updatedBy, Rule::Required);
        v("server", s.server, Rule::Required);
        v("device", s.device, Rule::Optional);
        v("net", s.net, Rule::Optional);
        v("vpn", s.vpn, Rule::Optional);
        v("containerid", s.containerid, Rule::Required);
        v("status", s.status, Rule::Required);
        v("ipAddress", s.ipAddress, Rule::Required);
        v("name", s.name, Rule::Required);
        v("description", s.description, Rule::Required);
        v("serviceType", s.serviceType, Rule::Required);
        v("servicePort", s.servicePort, Rule::Required);
        v("defaultSubnet", s.defaultSubnet, Rule::Required);
    }

    static Ptr<Service> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;
};

Ptr<Service> parseService(const QString& text);
RecordList<Service> parseServiceList(const QString& text);

} // namespace corvane
