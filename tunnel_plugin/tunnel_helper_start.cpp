/*
 * Turns command-line options into a plan of whom to serve and where, and removes a leftover socket
 * file. addStartOptions declares the options, the caller lets the parser read the command line,
 * startRequestFrom copies the result into a StartRequest, and planStart checks it and gives a
 * StartPlan. With a pkexec user id planStart hands over to planForPkexec, otherwise it looks up
 * the user and group itself. Nothing here keeps state between calls.
 */
#include "tunnel_helper_start.h"

#include "tunnel_helper_protocol.h"
#include "wireguard_native_side.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace corvane::tunnel_helper {

namespace {
const QString kUser = QStringLiteral("user");
const QString kGroup = QStringLiteral("group");
const QString kSocket = QStringLiteral("socket");
const QString kInterface = QStringLiteral("interface");
const QString kIdle = QStringLiteral("idle-exit");
} // namespace

void addStartOptions(QCommandLineParser& parser) {
    // Only --idle-exit has a parser default. The socket and interface defaults appear in the help
    // text alone, so isSet still tells whether someone named them.
    parser.addOptions({
        QCommandLineOption(kUser, QStringLiteral("The user to serve."), QStringLiteral("user")),
        QCommandLineOption(kGroup, QStringLiteral("The group whose members to serve."),
                           QStringLiteral("group")),
        QCommandLineOption(kSocket, QStringLiteral("Where to listen (%1).").arg(defaultSocketPath()),
                           QStringLiteral("path")),
        QCommandLineOption(kInterface,
                           QStringLiteral("The WireGuard interface's name (%1).")
                               .arg(WireGuardNativeSide::Options{}.interfaceName),
                           QStringLiteral("name")),
        QCommandLineOption(
            kIdle, QStringLiteral("End after this many seconds without clients or tunnel (0: never)."),
            QStringLiteral("seconds"), QStringLiteral("0")),
    });
}

StartRequest startRequestFrom(const QCommandLineParser& parser) {
    // An option left out becomes nullopt, while one given with an empty value stays set and is not
    // mistaken for a missing one.
    const auto given = [&parser](const QString& option) {
        return parser.isSet(option) ? std::optional<QString>(parser.value(option)) : std::nullopt;
    };
    StartRequest request;
    request.user = given(kUser);
    request.group = given(kGroup);
    request.socket = given(kSocket);
    request.interfaceName = given(kInterface);
    request.idleExit = parser.value(kIdle);
    return request;
}

