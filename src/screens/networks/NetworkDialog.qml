import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// The "add network" and "edit network" dialogs' view: the name, the
// description and, under "advanced settings", the subnet, the DNS provider
// and, when editing, the default MTU and the policies; NetworkDialogState
// checks the values and closes the dialog.
FormDialog {
    id: dialog

    // The state the networks screen made for this dialog; the screen owns it.
    property NetworkDialogState dialogState: null
    readonly property bool editing: dialog.dialogState !== null && dialog.dialogState.editing

    objectName: "networkDialog"
    state: dialog.dialogState
    title: dialog.dialogState ? dialog.dialogState.title : ""
    confirmText: dialog.dialogState ? dialog.dialogState.confirmText : "save"
    padding: dialog.editing ? 8 : 16
    onConfirmed: {
        if (dialog.dialogState)
            dialog.dialogState.confirm()
    }

    firstField: dialog.editing ? null : nameField.field

    ValidatedField {
        id: nameField

        objectName: "networkNameField"
        Layout.fillWidth: true
        // Labelled in both dialogs: a hint goes once the field is typed in.
        label: "name"
        placeholderText: dialog.editing ? "" : "network name"
        readOnly: dialog.editing
        text: dialog.dialogState ? dialog.dialogState.name : ""
        error: dialog.dialogState ? dialog.dialogState.nameError : ""
        inputMethodHints: Qt.ImhNoAutoUppercase
        onEdited: text => dialog.dialogState.name = text
    }

    ValidatedField {
        objectName: "networkDescriptionField"
        Layout.fillWidth: true
        label: "description"
        placeholderText: dialog.editing ? "" : "description"
        text: dialog.dialogState ? dialog.dialogState.description : ""
        onEdited: text => dialog.dialogState.description = text
    }

    ExpandableSection {
        objectName: "advancedSettings"
        Layout.fillWidth: true
        title: "advanced settings"

        ValidatedField {
            objectName: "subnetField"
            Layout.fillWidth: true
            label: "subnet"
            text: dialog.dialogState ? dialog.dialogState.subnet : ""
            onEdited: text => dialog.dialogState.subnet = text
        }

        EditableDropDown {
            id: dns

            objectName: "dnsField"
            Layout.fillWidth: true
            labelText: "dns provider"
            hintText: "select or set a dns provider"
            items: dialog.dialogState ? dialog.dialogState.dnsNames : []
            text: dialog.dialogState ? dialog.dialogState.dnsText : ""
            inputMethodHints: dialog.editing ? Qt.ImhUrlCharactersOnly : Qt.ImhNone
            selectedHandler: item => dialog.dialogState.chooseDns(dns.items.indexOf(item))
            textChangedHandler: text => dialog.dialogState.typeDns(text)
        }

        Rectangle {
            visible: dialog.editing
            Layout.fillWidth: true
            implicitHeight: 1
            color: Material.dividerColor
        }

        ValidatedField {
            objectName: "mtuField"
            visible: dialog.editing
            Layout.fillWidth: true
            label: "default mtu"
            inputMethodHints: Qt.ImhDigitsOnly
            text: dialog.dialogState ? dialog.dialogState.mtuText : ""
            onEdited: text => dialog.dialogState.mtuText = text
        }

        CheckBox {
            objectName: "userEndpointsBox"
            visible: dialog.editing
            text: "Allow users to create endpoints"
            font.pixelSize: 12
            checked: dialog.dialogState ? dialog.dialogState.userEndpoints : false
            onToggled: dialog.dialogState.userEndpoints = checked
        }

        CheckBox {
            objectName: "onlyEndpointsBox"
            visible: dialog.editing
            text: "Users can only see endpoints"
            font.pixelSize: 12
            checked: dialog.dialogState ? dialog.dialogState.onlyEndpoints : false
            onToggled: dialog.dialogState.onlyEndpoints = checked
        }
    }

    // The edited network's dates, each on one line that shrinks to fit.
    component DateLine: FitText {
        Layout.alignment: Qt.AlignHCenter
        Layout.preferredHeight: 20
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        maximumLineCount: 1
        maxSize: 12
        minSize: 6
        font.italic: true
        font.weight: Font.DemiBold
        color: "#ff757575"
    }

    DateLine {
        objectName: "createdLine"
        visible: dialog.editing
        Layout.preferredWidth: Math.min(dialog.Window.width * 0.75, 400)
        text: dialog.dialogState ? dialog.dialogState.createdLine : ""
    }

    DateLine {
        objectName: "updatedLine"
        visible: dialog.editing
        Layout.preferredWidth: Math.min(dialog.Window.width * 0.75, 400)
        text: dialog.dialogState ? dialog.dialogState.updatedLine : ""
    }
}
