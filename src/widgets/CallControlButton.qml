import QtQuick
import Corvane

// A button of the call bars: a circle of translucent white holding an icon,
// with a small caption under it. A tap on the circle or the caption is
// `tapped`. The owner picks the icon's glyph, size and colour.
Item {
    id: root

    property string icon
    property real iconSize: 28
    property color iconColor: "white"
    property string label

    signal tapped()

    implicitWidth: Math.max(circle.width, caption.implicitWidth)
    implicitHeight: circle.height + 6 + caption.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: root.label
    Accessible.onPressAction: root.tapped()

    Rectangle {
        id: circle

        objectName: "callControlCircle"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 56
        height: 56
        radius: 28
        color: area.pressed ? Qt.rgba(1, 1, 1, 0.36) : Qt.rgba(1, 1, 1, 0.24)

        Icon {
            anchors.centerIn: parent
            name: root.icon
            size: root.iconSize
            color: root.iconColor
        }
    }

    // A scrim under the caption keeps it readable over a bright picture.
    Rectangle {
        objectName: "callControlScrim"
        anchors.centerIn: caption
        width: caption.implicitWidth + 12
        height: caption.implicitHeight + 4
        radius: height / 2
        visible: root.label !== ""
        color: Qt.rgba(0, 0, 0, 0.5)
    }

    Text {
        id: caption

        objectName: "callControlCaption"
        anchors.top: circle.bottom
        anchors.topMargin: 6
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.label
        textFormat: Text.PlainText
        font.pointSize: 11
        color: Qt.rgba(1, 1, 1, 0.7)
    }

    MouseArea {
        id: area

        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
}
