import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// The VPN editor: the form over VpnScreenState, which holds the fields, their
// rules and the load, refresh, auto-detection and save.
ScreenPage {
    id: page

    // The VpnScreen that asked for this page.
    property QtObject screen: null
    readonly property VpnScreenState editor: VpnScreenState {
        screen: page.screen
    }

    objectName: "vpnScreen"
    state: page.editor
    title: page.editor.title
    helpPage: "vpn"
    loading: !page.editor.loaded

    Component.onCompleted: page.editor.load()

    PullToRefresh {
        anchors.fill: parent
        refreshing: page.editor.refreshing
        onRefresh: page.editor.refresh()

        Flickable {
            id: flick

            anchors.fill: parent
            contentWidth: width
            contentHeight: form.implicitHeight + 32
            clip: true
            ScrollIndicator.vertical: ScrollIndicator {}

            ColumnLayout {
                id: form

                x: 16
                y: 16
                width: flick.width - 32
                spacing: 10

                OnOffSwitch {
                    id: enabledSwitch

                    objectName: "enabledSwitch"
                    text: "Enabled"
                    checked: page.editor.enabled
                    onToggled: {
                        page.editor.enabled = enabledSwitch.checked
                        // A refresh may change the flag again.
                        enabledSwitch.checked = Qt.binding(() => page.editor.enabled)
                    }
                }

                ValidatedField {
                    objectName: "nameField"
                    Layout.fillWidth: true
                    label: "dns name"
                    placeholderText: "a valid dns name for this device"
                    maximumLength: 63
                    text: page.editor.name
                    error: page.editor.nameError
                    onEdited: text => page.editor.name = text
                }

                ValidatedField {
                    objectName: "endpointField"
                    Layout.fillWidth: true
                    label: "endpoint"
                    placeholderText: "endpoint in the format: 1.2.3.4:51820"
                    readOnly: page.editor.endpointReadOnly
                    text: page.editor.endpoint
                    error: page.editor.endpointError
                    actionIcon: page.editor.ownVpn ? "auto_fix_high" : ""
                    actionToolTip: "Auto-detect endpoint"
                    onEdited: text => page.editor.endpoint = text
                    onActionTriggered: page.editor.autoDetect()
                }

                ValidatedField {
                    objectName: "addressField"
                    Layout.fillWidth: true
                    label: "address"
                    placeholderText: "this device's internal ip address for this vpn. for example: 192.168.1.1"
                    text: page.editor.address
                    error: page.editor.addressError
                    onEdited: text => page.editor.address = text
                }

                EditableDropDown {
                    id: dns

                    objectName: "dnsField"
                    Layout.fillWidth: true
                    labelText: "dns provider"
                    hintText: "select a dns provider"
                    items: page.editor.dnsNames
                    text: page.editor.dnsText
                    errorText: page.editor.dnsError
                    selectedHandler: item => page.editor.chooseDns(dns.items.indexOf(item))
                    textChangedHandler: text => page.editor.typeDns(text)
                }

                ValidatedField {
                    objectName: "allowedIpsField"
                    Layout.fillWidth: true
                    label: "allowed ips"
                    placeholderText: "an internal ip address for clients.  servers may include additional subnets"
                    text: page.editor.allowedIps
                    error: page.editor.allowedIpsError
                    onEdited: text => page.editor.allowedIps = text
                }

                ValidatedField {
                    objectName: "keepaliveField"
                    Layout.fillWidth: true
                    label: "persistent keepalive"
                    placeholderText: "keepalive interval in seconds (0 for no keepalive) use 17-23 seconds for best results"
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: page.editor.keepalive
                    onEdited: text => page.editor.keepalive = text
                }

                ValidatedField {
                    objectName: "mtuField"
                    Layout.fillWidth: true
                    label: "mtu"
                    placeholderText: "maximum transmission unit in bytes (0 for auto)"
                    inputMethodHints: Qt.ImhDigitsOnly
                    text: page.editor.mtu
                    onEdited: text => page.editor.mtu = text
                }

                Repeater {
                    model: page.editor.readOnlyRows

                    delegate: ColumnLayout {
                        id: row

                        required property var modelData

                        Layout.fillWidth: true
                        spacing: 2

                        Label {
                            text: row.modelData.label
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: Theme.brand
                        }
                        Label {
                            Layout.fillWidth: true
                            text: row.modelData.value
                            textFormat: Text.PlainText
                            wrapMode: Text.Wrap
                        }
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: 1
                    visible: page.editor.readOnlyRows.length > 0
                    color: Theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
                }

                RecordDates {
                    Layout.fillWidth: true
                    created: page.editor.createdLine
                    updated: page.editor.updatedLine
                }

                FormButtons {
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    confirmEnabled: !page.editor.saving
                    onCancelled: page.editor.cancel()
                    onConfirmed: page.editor.save()
                }
            }
        }
    }
}
