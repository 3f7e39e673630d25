import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

ApplicationWindow {
    id: window
    title: "corvane"
    width: 800
    height: 600
    minimumWidth: 400
    minimumHeight: 400
    visible: true
    Material.theme: Material.System

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12

        Label {
            objectName: "signInStatus"
            Layout.alignment: Qt.AlignHCenter
            textFormat: Text.PlainText
            text: SignInControl.signedIn
                  ? "Signed in as " + SignInControl.userEmail
                    + (SignInControl.deviceName !== "" ? " on " + SignInControl.deviceName : "")
                  : "Not signed in"
        }

        Button {
            objectName: "signInButton"
            Layout.alignment: Qt.AlignHCenter
            text: SignInControl.signedIn ? "Sign out" : "Sign in"
            enabled: !SignInControl.busy
            onClicked: SignInControl.toggle()
        }
    }

    // The dialogs that the program's state code asks for.
    Connections {
        target: Ui

        function onAlertRequested(id: int, title: string, text: string, buttons: list<string>) {
            alertComponent.createObject(window.contentItem, {
                requestId: id, title: title, message: text, buttonTexts: buttons
            })
        }

        function onChooserRequested(id: int, providers: list<string>) {
            chooserComponent.createObject(window.contentItem, { requestId: id, providers: providers })
        }

        function onProgressRequested(id: int, text: string) {
            progressComponent.createObject(window.contentItem, { requestId: id, message: text })
        }

        function onSnackBarRequested(text: string, image: string, background: color, durationMs: int,
                                     stays: bool) {
            snackBar.show(text, image, background, durationMs, stays)
        }
    }

    Component {
        id: alertComponent

        Dialog {
            id: alert

            property int requestId
            property string message
            property list<string> buttonTexts
            property bool answered: false

            modal: true
            anchors.centerIn: Overlay.overlay
            closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

            Label {
                objectName: "alertText"
                text: alert.message
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }

            footer: DialogButtonBox {
                Repeater {
                    model: alert.buttonTexts

                    delegate: Button {
                        required property string modelData

                        objectName: "alertButton-" + modelData
                        flat: true
                        text: modelData
                    }
                }

                onClicked: function(button) {
                    alert.answered = true
                    Ui.reply(alert.requestId, button.text)
                    alert.close()
                }
            }

            Component.onCompleted: open()

            onClosed: {
                if (!answered)
                    Ui.dismissed(requestId)
                destroy()
            }
        }
    }

    Component {
        id: chooserComponent

        LoginScreen {
            id: chooser

            property int requestId
            property bool answered: false

            onChosen: function(connection) {
                answered = true
                Ui.reply(requestId, connection)
            }
            Component.onCompleted: open()
            onClosed: {
                if (!answered)
                    Ui.dismissed(requestId)
                destroy()
            }
        }
    }

    Component {
        id: progressComponent

        Popup {
            id: progress

            objectName: "progressDialog"
            property int requestId
            property string message

            modal: true
            anchors.centerIn: Overlay.overlay
            closePolicy: Popup.CloseOnPressOutside

            Connections {
                target: Ui

                function onProgressCloseRequested(id: int) {
                    if (id === progress.requestId)
                        progress.close()
                }
            }

            RowLayout {
                spacing: 16

                BusyIndicator {
                    running: true
                }

                Label {
                    text: progress.message
                }
            }

            onClosed: {
                Ui.progressClosed(requestId)
                destroy()
            }
            Component.onCompleted: open()
        }
    }

    Rectangle {
        id: snackBar

        function show(text, image, background, durationMs, stays) {
            snackText.text = text
            snackImage.source = image
            color = background
            visible = true
            if (stays)
                snackTimer.stop()
            else {
                snackTimer.interval = Math.max(durationMs, 500)
                snackTimer.restart()
            }
        }

        visible: false
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 48

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 12

            Image {
                id: snackImage
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                visible: source != ""
            }

            Label {
                id: snackText
                Layout.fillWidth: true
                color: "white"
                textFormat: Text.PlainText
                elide: Text.ElideRight
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: snackBar.visible = false
        }

        Timer {
            id: snackTimer
            onTriggered: snackBar.visible = false
        }
    }
}
