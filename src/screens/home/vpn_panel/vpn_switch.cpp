/*
 * Carries a flip of the switch through to the tunnel and keeps what is shown in step with the
 * VPN's record. A flip runs change() as a detached coroutine, which shows the new state, edits the
 * panel's records, then leaves the enabling or disabling to the panel. Switch and panel may be
 * gone after a wait, so both are held through QPointer and looked at again before use.
 */
#include "screens/home/vpn_panel/vpn_switch.h"

#include "api/api.h"
#include "platform/ui_service.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "utilities/async.h"

namespace corvane {

VpnSwitchState::VpnSwitchState(VpnExpansionPanelState* panel, int index)
    : QObject(panel), m_panel(panel), m_index(index) {
    // Set without show(), since nothing can be connected to the signal yet.
    const Ptr<VPN> current = vpn();
    m_enabled = current && current->enable.value_or(false);
}

Ptr<VPN> VpnSwitchState::vpn() const {
    // The panel pointer reads null once the panel is destroyed, and an index can outlast a list
    // that has shrunk; both give null.
    if (!m_panel || m_index < 0 || m_index >= m_panel->ourVpns().size())
        return nullptr;
    return m_panel->ourVpns()[m_index];
}

void VpnSwitchState::rebuild(int index) {
    m_index = index;
    const Ptr<VPN> current = vpn();
    const bool on = current && current->enable.value_or(false);
    if (on != m_enabled)
        show(on);
}

void VpnSwitchState::show(bool on) {
    if (on == m_enabled)
        return;
    m_enabled = on;
    emit enabledChanged();
}

void VpnSwitchState::flip(bool on) { detach(change(on), QStringLiteral("VPN switch")); }

QCoro::Task<> VpnSwitchState::change(bool on, From from) {
    QPointer<VpnSwitchState> self(this);
    const bool fromTray = from == From::Tray;
    const int generation = ++m_generation;
    show(on);
    ui().clearSnackBars();

    VpnExpansionPanelState* panel = m_panel.data();
    const Ptr<VPN> vpn = self->vpn();
    if (!panel || !vpn)
        co_return;

    // Only this network's VPN stays on: the others' records go off at once.
    const RecordList<VPN> vpns = panel->ourVpns();
    for (qsizetype i = 0; i < vpns.size(); ++i)
        if (i != m_index && vpns[i] && vpns[i]->enable.value_or(false))
            vpns[i]->enable = false;
    panel->refresh();
    vpn->enable = on;
    // The tray shows the panel's switch at once; its own click has done so.
    if (!fromTray && trayShowsSwitch)
        trayShowsSwitch(text(vpn->netName), on);

    bool enabled = on;
    // With lastEnabled at 2 and this switch at 0, record 2's flag was cleared above, so the test
    // below picks that record alone for disable().
    if (on) {
        // The VPN that was enabled last, in another network, goes down
        // silently; its outcome is not looked at.
        for (qsizetype i = 0; i < vpns.size() && !fromTray; ++i)
            if (i != m_index && vpns[i] && !vpns[i]->enable.value_or(false) && i == lastEnabled)
                detach(panel->disable(vpns[i], true), QStringLiteral("Disable the VPN enabled last"));
        auto enabling = panel->enable(vpn, fromTray, SwitchCause::UsersSwitch);
        enabled = co_await std::move(enabling);
        if (!self || generation != self->m_generation)
            co_return;
        if (enabled) {
            if (!fromTray)
                lastEnabled = self->m_index;
        } else {
            // The panel may hold another record by now, so the flag is cleared on the current one,
            // or on the one captured before the wait when there is none.
            const Ptr<VPN> now = self->vpn();
            (now ? now : vpn)->enable = false;
            self->show(false);
        }
    } else {
        auto disabling = panel->disable(vpn, fromTray);
        co_await std::move(disabling);
        if (!self || generation != self->m_generation)
            co_return;
    }

    // Read again, because the raw pointer taken before the wait does not notice the panel's
    // destruction.
    panel = self->m_panel.data();
    if (!panel)
        co_return;
    const Ptr<VPN> now = self->vpn();
    panel->notifyCallback(on, now ? now : vpn);
    panel->refresh();
}

} // namespace corvane
