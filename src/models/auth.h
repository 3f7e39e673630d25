#pragma once

#include "models/json_codec.h"

namespace corvane {

// The sign-in parameters that the account service hands out. Only clientId,
// state, codeUrl, redirect_uri, connection and providers steer the sign-in;
// oauth2 and audience are carried.
//
// Reading: every key but "connection" and "providers" is required, present,
// not null and of its type; an absent or null "connection" reads as "" and
// an absent or null "providers" as an empty list.
struct Auth {
    bool oauth2 = false;
    QString clientId;
    // Replaced by the code that the sign-in window returns.
    QString code;
    QString state;
    // May be empty.
    QString codeUrl;
    QString redirect_uri;
    QString audience;
    // The identity provider chosen for this sign-in; empty for none.
    QString connection;
    QStringList providers;

    static Auth fromJson(const nlohmann::json& object);
    // The nine keys in reading order.
    OrderedJson toJson() const;
};

Auth parseAuth(const QString& text);

} // namespace corvane
