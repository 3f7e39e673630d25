import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The "add device" and "update device" dialogs of the devices screen: the
// name with its counter, the description, the owner picker, the tick boxes
// and the record's dates; DeviceDialogState checks and closes.
FormDialog {
    id: form

    // The dialog's state, which the devices screen made and keeps.
    property DeviceDialogState dialog: null
    // The picker's entries, read once: the menu hands back one of these.
    readonly property var owners: form.dialog ? form.dialog.owners : []
    readonly property bool adding: form.dialog ? form.dialog.adding : true

    state: form.dialog
    title: form.dialog ? form.dialog.title : ""
    confirmText: form.dialog ? form.dialog.confirmText : "add"
    preferredWidth: form.adding ? Window.width * 0.6 : 480
    onConfirmed: form.dialog.confirm()

    // A menu row of the add dialog's picker: the member's name in bold over
    // the e-mail address (and the account's name) in grey italics.
    Component {
        id: ownerRow

        Column {
            id: row

            property var modelItem

            x: 16
            y: (48 - height) / 2
            width: parent ? parent.width - 32 : 0

            Label {
                width: parent.width
                text: row.modelItem ? row.modelItem.title : ""
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 14
                elide: Text.ElideRight
            }
            Label {
                width: parent.width
                text: row.modelItem ? row.modelItem.detail : ""
                textFormat: Text.PlainText
                font.italic: true
                font.pixelSize: 11
                color: "grey"
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
        }
    }

    firstField: form.dialog && form.dialog.adding ? nameField.field : null

    ValidatedField {
        id: nameField

        objectName: "nameField"
        Layout.fillWidth: true
        label: "name"
        text: form.dialog ? form.dialog.name : ""
        error: form.dialog ? form.dialog.nameError : ""
        maximumLength: 63
        inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
        onEdited: text => form.dialog.name = text
    }

    Label {
        objectName: "nameCounter"
        Layout.alignment: Qt.AlignRight
        Layout.topMargin: -8
        text: (form.dialog ? form.dialog.name.length : 0) + "/63"
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: "grey"
    }

    ValidatedField {
        objectName: "descriptionField"
        Layout.fillWidth: true
        label: "description"
        text: form.dialog ? form.dialog.description : ""
        onEdited: text => form.dialog.description = text
    }

    EditableDropDown {
        objectName: "ownerPicker"
        Layout.fillWidth: true
        readOnly: true
        hintText: "owner"
        items: form.owners
        itemToString: function(item) { return item.label }
        itemDelegate: form.adding ? ownerRow : null
        initialValue: form.dialog && form.dialog.ownerIndex >= 0 ? form.owners[form.dialog.ownerIndex] : null
        selectedHandler: function(item) { form.dialog.selectOwner(form.owners.indexOf(item)) }
    }

    CheckBox {
        objectName: "textBox"
        visible: form.dialog !== null && form.dialog.showChatBoxes
        text: "Text chat enabled"
        checked: form.dialog ? form.dialog.textEnabled : false
        onToggled: form.dialog.textEnabled = checked
    }

    CheckBox {
        objectName: "videoBox"
        visible: form.dialog !== null && form.dialog.showChatBoxes
        text: "Video chat enabled"
        checked: form.dialog ? form.dialog.videoEnabled : false
        onToggled: form.dialog.videoEnabled = checked
    }

    CheckBox {
        objectName: "conferenceBox"
        visible: form.dialog !== null && form.dialog.showConferenceBox
        text: "Conference enabled"
        checked: form.dialog ? form.dialog.conferenceEnabled : false
        onToggled: form.dialog.conferenceEnabled = checked
    }

    Repeater {
        model: form.adding || !form.dialog ? []
                                           : [form.dialog.createdLine, form.dialog.updatedLine, form.dialog.lastSeenLine]

        delegate: FitText {
            id: line

            required property string modelData

            objectName: "dateLine"
            Layout.fillWidth: true
            Layout.maximumWidth: Math.min(Window.width * 0.8, 400)
            text: line.modelData
            maxSize: 12
            minSize: 6
            font.italic: true
            color: "grey"
        }
    }
}
