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
        id: button

        objectName: "fabControl"
        anchors.fill: parent
        visible: root.shown
        enabled: root.shown
        radius: 16
        padding: 4
        // The whole 90 by 90 box: the style keeps a margin for its shadow.
        topInset: 0
        bottomInset: 0
        leftInset: 0
        rightInset: 0
        Material.foreground: "white"
        // Drawn by us: the style's shadow needs a shader that not every
        // renderer has, and without it the whole background is lost.
        background: Rectangle {
            radius: 16
            color: button.down ? Qt.darker(Theme.brand, 1.25) : button.hovered ? Qt.lighter(Theme.brand, 1.1)
                                                                                  : Theme.brand
            border.width: 1
            border.color: Qt.darker(Theme.brand, 1.4)

            FocusFrame {
                control: button
                frameColor: "white"
                anchors.margins: 3
                radius: 13
            }
        }
        Accessible.name: root.label
        ToolTip.visible: button.hovered && root.label !== ""
        ToolTip.text: root.label

        onClicked: {
            // What the press opens keeps the button hovered.
            ToolTip.hide()
            root.buttonState.press()
        }

        contentItem: ColumnLayout {
            spacing: 0

            Icon {
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                name: root.icon
                size: 40
                color: "white"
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
