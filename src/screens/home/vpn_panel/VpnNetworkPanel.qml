import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One network of the VPN panel: the header with this device's switch, the
// network's name and description, the expand button and a swipe from the
// end that deletes this device's connection; below it, while expanded, one
// row per member VPN.
Column {
    id: section

    property VpnExpansionPanelState panelState: null
    // One of the panel's network maps.
    property var network: null
    property int networkIndex: -1

    readonly property bool expanded: section.network ? section.network.expanded : false
    readonly property bool inStep: section.network ? section.network.inStep : false
    // The member rows: the state gives them while the network is open, and
    // they stay while it closes.
    property var memberRows: []

    Binding on memberRows {
        when: section.expanded
        value: section.network ? section.network.members : []
        restoreMode: Binding.RestoreNone
    }

    SwipeDelegate {
        id: header

        objectName: "vpnHeader"
        width: section.width
        padding: 8
        // The keyboard goes to the switch and the expand button.
        focusPolicy: Qt.NoFocus
        swipe.enabled: section.inStep

        contentItem: RowLayout {
            spacing: 12

            VpnSwitch {
                switchState: section.network ? section.network.switchState : null
                visible: section.inStep
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: "networkName"
                    Layout.fillWidth: true
                    text: section.network ? section.network.netName : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: 16
                }

                Label {
                    Layout.fillWidth: true
                    text: section.network ? section.network.description : ""
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    opacity: 0.7
                }
            }

            ToolButton {
                objectName: "expandButton"
                visible: section.inStep
                contentItem: Icon {
                    name: section.expanded ? "expand_less" : "expand_more"
                }
                Accessible.name: section.expanded ? "collapse" : "expand"
                onClicked: if (section.panelState) section.panelState.toggleExpanded(section.networkIndex)

                FocusFrame {
                    radius: width / 2
                }
            }
        }

        // Swiped from the end towards the start only.
        swipe.right: Rectangle {
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            anchors.right: parent ? parent.right : undefined
            color: "#ff993366"
            Accessible.name: "delete"

            Icon {
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                name: "delete"
                color: "white"
            }
        }

        swipe.onCompleted: {
            if (section.panelState)
                section.panelState.requestDelete(section.networkIndex)
            else
                header.swipe.close()
        }

        Connections {
            target: section.panelState
            function onDeletionFinished(netid: string) {
                if (section.network && netid === section.network.netid)
                    header.swipe.close()
            }
        }
    }

    Item {
        id: body

        // Open: the height goes to the members' (tests wait for it).
        readonly property bool open: section.expanded && section.inStep

        objectName: "networkBody"
        width: section.width
        height: body.open ? members.implicitHeight : 0
        clip: true
        Behavior on height {
            NumberAnimation { duration: 200 }
        }

        // A closed network makes no rows: they are made as it opens (those
        // of a network with many members over the frames that follow, so
        // that a long list never holds up the event loop; a few at once) and
        // go once it has closed.
        Loader {
            id: members

            readonly property int count: section.memberRows.length

            x: 16
            width: parent.width - 16
            active: (section.expanded || body.height > 0) && members.count > 0
            asynchronous: members.count > 20
            sourceComponent: Rectangle {
                implicitHeight: rows.implicitHeight
                color: Theme.dark ? "#10ffffff" : "#08000000"

                Column {
                    id: rows

                    width: parent.width

                    Repeater {
                        // The section outside this component holds the list.
                        model: section.memberRows // qmllint disable unqualified

                        // The member's map carries the panel's state and its place.
                        delegate: Column {
                            id: memberItem

                            required property var modelData
                            required property int index

                            width: parent ? parent.width : 0

                            Rectangle {
                                visible: memberItem.index > 0
                                width: memberItem.width
                                height: 1
                                color: Theme.dark ? "#20ffffff" : "#20000000"
                            }

                            VpnMemberRow {
                                width: memberItem.width
                                panelState: memberItem.modelData.panel
                                member: memberItem.modelData
                                networkIndex: memberItem.modelData.networkIndex
                                memberIndex: memberItem.modelData.memberIndex
                            }
                        }
                    }
                }
            }
        }
    }
}
