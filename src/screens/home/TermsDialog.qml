import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// "why corvane?": what the service is and what it learns of the user; "got
// it" accepts the terms, a click outside leaves them unaccepted. Made when it
// is first asked for.
Dialog {
    id: termsDialog

    // The home page's state, told when the terms are accepted.
    property HomePageState homeState: null

    objectName: "termsDialog"
    modal: true
    focus: true
    Overlay.modal: Barrier {}
    background: Sheet {}
    anchors.centerIn: Overlay.overlay
    // 16 from each edge of the window.
    width: Math.max(0, (Overlay.overlay?.width ?? 0) - 32)
    height: Math.min(implicitHeight, Math.max(0, (Overlay.overlay?.height ?? 0) - 32))
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    ScrollView {
        id: termsScroll

        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: termsScroll.availableWidth
            spacing: 16

            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "corvane vpn service"
                font.bold: true
                font.pixelSize: 24
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: termsScroll.availableWidth * 0.75
                text: "This application provides a secure VPN service to protect your privacy and security while using the Internet. It uses your email address to authenticate your access to the service.  We also receive your name sometimes, depending on your authentication provider."
                font.pixelSize: 18
                wrapMode: Text.Wrap
            }
        }
    }

    footer: DialogButtonBox {
        TextButton {
            objectName: "gotIt"
            text: "got it"
            onClicked: {
                termsDialog.homeState?.termsAccepted()
                termsDialog.close()
            }
        }
    }
}
