/*
 * Makes the requests to the account service for this device, its VPNs, networks, services and
 * accounts, and keeps the settings file. A call typically takes token or device-key headers,
 * builds its address with endpoint() and segment(), goes through Api::send, has its status
 * checked, and has the body parsed, often on a worker. The global `message` is the shared current
 * record: it names the server and the device key, and loading, registering and updating replace
 * it, so it can be another record after a co_await. Enable, disable and update of one VPN queue
 * under its id, and getStatus corrects a fetched status by the changes that crossed it.
 */
#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "api/vpn_api.h"

#include "api/device_name.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/secure_storage.h"
#include "platform/ui_service.h"
#include "utilities/async.h"
#include "utilities/background.h"
#include "utilities/debug.h"
#include "utilities/environment.h"

#include <QFile>
#include <QHostAddress>
#include <QScopeGuard>
#include <exception>

namespace corvane {

using namespace std::chrono_literals;

namespace {

// Carries both its slashes, since endpoint() puts it straight after a base without trailing ones:
// base "<server>/" and path "vpn" give "<server>/api/v1.0/vpn".
const QString kApiPath = QStringLiteral("/api/v1.0/");

// Counts the writes of the settings file, so that a load can tell whether
// the file was written again while it decoded what it had read.
quint64 settingsSaves = 0;

// One path segment taken from outside: encoded whole, never empty.
QString segment(const QString& value, const char* what) {
    // An empty id would turn "vpn/<id>" into "vpn/", another address altogether, so the call fails
    // here before anything is sent.
    if (value.isEmpty())
        throw Exception(QStringLiteral("Missing %1").arg(QString::fromUtf8(what)));
    // Slashes and question marks are encoded too, so the value stays one segment: "a/b?c" becomes
    // "a%2Fb%3Fc".
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// Takes off all trailing slashes, not just one. A base of slashes alone ends up empty, which also
// ends the loop.
QString withoutTrailingSlashes(QString base) {
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

// `path` must be encoded already, its outside parts by segment(): StrictMode takes percent signs
// as they stand and gives an invalid URL for malformed input. An empty base gives an address
// without a scheme. Api::send refuses both.
QUrl endpoint(const QString& base, const QString& path) {
    return QUrl::fromEncoded((withoutTrailingSlashes(base) + kApiPath + path).toUtf8(), QUrl::StrictMode);
}

// Empty while no record, device or server is set; the address built from it then has no scheme and
// Api::send throws.
QString deviceServer() { return message && message->device ? message->device->server.value_or(QString()) : QString(); }

// Credentials go only over https, or over plain http to a loopback host.
void requireSafeTransport(const QUrl& url) {
    // Called from Api::send for requests with a credential header, and directly by statusByCode,
    // whose secret stands in the path where no header check would find it.
    if (!isSecureOrLoopback(url))
        throw Exception(QStringLiteral("Refusing to send credentials over plain http to %1").arg(url.host()));
}

// Header names are compared without regard to case, as HTTP treats them. A credential sent under a
// further header name has to be added here, or Api::send would not ask for a secure transport.
bool carriesCredentials(const HttpHeaders& headers) {
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(QLatin1String("Authorization"), Qt::CaseInsensitive) == 0 ||
            it.key().compare(QLatin1String("X-API-KEY"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The access token goes to the account service only: a device record names
// its own server, and a record of another device must not lead the token to
// a host of its choosing.
void requireAccountService(const QUrl& url) {
    // The refusal names scheme, host and port alone; user info and the path with its device id are
    // cut from the text.
    if (!sameOrigin(url, QUrl(loginServer)))
        throw Exception(QStringLiteral("Refusing to send the sign-in to %1: it is not the account service")
                            .arg(url.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                              QUrl::RemoveFragment)
                                     .toString()));
}

// Raises the shared flag before it throws, so the flag stays up even where a caller such as
// withRetries turns the exception into a plain one. As it does not return, a switch case may end
// with it without a break.
[[noreturn]] void authFailure(const QString& text = QStringLiteral("Unauthorized")) {
    unauthorized = true;
    throw AuthException(text);
}

// Reads an answer's record or records on a worker, its text too: the status
// and the lists of a large account are megabytes long, and decoding their
// text alone would hold the event loop a while.
template <typename R> QCoro::Task<R> readOnWorker(HttpResponse response, R (*parse)(const QString&)) {
    // R follows from the parser given: `&parseVpn` yields a Ptr<VPN>. The answer is moved into the
    // computation and the parser captured by value, so the worker refers to nothing in the
    // caller's frame.
    co_return co_await safeCompute([parse](const HttpResponse& answer) { return parse(answer.body()); },
                                   std::move(response));
}

// Fails unless the answer is 200: a 401, when `authOn401` is set, as the
// AuthException "Unauthorized" (raising `unauthorized`), any other status
// with `failure`.
void requireOk(const HttpResponse& response, const QString& failure, bool authOn401) {
    // Exactly 200 counts as success; a 201 or 204 is a failure like any other status.
    if (response.statusCode == 200)
        return;
    // Without `authOn401` a 401 leaves as a StatusException, which refusesRights() recognises, and
    // `unauthorized` is not touched.
    if (authOn401 && response.statusCode == 401)
        authFailure();
    throw StatusException(response.statusCode, failure);
}

} // namespace

// Takes the signed-in user's name if it is more than blanks, else this device's description, else
// an empty string.
QString pushSenderName() {
    if (isLoggedIn() && !userName.trimmed().isEmpty())
        return userName.trimmed();
    return message && message->device ? text(message->device->description) : QString();
}

// Looks at the exception's type, so it answers false for a 403 that has passed through withRetries
// or updateDevice: both raise a plain Exception that holds the status at most as text.
bool refusesRights(const std::exception& e) {
    const auto* status = dynamic_cast<const StatusException*>(&e);
    return status && (status->status() == 401 || status->status() == 403);
}

// Used for log lines, and by withRetries to look for its stop text, so a change of wording here
// can change which failures are tried again.
QString ownFailureText(const std::exception& e) {
    if (auto* status = dynamic_cast<const StatusException*>(&e))
        return QStringLiteral("Exception: ") + status->ownText();
    if (auto* transport = dynamic_cast<const TransportException*>(&e))
        return QStringLiteral("Exception: ") + transport->ownText();
    return failureText(e);
}

// The record in use until a file is loaded or the device is registered. Its id is empty and
// `registered` is false, so isSettings() answers false for it. Each call builds a new Message with
// a Device of its own, so changes to one do not show in another.
Ptr<Message> defaultMessage() {
    auto device = std::make_shared<Device>(Device{
        .version = "",
        .id = "",
        // The configured default account service (https and its host unless
        // it is pointed elsewhere, such as at the stand-in).
        .server = defaultServerUrl(),
        .apiKey = "",
        .accountid = "",
        .name = "",
        .description = "",
        .type = "",
        .enable = true,
        .tags = QStringList(),
        .platform = "windows",
        .os = "windows",
        .arch = "arm",
        .checkInterval = 10,
        .serviceGroup = "",
        .serviceApiKey = "",
        .sourceAddress = "0.0.0.0",
        .logging = "",
        .registered = false,
        .updateKeys = true,
        .instanceId = "",
        .ezCode = "",
        .app = "app",
        .createdBy = "",
        .updatedBy = "",
    });
    return std::make_shared<Message>(
        Message{.eTag = "", .version = "3.0", .name = defaultServerHost(), .id = "", .device = device});
}

namespace {
// Walks the whole tree and blanks the private keys of records whose "deviceid" is this device's;
// records of other devices keep what they hold.
void blankOwnKeys(OrderedJson& json, const QString& ownId) {
    if (json.is_array()) {
        for (auto& element : json)
            blankOwnKeys(element, ownId);
        return;
    }
    if (!json.is_object())
        return;
    const auto deviceid = json.find("deviceid");
    if (deviceid != json.end() && deviceid->is_string() && QString::fromStdString(*deviceid) == ownId) {
        for (const char* key : {"current", "defaultSettings"}) {
            if (json[key].is_object())
                json[key]["privateKey"] = "";
        }
    }
    // Goes on into the members of a matched object too, since records may be nested at any depth.
    // `value` refers into `json`, so the blanking reaches the caller's tree.
    for (auto& [key, value] : json.items())
        blankOwnKeys(value, ownId);
}
} // namespace

// Takes the tree by value, so the keys are blanked in the copy that is sent and not in the
// caller's. An empty own id skips the pass, as it would match records whose "deviceid" is empty.
QString requestBody(OrderedJson json) {
    const QString ownId = message && message->device ? message->device->id.value_or(QString()) : QString();
    if (!ownId.isEmpty())
        blankOwnKeys(json, ownId);
    return QString::fromUtf8(encodeJson(json));
}


// vpnApi() is first asked for when createVPN needs a key pair, not while this object is made.
Api::Api() : m_wait(&delay), m_generateKeys([] { return vpnApi().generateKeys(); }) {
    // From here on `message` is set; many methods read message->device without a check and rest on
    // this.
    if (!message)
        message = defaultMessage();
}

Api& api() {
    // Made on the first call and not deleted, so code that runs late in the shutdown still finds
    // it.
    static Api* instance = new Api();
    return *instance;
}

// --- Listeners ---------------------------------------------------------------

void Api::addListener(Listener listener) { m_listeners.push_back(std::move(listener)); }

void Api::notifyListeners(Ptr<Message> msg) {
    // Over a snapshot: a listener that adds another does not disturb the call.
    const auto snapshot = m_listeners;
    // Listeners run in the order they were added. An exception from one leaves the later ones
    // uncalled and reaches the caller.
    for (const auto& listener : snapshot)
        listener(msg);
}

// --- Requests ----------------------------------------------------------------

HttpHeaders Api::tokenHeaders(bool json) const {
    // This is the sign-in check of the calls that take a token: they fail here, before a request
    // is made.
    if (!credentials)
        throw Exception(QStringLiteral("Not logged in"));
    HttpHeaders headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + credentials->accessToken}};
    if (json)
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    return headers;
}

// Takes the key as an argument for updateDevice, whose record may hold another key than the
// current one.
HttpHeaders Api::deviceKeyHeaders(bool json, const QString& key) const {
    HttpHeaders headers{{QStringLiteral("X-API-KEY"), key}};
    if (json)
        headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    return headers;
}

// Uses the current device's key. A device without one gives an empty header value, not an
// exception.
HttpHeaders Api::deviceKeyHeaders(bool json) const {
    return deviceKeyHeaders(json, message->device->apiKey.value_or(QString()));
}

// The first test matters: two absent ids would compare equal, and a VPN without a device id would
// pass for this device's own on a device that has none.
bool Api::isOwnVpn(const VPN& vpn) const {
    return vpn.deviceid && message->device && vpn.deviceid == message->device->id;
}

// The one way out for the requests made here. The parameters are taken by value because the
// coroutine goes on after the caller's temporaries are gone.
QCoro::Task<HttpResponse> Api::send(QByteArray method, QUrl url, HttpHeaders headers, std::optional<QString> body,
                                    std::chrono::milliseconds timeout) {
    // Catches the malformed and scheme-less addresses that endpoint() lets through, before the
    // credentials are looked at.
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        throw Exception(QStringLiteral("Invalid account service address"));
    if (carriesCredentials(headers))
        requireSafeTransport(url);
    // Logged before the next statement, which moves `method` and `url` away.
    qCDebug(lcApi).noquote() << method << redact::url(url.toString());
    HttpRequest request{std::move(method), std::move(url), std::move(headers), std::move(body), timeout};
    co_return co_await xhttp().send(std::move(request));
}

// Makes up to four tries and returns the first result. It gives up early when the failure's own
// text contains `stopText`: with "40", "Failed to enable VPN 403" ends the tries while a 500 is
// tried again. With `waits` it pauses 1, 2 and 3 seconds between tries, 6 in all. The failure it
// raises is a plain Exception with the name and the last text, so the original type is lost.
template <typename T>
QCoro::Task<T> Api::withRetries(QString name, QString stopText, bool waits, std::function<QCoro::Task<T>()> attempt,
                                std::function<bool()> overtaken) {
    for (int round = 1;; ++round) {
        QString last;
        try {
            T result = co_await attempt();
            co_return result;
        } catch (const std::exception& e) {
            // Kept outside the handler because a co_await is not allowed within one; the pause and
            // the later throw come after it.
            last = failureText(e);
            qCWarning(lcApi).noquote() << name << "try" << round << "failed:" << ownFailureText(e);
            if (round == 4 || ownFailureText(e).contains(stopText))
                throw Exception(name + QStringLiteral(" failed : ") + last);
        }
        if (waits)
            co_await m_wait(std::chrono::seconds(round));
        // Asked after the pause, so that a change queued during the pause counts as well. The
        // failure then reads like one whose tries were used up.
        if (overtaken && overtaken()) {
            qCInfo(lcApi).noquote() << name << "is not tried again: a later change of the same record waits";
            throw Exception(name + QStringLiteral(" failed : ") + last);
        }
    }
}

// --- One VPN's changes in order ---------------------------------------------

QCoro::Task<bool> Api::vpnChangesEnded(std::chrono::milliseconds bound) {
    // Nothing is queued, so no timeout is set up and the answer comes at once.
    if (m_vpnChanges.empty())
        co_return true;
    // Whichever comes first: the end of the changes, or the bound; the
    // changes run on to their end by themselves.
    bool ended = true;
    try {
        auto ending = withTimeout(m_vpnChanges.allEnded(), bound, QStringLiteral("the VPN changes"));
        co_await std::move(ending);
    } catch (const TimeoutException&) {
        ended = false;
    }
    co_return ended;
}

// Runs a change under its VPN's id and keeps the books that getStatus reads. A QCoro task starts
// at once, so the change is counted before the caller has the task in hand, and a status asked for
// right afterwards already knows of it.
QCoro::Task<Ptr<VPN>> Api::inVpnOrder(Ptr<VPN> vpn, Opt<bool> enables, VpnChange change) {
    const QString id = vpn ? vpn->id.value_or(QString()) : QString();
    // A record without an id has no order to keep: it goes at once.
    if (id.isEmpty()) {
        auto going = change(KeyedQueue::Turn());
        co_return co_await std::move(going);
    }
    OnTheirWay& way = m_onTheirWay[id];
    ++way.count;
    // The latest flag wins: an enable followed by a disable, both unfinished, leaves count 2 and
    // the flag false. A change without a flag leaves the earlier one standing.
    if (enables)
        way.enable = enables;
    // Runs on success and on failure, and drops the entry with the last change of this VPN: 2, 1,
    // then gone. It looks the entry up again, since `way` may no longer be valid once other ids
    // have been added during the wait.
    const auto ended = qScopeGuard([this, id] {
        const auto it = m_onTheirWay.find(id);
        if (it != m_onTheirWay.end() && --it->count <= 0)
            m_onTheirWay.erase(it);
    });
    // Set to false as a change is queued, and to true once one has given its answer. The entry
    // stays after that of m_onTheirWay is gone, because flagsCrossed asks for it afterwards.
    m_endedWell[id] = false;
    auto queued = m_vpnChanges.run(id, std::move(change));
    Ptr<VPN> answer = co_await std::move(queued);
    m_endedWell[id] = true;
    co_return answer;
}

// Changes that carry no flag, such as an update of a record without `enable`, are left out: there
// is nothing for a status to show.
QHash<QString, bool> Api::flagsOnTheirWay() const {
    QHash<QString, bool> flags;
    for (auto it = m_onTheirWay.cbegin(); it != m_onTheirWay.cend(); ++it)
        if (it->enable)
            flags.insert(it.key(), *it->enable);
    return flags;
}

// Joins the flags on their way now with those of `before` whose change has since ended well. A
// flag still on its way wins over the one noted before. If `before` holds VPN a as true and
// nothing is queued for it now, the result holds a as true when the change succeeded and lacks it
// when it failed.
QHash<QString, bool> Api::flagsCrossed(const QHash<QString, bool>& before) const {
    QHash<QString, bool> crossed = flagsOnTheirWay();
    for (auto it = before.cbegin(); it != before.cend(); ++it)
        if (!crossed.contains(it.key()) && m_endedWell.value(it.key()))
            crossed.insert(it.key(), it.value());
    return crossed;
}

// Rewrites the `enable` of the VPNs named in `flags`, in each config of the status, and tells
// whether a record was altered; getStatus drops the eTag then.
bool Api::applyChangesOnTheirWay(Message& status, const QHash<QString, bool>& flags) {
    bool applied = false;
    if (flags.isEmpty())
        return applied;
    for (const auto& config : status.config) {
        if (!config)
            continue;
        for (const auto& record : config->vpns) {
            if (!record)
                continue;
            // An absent `enable` counts as false, so it is not rewritten to false. A record
            // without an id looks up the empty string, which finds nothing, as inVpnOrder queues
            // no empty id.
            const auto it = flags.constFind(record->id.value_or(QString()));
            if (it == flags.cend() || record->enable.value_or(false) == *it)
                continue;
            qCDebug(lcApi).noquote() << "the status crossed a change of VPN" << record->id.value_or(QString())
                                     << "on its way; it reads as that change leaves it";
            record->enable = *it;
            applied = true;
        }
    }
    return applied;
}

// Gives the "error" member of a refusal as text: a string as it is, another value as its JSON, and
// "null" when it is absent or null. So {"error":{"code":5}} reads {"code":5}. `background` chooses
// between decoding on a worker and decoding in place.
QCoro::Task<QString> Api::errorOf(const HttpResponse& response, bool background) {
    nlohmann::json::object_t reply;
    if (background) {
        const QString body = response.body();
        reply = co_await decodeInBackground<nlohmann::json::object_t>(body);
    } else {
        reply = parseJson<nlohmann::json::object_t>(response.body());
    }
    const auto it = reply.find("error");
    if (it == reply.end() || it->second.is_null())
        co_return QStringLiteral("null");
    co_return redact::excerpt(it->second.is_string() ? QString::fromStdString(it->second.get<std::string>())
                                                     : QString::fromStdString(it->second.dump()));
}

// --- Settings file -----------------------------------------------------------

QString Api::settingsPath() const {
    // The file is named after the default server's host, so a client pointed at another account
    // service keeps its settings apart.
    return platform::folders().applicationSupport + QStringLiteral("/corvane/") + defaultServerHost() +
           QStringLiteral(".json");
}

// The same file name under the documents folder, where loadSettings looks for a file to move.
QString Api::formerSettingsPath() const {
    return platform::folders().documents + QStringLiteral("/corvane/") + defaultServerHost() +
           QStringLiteral(".json");
}

// Moves a file from the former place, reads it, puts its record into `message` unless that has
// become newer, and on the first load brings the device's version and abilities up to date.
// Failures are logged and not thrown, so callers may detach it; the result is whatever `message`
// holds at the end.
QCoro::Task<Ptr<Message>> Api::loadSettings() {
    try {
        platform::makeOwnFolder(platform::folders().applicationSupport + QStringLiteral("/corvane"));
        const QString path = settingsPath();
        const QString former = formerSettingsPath();
        // A file already at the new place wins, and the former one is then left alone.
        if (QFile::exists(former) && !QFile::exists(path)) {
            const std::optional<QByteArray> moved = platform::readFileNoFollow(former);
            if (moved) {
                // Written before the former file is removed: if the write throws, the removal is
                // skipped and the settings still exist.
                platform::writeFileAtomically(path, *moved);
                QFile::remove(former);
            }
        }
        // The file is read now and decoded in the background: a status that
        // replaced `message`, or a save, in the meantime is newer than what
        // the file held, and the load must not put the older one back.
        // Watched, not held: the record it replaces is let go of at once.
        const std::weak_ptr<Message> current = message;
        // The two checks catch different things: the pointer a record that was replaced, the
        // counter a save of the same record changed in place.
        const quint64 savesBefore = settingsSaves;
        const std::optional<QByteArray> stored = platform::readFileNoFollow(path);
        if (stored) {
            QByteArray bytes = *stored;
            // A file without protection, such as one moved from the former place may be, is read
            // as plain text; the next saveSettings writes it protected.
            if (platform::DataProtection::looksProtected(bytes))
                bytes = platform::dataProtection().unprotect(bytes);
            // The text is decoded on the worker too: the file of a large
            // account is megabytes long.
            Ptr<Message> loaded = co_await safeCompute(
                [](const QByteArray& utf8) { return parseMessage(QString::fromUtf8(utf8)); }, std::move(bytes));
            // No co_await lies between this test and the exchange, so no other coroutine of this
            // thread can change `message` in between. If the watched record is gone, lock() gives
            // null, which differs from the record now in place.
            if (message == current.lock() && settingsSaves == savesBefore)
                releaseInBackground(std::exchange(message, loaded));
            else
                qCDebug(lcApi) << "the settings file changed while it was read; keeping the newer status";
        }
        if (firstLoad) {
            // Cleared before the co_await below, so that a second load started during the update
            // does not do this work again.
            firstLoad = false;
            Device& device = *message->device;
            bool changed = false;
            if (device.version != appVersion) {
                device.version = appVersion;
                changed = true;
            }
            if (!device.textEnabled) {
                device.textEnabled = true;
                changed = true;
            }
            if (!device.videoEnabled) {
                device.videoEnabled = true;
                changed = true;
            }
            // The service is told of the new values only if the device is registered and something
            // changed. `device` must not be used after this call, as the record it refers to may
            // have been replaced.
            if (device.registered.value_or(false) && changed) {
                Ptr<Device> updated = co_await updateDevice(message->device);
                message->device = updated;
            }
            saveSettings(message);
        }
    } catch (const std::exception& e) {
        qCWarning(lcApi).noquote() << "loading the settings file stopped:" << ownFailureText(e);
    }
    co_return Ptr<Message>(message);
}

// Returns `msg` whether or not the write succeeded; a failure is logged, and settingsSaved is
// emitted on success alone.
Ptr<Message> Api::saveSettings(Ptr<Message> msg) {
    // Counted before the write, so a load that is decoding older text gives way to the record in
    // memory even if this write fails.
    ++settingsSaves;
    try {
        const QByteArray text = encodeJson(msg->toJson(JsonForm::SettingsFile));
        platform::writeFileAtomically(settingsPath(), platform::dataProtection().protect(text));
    } catch (const std::exception& e) {
        qCWarning(lcApi).noquote() << "saving the settings file failed:" << ownFailureText(e);
        return msg;
    }
    emit settingsSaved(msg);
    return msg;
}

// Resets the record in memory and leaves the file as it is; deleteSettings deals with both.
Ptr<Message> Api::resetSettings() {
    message = defaultMessage();
    return message;
}

QCoro::Task<> Api::deleteSettings() {
    const QString path = settingsPath();
    // If the file cannot be removed the record stays as well, so memory and file still agree. A
    // file that does not exist counts as removed.
    if (QFile::exists(path) && !QFile::remove(path)) {
        qCWarning(lcApi) << "deleting the settings file failed";
        co_return;
    }
    message = defaultMessage();
}

// True once the device has an id or counts as registered; the default record has neither.
bool Api::isSettings() const {
    return !message->device->id.value_or(QString()).isEmpty() || message->device->registered.value_or(false);
}

// --- Status ------------------------------------------------------------------

QCoro::Task<Ptr<Message>> Api::getStatus() {
    // A switch of this device's VPN asked for just before (a tap, a pause)
    // may still be on its way; the status read now must show it, not the
    // record from before it. A change that the service does not answer is
    // not waited for through all its tries: the record reads as it will
    // leave it instead.
    auto waiting = vpnChangesEnded(kStatusWaitBound);
    const bool ended = co_await std::move(waiting);
    if (!ended)
        qCInfo(lcApi) << "the status is read while changes of VPNs are still on their way";
    // A change that ends while the status travels may have reached the
    // service after the status was made.
    const QHash<QString, bool> before = flagsOnTheirWay();
    // Taken after the wait above, during which `message` may have been replaced by another record.
    const Device& device = *message->device;
    // An unregistered device with a code tries the code first. If that gives nothing, the ordinary
    // status request with the device key follows.
    if (!device.registered.value_or(false) && !device.ezCode.value_or(QString()).isEmpty()) {
        Ptr<Message> registered = co_await statusByCode(deviceServer(), *device.ezCode);
        if (registered)
            co_return registered;
    }

    HttpHeaders headers = deviceKeyHeaders(false);
    // Lets the service answer 304 for an unchanged status; statusTry then returns `message`
    // itself, and the comparison of pointers below recognises that.
    if (message->eTag)
        headers.insert(QStringLiteral("If-None-Match"), *message->eTag);
    std::function<QCoro::Task<Ptr<Message>>()> attempt = [this, headers] { return statusTry(headers); };
    // No pause between the tries. A 404 ends them, since "Failed to load status: 404" contains the
    // stop text.
    Ptr<Message> fetched = co_await withRetries<Ptr<Message>>(
        QStringLiteral("get status"), QStringLiteral("404"), false, std::move(attempt));
    // An unchanged status is the current record itself, which holds what
    // this client switched.
    // A change that failed meanwhile leaves the record as the service has
    // it. A record read otherwise is not the service's under its eTag: the
    // next status is read whole.
    if (fetched != message && applyChangesOnTheirWay(*fetched, flagsCrossed(before)))
        fetched->eTag.reset();
    // On this path the fetched record is neither put into `message` nor saved; that is left to the
    // caller. The path by registration code has done both.
    co_return fetched;
}

// Registers this device by its code and takes over the record that comes back. Failures are logged
// and give null, so getStatus can go on with the device key while registerDevice turns null into
// its own exception.
QCoro::Task<Ptr<Message>> Api::statusByCode(QString server, QString code) {
    try {
        const QUrl url =
            endpoint(server, QStringLiteral("device/") + segment(code, "registration code") + QStringLiteral("/status"));
        // The code stands for the device until it is registered.
        requireSafeTransport(url);
        const HttpResponse response = co_await send("GET", url, HttpHeaders());
        if (response.statusCode == 200) {
            Ptr<Message> registered = co_await readOnWorker(response, &parseMessage);
            message = registered;
            // Set before the save, so that the file holds the device as registered and later
            // status reads skip the code.
            message->device->registered = true;
            saveSettings(message);
            co_return Ptr<Message>(message);
        }
        qCInfo(lcApi) << "status by registration code answered" << response.statusCode;
    } catch (const std::exception& e) {
        qCWarning(lcApi).noquote() << "status by registration code failed:" << ownFailureText(e);
    }
    co_return Ptr<Message>();
}

// One try of the status read. With 10 seconds a try and four tries, a service that does not answer
// costs about 40 seconds.
QCoro::Task<Ptr<Message>> Api::statusTry(HttpHeaders headers) {
    const QUrl url = endpoint(deviceServer(), QStringLiteral("device/") +
                                                  segment(message->device->id.value_or(QString()), "device id") +
                                                  QStringLiteral("/status"));
    const HttpResponse response = co_await send("GET", url, std::move(headers), std::nullopt, 10s);
    // Must be the current record itself and not a copy: getStatus tells an unchanged status by the
    // pointer.
    if (response.statusCode == 304)
        co_return Ptr<Message>(message);
    if (response.statusCode != 200)
        throw StatusException(response.statusCode,
                              QStringLiteral("Failed to load status: %1").arg(response.statusCode),
                              response.bodyExcerpt());
    Ptr<Message> fetched = co_await readOnWorker(response, &parseMessage);
    // Kept with the record, so that the next getStatus can ask whether just this state has
    // changed.
    fetched->eTag = response.headers.value(QStringLiteral("etag"));
    co_return fetched;
}

// --- This device -------------------------------------------------------------

namespace {
// Writes what this client knows about itself into a record about to be sent.
void stamp(Device& device) {
    device.version = appVersion;
    // An unknown token leaves the stored one in place instead of erasing it.
    if (!pushToken.isEmpty())
        device.push = pushToken;
    device.os = QStringLiteral("windows");
    device.platform = QStringLiteral("windows");
    device.app = QStringLiteral("app");
}
} // namespace

// Sends the record and makes the service's answer the current device; the record passed in is
// stamped but is not the one kept. Request failures come out as a plain Exception that begins
// "update device (".
QCoro::Task<Ptr<Device>> Api::updateDevice(Ptr<Device> device) {
    stamp(*device);
    const QString key = device->apiKey.value_or(QString());
    // With neither a key nor a sign-in there is nothing to authorise the request, so the stamped
    // record goes back unsent and unsaved.
    if (key.isEmpty() && !isLoggedIn())
        co_return device;
    try {
        // The key of the given record comes before the token; the token serves for records without
        // a key.
        const HttpHeaders headers = key.isEmpty() ? tokenHeaders(true) : deviceKeyHeaders(true, key);
        const QUrl url = endpoint(device->server.value_or(QString()),
                                  QStringLiteral("device/") + segment(device->id.value_or(QString()), "device id"));
        const HttpResponse response = co_await send("PATCH", url, headers, jsonBody(*device));
        requireOk(response, QStringLiteral("Failed to update device %1").arg(response.statusCode), false);
        Ptr<Device> stored = co_await readOnWorker(response, &parseDevice);
        message->device = stored;
    } catch (const std::exception& e) {
        throw Exception(QStringLiteral("update device (") + failureText(e) + QStringLiteral(")"));
    }
    saveSettings(message);
    co_return Ptr<Device>(message->device);
}

QCoro::Task<Ptr<Device>> Api::createDevice(Ptr<Device> device) { return registerDevice(std::move(device), true); }

// Registers in one of two ways: by the registration code, if allowed and the record is
// unregistered and has one, or by a POST with the account's token. Both leave the new device in
// `message` and in the settings file.
QCoro::Task<Ptr<Device>> Api::registerDevice(Ptr<Device> device, bool allowEzCode) {
    stamp(*device);
    if (allowEzCode && !device->registered.value_or(false) && !device->ezCode.value_or(QString()).isEmpty()) {
        // The code and the server are the record's as given: `message` may
        // still hold the ones the service has not taken yet.
        Ptr<Message> status = co_await statusByCode(device->server.value_or(QString()), *device->ezCode);
        // The reason has been logged in statusByCode, which gives null for each of its failures.
        if (!status)
            throw Exception(QStringLiteral("create device failed"));
        co_return Ptr<Device>(status->device);
    }
    const QUrl url = endpoint(device->server.value_or(QString()), QStringLiteral("device"));
    const HttpResponse response = co_await send("POST", url, tokenHeaders(true), jsonBody(*device));
    requireOk(response, QStringLiteral("Failed to create device"), true);
    Ptr<Device> created = co_await readOnWorker(response, &parseDevice);
    message->device = created;
    saveSettings(message);
    co_return Ptr<Device>(message->device);
}

// Registers this device for the signed-in account, on `server` or, if that is empty, on the login
// server. It needs a sign-in and does not use a registration code.
QCoro::Task<Ptr<Device>> Api::makeDevice(QPointer<QObject> context, QString server) {
    if (!credentials)
        throw Exception(QStringLiteral("Not logged in"));
    // Made on a copy: the record keeps what it held until the service has
    // taken the new one.
    const Ptr<Device> registering = Device::copy(*message->device);
    Device& device = *registering;
    device.server = server.isEmpty() ? loginServer : server;
    device.name = co_await getDeviceName();
    device.description = co_await getDeviceDescription();
    device.createdBy = credentials->user.email;
    device.updatedBy = credentials->user.email;
    device.version = appVersion;
    device.os = QStringLiteral("windows");
    device.platform = QStringLiteral("windows");
    device.textEnabled = true;
    device.videoEnabled = true;
    // The device belongs to the account named by `parent`, while its owner is the entry's own id.
    if (currentAccount) {
        device.accountid = currentAccount->parent;
        device.owner = currentAccount->id;
    }
    // Raised before the request, so it is set whichever way the registration ends.
    refreshNeeded = true;

    // The account service is sent the device as registered, but here the
    // record counts as registered only once the service has taken it; a
    // refusal is the caller's failure.
    try {
        registering->registered = true;
        Ptr<Device> created = co_await registerDevice(registering, false);
        // Set here whatever the answer said, so that later calls treat the device as registered.
        created->registered = true;
        message->device = created;
    } catch (const std::exception& e) {
        qCWarning(lcApi).noquote() << "Error creating device:" << ownFailureText(e);
        throw;
    }
    // registerDevice has saved already, but with `registered` as the answer had it; this save puts
    // the final value into the file.
    saveSettings(message);
    // The QPointer reads null if the object was destroyed during the awaits above; the message is
    // then left out.
    if (context) {
        ui().showSnackBar(context, SnackBar{QStringLiteral("Created device ") + message->device->name.value_or(QString()),
                                            QStringLiteral("assets/corvane.png"), QColor(0xFF336699),
                                            getSnackDuration()});
    }
    co_return Ptr<Device>(message->device);
}

// --- VPNs --------------------------------------------------------------------

QCoro::Task<Ptr<VPN>> Api::enableVPN(Ptr<VPN> vpn) {
    // The lambda holds the record while the change waits its turn. It is no coroutine itself: it
    // hands its captures on as arguments, which the frame of switchVPN keeps, so the task does not
    // depend on the lambda.
    VpnChange change = [this, vpn](KeyedQueue::Turn turn) { return switchVPN(vpn, true, turn); };
    return inVpnOrder(vpn, true, std::move(change));
}

QCoro::Task<Ptr<VPN>> Api::disableVPN(Ptr<VPN> vpn) {
    VpnChange change = [this, vpn](KeyedQueue::Turn turn) { return switchVPN(vpn, false, turn); };
    return inVpnOrder(vpn, false, std::move(change));
}

// Chooses who asks: a signed-in user by token, else this device by its key, and that for its own
// VPN alone. It then runs the tries and, when the switch address answers 404, sends the whole
// record instead.
QCoro::Task<Ptr<VPN>> Api::switchVPN(Ptr<VPN> vpn, bool enable, KeyedQueue::Turn turn) {
    const bool signedIn = isLoggedIn();
    HttpHeaders headers;
    if (signedIn)
        headers = tokenHeaders(true);
    else if (!isOwnVpn(*vpn))
        authFailure(QStringLiteral("Not logged in"));
    else
        headers = deviceKeyHeaders(false);

    const QString name = enable ? QStringLiteral("enableVPN") : QStringLiteral("disableVPN");
    std::function<QCoro::Task<Ptr<VPN>>()> attempt = [this, vpn, enable, headers, signedIn, turn] {
        return switchTry(vpn, enable, headers, signedIn, turn);
    };
    // Stops further tries once a later change of this VPN waits, so a failing enable does not hold
    // up the disable that follows it.
    std::function<bool()> overtaken = [turn] { return turn.overtaken(); };
    // Pauses between the tries. A 404 does not come here as a failure, since switchTry gives null
    // for it, so "40" stops on refusals such as 400 or 403.
    Ptr<VPN> result =
        co_await withRetries<Ptr<VPN>>(name, QStringLiteral("40"), true, std::move(attempt), std::move(overtaken));
    // Not found as a switch: the record is sent whole instead, and what that
    // gives is the answer, its failure unwrapped.
    if (!result)
        result = co_await sendUpdate(vpn, turn);
    co_return result;
}

// One try of a switch. Null means that the service knows no such address; other failures are
// thrown.
QCoro::Task<Ptr<VPN>> Api::switchTry(Ptr<VPN> vpn, bool enable, HttpHeaders headers, bool signedIn,
                                     KeyedQueue::Turn turn) {
    const QUrl url = endpoint(deviceServer(), QStringLiteral("vpn/") + segment(vpn->id.value_or(QString()), "VPN id") +
                                                  (enable ? QStringLiteral("/enable") : QStringLiteral("/disable")));
    HttpResponse response;
    if (enable) {
        response = co_await send("PATCH", url, headers, jsonBody(*vpn));
    } else {
        // A disable is given 5 seconds, and a timeout gets its own text for the log and the final
        // failure.
        try {
            response = co_await send("PATCH", url, headers, jsonBody(*vpn), 5s);
        } catch (const Exception& e) {
            // Recognised by its text, so this must match the wording of the timeout failure
            // exactly.
            if (e.text() == QLatin1String("Request timed out"))
                throw Exception(QStringLiteral("request disableVPN timed out"));
            throw;
        }
    }
    switch (response.statusCode) {
    case 200:
        if (enable)
            co_return parseVpn(response.body());
        co_return co_await readOnWorker(response, &parseVpn);
    case 401:
        if (signedIn && isOwnVpn(*vpn)) {
            // The token was refused: go on with this device's own key.
            dropSignIn();
            // Called directly and not through inVpnOrder, where it would queue behind the very
            // change it is part of. It asks isLoggedIn() afresh, and once signed out a second 401
            // no longer meets the condition above and ends in authFailure.
            co_return co_await switchVPN(vpn, enable, turn);
        }
        // The "401" in the text matters: withRetries finds its stop text "40" in it and does not
        // try again.
        authFailure(QStringLiteral("401 Unauthorized"));
    case 404:
        co_return Ptr<VPN>();
    default:
        throw StatusException(response.statusCode, QStringLiteral("Failed to %1 VPN %2")
                                                       .arg(enable ? QStringLiteral("enable") : QStringLiteral("disable"))
                                                       .arg(response.statusCode));
    }
}

// The flag is read from the record now, as the one a status should show while the update waits. A
// record without it is queued all the same but announces no flag.
QCoro::Task<Ptr<VPN>> Api::updateVPN(Ptr<VPN> vpn) {
    VpnChange change = [this, vpn](KeyedQueue::Turn turn) { return sendUpdate(vpn, turn); };
    return inVpnOrder(vpn, vpn ? vpn->enable : std::nullopt, std::move(change));
}

// Sends the whole record, for updateVPN and as the fallback of switchVPN, which calls it within
// its own turn.
QCoro::Task<Ptr<VPN>> Api::sendUpdate(Ptr<VPN> vpn, KeyedQueue::Turn turn) {
    const HttpHeaders headers =
        isLoggedIn() && !credentials->accessToken.isEmpty() ? tokenHeaders(true) : deviceKeyHeaders(false);
    if (!vpn->complete)
        throw Exception(QStringLiteral("updateVPN: the record has no complete flag"));
    Opt<QString> privateKey;
    // The private key is set aside and, for this device's own VPN, blanked in the shared record
    // before it is sent; updateTry puts it into the record that comes back.
    if (vpn->current) {
        privateKey = vpn->current->privateKey;
        if (isOwnVpn(*vpn))
            vpn->current->privateKey = QString();
    }
    std::function<QCoro::Task<Ptr<VPN>>()> attempt = [this, vpn, headers, privateKey] { return updateTry(vpn, headers, privateKey); };
    std::function<bool()> overtaken = [turn] { return turn.overtaken(); };
    // Tries follow each other without a pause and end early on the same two conditions as a
    // switch.
    co_return co_await withRetries<Ptr<VPN>>(QStringLiteral("updateVPN"), QStringLiteral("40"), false,
                                             std::move(attempt), std::move(overtaken));
}

QCoro::Task<Ptr<VPN>> Api::updateTry(Ptr<VPN> vpn, HttpHeaders headers, Opt<QString> privateKey) {
    const QUrl url = endpoint(deviceServer(), QStringLiteral("vpn/") + segment(vpn->id.value_or(QString()), "VPN id"));
    const HttpResponse response = co_await send("PATCH", url, headers, jsonBody(*vpn), 5s);
    requireOk(response, QStringLiteral("Failed to update VPN (%1)").arg(response.statusCode), true);
    Ptr<VPN> updated = parseVpn(response.body());
    // An answer without current settings gets empty ones, so that the key below has a place.
    if (!updated->current)
        updated->current = Settings::empty();
    // Replaces whatever key the answer carried with the one set aside, or with an empty string if
    // there was none.
    updated->current->privateKey = privateKey.value_or(QString());
    co_return updated;
}

// A 401 is an ordinary StatusException here: `unauthorized` stays as it was and refusesRights()
// can tell the refusal.
QCoro::Task<Ptr<VPN>> Api::readVPN(QString id) {
    const HttpHeaders headers = isLoggedIn() ? tokenHeaders(true) : deviceKeyHeaders(false);
    const QUrl url = endpoint(deviceServer(), QStringLiteral("vpn/") + segment(id, "VPN id"));
    const HttpResponse response = co_await send("GET", url, headers);
    requireOk(response, QStringLiteral("Failed to read VPN %1").arg(response.statusCode), false);
    co_return co_await readOnWorker(response, &parseVpn);
}

QCoro::Task<RecordList<VPN>> Api::getVPNs() {
    const HttpResponse response = co_await send("GET", endpoint(deviceServer(), QStringLiteral("vpn")), tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to load VPNs"), false);
    co_return co_await readOnWorker(response, &parseVpnList);
}

// For this device's own VPN a key pair is made and its private half stored before the request; if
// a later step fails, that half is removed again. A VPN of another device is sent as given.
QCoro::Task<Ptr<VPN>> Api::createVPN(Ptr<VPN> vpn) {
    // Taken first, so that without a sign-in no key pair is made or stored.
    const HttpHeaders headers = tokenHeaders(true);
    QString storedKey;
    // No co_await in a handler: the failure is kept, the stored key removed,
    // and the failure raised again as it was.
    std::exception_ptr failure;
    try {
        if (isOwnVpn(*vpn)) {
            detach(loadSettings(), QStringLiteral("loadSettings"));
            const KeyPair pair = co_await m_generateKeys();
            // Without a key pair the membership could never carry traffic:
            // store nothing, send nothing.
            if (pair.isEmpty())
                throw Exception(QStringLiteral("Failed to create VPN: no key pair could be made"));
            // Stored under the public key and before the request, so the private half is already
            // in place when the service accepts the membership.
            co_await platform::storage().write(pair.publicKey, pair.privateKey);
            // Set once the write has succeeded; a non-empty value tells the clean-up below that
            // there is something to remove.
            storedKey = pair.publicKey;
            if (!vpn->current)
                vpn->current = Settings::empty();
            vpn->current->publicKey = pair.publicKey;
            // The private half lives in the secure storage; the request carries the public key
            // alone.
            vpn->current->privateKey = QString();
            // This device must be known to the service before a VPN can name it. A failure here
            // also leads to the clean-up.
            if (!message->device->registered.value_or(false)) {
                Ptr<Device> registered = co_await createDevice(message->device);
                message->device = registered;
            }
        }
        const HttpResponse response =
            co_await send("POST", endpoint(deviceServer(), QStringLiteral("vpn")), headers, jsonBody(*vpn));
        requireOk(response, QStringLiteral("Failed to create VPN"), true);
        Ptr<VPN> created = co_await readOnWorker(response, &parseVpn);
        // Success leaves from here, so what follows the handler is the failure path.
        co_return created;
    } catch (...) {
        failure = std::current_exception();
    }
    // No membership names the new public key: its private key goes.
    if (!storedKey.isEmpty()) {
        // A failed removal is logged and goes no further, so the caller still gets the reason why
        // the VPN was not created.
        try {
            co_await platform::storage().remove(storedKey);
        } catch (const std::exception& e) {
            qCWarning(lcApi).noquote() << "removing the unused key failed:" << ownFailureText(e);
        }
    }
    std::rethrow_exception(failure);
}

QCoro::Task<bool> Api::deleteVPN(QString id) {
    // The device key serves when there is no sign-in or its token is empty. The request goes out
    // at once, outside the order that switches and updates of a VPN keep.
    const HttpHeaders headers =
        credentials && !credentials->accessToken.isEmpty() ? tokenHeaders(true) : deviceKeyHeaders(false);
    const QUrl url = endpoint(deviceServer(), QStringLiteral("vpn/") + segment(id, "VPN id"));
    const HttpResponse response = co_await send("DELETE", url, headers);
    requireOk(response, QStringLiteral("Failed to delete VPN %1").arg(response.statusCode), false);
    co_return true;
}

// --- Networks ----------------------------------------------------------------

QCoro::Task<RecordList<Network>> Api::getNetworks() {
    // Runs to its first suspension here and goes on by itself, so the request does not wait for
    // the file to be decoded. Its failures are handled inside loadSettings.
    detach(loadSettings(), QStringLiteral("loadSettings"));
    const HttpResponse response = co_await send("GET", endpoint(deviceServer(), QStringLiteral("net")), tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to load networks"), true);
    co_return co_await readOnWorker(response, &parseNetworkList);
}

QCoro::Task<Ptr<Network>> Api::addNetwork(Ptr<Network> network) {
    detach(loadSettings(), QStringLiteral("loadSettings"));
    const HttpResponse response =
        co_await send("POST", endpoint(deviceServer(), QStringLiteral("net")), tokenHeaders(true), jsonBody(*network));
    requireOk(response, QStringLiteral("Failed to add network"), true);
    co_return co_await readOnWorker(response, &parseNetwork);
}

// A network without an id is refused by segment() before anything is sent.
QCoro::Task<Ptr<Network>> Api::updateNetwork(Ptr<Network> network) {
    detach(loadSettings(), QStringLiteral("loadSettings"));
    const QUrl url =
        endpoint(deviceServer(), QStringLiteral("net/") + segment(network->id.value_or(QString()), "network id"));
    const HttpResponse response = co_await send("PATCH", url, tokenHeaders(true), jsonBody(*network));
    requireOk(response, QStringLiteral("Failed to update network"), true);
    co_return co_await readOnWorker(response, &parseNetwork);
}

QCoro::Task<bool> Api::deleteNetwork(QString id) {
    detach(loadSettings(), QStringLiteral("loadSettings"));
    const QUrl url = endpoint(deviceServer(), QStringLiteral("net/") + segment(id, "network id"));
    const HttpResponse response = co_await send("DELETE", url, tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to delete network"), true);
    co_return true;
}

// --- Services, servers, subscriptions -----------------------------------------

QCoro::Task<RecordList<Service>> Api::getServices() {
    // Signed out, the list is simply empty; creating or deleting a service fails instead, as
    // tokenHeaders throws.
    if (!isLoggedIn())
        co_return RecordList<Service>();
    const HttpResponse response =
        co_await send("GET", endpoint(deviceServer(), QStringLiteral("service")), tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to load services"), true);
    co_return co_await readOnWorker(response, &parseServiceList);
}

QCoro::Task<Ptr<Service>> Api::createService(Ptr<Service> service) {
    const HttpResponse response = co_await send("POST", endpoint(deviceServer(), QStringLiteral("service")),
                                                tokenHeaders(true), jsonBody(*service));
    requireOk(response, QStringLiteral("Failed to create service"), false);
    co_return co_await readOnWorker(response, &parseService);
}

QCoro::Task<bool> Api::deleteService(QString id) {
    const QUrl url = endpoint(deviceServer(), QStringLiteral("service/") + segment(id, "service id"));
    const HttpResponse response = co_await send("DELETE", url, tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to delete Service %1").arg(response.statusCode), false);
    co_return true;
}

QCoro::Task<RecordList<Server>> Api::getServers() {
    if (!isLoggedIn())
        co_return RecordList<Server>();
    const HttpResponse response =
        co_await send("GET", endpoint(deviceServer(), QStringLiteral("server")), tokenHeaders(false));
    // Unlike in getServices, a 401 here does not raise `unauthorized`.
    requireOk(response, QStringLiteral("Failed to load servers"), false);
    co_return co_await readOnWorker(response, &parseServerList);
}

QCoro::Task<RecordList<Subscription>> Api::getSubscriptions() {
    if (!isLoggedIn())
        co_return RecordList<Subscription>();
    const HttpResponse response =
        co_await send("GET", endpoint(deviceServer(), QStringLiteral("subscriptions")), tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to load subscriptions"), true);
    RecordList<Subscription> subscriptions = co_await readOnWorker(response, &parseSubscriptionList);
    // Taken once, so all subscriptions of the list are judged against the same moment.
    const DateTime now = DateTime::nowUtc();
    for (const auto& subscription : subscriptions)
        subscription->markExpired(now);
    co_return subscriptions;
}

QCoro::Task<bool> Api::deleteSubscription(QString id) {
    const QUrl url = endpoint(deviceServer(), QStringLiteral("subscriptions/") + segment(id, "subscription id"));
    const HttpResponse response = co_await send("DELETE", url, tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to delete subscription"), false);
    co_return true;
}

// --- Accounts and members ------------------------------------------------------

QCoro::Task<RecordList<Account>> Api::getAccounts() {
    if (!isLoggedIn())
        co_return RecordList<Account>();
    // Asked of the login server whatever server the device names. The address is encoded as one
    // segment, so its "@" becomes "%40".
    const QUrl url =
        endpoint(loginServer, QStringLiteral("accounts/") + segment(credentials->user.email, "e-mail address"));
    const HttpResponse response = co_await send("GET", url, tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to load accounts"), true);
    co_return co_await readOnWorker(response, &parseAccountList);
}

QCoro::Task<RecordList<Account>> Api::getMembers(Ptr<Account> account) {
    if (!isLoggedIn())
        co_return RecordList<Account>();
    // Asks by the parent id, the one makeDevice stores as the device's account, and not by the id
    // of the entry itself.
    const QUrl url = endpoint(deviceServer(), QStringLiteral("accounts/") +
                                                  segment(account->parent.value_or(QString()), "account id") +
                                                  QStringLiteral("/users"));
    const HttpResponse response = co_await send("GET", url, tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to load members"), true);
    co_return co_await readOnWorker(response, &parseAccountList);
}

QCoro::Task<Ptr<Account>> Api::createAccount(Ptr<Account> account) {
    const HttpResponse response = co_await send("POST", endpoint(loginServer, QStringLiteral("accounts/")),
                                                tokenHeaders(true), jsonBody(*account));
    requireOk(response, QStringLiteral("Failed to create account"), true);
    co_return Account::fromJson(decodeJson(response.body()));
}

QCoro::Task<Ptr<Account>> Api::updateAccount(Ptr<Account> account) {
    const QUrl url =
        endpoint(loginServer, QStringLiteral("accounts/") + segment(account->id.value_or(QString()), "account id"));
    const HttpResponse response = co_await send("PATCH", url, tokenHeaders(true), jsonBody(*account));
    // Handled apart from other statuses so that the shared flag is raised; the rest are reported
    // in the service's own words, so {"error":"name taken"} is thrown as "name taken".
    if (response.statusCode == 401)
        authFailure();
    if (response.statusCode != 200) {
        const QString error = co_await errorOf(response, true);
        throw Exception(error);
    }
    co_return Account::fromJson(decodeJson(response.body()));
}

QCoro::Task<bool> Api::inviteAccount(Ptr<Account> account) {
    const QUrl url = endpoint(deviceServer(), QStringLiteral("accounts/") +
                                                  segment(account->id.value_or(QString()), "account id") +
                                                  QStringLiteral("/invite"));
    const HttpResponse response = co_await send("POST", url, tokenHeaders(false));
    // Other statuses give false and no reason. A missing sign-in, a missing id or a failed
    // transport still throws.
    co_return response.statusCode == 200;
}

QCoro::Task<bool> Api::deleteAccount(QString id) {
    const QUrl url = endpoint(deviceServer(), QStringLiteral("accounts/") + segment(id, "account id"));
    const HttpResponse response = co_await send("DELETE", url, tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to delete Account %1").arg(response.statusCode), false);
    co_return true;
}

// The server is the caller's choice here, not the one of the current device. A refusal carries the
// service's own error text, decoded in place.
QCoro::Task<bool> Api::softDeleteAccount(QString server, QString id) {
    const QUrl url = endpoint(server, QStringLiteral("accounts/") + segment(id, "account id") + QStringLiteral("/soft"));
    const HttpResponse response = co_await send("DELETE", url, tokenHeaders(false));
    if (response.statusCode != 200) {
        const QString error = co_await errorOf(response, false);
        throw Exception(error);
    }
    co_return true;
}

// --- Devices of the account ------------------------------------------------------

QCoro::Task<Ptr<Device>> Api::addDevice(Ptr<Device> device) {
    const QUrl url = endpoint(device->server.value_or(QString()), QStringLiteral("device"));
    // Taken before the origin check, so a signed-out caller reads "Not logged in" and not a
    // refusal of the server.
    const HttpHeaders headers = tokenHeaders(true);
    requireAccountService(url);
    const HttpResponse response = co_await send("POST", url, headers, jsonBody(*device));
    requireOk(response, QStringLiteral("Failed to create device"), true);
    Ptr<Device> created = co_await readOnWorker(response, &parseDevice);
    // Saves the current record. The created device does not go into `message`, which describes
    // this device; it is handed to the caller alone.
    saveSettings(message);
    co_return created;
}

QCoro::Task<Ptr<Device>> Api::editDevice(Ptr<Device> device) {
    // A server of another origin is refused with its own text, before the
    // token is taken; every other failure reads "edit device". The check
    // reads the very address that the request goes to.
    QUrl url;
    try {
        url = endpoint(device->server.value_or(QString()),
                       QStringLiteral("device/") + segment(device->id.value_or(QString()), "device id"));
    } catch (const std::exception& e) {
        qCWarning(lcApi).noquote() << "edit device:" << ownFailureText(e);
        throw Exception(QStringLiteral("edit device"));
    }
    requireAccountService(url);
    try {
        const HttpResponse response = co_await send("PATCH", url, tokenHeaders(true), jsonBody(*device));
        // Raises the flag without authFailure, because failures within this block are logged and
        // then replaced by the one text below.
        if (response.statusCode == 401)
            unauthorized = true;
        if (response.statusCode != 200)
            throw StatusException(response.statusCode, QStringLiteral("Failed to edit device"));
        Ptr<Device> edited = co_await readOnWorker(response, &parseDevice);
        co_return edited;
    } catch (const std::exception& e) {
        qCWarning(lcApi).noquote() << "edit device:" << ownFailureText(e);
    }
    // Reached from the handler alone, as success has returned within the block.
    throw Exception(QStringLiteral("edit device"));
}

QCoro::Task<Ptr<Device>> Api::getDevice(QString id) {
    if (!isLoggedIn())
        throw Exception(QStringLiteral("Not logged in"));
    const QUrl url = endpoint(loginServer, QStringLiteral("device/") + segment(id, "device id"));
    const HttpResponse response = co_await send("GET", url, tokenHeaders(false));
    requireOk(response, QStringLiteral("Failed to load device: %1").arg(response.statusCode), true);
    co_return co_await readOnWorker(response, &parseDevice);
}

QCoro::Task<RecordList<Device>> Api::getDevices() {
    // Read once for all tries: without a sign-in the call fails at once and not after four rounds,
    // and each try uses the same token.
    const HttpHeaders headers = tokenHeaders(false);
    std::function<QCoro::Task<RecordList<Device>>()> attempt = [this, headers] { return devicesTry(headers); };
    co_return co_await withRetries<RecordList<Device>>(QStringLiteral("getDevices"), QStringLiteral("40"), true, std::move(attempt));
}

QCoro::Task<RecordList<Device>> Api::devicesTry(HttpHeaders headers) {
    const HttpResponse response = co_await send("GET", endpoint(loginServer, QStringLiteral("device")), headers);
    requireOk(response, QStringLiteral("Failed to load devices"), true);
    co_return co_await readOnWorker(response, &parseDeviceList);
}

QCoro::Task<bool> Api::deleteDevice(QString id) {
    // Lets a device be deleted by its own key when there is no usable token.
    const HttpHeaders headers =
        credentials && !credentials->accessToken.isEmpty() ? tokenHeaders(true) : deviceKeyHeaders(false);
    const QUrl url = endpoint(deviceServer(), QStringLiteral("device/") + segment(id, "device id"));
    const HttpResponse response = co_await send("DELETE", url, headers);
    requireOk(response, QStringLiteral("Failed to delete Device %1").arg(response.statusCode), false);
    co_return true;
}

// --- Push and updates ------------------------------------------------------------

QCoro::Task<bool> Api::sendPush(DevicePush push) {
    // Both kinds of headers name the JSON body, whichever of them is used.
    const HttpHeaders headers =
        isLoggedIn() && !credentials->accessToken.isEmpty() ? tokenHeaders(true) : deviceKeyHeaders(true);
    const QUrl url = endpoint(deviceServer(), QStringLiteral("device/") +
                                                  segment(push.deviceId.value_or(QString()), "device id") +
                                                  QStringLiteral("/push"));
    const HttpResponse response = co_await send("POST", url, headers, jsonBody(push));
    // A refusal is reported as false, not as an exception.
    co_return response.statusCode == 200;
}

QCoro::Task<UpdatesInfo> Api::checkForUpdates() {
    // A plain file of the website, so it has neither the API path nor credentials, and Api::send
    // checks just the address and its scheme.
    const QUrl url(withoutTrailingSlashes(environment().websiteUrl) + QStringLiteral("/corvane-app-windows.json"));
    const HttpResponse response = co_await send("GET", url, HttpHeaders());
    requireOk(response, QStringLiteral("Failed to check for updates"), false);
    co_return co_await readOnWorker(response, &parseUpdatesInfo);
}

} // namespace corvane
