import QtQuick
import QtQuick.Controls
import Corvane

// The program's text button: its text as written (the style's capitals
// off), white on the brand blue, or on `fill`, with corners of radius 8, and
// a frame while it has the keyboard focus, 2 pixels clear of the button: a
// frame of the brand blue around a brand blue button would read as a mere
// thicker edge.
Button {
    id: button

    property color fill: Theme.brand

    font.capitalization: Font.MixedCase
    font.pixelSize: 14
    horizontalPadding: 16

    contentItem: Text {
        objectName: "buttonText"
        text: button.text
        textFormat: Text.PlainText
        font: button.font
        color: "white"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    // Drawn by us: the style's shadow needs a shader that not every renderer
    // has.
    background: Rectangle {
        implicitWidth: 64
        implicitHeight: 36
        radius: 8
        color: button.down ? Qt.darker(button.fill, 1.25) : button.hovered ? Qt.lighter(button.fill, 1.1) : button.fill
        opacity: button.enabled ? 1 : 0.5

        FocusFrame {
            control: button
            anchors.margins: -4
            radius: 12
        }
    }
}
