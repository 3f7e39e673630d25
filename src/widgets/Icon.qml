import QtQuick
import Corvane

// One icon of the Material icon font, by its name ("home", "help_outline"),
// drawn in a square of `size` in `color`.
Text {
    id: icon

    property string name
    property real size: 24
    // The icon's accessibility label; without one, assistive tools skip it.
    property string label

    objectName: "icon-" + icon.name
    width: icon.size
    height: icon.size
    text: icon.name
    textFormat: Text.PlainText
    color: Theme.dark ? "white" : "#de000000"
    font.family: IconFont.family
    font.pixelSize: icon.size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    Accessible.name: icon.label
    Accessible.ignored: icon.label === ""
}
