import QtQuick
import Corvane

// A button of the incoming-call dialog: a 70-pixel circle in `color` with a
// soft glow of the same colour, holding `icon` in white, and `label` below
// in dimmed white. A tap on the circle is `tapped`.
Item {
    id: root

    property string icon
    property color color
    property string label

    signal tapped()

    implicitWidth: Math.max(circle.width, caption.implicitWidth)
    implicitHeight: circle.height + 8 + caption.implicitHeight
    Accessible.role: Accessible.Button
    Accessible.name: root.label
    Accessible.onPressAction: root.tapped()

    // The glow, drawn by us: rings of the colour fading outwards.
    Item {
        anchors.fill: circle

        Repeater {
            model: [root.color, root.color, root.color]

            Rectangle {
                id: ring

                required property int index
                required property color modelData

                anchors.centerIn: parent
                width: 70 + 8 * (ring.index + 1)
                height: ring.width
                radius: ring.width / 2
                color: Qt.rgba(ring.modelData.r, ring.modelData.g, ring.modelData.b, 0.12 - 0.035 * ring.index)
            }
        }
    }

    Rectangle {
        id: circle

        objectName: root.objectName + "Circle"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 70
        height: 70
        radius: 35
        color: area.pressed ? Qt.darker(root.color, 1.15) : root.color

        Icon {
            anchors.centerIn: parent
            name: root.icon
            size: 32
            color: "white"
        }

        MouseArea {
            id: area

            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: root.tapped()
        }
    }

    Text {
        id: caption

        anchors.top: circle.bottom
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        text: root.label
        textFormat: Text.PlainText
        color: Qt.rgba(1, 1, 1, 0.7)
        font.pixelSize: 14
    }
}
