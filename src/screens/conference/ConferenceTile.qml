import QtQuick
import Corvane

// One page's picture in a conference: the participant's video filling the
// page (whole while a screen is shared), and over it, while there is no
// picture to show, a placeholder with the participant's picture and name,
// and why the picture or sound is missing when that is known.
Item {
    id: tile

    property VideoSurface surface: null
    property bool cover: true
    property bool mirror: false
    property bool placeholder: false
    property string name
    property string avatar
    property string note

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

    // Above the placeholder's picture, clear of the participants panel at
    // the right (and so at the left too).
    Rectangle {
        objectName: "tileNoteScrim"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.verticalCenter
        anchors.bottomMargin: 88
        width: tileNote.contentWidth + 32
        height: tileNote.contentHeight + 16
        radius: 8
        visible: tile.note !== ""
        color: Qt.rgba(0, 0, 0, 0.6)

        Text {
            id: tileNote

            objectName: "tileNote"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, Math.max(280, tile.width - 2 * 236))
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: tile.note
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 15
        }
    }
}
