import QtQuick
import Corvane

// The on/off switch of this device's VPN in one network: shows what its
// state shows and hands every flip to it.
OnOffSwitch {
    id: vpnSwitch

    property VpnSwitchState switchState: null

    objectName: "vpnSwitch"
    checked: vpnSwitch.switchState ? vpnSwitch.switchState.enabled : false
    Accessible.name: "vpn switch"

    onToggled: {
        if (vpnSwitch.switchState)
            vpnSwitch.switchState.flip(vpnSwitch.checked)
        vpnSwitch.checked = Qt.binding(function() { return vpnSwitch.switchState ? vpnSwitch.switchState.enabled : false })
    }
}
