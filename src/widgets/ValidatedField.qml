import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// A form field: its label above, the hint inside, the check's error under it
// in the refusal colour, and an optional button at its end.
ColumnLayout {
    id: validated

    property string label
    property alias placeholderText: field.placeholderText
    property alias text: field.text
    // What is wrong with the text; empty when nothing is.
    property string error
    property alias readOnly: field.readOnly
    // The most characters the field takes; -1 for no limit.
    property int maximumLength: -1
    property alias inputMethodHints: field.inputMethodHints
    // The ligature of the trailing button's icon; empty for no button.
    property string actionIcon
    property string actionToolTip
    readonly property alias field: field

    // Every change the user makes, with the new text.
    signal edited(string text)
    signal actionTriggered()

    spacing: 2

    Label {
        objectName: "fieldLabel"
        visible: validated.label !== ""
        text: validated.label
        textFormat: Text.PlainText
        font.pixelSize: 12
        color: validated.error !== "" ? Theme.refusal : Theme.brand
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 4

        TextField {
            id: field

            objectName: "fieldInput"
            Layout.fillWidth: true
            maximumLength: validated.maximumLength < 0 ? 32767 : validated.maximumLength
            selectByMouse: true
            Material.accent: validated.error !== "" ? Theme.refusal : Theme.brand
            onTextEdited: validated.edited(field.text)
        }

        ToolButton {
            id: action

            objectName: "fieldAction"
            visible: validated.actionIcon !== ""
            contentItem: Icon {
                name: validated.actionIcon
                size: 24
                color: Theme.brand
            }
            Accessible.name: validated.actionToolTip
            ToolTip.visible: hovered && validated.actionToolTip !== ""
            ToolTip.text: validated.actionToolTip
            onClicked: validated.actionTriggered()

            FocusFrame {}
        }
    }

    Label {
        objectName: "fieldError"
        Layout.fillWidth: true
        visible: validated.error !== ""
        text: validated.error
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: Theme.refusal
    }
}
