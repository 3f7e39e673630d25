import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The join screen's view: the "dns name" field, the network picker and the
// "cancel" and "join" buttons; JoinNetworkScreenState decides.
ScreenPage {
    id: page

    // The opener's JoinNetworkScreen (the device and its callback), handed on
    // to the state as it is.
    property var screen

    readonly property JoinNetworkScreenState joinState: JoinNetworkScreenState {
        screen: page.screen
    }

    title: "join network"
    helpPage: "join-network"
    state: page.joinState
    loading: page.joinState.loading

    // A page that the UI service did not open (such as the QML load test)
    // loads nothing.
    Component.onCompleted: {
        if (page.requestId > 0)
            page.joinState.start()
    }

    // A row of the picker's menu: the network's name in bold over its
    // description in italics.
    Component {
        id: networkRow

        Column {
            id: row

            property var modelItem

            x: 16
            y: (48 - height) / 2
            width: parent ? parent.width - 32 : 0

            Label {
                width: parent.width
                text: row.modelItem ? row.modelItem.netName : ""
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
            }
            Label {
                width: parent.width
                text: row.modelItem ? row.modelItem.description : ""
                textFormat: Text.PlainText
                font.italic: true
                font.pixelSize: 12
                elide: Text.ElideRight
            }
        }
    }

    Flickable {
        anchors.fill: parent
        contentHeight: form.implicitHeight + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: form

            x: (parent.width - width) / 2
            y: 24
            width: Math.min(parent.width - 48, 560)
            spacing: 24

            ValidatedField {
                objectName: "dnsNameField"
                Layout.fillWidth: true
                label: "dns name"
                text: page.joinState.dnsName
                error: page.joinState.dnsNameError
                inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                onEdited: function(text) { page.joinState.updateDnsName(text) }
            }

            EditableDropDown {
                objectName: "networkPicker"
                Layout.fillWidth: true
                readOnly: true
                hintText: "select a network"
                labelText: "network"
                items: page.joinState.networks
                itemToString: function(item) { return item.description !== "" ? item.description : item.netName }
                itemDelegate: networkRow
                selectedHandler: function(item) { page.joinState.chooseNetwork(item.id) }
                errorText: page.joinState.networkError
            }

            FormButtons {
                Layout.fillWidth: true
                Layout.topMargin: 8
                cancelText: "cancel"
                confirmText: "join"
                confirmEnabled: !page.joinState.joining
                onCancelled: page.joinState.cancel()
                onConfirmed: page.joinState.join()
            }
        }
    }
}
