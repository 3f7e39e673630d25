/*
 * Turns what is known of the user and the machine into texts (a greeting, a short hint, a device
 * name and a description) and works out a display time that shrinks when it is asked for in quick
 * succession. The user texts try currentAccount, then userName, then credentials, until one gives
 * a name. getHint feeds both the device name and the description. Host name, product name and
 * clock come through replaceable functions, to be set before the call that should use them.
 */
#include "utilities/utilities.h"

#include "api/api.h"
#include "api/auth.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

#include <cmath>

namespace corvane {

namespace {

DeviceInfo& deviceInfo() {
    static DeviceInfo info{&QSysInfo::machineHostName, &osProductName};
    return info;
}

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// An empty function, the initial state, stands for the system clock; passing one to setSnackClock
// goes back to it.
WallClock& snackClock() {
    static WallClock clock;
    return clock;
}

int snackCount = 0;
std::optional<std::chrono::system_clock::time_point> lastSnackTime;
constexpr std::chrono::microseconds kSnackNormalDuration = std::chrono::seconds(5);
constexpr std::chrono::microseconds kSnackStep = std::chrono::milliseconds(500);

// Text that begins with a space gives an empty word, and the callers then move on to their next
// source.
QString firstWord(const QString& text) { return text.section(QLatin1Char(' '), 0, 0); }

bool usable(const QString& name) { return !name.isEmpty() && name != QLatin1String("Me"); }

// The name inside the drawer's greeting; its rules differ from getHint's.
QString welcomeName() {
    QString name;
    if (currentAccount && currentAccount->name && usable(*currentAccount->name))
        name = firstWord(*currentAccount->name);
    if (name.isEmpty() && usable(userName))
        name = firstWord(userName);
    if (name.isEmpty() && credentials) {
        const QString& full = credentials->user.name;
        name = firstWord(full);
        // A first word with an @ is not taken for a first name: "jo@mail Smith" is used whole, not
        // cut to "jo@mail".
        if (name.contains(QLatin1Char('@')))
            name = full;
    }
    return name;
}

} // namespace

void setDeviceInfo(DeviceInfo info) { deviceInfo() = std::move(info); }

void setSnackClock(std::function<std::chrono::system_clock::time_point()> clock) {
    snackClock() = std::move(clock);
}

QString getHint() {
    QString hint;
    if (currentAccount && currentAccount->name && usable(*currentAccount->name))
        hint = firstWord(*currentAccount->name);
    if (hint.isEmpty() && usable(userName)) {
        const QString word = firstWord(userName);
        // A userName whose first word holds an @ is passed over in favour of the credentials,
        // whereas welcomeName takes it as it stands.
        if (!word.contains(QLatin1Char('@')))
            hint = word;
    }
    if (hint.isEmpty() && credentials)
        hint = credentials->user.name;
    if (hint.isEmpty() && credentials)
        hint = credentials->user.email;
    // Whichever source won, only the part before the first @ goes out: "jo@mail" gives "jo".
    // Without any source the result is empty, and callers have to handle that.
    return hint.section(QLatin1Char('@'), 0, 0);
}

QList<Welcome> welcomeTable(const QString& name) {
    const auto row = [&name](const char* netName, const QString& before, const QString& after) {
        return Welcome{QString::fromLatin1(netName), before + name + after};
    };
    const QString bang = QStringLiteral("!");
    return {
        row("us-west", QStringLiteral("Hello "), bang),
        row("us-west2", QStringLiteral("Hi "), bang),
        row("us-east", QStringLiteral("Hey "), bang),
        row("chicago", QStringLiteral("Hello "), bang),
        row("developer", QStringLiteral("Yo! "), bang),
        row("london", QStringLiteral("Cheers "), bang),
        row("tokyo", QStringLiteral("\u3053\u3093\u306B\u3061\u306F "), bang),
        row("paris", QStringLiteral("Bonjour "), bang),
        row("hongkong", QStringLiteral("\u4F60\u597D "), bang),
        row("brazil", QStringLiteral("Oi "), bang),
        row("korea", QStringLiteral("\uC548\uB155\uD558\uC138\uC694 "), bang),
        row("sydney", QStringLiteral("G'day "), bang),
        row("singapore", QStringLiteral("Selamat "), bang),
        row("santiago", QStringLiteral("Hola "), bang),
        row("amsterdam", QStringLiteral("Hoi "), bang),
        row("mexico", QStringLiteral("\u00BFQu\u00E9 tal "), QStringLiteral("?")),
        row("jerusalem", QString(), QStringLiteral(" \u05E9\u05DC\u05D5\u05DD!")),
        row("africa", QStringLiteral("Heita "), bang),
        row("stockholm", QStringLiteral("Hej "), bang),
        row("bogota", QStringLiteral("\u00A1Hola "), bang),
        row("dubai", QString(), QStringLiteral(" \u0645\u0631\u062D\u0628\u0627\u064B!")),
        row("toronto", QStringLiteral("Hello "), bang),
        row("frankfurt", QStringLiteral("Guten Tag "), bang),
    };
}

// The plain welcome, or the fallback without a name, stands unless one of this device's enabled
// entries has a netName in the table.
QString getWelcomeMessage(const QString& fallback) {
    const QString name = welcomeName();
    QString result = name.isEmpty() ? fallback : QStringLiteral("welcome, ") + name + QStringLiteral("!");

    const Ptr<Message> status = api().getSettings();
    if (!status || !status->device || !status->device->id)
        return result;
    const QList<Welcome> table = welcomeTable(name);
    for (const auto& network : status->config) {
        if (!network)
            continue;
        for (const auto& vpn : network->vpns) {
            if (!vpn || vpn->deviceid != status->device->id || vpn->enable != true || !vpn->netName)
                continue;
            for (const Welcome& welcome : table) {
                if (welcome.netName == *vpn->netName) {
                    result = welcome.greeting;
                    // Leaves only the table search. The loops over networks and entries go on, so
                    // with several matches the last one decides the greeting.
                    break;
                }
            }
        }
    }
    return result;
}

// Calls in quick succession get 5000, 2500, 1667 and 1250 ms, and from the tenth on 500 ms. A
// pause of more than five seconds starts again at 5000.
std::chrono::milliseconds getSnackDuration() {
    using namespace std::chrono;
    const system_clock::time_point now = snackClock() ? snackClock()() : system_clock::now();
    if (!lastSnackTime)
        lastSnackTime = now;
    // A clock that stepped back gives a negative gap: no reset, no lowering.
    microseconds gap = duration_cast<microseconds>(now - *lastSnackTime);
    lastSnackTime = now;
    if (gap > kSnackNormalDuration)
        snackCount = 0;
    // Each half second of pause takes one off the count, but not below 3. With a count of 6 and a
    // gap of 1.2 s it falls to 4, with 0.2 s left over; the new call makes it 5, which gives 1000
    // ms.
    while (gap > kSnackStep && snackCount > 3) {
        --snackCount;
        gap -= kSnackStep;
    }
    snackCount = std::max(snackCount, 0) + 1;
    const auto ms = std::max<qint64>(500, qint64(std::ceil(5000.0 / snackCount)));
    return milliseconds(ms);
}

QString prettyNameOf(const QByteArray& osRelease) {
    // The first PRETTY_NAME line decides, even when its value is empty; later ones are not looked
    // at.
    for (const QByteArray& rawLine : osRelease.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_NAME=")))
            continue;
        const QString value = line.mid(int(qstrlen("PRETTY_NAME=")));
        QString text;
        QChar quote;
        int i = 0;
        if (value.startsWith(QLatin1Char('"')) || value.startsWith(QLatin1Char('\''))) {
            // Text after the closing quote is ignored, and a missing closing quote takes the rest
            // of the line. Inside double quotes, \" yields a plain quote character instead of
            // ending the value.
            quote = value.at(0);
            i = 1;
        }
        for (; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (!quote.isNull() && c == quote)
                break;
            // Single quotes take everything literally; elsewhere a backslash
            // escapes the next character.
            if (c == QLatin1Char('\\') && quote != QLatin1Char('\'') && i + 1 < value.size()) {
                text += value.at(++i);
                continue;
            }
            text += c;
        }
        return text;
    }
    return QString();
}

QString osProductName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // Only the first 64 KiB are searched. A file without a usable name counts like one that
        // cannot be opened, and the next path is tried.
        const QString name = prettyNameOf(file.read(64 * 1024));
        if (!name.isEmpty())
            return name;
    }
    throw Exception(QStringLiteral("The operating system does not tell its product name"));
}

