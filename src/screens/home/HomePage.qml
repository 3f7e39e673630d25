import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// The program's one page. Its start sequence runs once, after its first
// frame.
Page {
    id: page

    title: "corvane agent"

    HomePageState {
        id: homeState
        onRaiseRequested: {
            const window = page.Window.window
            if (window) {
                window.show()
                window.raise()
                window.requestActivate()
            }
        }
    }

    Connections {
        id: firstFrame
        target: page.Window.window
        function onFrameSwapped() {
            firstFrame.enabled = false
            homeState.start()
        }
    }

    header: ToolBar {
        implicitHeight: 56
        background: Rectangle {
            color: Theme.brand
        }
        Label {
            anchors.centerIn: parent
            text: page.title
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 24
        }
        ToolButton {
            id: refreshButton
            objectName: "refreshButton"
            anchors.right: helpButton.left
            anchors.verticalCenter: parent.verticalCenter
            text: "\u27f3"
            font.pixelSize: 24
            Material.foreground: "white"
            Accessible.name: "refresh"
            onClicked: homeState.refresh()
        }
        ToolButton {
            id: helpButton
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: "?"
            font.pixelSize: 24
            font.bold: true
            Material.foreground: "white"
            Accessible.name: "help"
            onClicked: Help.open("main-screen")
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentWidth: availableWidth

            ColumnLayout {
                width: parent.width
                spacing: 0

                VpnExpansionPanel {
                    visible: homeState.loaded
                    Layout.fillWidth: true
                }

                Item {
                    Layout.preferredHeight: 150
                }
            }
        }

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

        Label {
            objectName: "versionText"
            Layout.alignment: Qt.AlignHCenter
            text: homeState.versionText
            opacity: 0.6
        }
    }
}
