import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The content of a record row: a title, a subtitle under it and, at the
// right, the row's trailing items (a button, a mark).
Item {
    id: tile

    property string title
    property bool titleBold: false
    property string subtitle
    property int subtitleSize: 12
    property color subtitleColor: "grey"
    // The items at the right of the row.
    default property alias trailing: trailingRow.data

    implicitWidth: lines.implicitWidth + trailingRow.implicitWidth + 32
    implicitHeight: Math.max(56, lines.implicitHeight + 16)
    width: parent ? parent.width : implicitWidth

    ColumnLayout {
        id: lines

        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.right: trailingRow.left
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2

        Label {
            objectName: "rowTitle"
            Layout.fillWidth: true
            text: tile.title
            textFormat: Text.PlainText
            font.pixelSize: 16
            font.bold: tile.titleBold
            color: tile.Material.foreground
            elide: Text.ElideRight
        }

        Label {
            objectName: "rowSubtitle"
            Layout.fillWidth: true
            visible: tile.subtitle !== ""
            text: tile.subtitle
            textFormat: Text.PlainText
            font.pixelSize: tile.subtitleSize
            color: tile.subtitleColor
            wrapMode: Text.Wrap
        }
    }

    Row {
        id: trailingRow

        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
    }
}
