import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// The identity-provider chooser: an alert without title or cancel button
// holding one sign-in button per known provider that the account service
// lists. Pressing a button reports its connection id through chosen() and
// closes the alert; a click beside it closes it without a choice.
Dialog {
    id: root

    property alias providers: state.providers

    signal chosen(string connection)

    objectName: "providerChooser"
    modal: true
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    padding: 20
    topPadding: 0
    background: Rectangle {
        color: "#f2f2f7"
        radius: 14
    }

    LoginScreenState {
        id: state

        onChosen: function(connection) {
            root.chosen(connection)
            root.close()
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        Repeater {
            model: state.buttons

            delegate: Button {
                required property var modelData

                objectName: "provider-" + modelData.connection
                Layout.fillWidth: true
                Layout.topMargin: 20
                padding: 10
                spacing: 5
                text: modelData.label
                icon.source: modelData.icon
                icon.width: 28
                icon.height: 28
                icon.color: "transparent"
                // A fixed size: the labels do not follow the text scale.
                font.pixelSize: 16
                font.capitalization: Font.MixedCase
                Material.foreground: "black"
                background: Rectangle {
                    color: "white"
                    border.color: "black"
                    border.width: 1
                    radius: 8
                }
                // The rows carry the state, as a delegate reaches nothing outside it by id.
                onClicked: modelData.state.choose(modelData.connection)
            }
        }
    }
}
