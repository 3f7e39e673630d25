import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// A dialog that collects a record's values: its title, its fields (which
// scroll when the window is too low for them), "cancel" and the confirming
// button. Its state (a ScreenState) checks the fields and closes the dialog
// with its result; "cancel" closes it without one.
Pane {
    id: dialog

    // The dialog's state.
    property ScreenState state: null
    // The UI service's request that this dialog answers by closing.
    property int requestId: 0
    property string title
    property string confirmText: "save"
    property string cancelText: "cancel"
    property bool confirmEnabled: true
    property color confirmFill: Theme.confirm
    property color cancelFill: Theme.refusal
    property real preferredWidth: 480
    default property alias fields: column.data
    // The field that takes the keyboard once the dialog is open, if any.
    property Item firstField: null

    // The confirming button was pressed: the state checks and closes.
    signal confirmed()

    objectName: "formDialog"
    padding: 16
    implicitWidth: Math.min(dialog.preferredWidth, Window.width - 48)
    implicitHeight: Math.min(layout.implicitHeight + 2 * padding, Math.max(200, Window.height - 48))

    Binding {
        when: dialog.state !== null
        target: dialog.state
        property: "requestId"
        value: dialog.requestId
    }

    Connections {
        target: dialog.state

        function onCloseRequested(result: var) {
            if (result === undefined || result === null)
                Ui.dismissed(dialog.requestId)
            else
                Ui.reply(dialog.requestId, String(result))
        }
    }

    // Once the pop-up around the dialog has opened.
    Timer {
        running: dialog.firstField !== null
        interval: 0
        onTriggered: dialog.firstField.forceActiveFocus()
    }

    Component.onDestruction: {
        if (dialog.state)
            dialog.state.viewClosed()
    }

    ColumnLayout {
        id: layout

        anchors.fill: parent
        spacing: 12

        Label {
            objectName: "dialogTitle"
            Layout.alignment: Qt.AlignHCenter
            text: dialog.title
            textFormat: Text.PlainText
            font.bold: true
            font.pixelSize: 20
        }

        Flickable {
            id: flick

            objectName: "formFields"

            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: column.implicitHeight
            contentWidth: width
            contentHeight: column.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            // Shown for as long as the fields do not fit, so that the ones
            // below the edge can be told and reached (dragged, too).
            ScrollBar.vertical: ScrollBar {
                objectName: "formScrollBar"
                policy: flick.contentHeight > flick.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            ColumnLayout {
                id: column
                // Clear of the scroll bar while it shows.
                width: flick.width - (flick.ScrollBar.vertical.visible ? flick.ScrollBar.vertical.width + 4 : 0)
                spacing: 10
            }
        }

        FormButtons {
            Layout.fillWidth: true
            cancelText: dialog.cancelText
            confirmText: dialog.confirmText
            confirmEnabled: dialog.confirmEnabled
            confirmFill: dialog.confirmFill
            cancelFill: dialog.cancelFill
            onCancelled: {
                if (dialog.state)
                    dialog.state.viewClosed()
                Ui.dismissed(dialog.requestId)
            }
            onConfirmed: dialog.confirmed()
        }
    }
}
