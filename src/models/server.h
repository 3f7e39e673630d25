/*
 * Describes a server record and declares the parser for a list of them. The keys, members and
 * rules stand together in fields(), where no key is optional; there is no parser here for the text
 * of a single server.
 */
#pragma once

#include "models/json_codec.h"

namespace corvane {

// A relay or exit location offered by the account service.
struct Server {
    Opt<QString> id;
    Opt<QString> name;
    Opt<QString> description;
    Opt<QString> continent;
    Opt<QString> ipAddress;
    Opt<std::int64_t> portMin;
    Opt<std::int64_t> portMax;
    Opt<QString> serviceGroup;
    Opt<QString> serviceApiKey;
    Opt<QString> defaultSubnet;

    template <typename V, typename S> static void fields(V& v, S& s) {
        v("id", s.id, Rule::Required);
        v("name", s.name, Rule::Required);
        v("description", s.description, Rule::Required);
        v("continent", s.continent, Rule::Required);
        v("ipAddress", s.ipAddress, Rule::Required);
        // The two port bounds use RequiredInteger, while servicePort of Service uses Required, so
        // the rule cannot be carried from one record to the other unchecked.
        v("portMin", s.portMin, Rule::RequiredInteger);
        v("portMax", s.portMax, Rule::RequiredInteger);
        v("serviceGroup", s.serviceGroup, Rule::Required);
        v("serviceApiKey", s.serviceApiKey, Rule::Required);
        v("defaultSubnet", s.defaultSubnet, Rule::Required);
    }

    static Ptr<Server> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;
};

RecordList<Server> parseServerList(const QString& text);

} // namespace corvane
