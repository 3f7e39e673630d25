import QtQuick
import QtQuick.Controls
import Corvane

// A screen as a modal pop-up over the window: it slides up over the page
// and closes when its page answers the UI service's request, or on a click
// beside it (the request is then dismissed).
Popup {
    id: modal

    property int requestId: 0
    property url page
    property var pageProperties: ({})
    property bool answered: false

    parent: Overlay.overlay
    modal: true
    x: 24
    y: 24
    width: parent ? parent.width - 48 : 0
    height: parent ? parent.height - 48 : 0
    padding: 0
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

    enter: Transition {
        NumberAnimation {
            property: "y"
            from: modal.parent ? modal.parent.height : 0
            to: 24
            duration: 200
            easing.type: Easing.OutCubic
        }
    }

    Loader {
        id: loader
        anchors.fill: parent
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
