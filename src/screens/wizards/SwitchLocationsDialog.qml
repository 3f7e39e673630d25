import QtQuick
import QtQuick.Layouts
import Corvane

// The "Switch Locations" wizard's form: one of the account's networks and
// its new location. SwitchLocationsDialogState keeps the choices and checks
// them; the wizard runs on "switch" and closes the form.
FormDialog {
    id: dialog

    // The state the wizard made for this form; the wizard owns it.
    property SwitchLocationsDialogState dialogState: null

    objectName: "switchLocationsDialog"
    state: dialog.dialogState
    title: "switch locations"
    confirmText: "switch"
    onConfirmed: {
        if (dialog.dialogState)
            dialog.dialogState.confirm()
    }

    Component {
        id: networkRow

        NetworkMenuRow {}
    }

    EditableDropDown {
        objectName: "networkField"
        Layout.fillWidth: true
        readOnly: true
        labelText: "network"
        hintText: "select net or create new one"
        items: dialog.dialogState ? dialog.dialogState.networkRows : []
        itemToString: item => item.netName
        itemDelegate: networkRow
        errorText: dialog.dialogState ? dialog.dialogState.networkError : ""
        selectedHandler: item => dialog.dialogState.chooseNetwork(item.index)
    }

    PickField {
        objectName: "locationField"
        Layout.fillWidth: true
        labelText: "location"
        hintText: "select a location"
        entries: dialog.dialogState ? dialog.dialogState.regionRows : []
        currentIndex: dialog.dialogState ? dialog.dialogState.regionIndex : -1
        errorText: dialog.dialogState ? dialog.dialogState.locationError : ""
        onPicked: index => dialog.dialogState.chooseRegion(index)
    }
}
