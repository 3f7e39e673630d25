/*
 * Signs a user in or out through the account service and ties this computer to a device of the
 * account. login() lets one run through at a time and hands it to signInOrOut(), which signs out
 * when a record exists and otherwise fetches the parameters, obtains code, token and user record
 * through oldAuthenicate(), reads the accounts and settles on a device. The steps pass their
 * results through process-wide state such as credentials, loginServer, message and config, so
 * their order matters: the record must exist before the account look-up, and the preferences are
 * written after a device is known. LoginScreenState supplies the buttons for choosing a provider.
 */
#include "api/auth.h"

#include "api/api.h"
#include "api/config.h"
#include "api/device_name.h"
#include "api/vpn_api.h"
#include "platform/sign_in_window.h"
#include "platform/single_instance.h"
#include "platform/ui_service.h"
#include "utilities/async.h"
#include "utilities/background.h"
#include "utilities/debug.h"
#include "utilities/http.h"
#include "utilities/settlement.h"

#include <QHostAddress>
#include <QJSEngine>
#include <QScopeGuard>
#include <QUrlQuery>

namespace corvane {

using namespace std::chrono_literals;

namespace {

// Trailing slashes go, however many, so that the paths appended below start with exactly one. An
// empty loginServer stays empty; the URL built from it has no scheme and is refused by
// requireWebAddress().
QString signInBase() {
    QString base = loginServer;
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// fromEncoded() takes the text as already percent-encoded, so the caller must encode whatever in
// `rest` needs it.
QUrl authEndpoint(const QString& rest) {
    return QUrl::fromEncoded((signInBase() + QStringLiteral("/api/v1.0/auth/") + rest).toUtf8());
}

// Empty when there is no message, no device in it or no server on the device. signInOrOut()
// compares it with loginServer to tell whether the sign-in moves to another server.
QString deviceServer() {
    return message && message->device ? message->device->server.value_or(QString()) : QString();
}

void requireWebAddress(const QUrl& url) {
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        throw Exception(QStringLiteral("Invalid account service address"));
}

// The code and the token go only over https, or over http to this computer.
void requireSafeTransport(const QUrl& url) {
    // The scheme is settled first, so that anything other than http in the next test can only be
    // https.
    requireWebAddress(url);
    if (url.scheme() == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw Exception(
            QStringLiteral("Refusing to send sign-in secrets over plain http to %1").arg(url.host()));
}

// authInProgress for the length of one sign-in or sign-out, however it ends.
// The sign-out inside a sign-in's own sign-out branch nests: the flag stays
// up until the outermost one ends.
int inProgressDepth = 0;
struct InProgress {
    InProgress() {
        ++inProgressDepth;
        authInProgress = true;
    }
    // A sign-out started by login() counts 1 in signInOrOut() and 2 in logoutAllPlatforms(); the
    // inner end brings it to 1 and the flag stays true, the outer end to 0 and it falls.
    ~InProgress() { authInProgress = --inProgressDepth > 0; }
    // A copy would lower the count a second time without having raised it.
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;
};

// The sign-in or sign-out under way. A second call of login() while it runs
// (a double press, a screen asking for a sign-in meanwhile) waits for it and
// answers its result instead of starting another.
struct SignInRun {
    Settlement done;
    // Stays false unless login() stores a result, so a run that ends by an exception answers false
    // to those who wait.
    bool result = false;
};
// Null while nothing runs. The pointer is shared because a waiting call still reads the result
// after the run has been taken out of here.
std::shared_ptr<SignInRun> runningSignIn;

// The sign-in, or the sign-out when somebody is signed in: login()'s work.
QCoro::Task<bool> signInOrOut(QPointer<QObject> context);

// Does nothing when no dialog was shown yet, when it is already closed, or when the calling view
// is gone.
void closeProgress(const std::shared_ptr<ProgressDialog>& progress, const QPointer<QObject>& context) {
    if (progress && progress->isOpen() && context)
        progress->close();
}

// After a failed parameter fetch: the server that was tried is forgotten when
// it remembers nobody, unless it is the default account service.
void forgetUnusedServer(const QString& server) {
    // `entry` points into config.servers and must not be used after the removal below.
    const prefs::Server* entry = config.servers.find(server);
    if (!entry || !entry->accounts.isEmpty() || server == defaultServerUrl())
        return;
    config.servers.remove(server);
    detach(saveConfig(), QStringLiteral("saveConfig"));
}

// A text value of the user record: none when absent or null, a failure when
// of another type or when `required` and missing.
std::optional<QString> userText(const nlohmann::json::object_t& record, const char* key, bool required) {
    // A JSON null counts as absent. With `required` the function either throws or returns a value,
    // so such a caller may dereference the result directly.
    const auto it = record.find(key);
    if (it == record.end() || it->second.is_null()) {
        if (required)
            throw Exception(QStringLiteral("the user record has no \"%1\"").arg(QString::fromUtf8(key)));
        return std::nullopt;
    }
    if (!it->second.is_string())
        throw Exception(QStringLiteral("the user record's \"%1\" is not text").arg(QString::fromUtf8(key)));
    return QString::fromStdString(it->second.get<std::string>());
}

} // namespace

// More than a test: it clears the record once the present time reaches expiresAt, so a caller must
// not rely on credentials still being set after a false answer. The name, e-mail and picture texts
// are left to dropSignIn().
bool isLoggedIn() {
    if (credentials && QDateTime::currentDateTimeUtc() < credentials->expiresAt)
        return true;
    credentials.reset();
    currentAccount.reset();
    return false;
}

// loginServer, message and the preferences are not touched, so the next sign-in can still compare
// itself with the device and server used before.
void dropSignIn() {
    credentials.reset();
    currentAccount.reset();
    userName.clear();
    userEmail.clear();
    picture.clear();
    userPicture.clear();
}

// --- The sign-in parameters and the token ------------------------------------

QCoro::Task<Auth> getOAuth2Url() {
    // Whatever fails, from the address check to the parsing, is logged here with its cause and
    // then leaves through the one throw at the end, so callers see a single message.
    try {
        // The redirect URI goes into the query as it is.
        const QUrl url = authEndpoint(QStringLiteral("oauth2_url?redirect_uri=") + kRedirectUri);
        requireWebAddress(url);
        qCDebug(lcAuth).noquote() << "GET" << redact::url(url.toString());
        HttpRequest request{"GET", url, HttpHeaders(), std::nullopt, CorvaneHttp::kDefaultTimeout};
        auto sending = xhttp().send(std::move(request));
        const HttpResponse response = co_await std::move(sending);
        if (response.statusCode != 200)
            throw Exception(QStringLiteral("answered %1").arg(response.statusCode));
        co_return Auth::fromJson(parseJson<nlohmann::json::object_t>(response.body()));
    } catch (const std::exception& e) {
        qCWarning(lcAuth).noquote() << "the sign-in parameters could not be fetched:" << ownFailureText(e);
    }
    throw Exception(QStringLiteral("Failed to get OAuth2 URL"));
}

// `auth` is taken by value because the code is written into it and it has to outlive the
// suspensions. credentials is set in the last step; a refused user record ends the call without an
// exception, so the caller must test credentials afterwards.
QCoro::Task<> oldAuthenicate(Auth auth) {
    const QString base = signInBase();
    // The account service's own page is the starting point whenever the code URL cannot be used,
    // and also when no connection is set.
    QString start = base + QStringLiteral("?redirect_uri=") + kRedirectUri;
    if (!auth.connection.isEmpty()) {
        // Encoded because it becomes a query value: "google-oauth2" stays as it is, while "a&b"
        // becomes "a%26b" and cannot start another parameter.
        const QString connection = QString::fromLatin1(QUrl::toPercentEncoding(auth.connection));
        // The code URL comes out of the fetched parameters, so its origin is compared with the
        // account service before it is opened. The connection is appended with "&", which expects
        // a query to be there already.
        if (!auth.codeUrl.isEmpty() && sameOrigin(QUrl(auth.codeUrl), QUrl(base))) {
            start = auth.codeUrl + QStringLiteral("&connection=") + connection;
        } else {
            if (!auth.codeUrl.isEmpty())
                qCWarning(lcAuth)
                    << "the code URL of the sign-in parameters is not on the account service; not opened";
            start += QStringLiteral("&connection=") + connection;
        }
    }
    const QUrl startUrl(start);
    requireWebAddress(startUrl);

    auto window = platform::signInWindow().authenticate(startUrl, kCallbackScheme);
    const QUrl returned = co_await std::move(window);
    // Fully decoded because the code goes into a JSON body next, not into a URL: "4%2Fab" in the
    // query becomes "4/ab".
    auth.code = QUrlQuery(returned).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);

    const QUrl exchangeUrl = authEndpoint(QStringLiteral("oauth2_exchange"));
    // Must stay ahead of the request, since the body carries the code.
    requireSafeTransport(exchangeUrl);
    const OrderedJson body{
        {"grant_type", "authorization_code"},      {"code", auth.code.toStdString()},
        {"state", auth.state.toStdString()},       {"redirect_uri", auth.redirect_uri.toStdString()},
        {"clientId", auth.clientId.toStdString()},
    };
    HttpHeaders jsonHeaders;
    jsonHeaders.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    jsonHeaders.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
    HttpRequest exchange{"POST", exchangeUrl, jsonHeaders, QString::fromUtf8(encodeJson(body)),
                         CorvaneHttp::kDefaultTimeout};
    auto exchanging = xhttp().send(std::move(exchange));
    const HttpResponse exchanged = co_await std::move(exchanging);

    // The service answers with the token as a JSON string.
    QString token = exchanged.statusCode == 200 ? exchanged.body() : QString();
    // An answer of "abc" in quotes with a line break after it becomes abc. Any status but 200 has
    // already become an empty text, so both kinds of failure meet in the test below.
    token.remove(QLatin1Char('"'));
    token = token.trimmed();
    if (token.isEmpty()) {
        qCWarning(lcAuth) << "the code exchange answered" << exchanged.statusCode << "without a token";
        throw Exception(QStringLiteral("Failed to get token"));
    }
    // Counted here as 86,400 seconds and not read from the answer. It is taken before the user
    // request, so the time spent on that request is part of the lifetime.
    const QDateTime expiresAt = QDateTime::currentDateTimeUtc().addSecs(24 * 60 * 60);

    const QUrl userUrl = authEndpoint(QStringLiteral("user"));
    // Tested again because authEndpoint() reads loginServer anew, which may have changed during
    // the wait, and this request carries the token.
    requireSafeTransport(userUrl);
    HttpHeaders userHeaders;
    userHeaders.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + token);
    userHeaders.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
    HttpRequest who{"GET", userUrl, userHeaders, std::nullopt, CorvaneHttp::kDefaultTimeout};
    auto asking = xhttp().send(std::move(who));
    const HttpResponse user = co_await std::move(asking);
    // Leaves credentials unset without throwing; signInOrOut() notices that and ends the sign-in.
    if (user.statusCode != 200) {
        qCWarning(lcAuth) << "the user record answered" << user.statusCode;
        co_return;
    }
    const auto record = parseJson<nlohmann::json::object_t>(user.body());
    // Called for its exception alone: a record without a textual "sub" is refused, the value
    // itself is not kept.
    userText(record, "sub", true);
    const QString pictureUrl = *userText(record, "picture", true);
    // An empty picture is no picture, not a broken one.
    if (!pictureUrl.isEmpty() && !QUrl(pictureUrl, QUrl::StrictMode).isValid())
        throw Exception(QStringLiteral("the user record's picture is not a URL"));
    const QString name = userText(record, "name", false).value_or(QString());
    const QString email = userText(record, "email", false).value_or(QString());
    const QString ownPicture = userText(record, "userPicture", false).value_or(QString());

