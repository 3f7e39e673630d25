pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// A form field whose value the user picks from a menu (nothing is typed):
// the label above, the chosen entry's text or the grey hint, the menu's
// arrow, and the field's rule message under it. The owner keeps the choice:
// `currentIndex` follows it, and `picked(index)` tells of the user's pick.
//
// `entries` are texts, or maps {text, heading}: a heading row is drawn in
// bold with a line under it and cannot be picked; the other rows of such a
// menu are indented under their heading.
Column {
    id: field

    property string labelText: ""
    property string hintText: ""
    property var entries: []
    property int currentIndex: -1
    property string errorText: ""
    // The text size of the menu's rows.
    property int rowTextSize: 16
    // The open menu is at most this share of the window's height.
    property real menuHeightShare: 0.6
    readonly property bool menuOpen: box.popup.opened

    signal picked(int index)

    function entryText(entry) {
        return typeof entry === "string" ? entry : String(entry.text)
    }

    function isHeading(entry) {
        return typeof entry !== "string" && entry.heading === true
    }

    readonly property bool hasHeadings: {
        for (let i = 0; i < field.entries.length; ++i)
            if (field.isHeading(field.entries[i]))
                return true
        return false
    }

    spacing: 2

    Label {
        width: parent.width
        visible: field.labelText !== ""
        text: field.labelText
        textFormat: Text.PlainText
        font.pixelSize: 12
        opacity: 0.7
    }

    ComboBox {
        id: box

        objectName: "pickBox"
        width: parent.width
        model: field.entries
        currentIndex: field.currentIndex
        displayText: box.currentIndex >= 0 && box.currentIndex < field.entries.length
                     ? field.entryText(field.entries[box.currentIndex]) : ""
        Accessible.name: field.labelText !== "" ? field.labelText : field.hintText
        // The style's shadow needs a shader that not every renderer has.
        flat: true

        onActivated: index => {
            if (!field.isHeading(field.entries[index]))
                field.picked(index)
            // The owner's choice stands: a heading or a refused pick leaves it.
            box.currentIndex = Qt.binding(() => field.currentIndex)
        }

        contentItem: Label {
            leftPadding: 4
            rightPadding: box.indicator.width + 4
            text: box.displayText !== "" ? box.displayText : field.hintText
            textFormat: Text.PlainText
            color: box.displayText !== "" ? box.Material.foreground
                                          : Material.color(Material.Grey, Material.Shade400)
            font.pixelSize: 16
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }

        background: Item {
            implicitHeight: 48

            Rectangle {
                anchors.bottom: parent.bottom
                width: parent.width
                height: box.activeFocus ? 2 : 1
                color: field.errorText !== "" ? Material.color(Material.Red)
                                              : box.activeFocus ? Theme.brand : box.Material.hintTextColor
            }
        }

        popup: Popup {
            objectName: "pickMenu"
            y: box.height
            width: box.width
            height: Math.min(contentItem.implicitHeight + 2, box.Window.height * field.menuHeightShare)
            padding: 1

            background: Rectangle {
                radius: 8
                color: field.Material.dialogColor
                border.width: 1
                border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(0, 0, 0, 0.2)
            }

            contentItem: ListView {
                implicitHeight: contentHeight
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: box.popup.visible ? field.entries : []
                currentIndex: box.highlightedIndex
                delegate: menuRow
                ScrollIndicator.vertical: ScrollIndicator {}
            }
        }
    }

    // One row of the open menu.
    Component {
        id: menuRow

        ItemDelegate {
            id: row

            required property int index
            required property var modelData
            readonly property bool heading: field.isHeading(row.modelData)

            objectName: "pickRow" + row.index
            width: ListView.view ? ListView.view.width : 0
            height: 48
            enabled: !row.heading
            highlighted: box.highlightedIndex === row.index
            Accessible.name: field.entryText(row.modelData)
            onClicked: {
                box.popup.close()
                field.picked(row.index)
            }

            contentItem: Label {
                leftPadding: field.hasHeadings && !row.heading ? 16 : 0
                text: field.entryText(row.modelData)
                textFormat: Text.PlainText
                font.pixelSize: row.heading ? 18 : field.rowTextSize
                font.bold: row.heading
                color: box.Material.foreground
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }

            Rectangle {
                visible: row.heading
                anchors.bottom: parent.bottom
                x: 8
                width: parent.width - 16
                height: 1
                color: "grey"
            }
        }
    }

    Label {
        width: parent.width
        visible: field.errorText !== ""
        text: field.errorText
        textFormat: Text.PlainText
        color: Material.color(Material.Red)
        font.pixelSize: 12
        wrapMode: Text.Wrap
    }
}
