import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// The devices screen's view: the searchable list of the account's devices,
// each opening to its VPNs, and the "add device" button; DeviceScreenState
// decides.
ScreenPage {
    id: page

    readonly property DeviceScreenState devicesState: DeviceScreenState {}

    title: "devices"
    helpPage: "devices"
    state: page.devicesState
    loading: page.devicesState.loading
    searchEnabled: true
    onSearchChanged: text => page.devicesState.query = text
    onSearchSubmitted: text => page.devicesState.query = text

    // A page that the UI service did not open (such as the QML load test)
    // loads nothing.
    Component.onCompleted: {
        if (page.requestId > 0)
            page.devicesState.start()
    }

    RecordList {
        objectName: "deviceList"
        anchors.fill: parent
        model: page.devicesState.rowModel
        refreshing: page.devicesState.refreshing
        showEmpty: page.devicesState.noDevices
        framedEmpty: false
        emptyText: "no devices. tap on 'add device' to get started"
        onRefresh: page.devicesState.refresh()

        // One delegate per row of the model, kept while its row changes; a
        // delegate reaches nothing outside it by id: each row carries the
        // state.
        delegate: ExpandableRow {
            id: deviceRow

            required property DeviceScreenState screenState
            required property string key
            required property string name
            required property string description
            required property bool rowSelected
            required property bool rowExpanded
            required property bool canJoin
            required property int memberCount
            required property var vpns
            // The VPN rows: the state gives them while the row is open, and
            // they stay while it closes.
            property var memberRows: []

            Binding on memberRows {
                when: deviceRow.rowExpanded
                value: deviceRow.vpns
                restoreMode: Binding.RestoreNone
            }

            objectName: "deviceRow-" + deviceRow.key
            width: ListView.view ? ListView.view.width : 0
            expanded: deviceRow.rowExpanded
            selected: deviceRow.rowSelected
            onToggled: open => deviceRow.screenState.setExpanded(deviceRow.key, open)

            header: SwipeRow {
                screenState: deviceRow.screenState
                key: deviceRow.key
                deleteLabel: "delete device"
                selected: deviceRow.rowSelected
                onDismissRequested: deviceRow.screenState.swipeDevice(deviceRow.key)
                onClicked: deviceRow.screenState.tapDevice(deviceRow.key)

                ListRow {
                    title: deviceRow.name
                    subtitle: deviceRow.description
                    subtitleSize: 14
                    subtitleColor: Theme.dark ? "white" : "black"

                    ToolButton {
                        objectName: "joinButton"
                        visible: deviceRow.canJoin
                        contentItem: Icon {
                            name: "switch_access_shortcut_add"
                            size: 24
                            color: Theme.brand
                        }
                        Accessible.name: "join network"
                        ToolTip.visible: hovered
                        ToolTip.text: "join network"
                        onClicked: {
                            // The page over it keeps the button hovered.
                            ToolTip.hide()
                            deviceRow.screenState.joinDevice(deviceRow.key)
                        }

                        FocusFrame {}
                    }
                }
            }

            // The open part is made while it shows (a closed row makes
            // nothing of it) and goes once the row has closed: the VPNs' rows
            // (those of a device in many networks over the frames that
            // follow, so that a long list never holds up the event loop; a few
            // at once), or the line that says there are none.
            Loader {
                width: parent ? parent.width : 0
                active: deviceRow.showsContent
                asynchronous: deviceRow.memberRows.length > 20
                sourceComponent: deviceRow.memberCount > 0 ? vpnsPart : noVpnsPart
            }

            Component {
                id: vpnsPart

                Column {
                    Repeater {
                        // The row outside this component holds the list.
                        model: deviceRow.memberRows // qmllint disable unqualified

                        delegate: Column {
                            id: vpnRow

                            required property var modelData
                            required property int index
                            readonly property DeviceScreenState screenState: vpnRow.modelData.state

                            width: parent ? parent.width : 0

                            Rectangle {
                                visible: vpnRow.index > 0
                                x: 32
                                width: vpnRow.width - 32
                                height: 1
                                color: Theme.dark ? "#33ffffff" : "#1f000000"
                            }

                            SwipeRow {
                                screenState: vpnRow.screenState
                                key: vpnRow.modelData.key
                                deleteLabel: "delete vpn connection"
                                onDismissRequested: vpnRow.screenState.swipeVpn(vpnRow.modelData.deviceKey, vpnRow.modelData.key)
                                onClicked: vpnRow.screenState.openVpn(vpnRow.modelData.deviceKey, vpnRow.modelData.key)

                                ListRow {
                                    x: 16
                                    width: parent ? parent.width - 16 : 0
                                    title: vpnRow.modelData.netName
                                    titleBold: vpnRow.modelData.bold
                                    subtitle: vpnRow.modelData.subtitle
                                    subtitleSize: 14
                                    subtitleColor: Theme.dark ? "white" : "black"

                                    Label {
                                        visible: vpnRow.modelData.enabled
                                        text: "enabled"
                                        textFormat: Text.PlainText
                                        color: Theme.confirm
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Component {
                id: noVpnsPart

                Label {
                    objectName: "noVpns"
                    leftPadding: 32
                    topPadding: 12
                    bottomPadding: 12
                    text: "no network connections on this device"
                    textFormat: Text.PlainText
                    font.italic: true
                }
            }
        }
    }

    FabButton {
        id: fab

        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        anchors.bottomMargin: 16 + page.snackBarOverlap
        buttonState.initialState: "add"
        buttonState.states: [{ key: "add", icon: "add", label: "add device" }]
    }

    Connections {
        target: fab.buttonState

        function onPressed() {
            page.devicesState.addDevice()
        }
    }
}
