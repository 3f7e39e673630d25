/*
 * Holds one device record and the table that ties its members to JSON keys. fields() calls a
 * visitor once per member with the key, the member and its rule, the same three arguments that the
 * call operators of JsonReader and JsonWriter take. One table can thus serve both directions and
 * keep their keys and rules in step. Members are Opt so that an unset value stays distinct from an
 * empty, zero or false one.
 */
#pragma once

#include "models/vpn.h"

namespace corvane {

// A device registered with the account service.
struct Device {
    // Unset is possible even under Rule::Required: JsonReader lets such a key be missing while
    // AbsentRequiredKeys::allowed() holds, so test before use.
    Opt<QString> version;
    Opt<QString> id;
    Opt<QString> server;
    Opt<QString> apiKey;
    Opt<QString> accountid;
    Opt<QString> owner;
    Opt<QString> name;
    Opt<QString> description;
    Opt<QString> type;
    Opt<bool> enable;
    Opt<QStringList> tags;
    Opt<QString> platform;
    Opt<QString> os;
    Opt<QString> arch;
    Opt<std::int64_t> checkInterval;
    Opt<QString> serviceGroup;
    Opt<QString> serviceApiKey;
    Opt<QString> sourceAddress;
    Opt<QString> logging;
    Opt<bool> registered;
    Opt<bool> updateKeys;
    Opt<QString> instanceId;
    Opt<QString> ezCode;
    Opt<QString> push;
    Opt<QString> voip;
    Opt<QString> app;
    Opt<bool> hasSpecialPerms;
    Opt<bool> textEnabled;
    Opt<bool> videoEnabled;
    Opt<bool> conferenceEnabled;
    Opt<QString> createdBy;
    Opt<QString> updatedBy;
    Opt<DateTime> created;
    Opt<DateTime> updated;
    Opt<DateTime> lastSeen;
    Opt<RecordList<VPN>> vpns;

    // S can be deduced as const or not, so the same list works for filling a record and for
    // writing one. A new member needs a line here too, or no visitor will see it. The order of the
    // lines is the order of the visits, so it decides which faulty key is reported first.
    template <typename V, typename S> static void fields(V& v, S& s) {
        v("version", s.version, Rule::Required);
        v("id", s.id, Rule::Required);
        v("server", s.server, Rule::Required);
        v("apiKey", s.apiKey, Rule::Required);
        v("accountid", s.accountid, Rule::Required);
        v("owner", s.owner, Rule::Optional);
        v("name", s.name, Rule::Required);
        v("description", s.description, Rule::Required);
        v("type", s.type, Rule::Optional);
        v("enable", s.enable, Rule::Required);
        // A missing or null "tags" reads as an empty list, unlike the Optional keys, which stay
        // unset.
        v("tags", s.tags, Rule::OptionalEmptyList);
        v("platform", s.platform, Rule::Required);
        v("os", s.os, Rule::Required);
        v("arch", s.arch, Rule::Required);
        // Not RequiredInteger, so JsonReader also takes a fraction and cuts it: 30.7 reads as 30.
        v("checkInterval", s.checkInterval, Rule::Required);
        v("serviceGroup", s.serviceGroup, Rule::Optional);
        v("serviceApiKey", s.serviceApiKey, Rule::Optional);
        v("sourceAddress", s.sourceAddress, Rule::Optional);
        v("logging", s.logging, Rule::Required);
        v("registered", s.registered, Rule::Required);
        v("updateKeys", s.updateKeys, Rule::Required);
        v("instanceId", s.instanceId, Rule::Optional);
        v("ezCode", s.ezCode, Rule::Optional);
        v("push", s.push, Rule::Optional);
        v("voip", s.voip, Rule::Optional);
        v("app", s.app, Rule::Optional);
        // Optional rather than OptionalFalse, so a key that was not sent stays apart from an
        // explicit false.
        v("hasSpecialPerms", s.hasSpecialPerms, Rule::Optional);
        v("textEnabled", s.textEnabled, Rule::Optional);
        v("videoEnabled", s.videoEnabled, Rule::Optional);
        v("conferenceEnabled", s.conferenceEnabled, Rule::Optional);
        v("createdBy", s.createdBy, Rule::Required);
        v("updatedBy", s.updatedBy, Rule::Required);
        // Optional covers only absent and null; text that DateTime::parse refuses still fails the
        // read.
        v("created", s.created, Rule::Optional);
        v("updated", s.updated, Rule::Optional);
        v("lastSeen", s.lastSeen, Rule::Optional);
        v("vpns", s.vpns, Rule::Optional);
    }

    static Ptr<Device> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;
    // A new record equal to `other`, with tags and vpns of its own.
    static Ptr<Device> copy(const Device& other);
};

Ptr<Device> parseDevice(const QString& text);
RecordList<Device> parseDeviceList(const QString& text);

} // namespace corvane
