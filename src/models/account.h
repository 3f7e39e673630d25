/*
 * Holds an account or member as optional values, with one table that ties each to its JSON key and
 * rule. A visitor passed to fields() walks that table, so the code that handles the record's JSON
 * needs no list of its own.
 */
#pragma once

#include "models/device.h"
#include "models/network.h"

namespace corvane {

// An account, or a member of one.
struct Account {
    // An absent value stays distinct from an empty string, so check a member before dereferencing
    // it.
    Opt<QString> id;
    Opt<QString> parent;
    Opt<QString> email;
    Opt<QString> name;
    Opt<QString> accountName;
    Opt<QString> netId;
    Opt<QString> netName;
    Opt<QString> picture;
    Opt<QString> accountPicture;
    Opt<QString> userPicture;
    Opt<QString> role;
    Opt<QString> status;
    Opt<QString> apiKey;
    Opt<QString> createdBy;
    Opt<QString> updatedBy;
    Opt<DateTime> created;
    Opt<DateTime> updated;
    Opt<RecordList<Network>> networks;
    Opt<RecordList<VPN>> vpns;
    Opt<RecordList<Device>> devices;

    // The record type is a template parameter, so the same table serves a const record and one
    // being filled. A new member needs a line here, or visitors pass it by.
    template <typename V, typename S> static void fields(V& v, S& s) {
        v("id", s.id, Rule::Required);
        v("parent", s.parent, Rule::Required);
        v("email", s.email, Rule::Required);
        v("name", s.name, Rule::Required);
        v("accountName", s.accountName, Rule::Required);
        v("netId", s.netId, Rule::Required);
        v("netName", s.netName, Rule::Required);
        v("picture", s.picture, Rule::Required);
        v("accountPicture", s.accountPicture, Rule::Optional);
        v("userPicture", s.userPicture, Rule::Optional);
        v("role", s.role, Rule::Required);
        v("status", s.status, Rule::Required);
        v("apiKey", s.apiKey, Rule::Required);
        v("createdBy", s.createdBy, Rule::Required);
        v("updatedBy", s.updatedBy, Rule::Required);
        v("created", s.created, Rule::Required);
        v("updated", s.updated, Rule::Required);
        v("networks", s.networks, Rule::Optional);
        v("vpns", s.vpns, Rule::Optional);
        v("devices", s.devices, Rule::Optional);
    }

    static Ptr<Account> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;
};

// Takes the JSON text of a whole list; fromJson takes one object already decoded.
RecordList<Account> parseAccountList(const QString& text);

} // namespace corvane
