#include "api/auth.h"

namespace corvane {

bool isLoggedIn() {
    if (credentials && QDateTime::currentDateTimeUtc() < credentials->expiresAt)
        return true;
    credentials.reset();
    currentAccount.reset();
    return false;
}

void dropSignIn() {
    credentials.reset();
    currentAccount.reset();
    userName.clear();
    userEmail.clear();
    picture.clear();
    userPicture.clear();
    authInProgress = false;
}

} // namespace corvane
