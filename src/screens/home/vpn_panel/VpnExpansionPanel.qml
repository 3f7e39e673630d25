import QtQuick
import Corvane

// The home page's VPN panel: one expandable panel per network of this
// device's status record, in a box with a thin border. Its state decides
// everything; the sync runs and the sign-in reach that state through
// vpnPanelKey once the panel is shown.
Rectangle {
    id: panel

    // The panel's state.
    readonly property VpnExpansionPanelState panelState: stateObject
    readonly property color faint: Theme.dark ? "#20ffffff" : "#20000000"

    // A VPN was switched on or off, or saved in the editor (the panel's
    // callback).
    signal vpnSwitched(bool enabled)

    objectName: "vpnExpansionPanel"
    implicitHeight: column.implicitHeight + 2
    radius: 8
    color: "transparent"
    border.width: 1
    border.color: panel.faint
    clip: true

    VpnExpansionPanelState {
        id: stateObject
        onVpnSwitched: function(enabled) { panel.vpnSwitched(enabled) }
    }

    Component.onCompleted: stateObject.firstShown()

    Column {
        id: column

        x: 1
        y: 1
        width: panel.width - 2

        Repeater {
            model: stateObject.networkModel

            // A delegate reaches nothing outside it by id: the network's map
            // carries the panel's state.
            delegate: Column {
                id: networkItem

                required property int index
                required property var network

                width: parent ? parent.width : 0

                Rectangle {
                    visible: networkItem.index > 0
                    width: networkItem.width
                    height: 1
                    color: Theme.dark ? "#20ffffff" : "#20000000"
                }

                VpnNetworkPanel {
                    width: networkItem.width
                    panelState: networkItem.network ? networkItem.network.panel : null
                    network: networkItem.network
                    networkIndex: networkItem.index
                }
            }
        }
    }
}
