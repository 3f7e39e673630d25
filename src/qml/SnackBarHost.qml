import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// The snack bar along the window's bottom edge, over any screen that is
// open; the home page's floating buttons move up clear of it. It shows an
// image or an icon, its text and a second line under it. It is a pop-up of
// its own above the screens, so that a click on it is not a click beside the
// screen under it. The window makes it at its first snack bar.

Popup {
    id: snackHost

    parent: Overlay.overlay
    z: 1000
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    x: 0
    y: (parent ? parent.height : 0) - height
    width: parent ? parent.width : 0
    height: snackBar.height
    padding: 0
    background: null

    // The bar's height while it shows.
    readonly property real barHeight: visible ? snackBar.height : 0

    // Shows `content` (the fields of a snack bar request) for `durationMs`,
    // or until it is closed when it `stays`.
    function show(content: var, durationMs: int, stays: bool) {
        snackText.text = content.text
        snackText.font.pixelSize = content.textSize
        // Shrinks on one line down to the smallest size, then elides.
        snackText.fontSizeMode = content.minTextSize > 0 ? Text.HorizontalFit : Text.FixedSize
        snackText.minimumPixelSize = content.minTextSize > 0 ? content.minTextSize : content.textSize
        snackText.font.bold = content.bold
        snackSubtitle.text = content.subtitle
        snackSubtitle.wrapMode = content.subtitleLines > 1 ? Text.Wrap : Text.NoWrap
        snackSubtitle.maximumLineCount = Math.max(1, content.subtitleLines)
        snackAction.text = content.action
        snackAction.actionId = content.actionId
        snackImage.source = content.image
        snackIcon.name = content.icon
        snackIcon.color = content.iconColour
        snackIcon.size = content.iconSize
        snackBar.color = content.background
        snackHost.open()
        if (stays)
            snackTimer.stop()
        else {
            snackTimer.interval = Math.max(durationMs, 500)
            snackTimer.restart()
        }
    }

    // Closes the bar that shows, and forgets its time.
    function dismiss() {
        snackTimer.stop()
        snackHost.close()
    }

    Rectangle {
        id: snackBar

        objectName: "snackBar"
        width: snackHost.width
        height: Math.max(48, snackLines.implicitHeight + 16)

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: snackAction.visible ? snackAction.width + 16 : 16
            spacing: 12

            Image {
                id: snackImage
                objectName: "snackImage"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                visible: source != ""
            }

            Icon {
                id: snackIcon
                objectName: "snackIcon"
                visible: name !== ""
            }

            ColumnLayout {
                id: snackLines
                Layout.fillWidth: true
                spacing: 2

                Label {
                    id: snackText
                    objectName: "snackText"
                    Layout.fillWidth: true
                    color: "white"
                    font.pixelSize: 16
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                }

                Label {
                    id: snackSubtitle
                    objectName: "snackSubtitle"
                    Layout.fillWidth: true
                    visible: text !== ""
                    color: "white"
                    font.pixelSize: 14
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                }
            }
        }

        // A click on the bar dismisses it; its action button sits above.
        MouseArea {
            anchors.fill: parent
            onClicked: snackHost.close()
        }

        Button {
            id: snackAction

            property int actionId: 0

            objectName: "snackAction"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            visible: text !== ""
            flat: true
            Material.foreground: "white"
            font.bold: true
            font.capitalization: Font.MixedCase
            onClicked: {
                const id = actionId
                snackHost.close()
                Ui.snackBarAction(id)
            }
        }

        Timer {
            id: snackTimer
            onTriggered: snackHost.close()
        }
    }
}
