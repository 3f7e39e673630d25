import QtQuick
import QtQuick.Controls
import Corvane

// The first-run feature tour: over a dimmed window, one target after the
// other is ringed and explained; a tap anywhere goes to the next one.
// `steps` holds objects with "target" (an item), "title" and "description".
Item {
    id: tour

    property var steps: []
    property int index: -1
    readonly property var step: index >= 0 && index < steps.length ? steps[index] : null
    readonly property Item target: step ? step.target : null
    readonly property rect ring: {
        if (!target || !tour.parent)
            return Qt.rect(0, 0, 0, 0)
        const corner = target.mapToItem(tour, 0, 0)
        return Qt.rect(corner.x - 8, corner.y - 8, target.width + 16, target.height + 16)
    }

    // The tour has shown its last step.
    signal finished()

    function start() {
        index = steps.length > 0 ? 0 : -1
        if (index < 0)
            finished()
    }

    objectName: "featureTour"
    anchors.fill: parent
    visible: step !== null
    z: 1000

    Rectangle {
        anchors.fill: parent
        color: "#99000000"
    }

    Rectangle {
        x: tour.ring.x
        y: tour.ring.y
        width: tour.ring.width
        height: tour.ring.height
        radius: Math.max(width, height) / 2
        color: "transparent"
        border.width: 3
        border.color: "white"
    }

    Column {
        id: callout

        width: Math.min(320, tour.width - 32)
        x: Math.max(16, Math.min(tour.width - width - 16, tour.ring.x + tour.ring.width / 2 - width / 2))
        y: tour.ring.y > tour.height / 2 ? tour.ring.y - height - 16 : tour.ring.y + tour.ring.height + 16
        spacing: 6

        Label {
            objectName: "tourTitle"
            width: parent.width
            text: tour.step ? tour.step.title : ""
            color: "white"
            font.bold: true
            font.pixelSize: 20
            wrapMode: Text.Wrap
        }
        Label {
            width: parent.width
            text: tour.step ? tour.step.description : ""
            color: "white"
            font.pixelSize: 16
            wrapMode: Text.Wrap
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: {
            tour.index += 1
            if (tour.step === null) {
                tour.index = -1
                tour.finished()
            }
        }
    }
}
