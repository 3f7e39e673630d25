#pragma once

// The on/off switch of this device's VPN in one network, in the header of
// that network's panel. Turning one on makes its VPN the only enabled one of
// the panel: the other networks' records are turned off at once, the VPN
// that was enabled last in another network is disabled silently without
// waiting, and the panel enables this one; `lastEnabled` records it when it
// came up. Turning it off disables the VPN through the panel. Then the
// panel's callback hears of the change. The tray's item of the network
// switches through the same change (the user's own switch either way), but
// shows no snack bar and leaves `lastEnabled` and the VPN enabled last to the
// tunnel controller.
//
// A generation counter orders the changes of one switch: a change that a
// newer change of the same switch has overtaken while it waited ends there,
// without touching `lastEnabled`, the switch or the callback.
//
// The panel owns its switches and keeps each across redraws (by network id);
// the view (VpnSwitch.qml) shows `enabled` and calls flip().

#include "models/message.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace corvane {

class VpnExpansionPanelState;

class VpnSwitchState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The VPN panel makes its switches")
    // What the switch shows.
    Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
    // The switch of network `index` (a child of `panel`); it shows that
    // network's VPN's flag.
    VpnSwitchState(VpnExpansionPanelState* panel, int index);

    bool enabled() const { return m_enabled; }
    int index() const { return m_index; }
    int generation() const { return m_generation; }
    // This device's VPN in the switch's network, as the panel holds it now;
    // null when the panel has none there.
    Ptr<VPN> vpn() const;

    // The panel redrew the switch for network `index`: it shows the VPN's
    // flag when that differs from what it shows.
    void rebuild(int index);

    // Where the user switched.
    enum class From { Panel, Tray };

    // The user flipped the switch to `on`.
    Q_INVOKABLE void flip(bool on);
    // The change itself; flip() starts it without waiting. The switch shows
    // `on` before the first wait.
    QCoro::Task<> change(bool on, From from = From::Panel);

signals:
    void enabledChanged();

private:
    void show(bool on);

    QPointer<VpnExpansionPanelState> m_panel;
    int m_index;
    bool m_enabled = false;
    int m_generation = 0;
};

} // namespace corvane
