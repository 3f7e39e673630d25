#include "screens/home/user_actions.h"

#include "api/vpn_api.h"
#include "utilities/debug.h"

namespace corvane {

QHash<QString, bool> ownEnableFlags(const Message& status) {
    QHash<QString, bool> flags;
    forEachOwnRecord(status, [&](const Ptr<VPN>& vpn) {
        flags.insert(vpn->id.value_or(QString()), vpn->enable.value_or(false));
    });
    return flags;
}

QCoro::Task<> announceSwitchedVpns(Ptr<Message> status, QHash<QString, bool> before) {
    if (!status)
        co_return;
    RecordList<VPN> switched;
    forEachOwnRecord(*status, [&](const Ptr<VPN>& vpn) {
        if (before.value(vpn->id.value_or(QString()), false) != vpn->enable.value_or(false))
            switched.append(vpn);
    });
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
