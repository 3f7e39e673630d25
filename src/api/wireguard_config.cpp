/*
 * Turns one membership's settings and its network's member list into the text of a WireGuard
 * configuration. The work is a single pass: find the network, check and write this device's
 * section, then walk the members and append a section for each one that qualifies. Each value is
 * checked before it is written, and the first bad one leaves through an exception, so a caller
 * gets a complete text or none. An empty result is a different outcome: it means that no status
 * record or no matching network was found. The functions here keep no state between calls.
 */
#include "api/wireguard_config.h"

#include "api/api.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"
#include "wireguard_values.h"


namespace corvane {

using namespace wireguard;

namespace {

// The place of a failing value: "" for this device's settings, else the
// member's 1-based position in the network's list.
struct Where {
    int peer = 0;
    QString describe(const char* field) const {
        const QString name = QString::fromLatin1(field);
        return peer == 0 ? QStringLiteral("interface field %1").arg(name)
                         : QStringLiteral("peer %1 field %2").arg(peer).arg(name);
    }
};

// Never returns, so the code after a failed presence check may dereference the value. The reason
// goes only to the log; the exception carries just the place.
[[noreturn]] void fail(const Where& where, const char* field, const char* reason) {
    const QString place = where.describe(field);
    qCWarning(lcTunnel).noquote() << "WireGuard configuration not written:" << place << "-" << reason;
    throw Exception(QStringLiteral("WireGuard configuration: invalid %1").arg(place));
}

void checkKey(const Where& where, const char* field, const QString& value) {
    if (!isKey(value))
        fail(where, field, "not Base64 of 32 bytes");
}

// An empty list passes; where that matters, the caller tests for it.
void checkList(const Where& where, const char* field, const QStringList& values, bool (*valid)(QStringView),
               const char* reason) {
    for (const QString& value : values)
        if (!valid(value))
            fail(where, field, reason);
}

// Absent and 0 both pass as "not set", even when `min` is above 0: with 576 to 65535, an mtu of 0
// passes and 575 fails. The writing code then leaves a 0 out by its own test for values above 0.
void checkRange(const Where& where, const char* field, const Opt<std::int64_t>& value, std::int64_t min,
                std::int64_t max) {
    if (value && *value != 0 && (*value < min || *value > max))
        fail(where, field, "out of range");
}

// What a lone address gets to become a network of one host: "/128" or "/32";
// nothing for an entry with a prefix.
QLatin1StringView hostPrefix(const QString& entry) {
    if (entry.contains(QLatin1Char('/')))
        return {};
    return entry.contains(QLatin1Char(':')) ? QLatin1StringView("/128") : QLatin1StringView("/32");
}

QString normalised(const QString& entry) { return entry + hostPrefix(entry); }

QStringList normalised(const QStringList& entries) {
    QStringList out;
    out.reserve(entries.size());
    for (const QString& entry : entries)
        out.append(normalised(entry));
    return out;
}

// Appends `entry` as normalised() gives it.
void appendNormalised(QString& text, const QString& entry) {
    text += entry;
    text += hostPrefix(entry);
}

// The value goes in as it is, without escaping: a line break inside it would start a new
// configuration line, so check a value before passing it here.
void line(QString& text, QLatin1StringView key, const QString& value) {
    text += key;
    text += QLatin1Char('=');
    text += value;
    text += QLatin1Char('\n');
}

} // namespace

QString generateConfig(const VPN& vpn, const Message& status) {
    const VPNConfig* network = nullptr;
    // Without this test, an absent netid would equal that of an entry that has none either, and
    // the wrong network's members would be used.
    if (vpn.netid) {
        for (const auto& entry : status.config) {
            if (entry && entry->netid == vpn.netid) {
                network = entry.get();
                break;
            }
        }
    }
    if (!network) {
        qCInfo(lcTunnel) << "no WireGuard configuration: the status record does not hold the network";
        return QString();
    }

    const Where self;
    const Settings* own = vpn.current.get();
    if (!own)
        fail(self, "current", "settings missing");
    if (!own->address)
        fail(self, "address", "missing");
    if (!own->dns)
        fail(self, "dns", "missing");
    // An absent key is checked as an empty text and fails here, which is what allows the
    // dereference when the PrivateKey line is written.
    checkKey(self, "privateKey", own->privateKey.value_or(QString()));
    checkList(self, "address", *own->address, isNetwork, "not an IP address or IP/prefix");

    QString text = QStringLiteral("[Interface]\n");
    line(text, QLatin1StringView("PrivateKey"), *own->privateKey);
    // This return comes before the DNS entries, port, MTU and device id are checked, so bad values
    // there do not fail a text without addresses. The DNS list itself must still be present.
    if (own->address->isEmpty())
        return text;

    checkList(self, "dns", *own->dns, isIp, "not an IP address");
    checkRange(self, "listenPort", own->listenPort, 1, 65535);
    checkRange(self, "mtu", own->mtu, 576, 65535);

    const QStringList addresses = normalised(*own->address);
    line(text, QLatin1StringView("Address"), addresses.join(QLatin1Char(',')));

    QStringList dns = *own->dns;
    if (own->enableDns.value_or(false)) {
        QStringList ownIps;
        for (const QString& address : addresses)
            ownIps.append(address.section(QLatin1Char('/'), 0, 0));
        dns.removeIf([&](const QString& entry) { return ownIps.contains(entry); });
    }
    if (!dns.isEmpty())
        line(text, QLatin1StringView("DNS"), dns.join(QLatin1Char(',')));
    if (own->listenPort.value_or(0) > 0)
        line(text, QLatin1StringView("ListenPort"), QString::number(*own->listenPort));
    if (own->mtu.value_or(0) > 0)
        line(text, QLatin1StringView("MTU"), QString::number(*own->mtu));

    const QString deviceId = status.device && status.device->id ? *status.device->id : QString();
    // The id is what keeps this device out of its own peer list; with an empty one, its own record
    // could be written as a peer.
    if (deviceId.isEmpty())
        fail(self, "device.id", "status record has no device id");
    // Only its presence counts: this device's own endpoint is neither written nor checked for its
    // form.
    const bool ownEndpoint = own->endpoint && !own->endpoint->isEmpty();
    // About the size of one peer's section, so that the text grows seldom.
    text.reserve(text.size() + 192 * network->vpns.size());

    int position = 0;
    int written = 0;
    for (const auto& member : network->vpns) {
        // Counted before anything is skipped, null entries included, so the number in an error is
        // the member's place in the list and not among the written peers.
        const Where where{++position};
        if (!member || member->deviceid == deviceId || !member->enable.value_or(false))
            continue;
        const Settings* peer = member->current.get();
        if (!peer)
            fail(where, "current", "settings missing");
        if (!peer->endpoint)
            fail(where, "endpoint", "missing");
        if (!peer->allowedIPs)
            fail(where, "allowedIPs", "missing");
        const QString& endpoint = *peer->endpoint;
        // Members skipped here or for a missing public key have passed the three presence checks
        // above, but their keys, endpoint form and keepalive are not checked.
        if (endpoint.isEmpty() && !ownEndpoint)
            continue;
        const QString publicKey = peer->publicKey.value_or(QString());
        if (publicKey.isEmpty()) {
            qCInfo(lcTunnel) << "WireGuard configuration: peer" << position << "left out, it has no public key";
            continue;
        }
        checkKey(where, "publicKey", publicKey);
        const QString presharedKey = peer->presharedKey.value_or(QString());
        if (!presharedKey.isEmpty())
            checkKey(where, "presharedKey", presharedKey);
        if (!endpoint.isEmpty() && !isEndpoint(endpoint))
            fail(where, "endpoint", "not host:port");
        checkRange(where, "persistentKeepalive", peer->persistentKeepalive, 1, 65535);

        text += QLatin1StringView("[Peer]\n");
        line(text, QLatin1StringView("PublicKey"), publicKey);
        line(text, QLatin1StringView("PresharedKey"), presharedKey);
        if (!peer->allowedIPs->isEmpty()) {
            // Written straight into the text; a failure drops the whole text.
            text += QLatin1StringView("AllowedIPs=");
            bool first = true;
            for (const QString& entry : std::as_const(*peer->allowedIPs)) {
                // Compared as exact text, before the entry is checked or gets its prefix.
                if (ownEndpoint && (entry == QLatin1StringView("0.0.0.0/0") || entry == QLatin1StringView("::/0")))
                    continue;
                if (!isNetwork(entry))
                    fail(where, "allowedIPs", "not an IP address or IP/prefix");
                if (!first)
                    text += QLatin1Char(',');
                first = false;
                appendNormalised(text, entry);
            }
            text += QLatin1Char('\n');
        }
        if (!endpoint.isEmpty())
            line(text, QLatin1StringView("Endpoint"), endpoint);
        if (peer->persistentKeepalive.value_or(0) > 0)
            line(text, QLatin1StringView("PersistentKeepalive"), QString::number(*peer->persistentKeepalive));
        ++written;
    }
    qCDebug(lcTunnel) << "WireGuard configuration written with" << written << "peers";
    return text;
}

QString generateConfig(const VPN& vpn) {
    // The other overload takes a reference, so the null case has to end here.
    if (!message) {
        qCInfo(lcTunnel) << "no WireGuard configuration: there is no status record";
        return QString();
    }
    return generateConfig(vpn, *message);
}

} // namespace corvane
