import QtQuick
import Corvane

// Shows its content, and covers it with a plain box while the window's size
// is changing.
Item {
    id: cover

    default property alias content: holder.data

    OrientationCoverState {
        id: coverState
    }

    readonly property size windowSize: Qt.size(cover.Window.width, cover.Window.height)
    onWindowSizeChanged: coverState.sizeSeen(windowSize)
    Component.onCompleted: coverState.sizeSeen(windowSize)

    Connections {
        target: cover.Window.window
        function onFrameSwapped() {
            coverState.frameDrawn(Qt.size(cover.Window.width, cover.Window.height))
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    Rectangle {
        anchors.fill: parent
        visible: coverState.covered
        color: Theme.dark ? "black" : "white"
    }
}
