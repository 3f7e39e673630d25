import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// One member VPN of a network: its name (opens the VPN editor), its
// addresses (copied on a tap) and the chat, video-call and conference
// buttons that the panel offers for it.
Rectangle {
    id: row

    property VpnExpansionPanelState panelState: null
    // One of the panel's member maps.
    property var member: null
    property int networkIndex: -1
    property int memberIndex: -1

    readonly property bool bold: row.member ? row.member.bold : false

    objectName: "vpnMemberRow"
    implicitHeight: layout.implicitHeight + 16
    color: row.member && row.member.own ? "#20336699" : "transparent"

    RowLayout {
        id: layout
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 8
        spacing: 0

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            Label {
                objectName: "memberName"
                Layout.fillWidth: true
                text: row.member ? row.member.name : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.bold: row.bold
                TapHandler {
                    onTapped: if (row.panelState) row.panelState.openEditor(row.networkIndex, row.memberIndex)
                }
            }

            Label {
                objectName: "memberAddresses"
                Layout.fillWidth: true
                text: row.member ? row.member.addresses : ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.bold: row.bold
                opacity: 0.7
                TapHandler {
                    onTapped: if (row.panelState) row.panelState.copyAddress(row.networkIndex, row.memberIndex)
                }
            }
        }

        ToolButton {
            objectName: "chatButton"
            visible: row.member ? row.member.chat : false
            contentItem: Icon {
                name: "chat"
            }
            FocusFrame {
                radius: width / 2
            }
            Accessible.name: "text chat"
            ToolTip.visible: hovered
            ToolTip.text: "text chat"
            onClicked: if (row.panelState) row.panelState.textChat(row.networkIndex, row.memberIndex)
        }

        Item {
            visible: row.member ? row.member.gap : false
            Layout.preferredWidth: 8
        }

        ToolButton {
            objectName: "videoButton"
            visible: row.member ? row.member.video : false
            contentItem: Icon {
                name: "videocam"
            }
            FocusFrame {
                radius: width / 2
            }
            Accessible.name: "video chat"
            ToolTip.visible: hovered
            ToolTip.text: "video chat"
            onClicked: if (row.panelState) row.panelState.videoCall(row.networkIndex, row.memberIndex)
        }

        ToolButton {
            objectName: "conferenceButton"
            visible: row.member ? row.member.conference : false
            // A camera and a group, centred on the line of the buttons
            // beside it.
            contentItem: Row {
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "videocam"
                    size: 20
                }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "groups"
                    size: 20
                }
            }
            FocusFrame {
                radius: 8
            }
            Accessible.name: "conference room"
            ToolTip.visible: hovered
            ToolTip.text: "conference room"
            onClicked: if (row.panelState) row.panelState.conference(row.networkIndex, row.memberIndex)
        }
    }
}