    // Everything that can refuse the record lies above, and nothing below suspends, so other code
    // does not see a half-filled sign-in.
    userName = name;
    picture = pictureUrl;
    userPicture = ownPicture;
    // The e-mail stored here, not userEmail, is what signInOrOut() later uses as the key of the
    // account in the preferences.
    credentials = SignInRecord{token, expiresAt, SignInUser{name, email}};
    // A new session: a refusal that the one before met no longer holds.
    unauthorized = false;
    qCInfo(lcAuth) << "signed in";
}

// --- Sign-in and sign-out ------------------------------------------------------

QCoro::Task<bool> login(QPointer<QObject> context) {
    // The local copy keeps the run alive while this call waits, as the owner clears runningSignIn
    // before it settles. Nothing suspends between this test and the storing of a new run, so two
    // calls on the same thread cannot both start one.
    const std::shared_ptr<SignInRun> running = runningSignIn;
    if (running) {
        qCInfo(lcAuth) << "a sign-in or sign-out is under way; waiting for its end";
        QFuture<void> finished = running->done.future();
        co_await finished;
        const bool joined = running->result;
        co_return joined;
    }
    const auto run = std::make_shared<SignInRun>();
    runningSignIn = run;
    // However it ends, those who wait are let go.
    const auto release = qScopeGuard([run] {
        // Cleared before settling, so that a waiting call which resumes and calls login() again
        // starts a new run instead of joining the finished one.
        if (runningSignIn == run)
            runningSignIn.reset();
        run->done.settle();
    });
    auto signingIn = signInOrOut(context);
    const bool result = co_await std::move(signingIn);
    // Stored before the guard settles the run, since the waiting calls read it as soon as they
    // resume. They return without calling afterSignIn, which therefore runs once per completed
    // sign-in. During that callback the run still counts as under way, and a login() made from it
    // would join this run.
    run->result = result;
    if (result && afterSignIn)
        afterSignIn(context);
    co_return result;
}

namespace {

QCoro::Task<bool> signInOrOut(QPointer<QObject> context) {
    api();
    const InProgress inProgress;

    // The record itself is tested, not its expiry: an expired one that isLoggedIn() has not yet
    // dropped also leads to a sign-out.
    if (credentials) {
        auto signingOut = logoutAllPlatforms();
        co_await std::move(signingOut);
        dropSignIn();
        co_return false;
    }

    Auth auth;
    // This fetch has a try block of its own because its failure is treated differently: the server
    // may be forgotten and an alert is shown, whereas later failures are logged and end the
    // sign-in quietly.
    try {
        auto fetching = withTimeout(getOAuth2Url(), signInParametersWait,
                                    QStringLiteral("fetching the sign-in parameters"));
        auth = co_await std::move(fetching);
    } catch (const std::exception& e) {
        qCWarning(lcAuth).noquote() << "sign-in stopped:" << failureText(e);
        // Has to come before loginServer is overwritten, as it is the failed server that is looked
        // up.
        forgetUnusedServer(loginServer);
        loginServer = deviceServer();
        // Detached, so the sign-in ends at once and does not wait until the alert is dismissed.
        if (context)
            detach(ui().showAlert(context, Alert{QStringLiteral("error"),
                                                 QStringLiteral("failure connecting to the server"),
                                                 {QStringLiteral("ok")}}),
                   QStringLiteral("error dialog"));
        co_return false;
    }

    // Declared outside the try block so that the common failure exit at the end can close it too.
    std::shared_ptr<ProgressDialog> progress;
    try {
        // With no provider or a single one there is nothing to choose, and auth.connection goes on
        // as the parameters gave it. From two upwards the chooser decides it.
        if (auth.providers.size() < 2) {
            singleProvider = true;
            auto signingIn = oldAuthenicate(auth);
            co_await std::move(signingIn);
        } else {
            singleProvider = false;
            if (!context)
                co_return false;
            auto choosing = ui().chooseProvider(context, auth.providers);
            const std::optional<QString> chosen = co_await std::move(choosing);
            // No choice is handled like a failure: the outer handler logs it and the result is
            // false.
            if (!chosen)
                throw Exception(QStringLiteral("no identity provider was chosen"));
            auth.connection = *chosen;
            auto signingIn = oldAuthenicate(auth);
            co_await std::move(signingIn);
        }

        // The e-mail comes first: the account look-up is made with it.
        if (!credentials || credentials->user.email.isEmpty())
            throw Exception(QStringLiteral("the sign-in named no e-mail address"));
        // A copy, because credentials may be emptied by isLoggedIn() or dropSignIn() while this
        // coroutine is suspended.
        const QString email = credentials->user.email;

        bool suspended = false;
        // A failure in here is logged and the sign-in goes on with the name and pictures that
        // oldAuthenicate() stored.
        try {
            auto fetching = api().getAccounts();
            const RecordList<Account> accounts = co_await std::move(fetching);
            if (accounts.isEmpty())
                throw Exception(QStringLiteral("the user belongs to no account"));
            Ptr<Account> own = accounts.first();
            for (const auto& account : accounts) {
                // The account that is its own parent is preferred: of (id a2, parent a1) and (id
                // a1, parent a1) the second is taken. Without such an account the first of the
                // list stands. The test of the id keeps two unset values from counting as equal.
                if (account->id && account->id == account->parent) {
                    own = account;
                    break;
                }
            }
            currentAccount = own;
            // These replace the texts of the user record, with an empty text where the account has
            // none.
            userName = own->name.value_or(QString());
            picture = own->picture.value_or(QString());
            userPicture = own->userPicture.value_or(QString());
            userEmail = own->email.value_or(QString());
            suspended = own->status == QLatin1String("Suspended");
        } catch (const std::exception& e) {
            qCWarning(lcAuth).noquote() << "the accounts of the user could not be read:" << ownFailureText(e);
        }
        if (suspended) {
            qCWarning(lcAuth) << "the account is suspended; ending";
            auto disconnecting = vpnApi().disconnect();
            co_await std::move(disconnecting);
            exitZero();
            co_return false;
        }

        if (context)
            progress = ui().showProgress(context, QStringLiteral("logging in..."));

        try {
            // Another server or another user means that the running tunnel belongs to the former
            // sign-in. It has to be looked up now, while message still describes the former
            // device; further down message is replaced. A failure does not stop the sign-in.
            if (loginServer != deviceServer() || email != config.lastEmail) {
                if (Ptr<VPN> vpn = vpnApi().findOurEnabledVPN(*message)) {
                    auto stopping = vpnApi().stopTunnel(vpn);
                    co_await std::move(stopping);
                    auto pause = delay(1s);
                    co_await std::move(pause);
                }
            }
        } catch (const std::exception& e) {
            qCWarning(lcAuth).noquote()
                << "stopping the tunnel before the sign-in failed:" << ownFailureText(e);
        }

        // The device id that the preferences hold for this server and e-mail; empty when this pair
        // has not been remembered.
        QString remembered;
        if (const prefs::Server* server = config.servers.find(loginServer)) {
            if (const prefs::Account* account = server->accounts.find(email))
                remembered = account->device;
        }

        QString deviceId;
        // True when server, user and device are the same as last time, for instance "d1" both
        // remembered and in message; the present settings are then kept and nothing is registered.
        // An empty `remembered` is ruled out because a device without an id also reads as empty.
        const bool unchanged = api().isSettings() && loginServer == deviceServer() &&
                               loginServer == config.lastServer && email == config.lastEmail &&
                               !remembered.isEmpty() && remembered == message->device->id.value_or(QString());
        if (unchanged) {
            deviceId = remembered;
        } else {
            auto naming = getDeviceName();
            const QString name = co_await std::move(naming);
            RecordList<Device> devices;
            // Asked again because time has passed in the waits above. With an expired sign-in the
            // list stays empty and the path leads to a new registration.
            if (isLoggedIn()) {
                auto listing = api().getDevices();
                devices = co_await std::move(listing);
            }
            Ptr<Device> match;
            for (const auto& device : devices) {
                // Either the name and the creator both fit, or the id is the remembered one; a
                // device of the same name created by another user does not match by name. The
                // first fit in the list wins, even if a later one has the remembered id.
                if ((device->name == name && device->createdBy == email) ||
                    (!remembered.isEmpty() && device->id == remembered)) {
                    match = device;
                    break;
                }
            }

            // Set after the last step that can fail. A handler cannot contain co_await, so this
            // flag carries a failed take-over out to the registration below.
            bool takenOver = false;
            if (match) {
                try {
                    // The settings are reset and the matched device is put in before the first
                    // getStatus(), which takes no argument. The secrets are then repaired and the
                    // result saved before the second getStatus(), whose answer is what the
                    // listeners and the panel get to see.
                    message = api().resetSettings();
                    message->device = match;
                    auto first = api().getStatus();
                    Ptr<Message> fetched = co_await std::move(first);
                    message = fetched;
                    auto repairing = fixupAllSecrets(message);
                    Ptr<Message> repaired = co_await std::move(repairing);
                    message = repaired;
                    message = api().saveSettings(message);
                    message->eTag = QString();
                    auto second = api().getStatus();
                    Ptr<Message> full = co_await std::move(second);
                    message = full;
                    api().notifyListeners(message);
                    // The panel shows the taken-over device's networks.
                    if (reloadShownPanel)
                        reloadShownPanel();
                    // Detached, so that installing and starting the tunnel, with its pause of a
                    // second, does not hold up the sign-in.
                    if (context)
                        detach(enableVPN(context), QStringLiteral("enableVPN"));
                    refreshNeeded = true;
                    // Taken from the listed device, because message has been replaced by fetched
                    // records since.
                    deviceId = match->id.value_or(QString());
                    takenOver = true;
                    qCInfo(lcAuth) << "took over the device of the account";
                } catch (const std::exception& e) {
                    qCWarning(lcAuth).noquote()
                        << "taking over the device failed, registering anew:" << ownFailureText(e);
                }
            }

            if (!takenOver) {
                // Also reached after a take-over that broke off half-way, so it begins from reset
                // settings and not from the message that the attempt left behind.
                Ptr<Message> msg = api().resetSettings();
                refreshNeeded = true;
                // Registering needs the view. Stopping here leaves the preferences without an
                // entry for a device that was never made.
                if (!context)
                    throw Exception(QStringLiteral("the view is gone; this device was not registered"));
                auto making = api().makeDevice(context);
                Ptr<Device> made = co_await std::move(making);
                msg->device = made;
                api().saveSettings(msg);
                deviceId = msg->device->id.value_or(QString());
            }
        }
        // An empty id must not reach the preferences: it would read as "nothing remembered" at the
        // next sign-in.
        if (deviceId.isEmpty())
            throw Exception(QStringLiteral("the sign-in has no device to remember"));

        // Written this late so that a sign-in which failed on the way leaves the last completed
        // one in place for the comparisons above.
        config.lastEmail = email;
        config.lastServer = loginServer;
        // A server used for the first time has no entry yet and gets one. Its accounts are keyed
        // by e-mail, which is how `remembered` is found next time.
        prefs::Server* server = config.servers.find(loginServer);
        if (!server)
            server = &config.servers.insert(loginServer, prefs::Server{});
        server->accounts.insert(email, prefs::Account{deviceId});
        // Not awaited: the sign-in counts as completed even if the file cannot be written.
        detach(saveConfig(), QStringLiteral("saveConfig"));

        closeProgress(progress, context);
        co_return true;
    } catch (const std::exception& e) {
        qCWarning(lcAuth).noquote() << "sign-in failed:" << ownFailureText(e);
    }
    closeProgress(progress, context);
    co_return false;
}

} // namespace

// login() signs in when nobody is signed in, so without this test a sign-out could open a sign-in.
// If a run is already under way, the call merely waits for its end.
QCoro::Task<> logout(QPointer<QObject> context) {
    if (!isLoggedIn())
        co_return;
    auto signingOut = login(context);
    co_await std::move(signingOut);
}

// The page's failure is caught before the record is dropped, so the user is signed out locally
// even when the service cannot be reached or the window is closed.
QCoro::Task<> logoutAllPlatforms() {
    const InProgress inProgress;
    try {
        const QUrl url = authEndpoint(QStringLiteral("logout?redirect_uri=") + kRedirectUri);
        requireWebAddress(url);
        auto window = platform::signInWindow().authenticate(url, kCallbackScheme);
        // The returned URL is not looked at; what counts is that the page has come to its end.
        co_await std::move(window);
    } catch (const std::exception& e) {
        qCWarning(lcAuth).noquote() << "the sign-out page did not complete:" << failureText(e);
    }
    dropSignIn();
    qCInfo(lcAuth) << "signed out";
}

QCoro::Task<> enableVPN(QPointer<QObject> context) {
    try {
        // `context` is tested once, before the first wait, and not used otherwise; a view that
        // disappears later does not stop the start of the tunnel.
        Ptr<VPN> vpn = vpnApi().findOurEnabledVPN(*message);
        if (!vpn || !context)
            co_return;
        auto adding = vpnApi().addTunnel(vpn);
        const bool installed = co_await std::move(adding);
        // Starting after a failed installation would start whatever tunnel was
        // installed before.
        if (!installed)
            co_return;
        auto starting = vpnApi().startTunnel(vpn);
        co_await std::move(starting);
        auto pause = delay(1s);
        co_await std::move(pause);
    } catch (const std::exception& e) {
        qCDebug(lcAuth).noquote() << "enabling the VPN after the sign-in failed:" << failureText(e);
    }
}

// --- The identity-provider chooser ----------------------------------------------

QList<ProviderButton> LoginScreenState::buttonsFor(const QStringList& providers) {
    // The order of this table is the order of the buttons: the list "windowslive", "google-oauth2"
    // gives Google first, then Microsoft. A new provider needs an entry here, since an id that is
    // missing from the table gets no button.
    static const QList<ProviderButton> known{
        {QStringLiteral("apple"), QStringLiteral("Sign in with Apple"), QStringLiteral("assets/apple.png")},
        {QStringLiteral("google-oauth2"), QStringLiteral("Sign in with Google"),
         QStringLiteral("assets/google.png")},
        {QStringLiteral("windowslive"), QStringLiteral("Sign in with Microsoft"),
         QStringLiteral("assets/microsoft.png")},
        {QStringLiteral("Username-Password-Authentication"), QStringLiteral("Sign in with Corvane"),
         QStringLiteral("assets/corvane.png")},
    };
    QList<ProviderButton> out;
    // Going through the table and not through `providers` also means that an id listed twice
    // yields one button.
    for (const auto& button : known)
        if (providers.contains(button.connection, Qt::CaseSensitive))
            out.append(button);
    return out;
}

void LoginScreenState::setProviders(const QStringList& providers) {
    // An equal list, order included, emits nothing, which spares the view from rebuilding its
    // buttons; both properties share this signal.
    if (providers == m_providers)
        return;
    m_providers = providers;
    emit providersChanged();
}

// Built anew at each reading. The cast is needed because a property getter is const, while the
// buttons must be able to call choose() on this object.
QVariantList LoginScreenState::buttonList() const {
    QVariantList out;
    for (const auto& button : buttonsFor(m_providers))
        out.append(
            QVariantMap{{QStringLiteral("connection"), button.connection},
                        {QStringLiteral("label"), button.label},
                        {QStringLiteral("icon"), QStringLiteral("qrc:/") + button.icon},
                        {QStringLiteral("state"), QVariant::fromValue(const_cast<LoginScreenState*>(this))}});
    return out;
}

} // namespace corvane
