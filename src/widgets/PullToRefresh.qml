import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// A list that refreshes when it is pulled down from its top: wraps the
// Flickable (or ListView) given as `flickable` or as its content, emits
// refresh() when a drag pulls it past `threshold`, and shows a spinner while
// `refreshing` is true.
Item {
    id: pull

    // The list; by default the first Flickable of the content.
    property Flickable flickable: null
    default property alias content: area.data
    // How far the list must be pulled down, in pixels.
    property real threshold: 80
    // True while the refresh that was asked for is under way.
    property bool refreshing: false
    readonly property Flickable target: {
        if (pull.flickable)
            return pull.flickable
        for (let i = 0; i < area.children.length; ++i)
            if (area.children[i] instanceof Flickable)
                return area.children[i]
        return null
    }
    // How far the list is pulled down past its top right now.
    readonly property real pulled: target ? Math.max(0, -target.verticalOvershoot) : 0
    property bool armed: false

    signal refresh()

    Item {
        id: area
        anchors.fill: parent
    }

    Connections {
        target: pull.target

        function onVerticalOvershootChanged() {
            if (pull.target.dragging && pull.pulled >= pull.threshold)
                pull.armed = true
        }

        function onDraggingChanged() {
            if (pull.target.dragging)
                return
            const fire = pull.armed && !pull.refreshing
            pull.armed = false
            if (fire)
                pull.refresh()
        }
    }

    // The disc at the top: an arrow that turns as the list is pulled, a
    // spinner while refreshing.
    Rectangle {
        id: disc

        objectName: "refreshIndicator"
        width: 40
        height: 40
        radius: 20
        anchors.horizontalCenter: parent.horizontalCenter
        y: pull.refreshing ? 16 : Math.min(pull.pulled, pull.threshold) - height
        visible: pull.refreshing || pull.pulled > 0
        color: Material.dialogColor
        border.color: Theme.dark ? "#20FFFFFF" : "#20000000"

        Icon {
            anchors.centerIn: parent
            visible: !pull.refreshing
            name: "refresh"
            color: Theme.brand
            opacity: pull.armed ? 1 : 0.6
            rotation: 360 * Math.min(pull.pulled / pull.threshold, 1)
        }

        BusyIndicator {
            objectName: "refreshSpinner"
            anchors.fill: parent
            anchors.margins: 4
            visible: pull.refreshing
            running: pull.refreshing
            Material.accent: Theme.brand
        }
    }
}
