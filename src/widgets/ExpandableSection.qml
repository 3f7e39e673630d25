import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// A titled part of a form that is closed at first and opens under its title
// ("advanced settings").
ColumnLayout {
    id: section

    property string title
    property bool expanded: false
    default property alias content: body.data

    spacing: 0

    ItemDelegate {
        objectName: "sectionHeader"
        Layout.fillWidth: true
        padding: 8
        contentItem: RowLayout {
            Label {
                Layout.fillWidth: true
                text: section.title
                textFormat: Text.PlainText
                font.pixelSize: 16
            }
            Icon {
                name: "expand_more"
                size: 24
                rotation: section.expanded ? 180 : 0
                Behavior on rotation {
                    NumberAnimation { duration: 200 }
                }
            }
        }
        onClicked: section.expanded = !section.expanded
    }

    ColumnLayout {
        id: body

        objectName: "sectionBody"
        Layout.fillWidth: true
        Layout.leftMargin: 8
        Layout.rightMargin: 8
        visible: section.expanded
        spacing: 10
    }
}
