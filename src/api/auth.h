#pragma once

#include "models/account.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace corvane {

struct SignInUser {
    QString name;
    QString email;
};

// The signed-in session: kept in memory only, never written anywhere.
struct SignInRecord {
    QString accessToken;
    // The moment of the token exchange plus 24 hours (UTC).
    QDateTime expiresAt;
    SignInUser user;
};

// Process-wide sign-in state.
inline std::optional<SignInRecord> credentials;
// Base URL of the account service for sign-in and account calls.
inline QString loginServer;
// The signed-in user's own account record.
inline Ptr<Account> currentAccount;
inline QString userName;
inline QString userEmail;
inline QString picture;
// The user's picture as Base64 PNG text.
inline QString userPicture;
// The last sign-in offered at most one identity provider.
inline bool singleProvider = false;
// A sign-in or sign-out is under way.
inline bool authInProgress = false;

// True while a sign-in record exists and has not expired; an expired record
// is dropped, with the current account, as this answers.
bool isLoggedIn();

// Forgets the sign-in: credentials, the current account and the user texts.
void dropSignIn();

} // namespace corvane
