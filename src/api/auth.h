#pragma once

// Sign-in: the signed-in user's record, kept in memory only, and the
// operations that obtain it, test it and drop it. The account service runs
// an authorisation-code sign-in in the sign-in window, which hands the code
// back through the program's own URL scheme; the code is exchanged for an
// access token.

#include "models/account.h"
#include "models/auth.h"
#include "platform/sign_in_window.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <chrono>
#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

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
// URL of the user's picture.
inline QString picture;
// The user's picture as Base64 PNG text.
inline QString userPicture;
// The last sign-in offered at most one identity provider.
inline bool singleProvider = false;
// A sign-in or sign-out is under way.
inline bool authInProgress = false;

// How long a sign-in waits for its parameters (tests shorten it).
inline std::chrono::milliseconds signInParametersWait = std::chrono::seconds(15);

// The sign-in hands control back through this redirect URI of the program's
// own scheme.
// Reloads the shown VPN panel's networks from the record; the panel
// installs it when it is first shown. The sign-in calls it after taking over
// a device of the account.
inline std::function<void()> reloadShownPanel;
// Told after each completed sign-in, with the context that asked for it;
// it must not wait. The wizards install it: a run of theirs that never
// ended, and that only a signed-in user can finish, is finished then.
inline std::function<void(QPointer<QObject> context)> afterSignIn;

inline const QString kRedirectUri = QStringLiteral("com.corvane.agent://callback/agent");

// True while a sign-in record exists and has not expired; an expired record
// is dropped, with the current account, as this answers.
bool isLoggedIn();

// Forgets the sign-in: credentials, the current account and the user texts.
// A sign-in or sign-out under way goes on (authInProgress stays as it is).
void dropSignIn();

// The sign-in parameters of `loginServer`. Fails with "Failed to get OAuth2
// URL" on any failure.
QCoro::Task<Auth> getOAuth2Url();

// Runs the sign-in window for `auth` and exchanges the code that it returns
// for an access token; then fetches the user record and sets `credentials`
// (left unset when the user record is refused). The window opens the code
// URL of `auth` only when a provider is chosen and the URL is on
// loginServer's origin; otherwise loginServer itself. Fails when the window
// fails (closed, no web view), with "Failed to get token", and on a user
// record without "sub" or with a "picture" that is not a URL.
QCoro::Task<> oldAuthenicate(Auth auth);

// Signs in when nobody is, else signs out. True only for a completed sign-in:
// somebody signed in, this computer registered as a device of the account
// (kept, taken over or made anew) and remembered in the preferences. Never
// fails. `context` is the calling view; null once it is gone (no dialogs are
// shown then). One runs at a time: a call while one runs waits for it and
// answers its result. A new sign-in lowers `unauthorized`.
QCoro::Task<bool> login(QPointer<QObject> context);

// Signs out through login() while the sign-in is valid.
QCoro::Task<> logout(QPointer<QObject> context);

// The sign-out: opens the account service's sign-out page in the sign-in
// window (its failure is only logged), then forgets the sign-in.
QCoro::Task<> logoutAllPlatforms();

// Installs and starts the tunnel of this device's enabled VPN, when there is
// one and `context` is still there, then waits 1 s. Never fails.
QCoro::Task<> enableVPN(QPointer<QObject> context);

// One sign-in button of the identity-provider chooser.
struct ProviderButton {
    QString connection;
    QString label;
    // A packaged image, relative to the assets folder's parent ("assets/apple.png").
    QString icon;
};

// The state of the identity-provider chooser (LoginScreen.qml): the buttons
// of the known providers that `providers` lists, in the chooser's own order.
class LoginScreenState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList providers READ providers WRITE setProviders NOTIFY providersChanged)
    // Maps with "connection", "label", "icon" (a qrc URL) and "state" (this
    // object, for the buttons to report to).
    Q_PROPERTY(QVariantList buttons READ buttonList NOTIFY providersChanged)

  public:
    using QObject::QObject;

    // The known providers in button order: Apple, Google, Microsoft, Corvane;
    // a button for each whose connection id `providers` holds exactly.
    static QList<ProviderButton> buttonsFor(const QStringList& providers);

    QStringList providers() const { return m_providers; }
    void setProviders(const QStringList& providers);
    QVariantList buttonList() const;

    // A button was pressed.
    Q_INVOKABLE void choose(const QString& connection) { emit chosen(connection); }

  signals:
    void providersChanged();
    void chosen(const QString& connection);

  private:
    QStringList m_providers;
};

} // namespace corvane
