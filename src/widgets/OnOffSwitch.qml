import QtQuick
import QtQuick.Controls
import Corvane

// A switch drawn by us in the shared colours (the software renderer draws no
// Material handle): a green track while on, a white thumb while on and
// enabled, grey otherwise.
Switch {
    id: onOff

    indicator: Rectangle {
        implicitWidth: 48
        implicitHeight: 26
        x: onOff.leftPadding
        y: (onOff.height - height) / 2
        radius: height / 2
        color: !onOff.enabled ? Theme.switchDisabledTrack : onOff.checked ? Theme.switchOnTrack : Theme.switchOffTrack
        border.color: Theme.switchOutline

        FocusFrame {
            control: onOff
            radius: height / 2
        }

        Rectangle {
            objectName: "switchThumb"
            x: onOff.checked ? parent.width - width - 3 : 3
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            radius: 10
            color: onOff.enabled && onOff.checked ? Theme.switchThumbOn : Theme.switchThumbOff
            border.color: Theme.switchOutline
            Behavior on x {
                NumberAnimation { duration: 120 }
            }
        }
    }
}
