/*
 * Describes a membership and declares the parsers for one or a list. The record links Settings to
 * Device: it holds up to two Settings records and may list devices, which can hold memberships in
 * turn. fields() gives the key and rule of each member, and copy() duplicates the nested devices
 * but shares the Settings.
 */
#pragma once

#include "models/settings.h"

namespace corvane {

// The forward declaration is enough because the list below holds pointers to Device. It also
// breaks the circle, since Device itself holds VPN records.
struct Device;

// One device's membership in one network.
struct VPN {
    Opt<QString> id;
    Opt<QString> accountid;
    Opt<QString> deviceid;
    Opt<QString> name;
    Opt<QString> netid;
    Opt<QString> netName;
    Opt<QString> role;
    Opt<QString> type;
    Opt<std::int64_t> failover;
    Opt<std::int64_t> failCount;
    Opt<bool> enable;
    Opt<QStringList> tags;
    Opt<bool> complete;
    Opt<bool> textEnabled;
    Opt<bool> videoEnabled;
    Opt<bool> conferenceEnabled;
    Opt<QString> createdBy;
    Opt<QString> updatedBy;
    Opt<DateTime> created;
    Opt<DateTime> updated;
    // Shared with copies of this record, so a change made through one pointer shows in the others.
    // To change a copy alone, give it a new Settings record first.
    Ptr<Settings> current;
    Ptr<Settings> defaultSettings;
    // Null when there is no list, which differs from an empty list; test it before looping.
    Opt<RecordList<Device>> devices;

    template <typename V, typename S> static void fields(V& v, S& s) {
        v("id", s.id, Rule::Required);
        v("accountid", s.accountid, Rule::Required);
        v("deviceid", s.deviceid, Rule::Required);
        v("name", s.name, Rule::Required);
        v("netid", s.netid, Rule::Required);
        v("netName", s.netName, Rule::Required);
        v("role", s.role, Rule::Optional);
        v("type", s.type, Rule::Optional);
        v("failover", s.failover, Rule::Required);
        v("failCount", s.failCount, Rule::Required);
        v("enable", s.enable, Rule::Required);
        v("tags", s.tags, Rule::OptionalEmptyList);
        v("complete", s.complete, Rule::OptionalFalse);
        v("textEnabled", s.textEnabled, Rule::Optional);
        v("videoEnabled", s.videoEnabled, Rule::Optional);
        v("conferenceEnabled", s.conferenceEnabled, Rule::Optional);
        v("createdBy", s.createdBy, Rule::Required);
        v("updatedBy", s.updatedBy, Rule::Required);
        v("created", s.created, Rule::Optional);
        v("updated", s.updated, Rule::Optional);
        v("current", s.current, Rule::Optional);
        // The key is the member's own name here, whereas Network uses "default" for its settings.
        v("defaultSettings", s.defaultSettings, Rule::Optional);
        v("devices", s.devices, Rule::Optional);
    }

    static Ptr<VPN> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;
    // A new record equal to `other`: its tags and devices are its own, while
    // `current` and `defaultSettings` are the very records of `other`.
    static Ptr<VPN> copy(const VPN& other);
};

Ptr<VPN> parseVpn(const QString& text);
RecordList<VPN> parseVpnList(const QString& text);

} // namespace corvane