namespace {

constexpr qulonglong kMaxIdleSeconds = 86400;

std::optional<qulonglong> number(const QString& text) {
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok ? std::optional<qulonglong>(value) : std::nullopt;
}

// Digits are taken as the id itself without looking up an account, so "1000" works even when no
// entry has that id; other text goes to the user database. `why` must not be null here, unlike in
// refused.
std::optional<uid_t> userNamed(const QString& name, QString* why) {
    if (const auto id = number(name))
        return static_cast<uid_t>(*id);
    // getpwnam returns a pointer to shared static storage, so the id is copied out at once.
    if (const passwd* entry = ::getpwnam(name.toLocal8Bit().constData()))
        return entry->pw_uid;
    *why = QStringLiteral("there is no user \"%1\"").arg(name);
    return std::nullopt;
}

std::optional<gid_t> groupNamed(const QString& name, QString* why) {
    if (const auto id = number(name))
        return static_cast<gid_t>(*id);
    if (const group* entry = ::getgrnam(name.toLocal8Bit().constData()))
        return entry->gr_gid;
    *why = QStringLiteral("there is no group \"%1\"").arg(name);
    return std::nullopt;
}

std::optional<StartPlan> refused(QString* why, const QString& text) {
    if (why)
        *why = text;
    return std::nullopt;
}

// Started through pkexec: only the defaults, for the one who ran it.
std::optional<StartPlan> planForPkexec(const StartRequest& request, const QString& pkexecUid, StartPlan plan,
                                       QString* why) {
    const auto caller = number(pkexecUid);
    // The highest uid_t value, (uid_t)-1, is reserved for "no user". With a 32-bit uid_t,
    // 4294967294 passes, while 4294967295 and anything larger is refused before the cast could cut
    // it down to another id.
    if (!caller || *caller > std::numeric_limits<uid_t>::max() - 1)
        return refused(why, QStringLiteral("PKEXEC_UID is not a user id"));
    const uid_t uid = static_cast<uid_t>(*caller);
    if (request.group)
        return refused(why, QStringLiteral("started through pkexec, it serves only the user who ran it, not a group"));
    if (request.user) {
        QString unknown;
        const auto named = userNamed(*request.user, &unknown);
        if (!named)
            return refused(why, unknown);
        // The comparison is between ids, so the caller may give either the login name or the
        // number.
        if (*named != uid)
            return refused(why, QStringLiteral("started through pkexec, it serves only the user who ran it"));
    }
    const QString socket = defaultSocketPath();
    // cleanPath drops doubled slashes and "." or ".." parts as text, without following links, so
    // another spelling of the default path still passes.
    if (request.socket && QDir::cleanPath(*request.socket) != socket)
        return refused(why, QStringLiteral("started through pkexec, it listens only at %1").arg(socket));
    const QString interfaceName = WireGuardNativeSide::Options{}.interfaceName;
    if (request.interfaceName && *request.interfaceName != interfaceName)
        return refused(why, QStringLiteral("started through pkexec, it runs only the interface %1").arg(interfaceName));
    // The plan takes the defaults themselves rather than the caller's text, and plan.group stays
    // unset. idleSeconds was already filled in by planStart.
    plan.user = uid;
    plan.socketPath = socket;
    plan.interfaceName = interfaceName;
    plan.throughPkexec = true;
    return plan;
}

} // namespace

std::optional<StartPlan> planStart(const StartRequest& request, const std::optional<QString>& pkexecUid,
                                   QString* why) {
    StartPlan plan;
    // The idle time is checked first because both routes use it. The limit of 86400 seconds is one
    // day and fits an int, so the cast below keeps the value.
    const auto idle = number(request.idleExit);
    if (!idle || *idle > kMaxIdleSeconds)
        return refused(why, QStringLiteral("--idle-exit takes 0 to %1 seconds").arg(kMaxIdleSeconds));
    plan.idleSeconds = int(*idle);
    if (pkexecUid)
        return planForPkexec(request, *pkexecUid, plan, why);

    // The lookups need a string to write to, while `why` may be null; refused copies the text only
    // when it can.
    QString unknown;
    if (request.user) {
        plan.user = userNamed(*request.user, &unknown);
        if (!plan.user)
            return refused(why, unknown);
    }
    if (request.group) {
        plan.group = groupNamed(*request.group, &unknown);
        if (!plan.group)
            return refused(why, unknown);
    }
    if (!plan.user && !plan.group)
        return refused(why, QStringLiteral("needs --user or --group"));
    // A relative path is resolved against the current folder now, so a later change of folder does
    // not move the socket.
    plan.socketPath = QFileInfo(request.socket.value_or(defaultSocketPath())).absoluteFilePath();
    plan.interfaceName = request.interfaceName.value_or(WireGuardNativeSide::Options{}.interfaceName);
    return plan;
}

bool removeSocketFile(const QString& path, QString* why) {
    const QByteArray file = QFile::encodeName(path);
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link, even one to a socket, counts as not a
    // socket and stays.
    if (::lstat(file.constData(), &info) != 0) {
        if (errno == ENOENT)
            return true;
        if (why)
            *why = QStringLiteral("%1 cannot be read: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (!S_ISSOCK(info.st_mode)) {
        if (why)
            *why = QStringLiteral("%1 is not a socket, and it stays").arg(path);
        return false;
    }
    // ENOENT here means the file went away after lstat, which is the result wanted, so it counts
    // as success.
    if (::unlink(file.constData()) != 0 && errno != ENOENT) {
        if (why)
            *why = QStringLiteral("%1 cannot be removed: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

} // namespace corvane::tunnel_helper
