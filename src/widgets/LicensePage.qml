import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The licences of what the program is built from, under the program's icon,
// name and version.
Page {
    id: licenses

    property string version

    signal finished()

    objectName: "licensePage"
    title: "licenses"

    header: CorvaneAppBar {
        title: licenses.title
        onBackPressed: licenses.finished()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Image {
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 128
            Layout.preferredWidth: 128
            source: "qrc:/assets/corvane-256.png"
            sourceSize.width: 256
            sourceSize.height: 256
            fillMode: Image.PreserveAspectFit
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "corvane"
            font.bold: true
            font.pixelSize: 20
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.bottomMargin: 16
            text: licenses.version
            textFormat: Text.PlainText
        }

        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 16
            model: LicenseRegistry.entries

            delegate: ColumnLayout {
                id: entry

                required property var modelData

                width: ListView.view.width
                spacing: 4

                Label {
                    Layout.fillWidth: true
                    text: entry.modelData.packages
                    textFormat: Text.PlainText
                    font.bold: true
                    wrapMode: Text.Wrap
                }
                Label {
                    Layout.fillWidth: true
                    text: entry.modelData.text
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
