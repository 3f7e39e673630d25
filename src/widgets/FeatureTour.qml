import QtQuick
import QtQuick.Controls
import Corvane

// The first-run feature tour: over a dimmed window, one target after the
// other is ringed and explained; a tap anywhere goes to the next one.
// `steps` holds objects with "target" (an item), "title" and "description".
// A pop-up on the window's overlay, so that it lies above the page, its
// banner and its drawer.
Popup {
    id: tour

    property var steps: []
    property int index: -1
    readonly property var step: index >= 0 && index < steps.length ? steps[index] : null
    readonly property Item target: step ? step.target : null
    // The target's place in the window, widened by 8 on each side but kept
    // inside the window: a target at its edge (the menu button) is ringed
    // whole rather than cut by the edge. It follows the target when that or
    // an item around it moves (a bar at the window's bottom pushes the
    // floating buttons up), which the mapping alone is not told of.
    readonly property rect ring: {
        if (!target || !tour.opened)
            return Qt.rect(0, 0, 0, 0)
        for (let item = target; item; item = item.parent)
            void (item.x + item.y)
        const corner = target.mapToItem(null, 0, 0)
        const left = Math.max(0, corner.x - 8)
        const top = Math.max(0, corner.y - 8)
        const right = Math.min(tour.width, corner.x + target.width + 8)
        const bottom = Math.min(tour.height, corner.y + target.height + 8)
        return Qt.rect(left, top, right - left, bottom - top)
    }

    // Whether this run of the tour has said `shown`.
    property bool announced: false

    // The tour is on the screen with its first step: once it has opened, or
    // at the first step the user takes, whichever comes first (a click or a
    // key in its opening transition ends that transition's `opened`).
    signal shown()
    // The tour has shown its last step.
    signal finished()

    function announce() {
        if (tour.announced)
            return
        tour.announced = true
        tour.shown()
    }

    // The next step, or the end after the last one.
    function next() {
        tour.announce()
        tour.index += 1
        if (tour.step === null)
            tour.end()
    }

    function end() {
        tour.announce()
        tour.index = -1
        tour.close()
        tour.finished()
    }

    function start() {
        announced = false
        index = steps.length > 0 ? 0 : -1
        if (index < 0) {
            finished()
            return
        }
        // Over the whole window, whatever item the tour was declared in.
        tour.parent = Overlay.overlay
        open()
    }

    objectName: "featureTour"
    x: 0
    y: 0
    width: parent ? parent.width : 0
    height: parent ? parent.height : 0
    padding: 0
    modal: true
    // The tour draws its own dimming; only its taps end it.
    dim: false
    closePolicy: Popup.NoAutoClose
    focus: true
    background: Rectangle {
        color: "#99000000"
    }

    onOpened: announce()

    contentItem: Item {
        focus: true
        // From the keyboard: Return, Enter or Space for the next step, Escape
        // ends the tour.
        Keys.onReturnPressed: tour.next()
        Keys.onEnterPressed: tour.next()
        Keys.onSpacePressed: tour.next()
        Keys.onEscapePressed: tour.end()

        Rectangle {
            objectName: "tourRing"
            x: tour.ring.x
            y: tour.ring.y
            width: tour.ring.width
            height: tour.ring.height
            radius: Math.max(width, height) / 2
            color: "transparent"
            border.width: 3
            border.color: "white"
        }

        // The caption beside the ring, on a card of its own: the page under
        // it (a heading, a row) never shows through its text.
        Rectangle {
            objectName: "tourCaption"
            width: Math.min(320, tour.width - 32)
            height: childrenRect.height + 24
            x: Math.max(16, Math.min(tour.width - width - 16, tour.ring.x + tour.ring.width / 2 - width / 2))
            y: tour.ring.y > tour.height / 2 ? tour.ring.y - height - 16 : tour.ring.y + tour.ring.height + 16
            radius: 8
            color: Theme.brand

            Column {
                x: 12
                y: 12
                width: parent.width - 2 * x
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
                    objectName: "tourDescription"
                    width: parent.width
                    text: tour.step ? tour.step.description : ""
                    color: "white"
                    font.pixelSize: 16
                    wrapMode: Text.Wrap
                }
            }
        }

        MouseArea {
            anchors.fill: parent
            onClicked: tour.next()
        }
    }
}
