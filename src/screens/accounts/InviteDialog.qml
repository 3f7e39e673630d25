pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The invite dialog of the accounts screen: the account (when there is a
// choice), the new member's name, e-mail and role, and whether the account
// service sends the invitation or it goes to the clipboard;
// InviteDialogState checks.
FormDialog {
    id: form

    // The dialog's state, which the accounts screen made and keeps.
    property InviteDialogState dialog: null
    readonly property var accountNames: form.dialog ? form.dialog.accountNames : []

    state: form.dialog
    title: "invite user"
    confirmText: "invite"
    preferredWidth: 480
    onConfirmed: form.dialog.invite()
    firstField: nameField.field

    EditableDropDown {
        objectName: "accountPicker"
        Layout.fillWidth: true
        visible: form.dialog !== null && form.dialog.showAccountPicker
        readOnly: true
        labelText: "account"
        hintText: "account"
        items: form.accountNames
        initialValue: form.dialog ? form.accountNames[form.dialog.accountIndex] : null
        selectedHandler: function(item) { form.dialog.selectAccount(form.accountNames.indexOf(item)) }
    }

    ValidatedField {
        id: nameField

        objectName: "nameField"
        Layout.fillWidth: true
        placeholderText: "enter user's name"
        text: form.dialog ? form.dialog.name : ""
        onEdited: text => form.dialog.name = text
    }

    ValidatedField {
        objectName: "emailField"
        Layout.fillWidth: true
        placeholderText: "enter user's email"
        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
        text: form.dialog ? form.dialog.email : ""
        onEdited: text => form.dialog.email = text
    }

    EditableDropDown {
        objectName: "rolePicker"
        Layout.fillWidth: true
        readOnly: true
        labelText: "role"
        hintText: "role"
        items: form.dialog ? form.dialog.roles : []
        initialValue: form.dialog ? form.dialog.role : null
        selectedHandler: function(item) { form.dialog.role = item }
    }

    OnOffSwitch {
        objectName: "sendEmailSwitch"
        text: form.dialog ? form.dialog.sendEmailLabel : ""
        checked: form.dialog ? form.dialog.sendEmail : true
        onToggled: form.dialog.sendEmail = checked
    }
}
