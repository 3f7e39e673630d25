import QtQuick
import QtQuick.Layouts
import Corvane

// The two buttons under a form: the cancelling one (on the refusal colour
// unless told otherwise) and the confirming one, side by side.
RowLayout {
    id: buttons

    property string cancelText: "cancel"
    property string confirmText: "save"
    property bool confirmEnabled: true
    // The confirming button's fill: the refusal colour when it deletes.
    property color confirmFill: Theme.confirm
    // The cancelling button's fill: the neutral blue beside a deleting one.
    property color cancelFill: Theme.refusal

    signal cancelled()
    signal confirmed()

    spacing: 16

    Item { Layout.fillWidth: true }

    TextButton {
        objectName: "cancelButton"
        text: buttons.cancelText
        fill: buttons.cancelFill
        onClicked: buttons.cancelled()
    }

    TextButton {
        objectName: "confirmButton"
        text: buttons.confirmText
        fill: buttons.confirmFill
        enabled: buttons.confirmEnabled
        onClicked: buttons.confirmed()
    }

    Item { Layout.fillWidth: true }
}
