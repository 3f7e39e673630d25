import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// A row that opens to a second level: its header (usually a SwipeRow) with
// an open/close control at the right, and under it the open part, which
// slides open and shut in 200 ms.
Column {
    id: row

    // Whether the open part shows; the screen keeps it in its own state.
    property bool expanded: false
    // The open part shows, or is still closing: what it holds is needed.
    readonly property bool showsContent: row.expanded || opening.height > 0
    // The header is drawn as selected, its open/close control included.
    property bool selected: false
    // The header row.
    property Item header: null
    // The open part's rows.
    default property alias content: body.data

    // The open/close control was pressed: `expanded` is what the user asked for.
    signal toggled(bool expanded)

    width: parent ? parent.width : implicitWidth

    function placeHeader() {
        if (!row.header)
            return
        row.header.parent = headerSlot
        row.header.width = Qt.binding(() => headerSlot.width)
    }

    onHeaderChanged: placeHeader()
    Component.onCompleted: placeHeader()

    // The header's background, drawn as selected when `selected`.
    Rectangle {
        width: row.width
        height: headerRow.implicitHeight
        color: row.selected ? Qt.tint(row.Material.backgroundColor, row.Material.listHighlightColor) : "transparent"

        RowLayout {
            id: headerRow

            width: row.width
            spacing: 0

            Item {
                id: headerSlot
                Layout.fillWidth: true
                implicitHeight: row.header ? row.header.height : 0
            }

            ToolButton {
                objectName: "expandButton"
                Layout.alignment: Qt.AlignVCenter
                contentItem: Icon {
                    name: "expand_more"
                    size: 28
                    rotation: row.expanded ? 180 : 0
                    Behavior on rotation {
                        NumberAnimation { duration: 200 }
                    }
                }
                Accessible.name: row.expanded ? "close" : "open"
                onClicked: row.toggled(!row.expanded)
            }
        }
    }

    Item {
        id: opening

        objectName: "expandedPart"
        width: row.width
        height: row.expanded ? body.implicitHeight : 0
        visible: height > 0
        clip: true
        Behavior on height {
            NumberAnimation { duration: 200; easing.type: Easing.InOutQuad }
        }

        Column {
            id: body
            width: row.width
        }
    }
}
