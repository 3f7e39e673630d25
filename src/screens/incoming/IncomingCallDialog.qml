import QtQuick
import QtQuick.Controls
import Corvane

// The incoming-call dialog over the whole window: a dark backdrop that does
// not close it, and in the middle a card with the caller's picture, name and
// device, and the buttons "Decline" and "Answer". IncomingCallDialogState
// decides; the page is given it as `callState`. The window's orientation
// sets the spacing: a landscape window gets the tight one.
Item {
    id: page

    // The UI service's request that this page answers by closing.
    property int requestId: 0
    property IncomingCallDialogState callState: null

    readonly property bool landscape: page.width > page.height

    objectName: "incomingCallDialog"
    focus: true

    Binding {
        when: page.callState !== null
        target: page.callState
        property: "requestId"
        value: page.requestId
    }

    Connections {
        target: page.callState

        function onCloseRequested(result: var) {
            if (result === undefined || result === null)
                Ui.dismissed(page.requestId)
            else
                Ui.reply(page.requestId, String(result))
        }
    }

    Component.onDestruction: {
        if (page.callState)
            page.callState.viewClosed()
    }

    // Escape (or the system back action) declines the call: the dialog must
    // not go while the call waits and the ring plays on. The pop-up takes
    // Escape as a shortcut, which only the item with the focus can override
    // (the page, which the pop-up keeps the focus from once open); the key's
    // press then declines.
    Component.onCompleted: focusLater.start()

    Timer {
        id: focusLater
        interval: 0
        onTriggered: page.forceActiveFocus()
    }

    Keys.onShortcutOverride: event => event.accepted = event.key === Qt.Key_Escape || event.key === Qt.Key_Back
    Keys.onPressed: event => {
        if (event.key !== Qt.Key_Escape && event.key !== Qt.Key_Back)
            return
        event.accepted = true
        if (page.callState)
            page.callState.decline()
    }

    // The backdrop takes every click beside the card.
    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(0, 0, 0, 0.87)

        MouseArea {
            anchors.fill: parent
        }
    }

    Flickable {
        id: scroller

        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, frame.height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

        // The dialog: transparent around its card.
        Item {
            id: frame

            objectName: "incomingCallFrame"
            anchors.centerIn: parent
            width: Math.min(420, scroller.width)
            height: card.height + 2 * (page.landscape ? 8 : 48)

            // The card's shadow, drawn by us: the style's needs a shader that
            // not every renderer has.
            Rectangle {
                x: card.x - 2
                y: card.y + 4
                width: card.width + 4
                height: card.height + 4
                radius: 30
                color: Qt.rgba(0, 0, 0, 0.45)
            }

            Rectangle {
                id: card

                objectName: "incomingCallCard"
                x: 24
                y: page.landscape ? 8 : 48
                width: frame.width - 48
                height: content.implicitHeight + 2 * (page.landscape ? 12 : 40)
                radius: 28
                color: "#14223a"
                border.color: Qt.rgba(0.35, 0.6, 1, 0.25)

                Column {
                    id: content

                    x: 32
                    y: page.landscape ? 12 : 40
                    width: card.width - 64

                    // "Incoming Video Call" on a small blue chip.
                    Rectangle {
                        objectName: "incomingCallChip"
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: chipRow.implicitWidth + 24
                        height: chipRow.implicitHeight + 10
                        radius: height / 2
                        color: Qt.rgba(0.2, 0.4, 0.8, 0.35)

                        Row {
                            id: chipRow

                            anchors.centerIn: parent
                            spacing: 6

                            Icon {
                                anchors.verticalCenter: parent.verticalCenter
                                name: "videocam"
                                size: 16
                                color: "#8fb8ff"
                            }

                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: "Incoming Video Call"
                                textFormat: Text.PlainText
                                color: "#8fb8ff"
                                font.pixelSize: 13
                                font.bold: true
                            }
                        }
                    }

                    Item { width: 1; height: page.landscape ? 8 : 32 }

                    // The caller's picture in a blue ring with a glow.
                    Item {
                        readonly property real side: page.landscape ? 64 : 110

                        anchors.horizontalCenter: parent.horizontalCenter
                        width: side
                        height: side

                        Rectangle {
                            anchors.centerIn: parent
                            width: parent.side + 16
                            height: width
                            radius: width / 2
                            color: Qt.rgba(0.2, 0.45, 1, 0.18)
                        }

                        Rectangle {
                            objectName: "incomingCallAvatar"
                            anchors.fill: parent
                            radius: width / 2
                            color: "#336699"
                            border.color: "#4d8dff"
                            border.width: 3

                            // Inside the ring, which stays in sight.
                            CirclePicture {
                                objectName: "incomingCallPicture"
                                anchors.centerIn: parent
                                size: parent.width - 2 * parent.border.width
                                visible: page.callState !== null && page.callState.avatar !== ""
                                held: page.callState ? page.callState.avatar : ""
                            }

                            Text {
                                objectName: "incomingCallInitials"
                                anchors.centerIn: parent
                                visible: page.callState !== null && page.callState.avatar === ""
                                text: page.callState ? page.callState.initials : ""
                                textFormat: Text.PlainText
                                color: "white"
                                font.pixelSize: parent.width * 0.38
                                font.bold: true
                            }
                        }
                    }

                    Item { width: 1; height: page.landscape ? 6 : 22 }

                    Text {
                        objectName: "incomingCallName"
                        width: parent.width
                        text: page.callState ? page.callState.callerName : ""
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: "white"
                        font.pixelSize: 26
                        font.bold: true
                    }

                    Text {
                        objectName: "incomingCallDescription"
                        width: parent.width
                        topPadding: 4
                        visible: page.callState !== null && page.callState.description !== ""
                        text: page.callState ? page.callState.description : ""
                        textFormat: Text.PlainText
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Qt.rgba(1, 1, 1, 0.6)
                        font.pixelSize: 15
                    }

                    Item { width: 1; height: page.landscape ? 10 : 44 }

                    Row {
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 56

                        CallActionButton {
                            objectName: "declineButton"
                            icon: "call_end"
                            color: "#e53935"
                            label: "Decline"
                            onTapped: {
                                if (page.callState)
                                    page.callState.decline()
                            }
                        }

                        CallActionButton {
                            objectName: "answerButton"
                            icon: "videocam"
                            color: "#43a047"
                            label: "Answer"
                            onTapped: {
                                if (page.callState)
                                    page.callState.answer()
                            }
                        }
                    }
                }
            }
        }
    }
}
