/*
 * Turns a filled DevicePush into JSON: toJson() passes the record and the requested form to
 * writeRecord(), and fields() supplies the keys.
 */
#pragma once

#include "models/json_codec.h"

namespace corvane {

// The body of a push request to another device; written only.
struct DevicePush {
    Opt<QString> accountid;
    Opt<QString> deviceId;
    Opt<QString> apiKey;
    Opt<QString> netid;
    Opt<QString> toDeviceId;
    Opt<bool> isVoIP;
    Opt<QString> title;
    Opt<QString> message;

    // Each key is Optional, so the rules mark no member as one the caller must fill.
    template <typename V, typename S> static void fields(V& v, S& s) {
        v("accountid", s.accountid, Rule::Optional);
        v("deviceId", s.deviceId, Rule::Optional);
        v("apiKey", s.apiKey, Rule::Optional);
        v("netid", s.netid, Rule::Optional);
        v("toDeviceId", s.toDeviceId, Rule::Optional);
        v("isVoIP", s.isVoIP, Rule::Optional);
        v("title", s.title, Rule::Optional);
        v("message", s.message, Rule::Optional);
    }

    OrderedJson toJson(JsonForm form = JsonForm::Wire) const { return writeRecord(*this, form); }
};

} // namespace corvane
