import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// The networks screen's view: the searchable list of the account's networks,
// each opening to its VPNs, and the "join network" and "add network"
// buttons; NetworkScreenState decides.
ScreenPage {
    id: page

    readonly property NetworkScreenState networksState: NetworkScreenState {}

    objectName: "networkScreen"
    title: "networks"
    helpPage: "networks"
    state: page.networksState
    loading: page.networksState.loading
    searchEnabled: true
    onSearchChanged: text => page.networksState.query = text

    // A page that the UI service did not open (such as the QML load test)
    // loads nothing.
    Component.onCompleted: {
        if (page.requestId > 0)
            page.networksState.start()
    }

    // A tap beside the text fields takes the keyboard focus away.
    Item {
        id: focusSink
        focus: false
    }
    TapHandler {
        onTapped: focusSink.forceActiveFocus()
    }

    RecordList {
        id: list

        anchors.fill: parent
        model: page.networksState.rowModel
        refreshing: page.networksState.refreshing
        showEmpty: page.networksState.noNetworks
        emptyText: "no networks.\ntap on 'add network' to get started"
        onRefresh: page.networksState.refresh()

        // One delegate per row of the model, kept while its row changes;
        // a delegate reaches nothing outside it by id: each row carries the
        // screen's state.
        delegate: ExpandableRow {
            id: networkRow

            required property NetworkScreenState screen
            required property string key
            required property string netName
            required property string description
            required property bool rowSelected
            required property bool rowExpanded
            required property int memberCount
            required property var vpns
            // The member rows: the state gives them while the row is open,
            // and they stay while it closes.
            property var memberRows: []

            Binding on memberRows {
                when: networkRow.rowExpanded
                value: networkRow.vpns
                restoreMode: Binding.RestoreNone
            }

            objectName: "networkRow-" + networkRow.key
            width: ListView.view ? ListView.view.width : 0
            expanded: networkRow.rowExpanded
            selected: networkRow.rowSelected
            onToggled: open => networkRow.screen.setExpanded(networkRow.key, open)

            header: SwipeRow {
                screenState: networkRow.screen
                key: networkRow.key
                deleteLabel: "delete"
                selected: networkRow.rowSelected
                onDismissRequested: networkRow.screen.swipeNetwork(networkRow.key)
                onClicked: networkRow.screen.tapNetwork(networkRow.key)

                ListRow {
                    title: networkRow.netName
                    subtitle: networkRow.description

                    ToolButton {
                        objectName: "editNetwork-" + networkRow.key
                        contentItem: Icon {
                            name: "edit"
                            size: 24
                            label: "edit network"
                        }
                        ToolTip.visible: hovered
                        ToolTip.text: "edit network"
                        onClicked: {
                            // The dialog over it keeps the button hovered.
                            ToolTip.hide()
                            networkRow.screen.editNetwork(networkRow.key)
                        }
                    }
                }
            }

            // The open part is made while it shows (a closed row makes
            // nothing of it) and goes once the row has closed: the members'
            // rows (those of a network with many members over the frames that
            // follow, so that a long list never holds up the event loop; a
            // few at once), or what to do without any.
            Loader {
                width: parent ? parent.width : 0
                active: networkRow.showsContent
                asynchronous: networkRow.memberRows.length > 20
                sourceComponent: networkRow.memberCount > 0 ? membersPart : noMembersPart
            }

            Component {
                id: membersPart

                Column {
                    Repeater {
                        // The row outside this component holds the list.
                        model: networkRow.memberRows // qmllint disable unqualified

                        delegate: Column {
                            id: vpnRow

                            required property var modelData
                            required property int index
                            readonly property NetworkScreenState screen: vpnRow.modelData.screen

                            width: parent ? parent.width : 0

                            Rectangle {
                                visible: vpnRow.index > 0
                                width: parent.width
                                height: 1
                                color: Material.dividerColor
                            }

                            SwipeRow {
                                objectName: "vpnRow-" + vpnRow.modelData.key
                                width: parent.width
                                screenState: vpnRow.screen
                                key: vpnRow.modelData.key
                                deleteLabel: "delete vpn"
                                onDismissRequested: vpnRow.screen.swipeVpn(vpnRow.modelData.networkKey, vpnRow.modelData.key)
                                onClicked: vpnRow.screen.openVpn(vpnRow.modelData.networkKey, vpnRow.modelData.key)

                                ListRow {
                                    title: vpnRow.modelData.name
                                    titleBold: vpnRow.modelData.bold
                                    subtitle: vpnRow.modelData.subtitle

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
                id: noMembersPart

                Label {
                    objectName: "noDevices"
                    padding: 16
                    text: "no devices in this network.  tap on 'join network' to add this device.  swipe left to delete the network."
                    textFormat: Text.PlainText
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    Row {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        anchors.bottomMargin: 16 + page.snackBarOverlap
        spacing: 16
        visible: !page.networksState.loading

        FabButton {
            objectName: "joinNetworkFab"
            buttonState.initialState: "join"
            buttonState.states: [{ key: "join", icon: "switch_access_shortcut_add", label: "join network" }]
            buttonState.onPressed: page.networksState.joinNetworkScreen()
        }
        FabButton {
            objectName: "addNetworkFab"
            buttonState.initialState: "add"
            buttonState.states: [{ key: "add", icon: "add", label: "add network" }]
            buttonState.onPressed: page.networksState.addNetwork()
        }
    }
}
