/*
 * Describes a network and its policies, and declares the parsers that turn text into one network
 * or a list of them. Each record has one fields() template that hands a visitor the JSON key, the
 * member and the rule for each value, so a new member needs its line there as well.
 */
#pragma once

#include "models/vpn.h"

namespace corvane {

// A network's policies.
struct Policies {
    Opt<bool> userEndpoints;
    Opt<bool> onlyEndpoints;

    // S is a template parameter so that one list serves both a const record and one that is being
    // filled.
    template <typename V, typename S> static void fields(V& v, S& s) {
        v("userEndpoints", s.userEndpoints, Rule::Required);
        v("onlyEndpoints", s.onlyEndpoints, Rule::Required);
    }

    static Ptr<Policies> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;
};

// A network of the account. Its default settings travel under "default".
struct Network {
    Opt<QString> id;
    Opt<QString> accountid;
    Opt<QString> netName;
    Opt<QString> description;
    Opt<QStringList> tags;
    Opt<QString> createdBy;
    Opt<QString> updatedBy;
    Opt<DateTime> created;
    Opt<DateTime> updated;
    Opt<bool> forceUpdate;
    Opt<bool> critical;
    Ptr<Policies> policies;
    // Named apart from its key because `default` is a C++ keyword.
    Ptr<Settings> defaultSettings;
    // The Opt keeps a network with no list at all apart from one whose list is empty.
    Opt<RecordList<VPN>> vpns;

    template <typename V, typename S> static void fields(V& v, S& s) {
        v("id", s.id, Rule::Required);
        v("accountid", s.accountid, Rule::Required);
        v("netName", s.netName, Rule::Required);
        v("description", s.description, Rule::Required);
        v("tags", s.tags, Rule::OptionalEmptyList);
        v("createdBy", s.createdBy, Rule::Required);
        v("updatedBy", s.updatedBy, Rule::Required);
        v("created", s.created, Rule::Optional);
        v("updated", s.updated, Rule::Optional);
        v("forceUpdate", s.forceUpdate, Rule::Required);
        v("critical", s.critical, Rule::Required);
        v("policies", s.policies, Rule::Required);
        v("default", s.defaultSettings, Rule::Optional);
        v("vpns", s.vpns, Rule::Optional);
    }

    static Ptr<Network> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;
};

Ptr<Network> parseNetwork(const QString& text);
RecordList<Network> parseNetworkList(const QString& text);

} // namespace corvane
