import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// The floating action button: draws the state that its FabButtonState shows
// and hands every press to it. An owner either gives its own state object
// (one with a chooser set from C++):
//     FabButton { buttonState: homeState.fab }
// or configures the one the button makes:
//     FabButton { buttonState.initialState: "join"; buttonState.states: [...] }
// The owner's wish to show it is buttonState.visible; while the button is
// not shown it draws nothing, takes no room and no input.
Item {
    id: root

    property FabButtonState buttonState: FabButtonState {}
    readonly property bool shown: root.buttonState !== null && root.buttonState.shown
    readonly property string label: root.buttonState !== null ? root.buttonState.fab.label : ""
    readonly property string icon: root.buttonState !== null ? root.buttonState.fab.icon : ""

    objectName: "fabButton"
    implicitWidth: root.shown ? 90 : 0
    implicitHeight: root.shown ? 90 : 0

    // The first build, when the button is first shown; the owner calls
    // rebuild() on its own rebuilds.
    Component.onCompleted: {
        if (root.buttonState)
            root.buttonState.rebuild()
    }

    RoundButton {
        id: control

        objectName: "fabControl"
        anchors.fill: parent
        visible: root.shown
        enabled: root.shown
        radius: 16
        padding: 4
        Material.foreground: "white"
        // Drawn by us: the style's shadow needs a shader that not every
        // renderer has, and without it the whole background is lost.
        background: Rectangle {
            radius: 16
            color: control.down ? Qt.darker(Theme.brand, 1.25) : control.hovered ? Qt.lighter(Theme.brand, 1.1)
                                                                                  : Theme.brand
            border.width: 1
            border.color: Qt.darker(Theme.brand, 1.4)
        }
        Accessible.name: root.label
        ToolTip.visible: control.hovered && root.label !== ""
        ToolTip.text: root.label

        onClicked: root.buttonState.press()

        contentItem: ColumnLayout {
            spacing: 0

            Label {
                objectName: "fabIcon"
                Layout.alignment: Qt.AlignHCenter
                text: root.icon
                textFormat: Text.PlainText
                color: "white"
                font.pixelSize: 40
                horizontalAlignment: Text.AlignHCenter
            }

            Label {
                objectName: "fabLabel"
                Layout.fillWidth: true
                Layout.fillHeight: true
                text: root.label
                textFormat: Text.PlainText
                color: "white"
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                font.pointSize: 14
                fontSizeMode: Text.Fit
                minimumPointSize: 8
            }
        }
    }
}
