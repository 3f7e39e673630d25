/*
 * Turns configuration text from outside into text that can be handed to wg-quick, and cleans tool
 * output for the log. Each line read is filed under its section by canonical key name, once its
 * value has passed the check that the key tables assign. Rendering starts after the whole text has
 * been accepted and draws on the tables and the checked values, so comments and unlisted keys have
 * no way through. A refusal throws, so the caller gets a complete result or none.
 */
#include "wireguard_text.h"

#include "method_channel.h"
#include "wireguard_values.h"

#include <QMap>
#include <QRegularExpression>

#include <optional>
#include <vector>

namespace corvane::wireguard {

namespace {

enum class Kind { Key, Networks, Addresses, Port, Mtu, Keepalive, Endpoint };

// The name serves twice: as the key into Section::values and as the spelling written out, whatever
// case the input used.
struct KeySpec {
    const char* name;
    Kind kind;
};

// In the order they are written.
const KeySpec kInterfaceKeys[] = {
    {"PrivateKey", Kind::Key}, {"Address", Kind::Networks}, {"DNS", Kind::Addresses},
    {"ListenPort", Kind::Port}, {"MTU", Kind::Mtu},
};
const KeySpec kPeerKeys[] = {
    {"PublicKey", Kind::Key},          {"PresharedKey", Kind::Key}, {"AllowedIPs", Kind::Networks},
    {"Endpoint", Kind::Endpoint},      {"PersistentKeepalive", Kind::Keepalive},
};

bool isList(Kind kind) { return kind == Kind::Networks || kind == Kind::Addresses; }

// One section: values by canonical key name, lists already split.
struct Section {
    bool peer = false;
    // Where the header stood, counted from 1, so that a missing key can be reported at its
    // section.
    int line = 0;
    QMap<QString, QStringList> values;
};

[[noreturn]] void refuse(const QString& reason) {
    throw PlatformException(QStringLiteral("bad_config"), QStringLiteral("configuration refused: ") + reason);
}

// A key name as it may appear in a message: only when it looks like a key.
QString shownKey(QStringView key) {
    // The name is unchecked input and may hold a secret. A WireGuard key alone on a line splits at
    // its closing "=" into a 43-character name, which this limit keeps out of the message.
    if (key.isEmpty() || key.size() > 32)
        return QStringLiteral("an unknown key");
    for (QChar c : key)
        if (!c.isLetterOrNumber() || c.unicode() > 127)
            return QStringLiteral("an unknown key");
    return key.toString();
}

// The five-digit limit is tested first, so toInt sees at most 99999 and cannot overflow.
bool inRange(QStringView text, int min, int max) {
    return isDecimal(text, 5) && text.toInt() >= min && text.toInt() <= max;
}

bool valid(Kind kind, QStringView value) {
    switch (kind) {
    case Kind::Key:
        return isKey(value);
    case Kind::Networks:
        return isNetwork(value);
    case Kind::Addresses:
        return isIp(value);
    case Kind::Port:
        return inRange(value, 0, 65535);
    case Kind::Mtu:
        return inRange(value, 576, 65535);
    case Kind::Keepalive:
        return value == QLatin1String("off") || inRange(value, 0, 65535);
    case Kind::Endpoint:
        return isEndpoint(value);
    }
    return false;
}

// Null means the key is not allowed in this kind of section, as with Endpoint under [Interface].
// Otherwise the pointer leads into a static table and stays valid.
const KeySpec* findKey(bool peer, QStringView key) {
    auto search = [&](const auto& specs) -> const KeySpec* {
        for (const KeySpec& spec : specs)
            if (key.compare(QLatin1String(spec.name), Qt::CaseInsensitive) == 0)
                return &spec;
        return nullptr;
    };
    return peer ? search(kPeerKeys) : search(kInterfaceKeys);
}

void render(QString& out, const Section& section, bool keepDns) {
    out += section.peer ? QStringLiteral("[Peer]\n") : QStringLiteral("[Interface]\n");
    auto write = [&](const auto& specs) {
        // Walking the table, not the input, fixes the order: MTU given before Address is still
        // written after it.
        for (const KeySpec& spec : specs) {
            const QString name = QLatin1String(spec.name);
            if (!section.values.contains(name) || (name == QLatin1String("DNS") && !keepDns))
                continue;
            out += name + QStringLiteral(" = ") + section.values.value(name).join(QStringLiteral(", ")) +
                   QLatin1Char('\n');
        }
    };
    if (section.peer)
        write(kPeerKeys);
    else
        write(kInterfaceKeys);
}

} // namespace

SafeConfig readConfigText(const QString& text, bool keepDns) {
    std::vector<Section> sections;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        QStringView line = lines[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;

        if (line.startsWith(QLatin1Char('['))) {
            const bool interface = line.compare(QLatin1String("[Interface]"), Qt::CaseInsensitive) == 0;
            const bool peer = line.compare(QLatin1String("[Peer]"), Qt::CaseInsensitive) == 0;
            if (!interface && !peer)
                refuse(QStringLiteral("line %1 opens an unknown section").arg(number));
            // One comparison catches both mistakes: a [Peer] while there is no section yet, and an
            // [Interface] when there is one already.
            if (interface != sections.empty())
                refuse(QStringLiteral("line %1: [Interface] must come once, first").arg(number));
            sections.push_back(Section{peer, number, {}});
            continue;
        }
        if (sections.empty())
            refuse(QStringLiteral("line %1 stands before [Interface]").arg(number));

        // The first "=" separates, so the "=" that ends a Base64 key stays in the value. A result
        // of 0 means an empty key name, -1 no "=" at all.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            refuse(QStringLiteral("line %1 is not \"key = value\"").arg(number));
        const QStringView key = line.left(equals).trimmed();
        const QStringView value = line.mid(equals + 1).trimmed();
        Section& section = sections.back();
        const KeySpec* spec = findKey(section.peer, key);
        if (!spec)
            refuse(QStringLiteral("line %1: %2 is not allowed in %3")
                       .arg(number)
                       .arg(shownKey(key), section.peer ? QStringLiteral("[Peer]") : QStringLiteral("[Interface]")));
        const QString name = QLatin1String(spec->name);
        // Skipping before anything is stored leaves the key absent: a later line may still give
        // it, and an empty PublicKey is reported as missing at the end.
        if (value.isEmpty())
            continue;
        if (section.values.contains(name) && !isList(spec->kind))
            refuse(QStringLiteral("line %1: %2 is given twice").arg(number).arg(name));

        QStringList entries;
        if (isList(spec->kind)) {
            for (QStringView entry : value.split(QLatin1Char(',')))
                entries.append(entry.trimmed().toString());
        } else {
            entries.append(value.toString());
        }
        for (const QString& entry : entries)
            if (!valid(spec->kind, entry))
                refuse(QStringLiteral("line %1: the value of %2 is not valid").arg(number).arg(name));
        section.values[name] += entries;
    }

    if (sections.empty())
        refuse(QStringLiteral("there is no [Interface]"));
    // This has to wait until all lines are read, since keys may come in any order within a
    // section.
    for (const Section& section : sections) {
        const QString needed = section.peer ? QStringLiteral("PublicKey") : QStringLiteral("PrivateKey");
        if (!section.values.contains(needed))
            refuse(QStringLiteral("the section of line %1 has no %2").arg(section.line).arg(needed));
    }

    SafeConfig safe;
    for (const Section& section : sections)
        render(safe.text, section, keepDns);
    // The header check guarantees that the front section is [Interface], the one place where DNS
    // is allowed.
    safe.dnsLeftOut = !keepDns && sections.front().values.contains(QStringLiteral("DNS"));
    return safe;
}

QString redactToolOutput(const QByteArray& output) {
    static const QRegularExpression keyShape(QStringLiteral("[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]="));
    QStringList kept;
    for (const QString& line : QString::fromUtf8(output).split(QLatin1Char('\n'))) {
        // The whole line goes, because the pattern below would miss a key that is cut short or
        // written in another form.
        if (line.contains(QLatin1String("privatekey"), Qt::CaseInsensitive) ||
            line.contains(QLatin1String("presharedkey"), Qt::CaseInsensitive) ||
            line.contains(QLatin1String("private key"), Qt::CaseInsensitive) ||
            line.contains(QLatin1String("preshared key"), Qt::CaseInsensitive))
            continue;
        QString clean = line;
        clean.replace(keyShape, QStringLiteral("(key)"));
        kept.append(clean.trimmed());
    }
    kept.removeAll(QString());
    QString text = kept.join(QStringLiteral(" | "));
    constexpr qsizetype kLimit = 4000;
    // Cutting comes after redaction; the other way round, a key split at the limit would no longer
    // match the pattern and its first part would stay.
    if (text.size() > kLimit)
        text = text.left(kLimit) + QStringLiteral("...");
    return text;
}

} // namespace corvane::wireguard
