pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Corvane

// The member dialog of the accounts screen: a member's pictures, name,
// e-mail, role and status, the pictures' addresses and the record's dates;
// MemberDialogState decides what may change, checks and closes.
FormDialog {
    id: form

    // The dialog's state, which the accounts screen made and keeps.
    property MemberDialogState dialog: null
    readonly property bool owner: form.dialog ? form.dialog.owner : false

    state: form.dialog
    title: form.dialog ? form.dialog.title : ""
    confirmText: "save"
    preferredWidth: Math.min(Window.width * 0.75, 400) + 32
    onConfirmed: form.dialog.save()

    Row {
        objectName: "titlePictures"
        Layout.alignment: Qt.AlignHCenter
        spacing: 16

        CirclePicture {
            objectName: "memberPicture"
            size: 64
            data: form.dialog ? form.dialog.userPicture : ""
            url: form.dialog ? form.dialog.pictureUrl : ""
        }

        CirclePicture {
            objectName: "accountPicture"
            visible: form.owner
            size: 64
            url: form.dialog ? form.dialog.accountPictureUrl : ""
            fallback: "qrc:/assets/account-picture-50.png"
        }
    }

    ValidatedField {
        objectName: "accountNameField"
        Layout.fillWidth: true
        visible: form.owner
        label: "account name"
        readOnly: !(form.dialog && form.dialog.accountNameEditable)
        text: form.dialog ? form.dialog.accountName : ""
        onEdited: text => form.dialog.accountName = text
    }

    ValidatedField {
        objectName: "nameField"
        Layout.fillWidth: true
        label: "name"
        readOnly: !(form.dialog && form.dialog.nameEditable)
        text: form.dialog ? form.dialog.name : ""
        onEdited: text => form.dialog.name = text
    }

    ValidatedField {
        objectName: "emailField"
        Layout.fillWidth: true
        label: "email"
        readOnly: true
        text: form.dialog ? form.dialog.email : ""
    }

    EditableDropDown {
        objectName: "rolePicker"
        Layout.fillWidth: true
        visible: !form.owner
        readOnly: true
        labelText: "role"
        hintText: "role"
        items: form.dialog ? form.dialog.roles : []
        initialValue: form.dialog ? form.dialog.role : null
        selectedHandler: function(item) { form.dialog.role = item }
    }

    EditableDropDown {
        objectName: "statusPicker"
        Layout.fillWidth: true
        visible: !form.owner
        labelText: "status"
        hintText: "status"
        items: form.dialog ? form.dialog.statuses : []
        initialValue: form.dialog ? form.dialog.status : null
        selectedHandler: function(item) { form.dialog.status = item }
    }

    ExpandableSection {
        objectName: "advancedSettings"
        Layout.fillWidth: true
        title: "advanced settings"

        RowLayout {
            Layout.fillWidth: true

            ValidatedField {
                objectName: "pictureUrlField"
                Layout.fillWidth: true
                label: "profile picture url"
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                readOnly: !(form.dialog && form.dialog.pictureUrlEditable)
                text: form.dialog ? form.dialog.pictureUrl : ""
                onEdited: text => form.dialog.pictureUrl = text
            }

            ToolButton {
                objectName: "uploadButton"
                contentItem: Icon {
                    name: "upload"
                    size: 24
                    color: Theme.brand
                }
                Accessible.name: "upload picture"
                ToolTip.visible: hovered
                ToolTip.text: "upload picture"
                onClicked: fileDialog.open()

                FocusFrame {}
            }
        }

        ValidatedField {
            objectName: "accountPictureUrlField"
            Layout.fillWidth: true
            visible: form.dialog !== null && form.dialog.showAccountPictureUrl
            label: "account picture url"
            inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
            text: form.dialog ? form.dialog.accountPictureUrl : ""
            onEdited: text => form.dialog.accountPictureUrl = text
        }
    }

    RecordDates {
        Layout.fillWidth: true
        created: form.dialog ? form.dialog.createdLine : ""
        updated: form.dialog ? form.dialog.updatedLine : ""
    }

    TextButton {
        objectName: "deleteButton"
        Layout.alignment: Qt.AlignHCenter
        visible: !form.owner
        fill: Theme.refusal
        text: "delete"
        onClicked: form.dialog.remove()
    }

    FileDialog {
        id: fileDialog

        title: "choose a picture"
        nameFilters: ["pictures (*.png *.jpg *.jpeg *.gif *.bmp *.webp)"]
        onAccepted: form.dialog.choosePicture(fileDialog.selectedFile)
    }
}
