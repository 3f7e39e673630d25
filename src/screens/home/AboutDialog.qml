import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// "about": the program's name and picture, its version, the attribution
// line and "view licenses". Made when it is first asked for.
Dialog {
    id: aboutDialog

    // The home page's state: the version, the attribution line and the
    // licence page.
    property HomePageState homeState: null

    objectName: "aboutDialog"
    modal: true
    focus: true
    Overlay.modal: Barrier {}
    background: Sheet {}
    anchors.centerIn: Overlay.overlay
    margins: 0
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    ColumnLayout {
        width: 300
        spacing: 12

        RowLayout {
            spacing: 8
            Image {
                Layout.preferredHeight: 32
                Layout.preferredWidth: 32
                source: "qrc:/assets/corvane.png"
                fillMode: Image.PreserveAspectFit
            }
            Label {
                text: "corvane"
                font.bold: true
                font.pixelSize: 18
            }
        }
        Label {
            objectName: "aboutVersion"
            text: "version: " + (aboutDialog.homeState?.versionText ?? "")
            textFormat: Text.PlainText
            font.pixelSize: 16
        }
        Label {
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            text: aboutDialog.homeState?.attribution ?? ""
            textFormat: Text.PlainText
            font.bold: true
            font.pixelSize: 18
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: 12
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        TextButton {
            objectName: "viewLicenses"
            text: "view licenses"
            onClicked: {
                aboutDialog.close()
                aboutDialog.homeState?.viewLicenses()
            }
        }
    }
}
