import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The connection status screen's view: the public address, the verdict on
// the tunnel, the network, the ping and "Fix"; IpScreenState decides.
ScreenPage {
    id: page

    readonly property IpScreenState ipState: IpScreenState {}

    helpPage: "ip"
    state: page.ipState

    // The public-address service's host name; a tap opens its site.
    titleItem: Label {
        objectName: "serviceTitle"
        text: page.ipState.serviceHost
        textFormat: Text.PlainText
        color: "white"
        font.pixelSize: 24
        font.underline: true
        horizontalAlignment: Text.AlignHCenter

        TapHandler {
            onTapped: page.ipState.openServiceSite()
        }
    }

    // A page that the UI service did not open (such as the QML load test)
    // asks the service nothing.
    Component.onCompleted: {
        if (page.requestId > 0)
            page.ipState.start()
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 560)
        spacing: 8

        FitText {
            objectName: "ipText"
            Layout.fillWidth: true
            text: page.ipState.ip
            maxSize: 32
            minSize: 16
            maximumLineCount: 2
            horizontalAlignment: Text.AlignHCenter

            TapHandler {
                onTapped: page.ipState.copyIp()
            }
        }

        FitText {
            objectName: "statusText"
            Layout.fillWidth: true
            visible: page.ipState.status !== ""
            text: page.ipState.status
            maxSize: 16
            minSize: 12
            maximumLineCount: 2
            horizontalAlignment: Text.AlignHCenter

            TapHandler {
                onTapped: page.ipState.copyStatus()
            }
        }

        FitText {
            objectName: "descriptionText"
            Layout.fillWidth: true
            visible: page.ipState.description !== ""
            text: page.ipState.description
            maxSize: 16
            minSize: 10
            horizontalAlignment: Text.AlignHCenter
        }

        Label {
            objectName: "pingText"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 16
            Layout.bottomMargin: 16
            visible: page.ipState.ping !== ""
            text: "Ping: " + page.ipState.ping
            textFormat: Text.PlainText
            font.pixelSize: 16
        }

        TextButton {
            objectName: "fixButton"
            Layout.alignment: Qt.AlignHCenter
            visible: page.ipState.showFix
            text: "Fix"
            fill: Theme.brand
            onClicked: page.ipState.fix()
        }
    }
}
