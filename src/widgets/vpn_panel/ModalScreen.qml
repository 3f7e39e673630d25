import QtQuick
import QtQuick.Controls
import Corvane

// A screen as a modal pop-up over the window: it slides up over the page
// and closes when its page answers the UI service's request, or on a click
// beside it (the request is then dismissed). A page asked for with the
// property "dialog" set is shown at its own size in the middle instead.
Popup {
    id: modal

    property int requestId: 0
    property url page
    property var pageProperties: ({})
    property bool answered: false
    readonly property bool asDialog: modal.pageProperties.dialog === true
    readonly property real restY: modal.asDialog ? Math.max(24, ((parent ? parent.height : 0) - height) / 2) : 24

    parent: Overlay.overlay
    modal: true
    // Escape reaches the pop-up only while it has the focus.
    focus: true
    Overlay.modal: Barrier {}
    background: Sheet {}
    x: modal.asDialog ? Math.max(24, ((parent ? parent.width : 0) - width) / 2) : 24
    y: modal.restY
    width: modal.asDialog ? loader.implicitWidth : (parent ? parent.width - 48 : 0)
    height: modal.asDialog ? loader.implicitHeight : (parent ? parent.height - 48 : 0)
    padding: 0
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    enter: Transition {
        NumberAnimation {
            property: "y"
            from: modal.parent ? modal.parent.height : 0
            to: modal.restY
            duration: 200
            easing.type: Easing.OutCubic
        }
    }

    Loader {
        id: loader
        anchors.fill: modal.asDialog ? undefined : parent
    }

    Connections {
        target: Ui
        function onAnswered(id: int) {
            if (id === modal.requestId) {
                modal.answered = true
                modal.close()
            }
        }
    }

    Component.onCompleted: {
        if (modal.page.toString() === "")
            return
        const properties = Object.assign({}, modal.pageProperties)
        properties.requestId = modal.requestId
        loader.setSource(modal.page, properties)
        modal.open()
    }

    onClosed: {
        if (!modal.answered && modal.requestId > 0)
            Ui.dismissed(modal.requestId)
        modal.destroy()
    }
}
