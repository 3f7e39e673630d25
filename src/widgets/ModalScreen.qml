import QtQuick
import QtQuick.Controls
import Corvane

// A screen as a modal pop-up over the window: it slides up over the page
// and closes when its page answers the UI service's request, or on a click
// beside it (the request is then dismissed). A dialog (`asDialog`) is shown
// at its own size in the middle instead; a full-window screen (`fullWindow`,
// the call screen) covers the whole window without a frame, and only Escape
// (or the system back action) closes it from outside its page; a screen
// `keptOnClickBeside` (the chat page) stays on a click beside it too. Pages
// opened from inside the screen (pushPage) go on the pop-up's own stack over
// its page, and each leaves the stack when its own request is answered.
// A page that closes a pop-up of its own on Escape sets `holdsEscape` while
// that pop-up is open: the screen does not close on the key then (the call
// screens' More). Like every pop-up of the window, a click on the screen
// reaches nothing under it, and the second press of a double click that
// opened or closed it goes nowhere (ClickShield).
Popup {
    id: modal

    property int requestId: 0
    property url page
    property var pageProperties: ({})
    property bool asDialog: false
    property bool fullWindow: false
    property bool keptOnClickBeside: false
    property bool answered: false
    // The requests of the pages on the stack, bottom up.
    property var pageRequests: []
    // The page, which may hold Escape (`holdsEscape`).
    readonly property var loadedPage: loader.item
    readonly property bool escapeHeld: modal.loadedPage !== null && modal.loadedPage.holdsEscape === true
    // The gap to the window's edges of a screen over the window.
    readonly property real inset: modal.fullWindow ? 0 : 24
    readonly property real restY: modal.asDialog ? Math.max(24, ((parent ? parent.height : 0) - height) / 2)
                                                 : modal.inset

    // Pushes `page` made with `properties`, answering request `id`.
    function pushPage(id, page, properties) {
        const withRequest = Object.assign({}, properties)
        withRequest.requestId = id
        const item = stack.push(page, withRequest)
        if (!item) {
            console.warn("the page is not available:", page)
            Ui.dismissed(id)
            return
        }
        modal.pageRequests = modal.pageRequests.concat([id])
    }

    // Takes the page of request `id` off the stack with everything above it.
    function popPage(id) {
        const at = modal.pageRequests.indexOf(id)
        if (at < 0)
            return
        const keep = at
        modal.pageRequests = modal.pageRequests.slice(0, keep)
        if (keep === 0)
            stack.clear()
        else
            stack.pop(stack.get(keep - 1))
    }

    parent: Overlay.overlay
    modal: true
    // Escape reaches the pop-up only while it has the focus.
    focus: true
    Overlay.modal: Barrier {}
    background: Sheet { visible: !modal.fullWindow }
    x: modal.asDialog ? Math.max(24, ((parent ? parent.width : 0) - width) / 2) : modal.inset
    y: modal.restY
    width: modal.asDialog ? loader.implicitWidth : (parent ? parent.width - 2 * modal.inset : 0)
    height: modal.asDialog ? loader.implicitHeight : (parent ? parent.height - 2 * modal.inset : 0)
    padding: 0
    closePolicy: (modal.fullWindow || modal.keptOnClickBeside ? Popup.NoAutoClose : Popup.CloseOnPressOutside)
                 | (modal.escapeHeld ? Popup.NoAutoClose : Popup.CloseOnEscape)

    enter: Transition {
        NumberAnimation {
            property: "y"
            from: modal.parent ? modal.parent.height : 0
            to: modal.restY
            duration: 200
            easing.type: Easing.OutCubic
        }
    }

    // The enter transition leaves y where it ended: bound again, a dialog
    // that grows after it opened (a section opening) stays in the window.
    onOpened: modal.y = Qt.binding(() => modal.restY)

    Loader {
        id: loader
        anchors.fill: modal.asDialog ? undefined : parent
        visible: stack.depth === 0
    }

    StackView {
        id: stack
        anchors.fill: parent
        visible: depth > 0
        pushEnter: null
        pushExit: null
        popEnter: null
        popExit: null
    }

    Connections {
        target: Ui
        function onAnswered(id: int) {
            if (id === modal.requestId) {
                modal.answered = true
                modal.close()
            } else {
                modal.popPage(id)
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
        // The pages on the stack go with the screen.
        const pages = modal.pageRequests
        modal.pageRequests = []
        stack.clear()
        for (let i = pages.length - 1; i >= 0; --i)
            Ui.dismissed(pages[i])
        if (!modal.answered && modal.requestId > 0)
            Ui.dismissed(modal.requestId)
        modal.destroy()
    }
}