QCoro::Task<QString> getDeviceName() {
    const QString host = deviceInfo().hostName();
    // "localhost" is refused because it does not tell one machine from another; the name is then
    // built from the user's.
    if (!host.isEmpty() && host != QLatin1String("localhost"))
        co_return host + QStringLiteral("-windows");

    QStringList candidates{getHint()};
    if (!userName.isEmpty())
        candidates << userName;

    static const QRegularExpression hostPattern(
        QStringLiteral("^(?!-)[A-Za-z0-9-]{1,63}(?<!-)(\\.[A-Za-z0-9-]{2,})*$"));
    static const QRegularExpression notHostChar(QStringLiteral("[^A-Za-z0-9-]"));
    static const QRegularExpression notAlnum(QStringLiteral("[^A-Za-z0-9]"));
    QString taken;
    for (QString candidate : candidates) {
        // Dropping non-ASCII characters can empty a candidate written wholly in another script;
        // the loop then goes on to userName, and after that to "device".
        candidate.removeIf([](QChar c) { return c.unicode() >= 0x80; });
        if (!hostPattern.match(candidate).hasMatch())
            candidate.remove(notHostChar);
        if (!candidate.isEmpty()) {
            taken = candidate;
            break;
        }
    }
    // Dots and hyphens go as well, so "Jo-Ann.Lee" ends as "joannlee". The cut at 63 is the
    // longest label that DNS allows.
    taken = taken.remove(notAlnum).toLower().left(63);
    co_return taken.isEmpty() ? QStringLiteral("device") : taken;
}

QCoro::Task<QString> getDeviceDescription() {
    QString product;
    try {
        product = deviceInfo().productName();
    } catch (const std::exception& e) {
        // A missing product name is not fatal: product stays empty and the description is built
        // from the hint.
        qCWarning(lcShell).noquote() << "Reading the product name failed:" << failureText(e);
    }
    const QString hint = getHint();
    co_return hint.isEmpty() ? product : hint + QStringLiteral("'s ") + product;
}

} // namespace corvane
