import QtQuick
import QtQuick.Layouts
import Corvane

// The "Vacation Mode" wizard's form: where the vacation goes.
// VacationModeDialogState keeps the choice and checks it; "vacation" closes
// the form and the wizard runs after it.
FormDialog {
    id: dialog

    // The state the wizard made for this form; the wizard owns it.
    property VacationModeDialogState dialogState: null

    objectName: "vacationModeDialog"
    state: dialog.dialogState
    title: "vacation mode"
    confirmText: "vacation"
    onConfirmed: {
        if (dialog.dialogState)
            dialog.dialogState.confirm()
    }

    PickField {
        objectName: "locationField"
        Layout.fillWidth: true
        labelText: "where to?"
        hintText: "vacation location"
        entries: dialog.dialogState ? dialog.dialogState.regionRows : []
        currentIndex: dialog.dialogState ? dialog.dialogState.regionIndex : -1
        errorText: dialog.dialogState ? dialog.dialogState.locationError : ""
        onPicked: index => dialog.dialogState.chooseRegion(index)
    }
}
