import QtQuick
import QtQuick.Layouts
import Corvane

// The "Configure VPN" wizard's form: the network (picked or new), its
// description, the location, the vpn type and the DNS provider.
// ConfigureVpnDialogState keeps the values and checks them; the wizard runs
// on the action and closes the form.
FormDialog {
    id: dialog

    // The state the wizard made for this form; the wizard owns it.
    property ConfigureVpnDialogState dialogState: null

    objectName: "configureVpnDialog"
    state: dialog.dialogState
    title: dialog.dialogState ? dialog.dialogState.title : ""
    confirmText: dialog.dialogState ? dialog.dialogState.mode : "create"
    preferredWidth: dialog.Window.width * 0.66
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
        labelText: "network"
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

    ValidatedField {
        objectName: "descriptionField"
        Layout.fillWidth: true
        label: "network description"
        text: dialog.dialogState ? dialog.dialogState.description : ""
        onEdited: text => dialog.dialogState.description = text
    }

    PickField {
        objectName: "locationField"
        Layout.fillWidth: true
        labelText: "location"
        hintText: "select a location"
        entries: dialog.dialogState ? dialog.dialogState.regionRows : []
        currentIndex: dialog.dialogState ? dialog.dialogState.regionIndex : -1
        onPicked: index => dialog.dialogState.chooseRegion(index)
    }

    PickField {
        objectName: "vpnTypeField"
        Layout.fillWidth: true
        labelText: "vpn type"
        hintText: "default vpn type is a tunnel"
        entries: dialog.dialogState ? dialog.dialogState.serviceTypeLabels : []
        currentIndex: dialog.dialogState ? dialog.dialogState.serviceTypeIndex : -1
        onPicked: index => dialog.dialogState.chooseServiceType(index)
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
