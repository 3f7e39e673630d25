import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// The device settings screen's view: this device's six fields and the
// "delete", "cancel" and "save" buttons; SettingsScreenState decides.
ScreenPage {
    id: page

    readonly property SettingsScreenState settings: SettingsScreenState {}

    objectName: "settingsScreen"
    title: "settings"
    helpPage: "settings"
    state: page.settings
    loading: page.settings.loading

    // A page that the UI service did not open (such as the QML load test)
    // loads nothing.
    Component.onCompleted: {
        if (page.requestId > 0)
            page.settings.start()
    }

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

            ValidatedField {
                objectName: "nameField"
                Layout.fillWidth: true
                label: "friendly name for this device"
                text: page.settings.name
                onEdited: text => page.settings.name = text
            }

            ValidatedField {
                objectName: "descriptionField"
                Layout.fillWidth: true
                label: "description"
                text: page.settings.description
                onEdited: text => page.settings.description = text
            }

            ValidatedField {
                objectName: "serverField"
                Layout.fillWidth: true
                label: "server"
                text: page.settings.server
                error: page.settings.loaded ? page.settings.serverError : ""
                inputMethodHints: Qt.ImhUrlCharactersOnly
                onEdited: text => page.settings.server = text
            }

            ValidatedField {
                objectName: "ezCodeField"
                Layout.fillWidth: true
                visible: !page.settings.deviceRegistered
                label: "ez-code"
                text: page.settings.ezCode
                onEdited: text => page.settings.ezCode = text
            }

            ValidatedField {
                objectName: "deviceIdField"
                Layout.fillWidth: true
                label: "device id"
                text: page.settings.deviceId
                onEdited: text => page.settings.deviceId = text
            }

            ValidatedField {
                id: apiKeyField

                objectName: "apiKeyField"
                Layout.fillWidth: true
                label: "api key"
                text: page.settings.apiKey
                onEdited: text => page.settings.apiKey = text
                Component.onCompleted: {
                    apiKeyField.field.echoMode = TextInput.Password
                    apiKeyField.field.passwordCharacter = "\u2022"
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 16

                Item { Layout.fillWidth: true }

                TextButton {
                    objectName: "deleteButton"
                    text: "delete"
                    fill: Theme.refusal
                    onClicked: page.settings.deleteDevice()
                }

                // Beside "delete", "cancel" is on the neutral blue.
                TextButton {
                    objectName: "cancelButton"
                    text: "cancel"
                    fill: Theme.brand
                    onClicked: page.settings.cancel()
                }

                TextButton {
                    objectName: "saveButton"
                    text: "save"
                    fill: Theme.confirm
                    enabled: page.settings.loaded
                    onClicked: page.settings.save()
                }

                Item { Layout.fillWidth: true }
            }
        }
    }
}
