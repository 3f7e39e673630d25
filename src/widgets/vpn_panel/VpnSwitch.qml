import QtQuick
import QtQuick.Controls
import Corvane

// The on/off switch of this device's VPN in one network: shows what its
// state shows and hands every flip to it.
Switch {
    id: control

    property VpnSwitchState switchState: null

    objectName: "vpnSwitch"
    checked: control.switchState ? control.switchState.enabled : false
    Accessible.name: "vpn switch"

    onToggled: {
        if (control.switchState)
            control.switchState.flip(control.checked)
        control.checked = Qt.binding(function() { return control.switchState ? control.switchState.enabled : false })
    }

    indicator: Rectangle {
        implicitWidth: 48
        implicitHeight: 26
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: !control.enabled ? Theme.switchDisabledTrack
                                : control.checked ? Theme.switchOnTrack : Theme.switchOffTrack
        border.color: Theme.switchOutline

        Rectangle {
            x: control.checked ? parent.width - width - 3 : 3
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            radius: 10
            color: "white"
            border.color: Theme.switchOutline
            Behavior on x {
                NumberAnimation { duration: 120 }
            }
        }
    }
}
