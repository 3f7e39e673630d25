#include "screens/home/user_actions.h"

#include "api/vpn_api.h"
#include "utilities/debug.h"

namespace corvane {

QHash<QString, bool> ownEnableFlags(const Message& status) {
    QHash<QString, bool> flags;
    const QString deviceId = deviceIdOf(status);
    for (const auto& config : status.config) {
        if (!config)
            continue;
        for (const auto& vpn : config->vpns)
            if (vpn && vpn->deviceid.value_or(QString()) == deviceId)
                flags.insert(vpn->id.value_or(QString()), vpn->enable.value_or(false));
    }
    return flags;
}

QCoro::Task<> announceSwitchedVpns(Ptr<Message> status, QHash<QString, bool> before) {
    if (!status)
        co_return;
    const QString deviceId = deviceIdOf(*status);
    RecordList<VPN> switched;
    for (const auto& config : status->config) {
        if (!config)
            continue;
        for (const auto& vpn : config->vpns) {
            if (!vpn || vpn->deviceid.value_or(QString()) != deviceId)
                continue;
            const QString id = vpn->id.value_or(QString());
            if (before.value(id, false) != vpn->enable.value_or(false))
                switched.append(vpn);
        }
    }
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
