import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// The "add new service" dialog's view: the region and, under "advanced
// settings", the service type with its help, the DNS provider and the
// custom network. AddServiceDialogState checks the choices; the services
// screen creates the service and closes the dialog.
FormDialog {
    id: dialog

    // The state the services screen made for this dialog; the screen owns it.
    property AddServiceDialogState dialogState: null

    objectName: "addServiceDialog"
    state: dialog.dialogState
    title: "add new service"
    confirmText: "add"
    onConfirmed: {
        if (dialog.dialogState)
            dialog.dialogState.confirm()
    }

    PickField {
        objectName: "regionField"
        Layout.fillWidth: true
        labelText: "region"
        hintText: "select a location"
        entries: dialog.dialogState ? dialog.dialogState.regionRows : []
        currentIndex: dialog.dialogState ? dialog.dialogState.regionIndex : -1
        errorText: dialog.dialogState ? dialog.dialogState.regionError : ""
        onPicked: index => dialog.dialogState.chooseRegion(index)
    }

    ExpandableSection {
        id: advanced

        objectName: "advancedSettings"
        Layout.fillWidth: true
        title: "advanced settings"
        onExpandedChanged: {
            if (dialog.dialogState)
                dialog.dialogState.advancedOpen = advanced.expanded
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 4

            PickField {
                objectName: "serviceTypeField"
                Layout.fillWidth: true
                labelText: "service type"
                entries: dialog.dialogState ? dialog.dialogState.serviceTypeLabels : []
                currentIndex: dialog.dialogState ? dialog.dialogState.serviceTypeIndex : -1
                errorText: dialog.dialogState ? dialog.dialogState.serviceTypeError : ""
                onPicked: index => dialog.dialogState.chooseServiceType(index)
            }

            ToolButton {
                id: helpButton

                objectName: "serviceTypeHelp"
                Layout.alignment: Qt.AlignVCenter
                Accessible.name: "service type"
                contentItem: Icon {
                    name: "help"
                    size: 40
                    color: Theme.brand
                }
                onClicked: help.open()

                FocusFrame {}

                // What the two types do: shown for 10 s, or until tapped away.
                Popup {
                    id: help

                    objectName: "serviceTypeHelpText"
                    x: helpButton.width - help.width
                    y: helpButton.height
                    width: Math.min(320, dialog.Window.width - 32)
                    padding: 12
                    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
                    onOpened: helpTimer.restart()

                    background: Rectangle {
                        radius: 8
                        color: dialog.Material.dialogColor
                        border.width: 1
                        border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(0, 0, 0, 0.2)
                    }

                    Timer {
                        id: helpTimer
                        interval: 10000
                        onTriggered: help.close()
                    }

                    TapHandler {
                        onTapped: help.close()
                    }

                    contentItem: Column {
                        spacing: 8

                        Label {
                            width: parent.width
                            text: "service type"
                            textFormat: Text.PlainText
                            font.pixelSize: 16
                            font.bold: true
                        }

                        Label {
                            width: parent.width
                            text: "<b>tunnel service </b>protects your ip address by masking it, making it appear you are in the given location."
                            textFormat: Text.StyledText
                            wrapMode: Text.Wrap
                        }

                        Label {
                            width: parent.width
                            text: "<b>relay service </b>connects all the devices in the network together.&nbsp; it's best to choose a location close to your home or office."
                            textFormat: Text.StyledText
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }

        PickField {
            objectName: "dnsField"
            Layout.fillWidth: true
            labelText: "dns provider"
            hintText: "select a dns provider"
            entries: dialog.dialogState ? dialog.dialogState.dnsNames : []
            currentIndex: dialog.dialogState ? dialog.dialogState.dnsIndex : -1
            errorText: dialog.dialogState ? dialog.dialogState.dnsError : ""
            onPicked: index => dialog.dialogState.chooseDns(index)
        }

        PickField {
            objectName: "networkField"
            Layout.fillWidth: true
            labelText: "custom network"
            hintText: "select a custom network"
            entries: dialog.dialogState ? dialog.dialogState.networkNames : []
            currentIndex: dialog.dialogState ? dialog.dialogState.networkIndex : -1
            onPicked: index => dialog.dialogState.chooseNetwork(index)
        }
    }
}
