/*
 * Filters the ICE candidates a call may use and times the sending of this side's own. A remote
 * candidate line is split into words and compared with the peer's address, then with the member
 * addresses. Local candidates queue in gathered() until descriptionSent() flushes them, and from
 * then on pass straight through. No lock guards that queue, so both calls belong on one thread.
 */
#include "calls/webrtc_engine.h"

#include "utilities/debug.h"

#include <QStringList>

#include <algorithm>

namespace corvane {

bool isHostUdpCandidateAt(const QString& candidate, const QHostAddress& address) {
    // candidate:<foundation> <component> <transport> <priority> <address> <port> typ <type> …
    QString text = candidate.trimmed();
    if (text.startsWith(QLatin1String("a=")))
        text = text.mid(2);
    if (!text.startsWith(QLatin1String("candidate:")))
        return false;
    const QStringList fields = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 8 || fields[6] != QLatin1String("typ"))
        return false;
    if (fields[2].compare(QLatin1String("udp"), Qt::CaseInsensitive) != 0 || fields[7] != QLatin1String("host"))
        return false;
    // A name (an mDNS ".local" one, say) is no address.
    QHostAddress at;
    if (!at.setAddress(fields[4]))
        return false;
    return !address.isNull() && at.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
}

bool IceSettings::acceptsRemote(const QString& candidate) const {
    if (isHostUdpCandidateAt(candidate, peerAddress))
        return true;
    return std::any_of(memberAddresses.cbegin(), memberAddresses.cend(),
                       [&](const QHostAddress& member) { return isHostUdpCandidateAt(candidate, member); });
}

void LocalCandidates::gathered(const IceCandidate& candidate) {
    if (m_described) {
        if (m_send)
            m_send(candidate);
        return;
    }
    // When full, the newest candidate is dropped and the held ones keep their order.
    if (m_held.size() >= kMaxHeld) {
        qCInfo(lcCalls) << "[ICE] too many local candidates before the description: one is dropped";
        return;
    }
    m_held.append(candidate);
}

void LocalCandidates::descriptionSent() {
    m_described = true;
    // The list is emptied before sending, so a second call resends nothing.
    const QList<IceCandidate> held = std::exchange(m_held, {});
    for (const IceCandidate& candidate : held)
        if (m_send)
            m_send(candidate);
}

QString unreadableMediaNote(TrackKind kind) {
    return kind == TrackKind::Video ? QStringLiteral("The other side sends video in a format this computer cannot show")
                                    : QStringLiteral("The other side sends sound in a format this computer cannot play");
}

} // namespace corvane
