#pragma once

#include "models/device.h"

namespace corvane {

// One network as this computer sees it, with the memberships of all its members.
struct VPNConfig {
    Opt<QString> netName;
    Opt<QString> netid;
    Opt<QString> description;
    RecordList<VPN> vpns;

    template <typename V, typename S> static void fields(V& v, S& s) {
        v("netName", s.netName, Rule::Required);
        v("netid", s.netid, Rule::Required);
        v("description", s.description, Rule::Optional);
        v("vpns", s.vpns, Rule::Required);
    }

    static Ptr<VPNConfig> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;
    static Ptr<VPNConfig> copy(const VPNConfig& other);
};

} // namespace corvane
