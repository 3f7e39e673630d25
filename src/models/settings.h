#pragma once

#include "models/json_codec.h"

namespace corvane {

// The WireGuard parameters of one membership. For this computer's own
// memberships the private key lives in the secure key store under publicKey;
// the settings file and the requests for this computer carry "" in its place.
struct Settings {
    Opt<QString> privateKey;
    Opt<QString> publicKey;
    Opt<QString> presharedKey;
    Opt<QStringList> allowedIPs;
    Opt<QStringList> address;
    Opt<QStringList> dns;
    Opt<QString> table;
    Opt<std::int64_t> persistentKeepalive;
    Opt<std::int64_t> listenPort;
    Opt<QString> endpoint;
    Opt<std::int64_t> mtu;
    Opt<bool> subnetRouting;
    Opt<bool> upnp;
    Opt<bool> syncEndpoint;
    Opt<bool> failsafe;
    Opt<bool> enableDns;
    Opt<bool> hasSSH;
    Opt<bool> hasRDP;
    Opt<bool> enableApps;
    Opt<bool> enableOnDemand;
    Opt<bool> showSystemApps;
    Opt<QString> preUp;
    Opt<QString> postUp;
    Opt<QString> preDown;
    Opt<QString> postDown;
    Opt<QString> includedApps;
    Opt<QString> excludedApps;
    Opt<QString> onDemand;

    template <typename V, typename S> static void fields(V& v, S& s) {
        v("privateKey", s.privateKey, Rule::Required);
        v("publicKey", s.publicKey, Rule::Required);
        v("presharedKey", s.presharedKey, Rule::Required);
        v("allowedIPs", s.allowedIPs, Rule::Required);
        v("address", s.address, Rule::Required);
        v("dns", s.dns, Rule::OptionalEmptyList);
        v("table", s.table, Rule::Optional);
        v("persistentKeepalive", s.persistentKeepalive, Rule::Required);
        v("listenPort", s.listenPort, Rule::Required);
        v("endpoint", s.endpoint, Rule::Required);
        v("mtu", s.mtu, Rule::Required);
        v("subnetRouting", s.subnetRouting, Rule::Optional);
        v("upnp", s.upnp, Rule::Optional);
        v("syncEndpoint", s.syncEndpoint, Rule::Optional);
        v("failsafe", s.failsafe, Rule::Optional);
        v("enableDns", s.enableDns, Rule::Optional);
        v("hasSSH", s.hasSSH, Rule::Optional);
        v("hasRDP", s.hasRDP, Rule::Optional);
        v("enableApps", s.enableApps, Rule::Optional);
        v("enableOnDemand", s.enableOnDemand, Rule::Optional);
        v("showSystemApps", s.showSystemApps, Rule::Optional);
        v("preUp", s.preUp, Rule::Optional);
        v("postUp", s.postUp, Rule::Optional);
        v("preDown", s.preDown, Rule::Optional);
        v("postDown", s.postDown, Rule::Optional);
        v("includedApps", s.includedApps, Rule::Optional);
        v("excludedApps", s.excludedApps, Rule::Optional);
        v("onDemand", s.onDemand, Rule::Optional);
    }

    // Settings whose required values are the empty values of their types and
    // whose optional values are null: a record the strict reader accepts.
    static Ptr<Settings> empty();

    static Ptr<Settings> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;
};

} // namespace corvane
