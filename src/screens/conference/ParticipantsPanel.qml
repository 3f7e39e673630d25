pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Corvane

// The conference's list of who is there: this device first, then each
// participant, with the camera and microphone each has turned off. A row
// shows that participant's page; the cross closes the panel.
Rectangle {
    id: panel

    property ConferenceScreenState conference: null
    // This device first, then the participants: {label, avatar, muted, videoOff}.
    readonly property var rows: {
        if (!panel.conference)
            return []
        const out = [{ label: panel.conference.localName, avatar: panel.conference.localAvatar,
                       muted: !panel.conference.micOn, videoOff: !panel.conference.cameraOn }]
        for (const participant of panel.conference.participants)
            out.push({ label: participant.label, avatar: participant.avatar,
                       muted: participant.audioMuted, videoOff: participant.videoOff })
        return out
    }

    objectName: "participantsPanel"
    width: 220
    height: Math.min(340, header.height + divider.height + list.contentHeight + 8)
    radius: 12
    color: Qt.rgba(0.08, 0.08, 0.1, 0.9)
    clip: true

    // Taps on the panel stay on it.
    MouseArea {
        anchors.fill: parent
    }

    Item {
        id: header

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 44

        ToolButton {
            id: closeButton

            objectName: "participantsClose"
            anchors.left: parent.left
            anchors.leftMargin: 2
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Icon { name: "close"; size: 20; color: "white" }
            onClicked: panel.conference.closeParticipants()
        }

        Text {
            objectName: "participantsTitle"
            anchors.left: closeButton.right
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            text: "Participants (" + (panel.conference ? panel.conference.pageCount : 1) + ")"
            textFormat: Text.PlainText
            elide: Text.ElideRight
            color: "white"
            font.pixelSize: 15
            font.bold: true
        }
    }

    Rectangle {
        id: divider

        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Qt.rgba(1, 1, 1, 0.15)
    }

    ListView {
        id: list

        objectName: "participantsList"
        anchors.top: divider.bottom
        anchors.topMargin: 4
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 4
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: panel.rows

        delegate: Item {
            id: row

            required property var modelData
            required property int index

            objectName: "participantRow-" + row.index
            width: list.width
            height: 44

            Rectangle {
                anchors.fill: parent
                color: rowArea.pressed ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
            }

            CirclePicture {
                id: picture

                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                size: 28
                held: row.modelData.avatar
                fallback: "qrc:/assets/corvane.png"
            }

            Text {
                anchors.left: picture.right
                anchors.leftMargin: 10
                anchors.right: marks.left
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                text: row.modelData.label
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: "white"
                font.pixelSize: 14
            }

            Row {
                id: marks

                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4

                Icon {
                    objectName: "rowVideoOff"
                    visible: row.modelData.videoOff
                    name: "videocam_off"
                    size: 18
                    color: "#ff8a80"
                }

                Icon {
                    objectName: "rowMuted"
                    visible: row.modelData.muted
                    name: "mic_off"
                    size: 18
                    color: "#ff8a80"
                }
            }

            MouseArea {
                id: rowArea

                anchors.fill: parent
                onClicked: panel.conference.showPage(row.index)
            }
        }
    }
}
