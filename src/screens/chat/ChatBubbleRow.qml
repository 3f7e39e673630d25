import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One message of the chat: the date line above it when a day starts, the
// peer's name above the first of its run, the bubble, and the author's
// avatar beside the last of a run. `message` is a row of
// TextChatScreenState.messages.
Column {
    id: row

    property var message: ({
        own: false, author: "", avatar: "", text: "", large: false, time: "", mark: "", dateLine: "",
        firstOfRun: true, lastOfRun: true
    })
    readonly property bool own: row.message.own

    spacing: 2
    topPadding: row.message.firstOfRun ? 6 : 0

    Label {
        objectName: "dateLine"
        width: row.width
        visible: row.message.dateLine !== ""
        horizontalAlignment: Text.AlignHCenter
        topPadding: 8
        bottomPadding: 4
        color: "grey"
        font.pointSize: 10
        textFormat: Text.PlainText
        text: row.message.dateLine
    }

    Label {
        objectName: "authorName"
        x: 68
        visible: !row.own && row.message.firstOfRun
        color: "grey"
        font.pointSize: 10
        textFormat: Text.PlainText
        text: row.message.author
    }

    Item {
        width: row.width
        height: Math.max(bubble.height, 48)

        Rectangle {
            id: avatar
            objectName: "avatar"
            x: row.own ? parent.width - width - 8 : 8
            anchors.bottom: parent.bottom
            width: 48
            height: 48
            radius: 24
            color: "#ffe0e0e0"
            visible: row.message.lastOfRun

            CirclePicture {
                anchors.centerIn: parent
                size: 48
                visible: row.message.avatar !== ""
                held: visible ? row.message.avatar : ""
            }

            Image {
                anchors.centerIn: parent
                width: 32
                height: 32
                visible: row.message.avatar === ""
                fillMode: Image.PreserveAspectFit
                source: visible ? "qrc:/assets/corvane.png" : ""
                sourceSize.width: 64
                sourceSize.height: 64
            }
        }

        Rectangle {
            id: bubble
            objectName: "bubble"
            // At most 70 % of the row, and never past the row's far edge:
            // the avatar's 64 on one side, 8 on the other, the bubble's
            // padding and the mark's disc take the rest.
            readonly property real maxTextWidth: Math.max(0, Math.min(row.width * 0.7,
                row.width - 64 - 8 - 24 - (badge.visible ? badge.implicitWidth + 6 : 0)))

            x: row.own ? parent.width - width - 64 : 64
            anchors.bottom: parent.bottom
            width: content.implicitWidth + 24
            height: content.implicitHeight + 16
            radius: 14
            color: row.own ? "#ff336699" : "#ffe6e6e6"

            ColumnLayout {
                id: content
                anchors.centerIn: parent
                spacing: 2

                RowLayout {
                    spacing: 6

                    Text {
                        objectName: "bubbleText"
                        Layout.maximumWidth: bubble.maxTextWidth
                        wrapMode: Text.Wrap
                        textFormat: Text.PlainText
                        color: row.own ? "white" : "black"
                        font.pointSize: row.message.large ? 54 : 18
                        // Emoji on their own in colour, not in the text font's outlines.
                        font.family: row.message.large ? "Noto Color Emoji" : Application.font.family
                        text: row.message.text
                    }

                    // The green bell, the red error icon and the grey clock
                    // of a text still waiting, on a white disc: on the blue
                    // of an own bubble none would show.
                    Rectangle {
                        id: badge
                        objectName: "deliveryMarkBadge"
                        visible: row.message.mark !== ""
                        implicitWidth: 24
                        implicitHeight: 24
                        radius: 12
                        color: "white"

                        Icon {
                            objectName: "deliveryMark"
                            anchors.centerIn: parent
                            name: row.message.mark === "failed" ? "error"
                                : row.message.mark === "waiting" ? "schedule" : "notifications"
                            size: 20
                            color: row.message.mark === "failed" ? "#ffd32f2f"
                                 : row.message.mark === "waiting" ? "#ff616161" : "#ff2e7d32"
                        }

                        HoverHandler { id: markHover }
                        ToolTip.visible: markHover.hovered
                        ToolTip.text: row.message.mark === "failed" ? "Failed to send push notification"
                                    : row.message.mark === "waiting" ? "Waiting to be sent"
                                    : "Sent via push notification"
                    }
                }

                Text {
                    objectName: "bubbleTime"
                    Layout.alignment: row.own ? Qt.AlignRight : Qt.AlignLeft
                    textFormat: Text.PlainText
                    color: row.own ? Qt.rgba(1, 1, 1, 0.7) : Qt.rgba(0, 0, 0, 0.54)
                    font.pointSize: 10
                    text: row.message.time
                }
            }
        }
    }
}
