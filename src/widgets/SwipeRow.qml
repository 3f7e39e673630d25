import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// A row of a record list that deletes by a swipe from right to left over the
// deletion colour with a white delete icon. A swipe past 40 % of the row's
// width asks: the row emits dismissRequested() and waits, swiped away, until
// its screen's state answers swipeAnswered(key, gone); it then leaves, or
// springs back. A shorter swipe springs back at once. The row's content is
// given as its children (a ListRow, say).
Item {
    id: row

    // The ScreenState that answers the row's swipes.
    property ScreenState screenState: null
    // The record's key, by which the answer finds the row.
    property string key
    // The delete icon's accessible label.
    property string deleteLabel: "delete"
    property real iconSize: 40
    property bool swipeEnabled: true
    // Drawn as selected.
    property bool selected: false
    // A swipe is waiting for its answer.
    property bool asking: false
    // How far the row is swiped, from 0 (in place) to 1 (swiped away).
    readonly property real position: row.width > 0 ? -slider.x / row.width : 0
    default property alias content: holder.data

    signal dismissRequested()
    signal clicked()

    objectName: "swipeRow-" + row.key
    width: parent ? parent.width : implicitWidth
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    clip: true

    // Made only while the row is swiped: a list of many rows makes none.
    Loader {
        anchors.fill: parent
        active: slider.x < 0
        sourceComponent: Rectangle {
            objectName: "swipeBackground"
            color: Theme.refusal

            Icon {
                anchors.right: parent.right
                anchors.rightMargin: 16
                anchors.verticalCenter: parent.verticalCenter
                name: "delete"
                // The row outside this component holds them.
                size: row.iconSize // qmllint disable unqualified
                color: "white"
                label: row.deleteLabel // qmllint disable unqualified
            }
        }
    }

    Rectangle {
        id: slider

        width: row.width
        height: row.height
        // Opaque, so that the swipe's background never shows through.
        color: row.selected ? Qt.tint(row.Material.backgroundColor, row.Material.listHighlightColor)
                            : row.Material.backgroundColor
        Behavior on x {
            enabled: !drag.active
            NumberAnimation { duration: 150; easing.type: Easing.OutCubic }
        }

        Item {
            id: holder
            anchors.fill: parent
            // The content fades as it slides away: its title leaves past the
            // row's edge first, and its buttons are not left behind alone on
            // the row. Gone a quarter of the way.
            opacity: 1 - Math.min(1, row.position * 4)
        }

        TapHandler {
            enabled: !row.asking
            onTapped: row.clicked()
        }

        DragHandler {
            id: drag

            target: null
            enabled: row.swipeEnabled && !row.asking
            xAxis.enabled: true
            yAxis.enabled: false
            onTranslationChanged: slider.x = Math.min(0, drag.translation.x)
            onActiveChanged: {
                if (drag.active)
                    return
                if (slider.x < -row.width * 0.4) {
                    slider.x = -row.width
                    row.asking = true
                    row.dismissRequested()
                } else {
                    slider.x = 0
                }
            }
        }
    }

    Connections {
        target: row.screenState

        function onSwipeAnswered(key: string, gone: bool) {
            if (key !== row.key || !row.asking)
                return
            row.asking = false
            if (gone) {
                // The list drops the record; until it does, the row is gone.
                row.visible = false
                row.height = 0
            } else {
                slider.x = 0
            }
        }
    }
}
