pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Corvane

// The "More" button of the call bars and its pop-up of call settings. It
// draws what its CallMoreButtonState decides; an owner gives its own state
// (with values and callbacks set from C++):
//     CallMoreButton { buttonState: callScreen.more }
// The pop-up lies over the whole window: a tap outside the panel, the
// button included, closes it, and so does Escape (or the system back
// action). The screen under it closes on Escape too: its page holds the key
// while the pop-up is open (`holdsEscape`, see ModalScreen) and closes the
// pop-up when the focus is in the page, so that Escape never closes the
// screen with the pop-up open.
CallControlButton {
    id: root

    property CallMoreButtonState buttonState: CallMoreButtonState {}

    objectName: "callMoreButton"
    icon: "more_vert"
    label: "More"

    onTapped: {
        const overlay = Overlay.overlay
        const corner = root.mapToItem(overlay, 0, 0)
        root.buttonState.show(Qt.rect(corner.x, corner.y, root.width, root.height),
                              Qt.size(overlay.width, overlay.height))
    }

    // The pop-up goes with the button.
    Component.onDestruction: {
        if (root.buttonState)
            root.buttonState.dismiss()
    }

    Popup {
        id: popup

        objectName: "callMorePopup"
        parent: Overlay.overlay
        x: 0
        y: 0
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        padding: 0
        modal: false
        focus: true
        closePolicy: Popup.CloseOnEscape
        visible: root.buttonState !== null && root.buttonState.open
        background: null
        // Shown and gone at once: the style's scaling would move the panel
        // off the button's edge while it runs.
        enter: null
        exit: null

        // Closed by Escape.
        onClosed: {
            if (root.buttonState)
                root.buttonState.dismiss()
        }

        // Every tap outside the panel closes the pop-up.
        MouseArea {
            objectName: "callMoreOutside"
            anchors.fill: parent
            onPressed: root.buttonState.dismiss()
        }

        Rectangle {
            id: panel

            objectName: "callMorePanel"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.rightMargin: root.buttonState?.panelRight ?? 0
            anchors.bottomMargin: root.buttonState?.panelBottom ?? 0
            width: 260
            height: rows.implicitHeight + 8
            radius: 12
            color: Qt.rgba(0.13, 0.13, 0.13, 0.94)

            HoverHandler {
                onHoveredChanged: root.buttonState.setHovered(hovered)
            }
            // Passive: the rows still take the taps.
            PointHandler {
                onActiveChanged: root.buttonState.setPressed(active)
            }

            Column {
                id: rows

                anchors.top: parent.top
                anchors.topMargin: 4
                width: parent.width

                Repeater {
                    model: root.buttonState?.rows ?? []

                    delegate: Item {
                        id: row

                        required property var modelData
                        required property int index

                        objectName: "callMoreRow-" + row.modelData.key
                        width: rows.width
                        height: 48

                        Rectangle {
                            anchors.fill: parent
                            color: rowArea.pressed ? Qt.rgba(1, 1, 1, 0.12) : "transparent"
                        }

                        Icon {
                            id: leading

                            anchors.left: parent.left
                            anchors.leftMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            name: row.modelData.icon
                            size: 22
                            color: "white"
                        }

                        Text {
                            anchors.left: leading.right
                            anchors.leftMargin: 16
                            anchors.right: box.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 14
                            color: "white"
                            elide: Text.ElideRight
                        }

                        Icon {
                            id: box

                            objectName: "callMoreCheck-" + row.modelData.key
                            anchors.right: parent.right
                            anchors.rightMargin: 16
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.modelData.checkable
                            name: row.modelData.checked ? "check_box" : "check_box_outline_blank"
                            size: 22
                            color: row.modelData.checked ? "white" : Qt.rgba(1, 1, 1, 0.7)
                        }

                        MouseArea {
                            id: rowArea

                            anchors.fill: parent
                            onClicked: root.buttonState.tap(row.index)
                        }
                    }
                }
            }
        }
    }
}
