#pragma once

#include "models/json_codec.h"

namespace corvane {

// A subscription of the account, as the services screen lists it.
struct Subscription {
    Opt<QString> id;
    Opt<QString> name;
    Opt<QString> description;
    Opt<QString> status;
    Opt<std::int64_t> credits;
    Opt<DateTime> expires;

    template <typename V, typename S> static void fields(V& v, S& s) {
        v("id", s.id, Rule::Required);
        v("name", s.name, Rule::Required);
        v("description", s.description, Rule::Optional);
        v("status", s.status, Rule::Required);
        v("credits", s.credits, Rule::Required);
        v("expires", s.expires, Rule::Optional);
    }

    static Ptr<Subscription> fromJson(const nlohmann::json& object);
    OrderedJson toJson(JsonForm form = JsonForm::Wire) const;

    // An active subscription whose expiry has passed reads as expired.
    void markExpired(const DateTime& now);
};

RecordList<Subscription> parseSubscriptionList(const QString& text);

} // namespace corvane
