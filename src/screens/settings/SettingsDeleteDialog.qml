import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// "confirm delete": whether to delete this device (and its account) on the
// account service too, before this device is removed from the computer.
FormDialog {
    id: form

    // The dialog's state, which the settings screen made and keeps.
    property SettingsDeleteDialogState dialog: null
    readonly property SettingsScreenState settings: form.dialog ? form.dialog.screen : null

    objectName: "settingsDeleteDialog"
    state: form.dialog
    title: "confirm delete"
    confirmText: "delete"
    confirmFill: Theme.refusal
    // Beside "delete", "cancel" is on the neutral blue.
    cancelFill: Theme.brand
    onConfirmed: form.dialog.confirm()

    CheckBox {
        id: deviceBox

        objectName: "deleteDeviceBox"
        text: "delete device from server"
        checked: form.settings ? form.settings.deleteDeviceOnServer : false
        onToggled: {
            form.settings.deleteDeviceOnServer = deviceBox.checked
            deviceBox.checked = Qt.binding(() => form.settings ? form.settings.deleteDeviceOnServer : false)
        }
    }

    CheckBox {
        id: accountBox

        objectName: "deleteAccountBox"
        text: "delete account from server"
        checked: form.settings ? form.settings.deleteAccountOnServer : false
        onToggled: {
            form.settings.deleteAccountOnServer = accountBox.checked
            accountBox.checked = Qt.binding(() => form.settings ? form.settings.deleteAccountOnServer : false)
        }
    }

    Label {
        Layout.fillWidth: true
        text: "are you sure you want to delete this device?  deleting the device will also disconnect any running vpns, log you out and exit the application.  delete account requires all devices, networks, and services have been removed."
        textFormat: Text.PlainText
        wrapMode: Text.WordWrap
    }
}
