import QtQuick
import QtQuick.Controls

// A row of the wizards' network menus: the network's name in bold over its
// description in italics. `modelItem` is the row's {netName, description}.
Column {
    id: row

    property var modelItem

    x: 16
    y: (48 - height) / 2
    width: parent ? parent.width - 32 : 0

    Label {
        width: parent.width
        text: row.modelItem ? row.modelItem.netName : ""
        textFormat: Text.PlainText
        font.bold: true
        elide: Text.ElideRight
    }
    Label {
        width: parent.width
        text: row.modelItem ? row.modelItem.description : ""
        textFormat: Text.PlainText
        font.italic: true
        font.pixelSize: 12
        elide: Text.ElideRight
    }
}
