import QtQuick
import QtQuick.Templates as T
import Corvane

// The frame that shows which control has the keyboard focus: drawn around
// its parent while `control` (by default that parent) was focused from the
// keyboard.
Rectangle {
    property T.Control control: parent as T.Control
    // White on the banner and on the brand blue; the brand blue on a light
    // page.
    property color frameColor: Theme.dark ? "white" : Theme.brand

    objectName: "focusFrame"
    anchors.fill: parent
    anchors.margins: -2
    visible: control !== null && control.visualFocus
    color: "transparent"
    border.width: 2
    border.color: frameColor
}
