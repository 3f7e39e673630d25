/*
 * Tells the VPN listeners which of this device's VPNs a user's switch turned on or off. The
 * constructor notes the enable flags, and each announce() compares the records with them, notes
 * them anew and notifies one record after another.
 */
#include "screens/home/user_actions.h"

#include "api/vpn_api.h"
#include "utilities/debug.h"

namespace corvane {

namespace {

// This device's enable flags in `status`, by VPN id.
QHash<QString, bool> ownEnableFlags(const Message& status) {
    QHash<QString, bool> flags;
    forEachOwnRecord(status, [&](const Ptr<VPN>& vpn) {
        flags.insert(vpn->id.value_or(QString()), vpn->enable.value_or(false));
    });
    return flags;
}

} // namespace

UserSwitch::UserSwitch(Ptr<Message> status)
    : m_status(std::move(status)), m_announced(m_status ? ownEnableFlags(*m_status) : QHash<QString, bool>()) {}

QCoro::Task<> UserSwitch::announce() {
    if (!m_status)
        co_return;
    RecordList<VPN> switched;
    forEachOwnRecord(*m_status, [&](const Ptr<VPN>& vpn) {
        if (m_announced.value(vpn->id.value_or(QString()), false) != vpn->enable.value_or(false))
            switched.append(vpn);
    });
    // The flags are noted before the first await, so a flag that a listener changes counts as a
    // change at the next announcement.
    m_announced = ownEnableFlags(*m_status);
    for (const Ptr<VPN>& vpn : std::as_const(switched)) {
        try {
            auto notifying = vpnApi().notifyVpnListeners(vpn);
            co_await std::move(notifying);
        } catch (const std::exception& e) {
            qCWarning(lcShell).noquote() << "a VPN listener failed:" << failureText(e);
        }
    }
}

} // namespace corvane
