import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// The list of a management screen: its rows refresh when it is pulled down,
// it ends with blank space so that floating buttons never hide the last
// row, and when there is nothing to list it shows what to do instead.
Item {
    id: records

    property alias model: list.model
    property alias delegate: list.delegate
    // The refresh asked for is under way: the indicator turns.
    property bool refreshing: false
    // Shown in place of the rows while `showEmpty`, one line under the other.
    property string emptyText
    property bool showEmpty: false
    // The lines stand in a framed box; otherwise they are plain centred text.
    property bool framedEmpty: true
    // Optional sections: the rows' property that groups them and the header
    // drawn over each group.
    property string sectionProperty
    property Component sectionDelegate: null
    readonly property ListView listView: list

    signal refresh()

    PullToRefresh {
        anchors.fill: parent
        // The list moves about half as far as the pointer beyond its top.
        threshold: 56
        refreshing: records.refreshing
        onRefresh: records.refresh()

        ListView {
            id: list

            objectName: "recordList"
            anchors.fill: parent
            clip: true
            boundsBehavior: Flickable.DragOverBounds
            section.property: records.sectionProperty
            section.delegate: records.sectionDelegate
            ScrollIndicator.vertical: ScrollIndicator {}
            footer: Item {
                width: ListView.view ? ListView.view.width : 0
                height: 200
            }
        }
    }

    Rectangle {
        objectName: "emptyRecords"
        visible: records.showEmpty
        anchors.centerIn: parent
        width: Math.min(parent.width - 32, emptyText.implicitWidth + 48)
        height: emptyText.implicitHeight + 32
        color: "transparent"
        radius: 8
        border.width: records.framedEmpty ? 1 : 0
        border.color: emptyText.color

        Label {
            id: emptyText

            anchors.centerIn: parent
            width: parent.width - 32
            text: records.emptyText
            textFormat: Text.PlainText
            font.pixelSize: 16
            color: Theme.dark ? "#ffbdbdbd" : "#ff616161"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
        }
    }
}
