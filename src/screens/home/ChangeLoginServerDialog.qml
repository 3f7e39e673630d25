import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// "change login server": the account-service address to sign in at, typed
// or picked from the addresses used before. "ok" answers with the typed
// text; "cancel" closes without an answer.
Pane {
    id: dialog

    // The UI service's request that this dialog answers.
    property int requestId: 0
    // The addresses used before, and the current one.
    property list<string> servers
    property string server
    // The home page's state, told when the text names a listed address.
    property QtObject screen: null

    objectName: "changeLoginServerDialog"
    padding: 16

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "change login server"
            font.bold: true
            font.pixelSize: 17
        }

        EditableDropDown {
            id: field
            objectName: "loginServerField"
            Layout.preferredWidth: 400
            hintText: "with or without https"
            labelText: "login server"
            items: dialog.servers
            text: dialog.server
            changedHandler: function(item) {
                if (dialog.screen)
                    dialog.screen.loginServerEntryChosen(item)
            }
            selectedHandler: function(item) {}
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: 8

            TextButton {
                objectName: "cancelButton"
                text: "cancel"
                onClicked: Ui.dismissed(dialog.requestId)
            }
            TextButton {
                objectName: "okButton"
                text: "ok"
                onClicked: Ui.reply(dialog.requestId, field.text)
            }
        }
    }
}
