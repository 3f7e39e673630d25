import QtQuick
import Corvane

// One page's picture in a conference: the participant's video filling the
// page (whole while a screen is shared), and over it, while there is no
// picture to show, a placeholder with the participant's picture and name.
Item {
    id: tile

    property VideoSurface surface: null
    property bool cover: true
    property bool mirror: false
    property bool placeholder: false
    property string name
    property string avatar

    VideoView {
        objectName: "tileVideo"
        anchors.fill: parent
        surface: tile.surface
        cover: tile.cover
        mirror: tile.mirror
    }

    Rectangle {
        objectName: "tilePlaceholder"
        anchors.fill: parent
        color: "#0b1220"
        opacity: tile.placeholder ? 1 : 0
        visible: opacity > 0
        Behavior on opacity { NumberAnimation { duration: 250 } }

        Column {
            anchors.centerIn: parent
            spacing: 16

            CirclePicture {
                objectName: "tilePicture"
                anchors.horizontalCenter: parent.horizontalCenter
                size: 104
                held: tile.avatar
                fallback: "qrc:/assets/corvane.png"
            }

            Text {
                objectName: "tileName"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: tile.name !== ""
                text: tile.name
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 18
            }
        }
    }
}
