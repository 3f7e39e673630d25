import QtQuick
import Corvane

// The call screen's overlay while the call is being set up: the peer's
// avatar, name and status line (or "Calling", for an answered call
// "Connecting", with running dots) over a dark tint.
Rectangle {
    id: overlay

    property VideoScreenState call: null

    objectName: "connectingOverlay"
    color: Qt.rgba(0, 0, 0, 0.55)

    Column {
        anchors.centerIn: parent
        spacing: 16

        Rectangle {
            id: avatar

            anchors.horizontalCenter: parent.horizontalCenter
            width: 112
            height: 112
            radius: 56
            color: "#1a2f4d"
            border.color: Qt.rgba(0.35, 0.6, 1, 0.45)
            border.width: 4

            CirclePicture {
                objectName: "overlayAvatar"
                anchors.centerIn: parent
                size: 104
                visible: overlay.call !== null && overlay.call.avatar !== ""
                held: overlay.call ? overlay.call.avatar : ""
            }

            Image {
                objectName: "overlayLogo"
                anchors.centerIn: parent
                width: 80
                height: 80
                fillMode: Image.PreserveAspectFit
                visible: overlay.call !== null && overlay.call.showLogo
                source: visible ? "qrc:/assets/corvane-256.png" : ""
            }

            Text {
                objectName: "overlayInitials"
                anchors.centerIn: parent
                visible: overlay.call !== null && overlay.call.avatar === "" && !overlay.call.showLogo
                text: overlay.call ? overlay.call.initials : ""
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 48
                font.bold: true
            }
        }

        Text {
            objectName: "overlayName"
            anchors.horizontalCenter: parent.horizontalCenter
            text: overlay.call ? overlay.call.displayName : ""
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 26
            font.bold: true
            style: Text.Raised
            styleColor: Qt.rgba(0, 0, 0, 0.8)
        }

        Text {
            objectName: "overlayStatus"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: overlay.call !== null && overlay.call.statusText !== ""
            text: overlay.call ? overlay.call.statusText : ""
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            color: "#cccccc"
            font.pixelSize: 14
        }

        Text {
            id: dots

            property int count: 0

            objectName: "overlayDots"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: overlay.call !== null && overlay.call.statusText === ""
            text: (overlay.call ? overlay.call.dotsText : "") + ".".repeat(dots.count)
            textFormat: Text.PlainText
            color: "#cccccc"
            font.pixelSize: 14

            Timer {
                interval: 500
                repeat: true
                running: dots.visible && overlay.visible
                onTriggered: dots.count = (dots.count + 1) % 4
            }
        }
    }
}
