import QtQuick
import QtQuick.Controls
import Corvane

// The on/off switch of this device's VPN in one network: shows what its
// state shows and hands every flip to it.
Switch {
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

    indicator: Rectangle {
        implicitWidth: 48
        implicitHeight: 26
        x: vpnSwitch.leftPadding
        y: (vpnSwitch.height - height) / 2
        radius: height / 2
        color: !vpnSwitch.enabled ? Theme.switchDisabledTrack
                                : vpnSwitch.checked ? Theme.switchOnTrack : Theme.switchOffTrack
        border.color: Theme.switchOutline

        FocusFrame {
            control: vpnSwitch
            radius: height / 2
        }

        Rectangle {
            objectName: "switchThumb"
            x: vpnSwitch.checked ? parent.width - width - 3 : 3
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            radius: 10
            color: vpnSwitch.enabled && vpnSwitch.checked ? Theme.switchThumbOn : Theme.switchThumbOff
            border.color: Theme.switchOutline
            Behavior on x {
                NumberAnimation { duration: 120 }
            }
        }
    }
}
