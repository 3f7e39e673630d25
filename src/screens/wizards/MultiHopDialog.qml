import QtQuick
import QtQuick.Layouts
import Corvane

// The "Configure Multi-Hop VPN" wizard's form: the network (a multi-hop
// network of the account or a new one), its entry and exit points and the
// DNS provider. MultiHopDialogState keeps the values and checks them; the
// wizard runs on the action and closes the form.
FormDialog {
    id: dialog

    // The state the wizard made for this form; the wizard owns it.
    property MultiHopDialogState dialogState: null

    objectName: "multiHopDialog"
    state: dialog.dialogState
    title: dialog.dialogState ? dialog.dialogState.title : ""
    confirmText: dialog.dialogState ? dialog.dialogState.mode : "create"
    // 500 wide where there is room for it, else as wide as the window, but
    // never below 280.
    preferredWidth: dialog.Window.width >= 400 ? 500 : Math.max(280, dialog.Window.width)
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
        labelText: "network name"
        hintText: "select net or create new one"
        maxLength: 15
        maxLengthEnforced: true
        inputMethodHints: Qt.ImhNoAutoUppercase
        items: dialog.dialogState ? dialog.dialogState.networkRows : []
        itemToString: item => item.netName
        itemDelegate: networkRow
        text: dialog.dialogState ? dialog.dialogState.name : ""
        errorText: dialog.dialogState ? dialog.dialogState.nameError : ""
        selectedHandler: item => dialog.dialogState.chooseNetwork(item.index)
        textChangedHandler: text => dialog.dialogState.typeName(text)
    }

    PickField {
        objectName: "entryField"
        Layout.fillWidth: true
        labelText: "entry point"
        hintText: "select an entry point"
        entries: dialog.dialogState ? dialog.dialogState.regionRows : []
        currentIndex: dialog.dialogState ? dialog.dialogState.entryIndex : -1
        errorText: dialog.dialogState ? dialog.dialogState.entryError : ""
        onPicked: index => dialog.dialogState.chooseEntry(index)
    }

    PickField {
        objectName: "exitField"
        Layout.fillWidth: true
        labelText: "exit point"
        hintText: "select an exit point"
        entries: dialog.dialogState ? dialog.dialogState.regionRows : []
        currentIndex: dialog.dialogState ? dialog.dialogState.exitIndex : -1
        errorText: dialog.dialogState ? dialog.dialogState.exitError : ""
        onPicked: index => dialog.dialogState.chooseExit(index)
    }

    EditableDropDown {
        id: dns

        objectName: "dnsField"
        Layout.fillWidth: true
        labelText: "dns provider"
        hintText: "select or set a dns provider"
        inputMethodHints: Qt.ImhNoAutoUppercase
        items: dialog.dialogState ? dialog.dialogState.dnsNames : []
        text: dialog.dialogState ? dialog.dialogState.dnsText : ""
        errorText: dialog.dialogState ? dialog.dialogState.dnsError : ""
        selectedHandler: item => dialog.dialogState.chooseDns(dns.items.indexOf(item))
        textChangedHandler: text => dialog.dialogState.typeDns(text)
    }
}
