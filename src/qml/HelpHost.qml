import QtQuick
import QtQuick.Controls
import Corvane

// Where the window shows the help viewer: each help request of the UI
// service opens its page (CorvaneWeb's HelpPage.qml) in a pop-up over the
// whole window. The screens are pop-ups too, so a screen's help lies above
// the screen; closing the help leaves the screen as it was. The page's end,
// or Escape, closes the pop-up and answers the request.
Item {
    id: host

    // The page opened last, while it is open, and how many are open.
    property Item currentPage: null
    property int openPages: 0

    // A help page closed; its request is answered.
    signal pageClosed(int requestId)

    Connections {
        target: Ui

        function onHelpRequested(id: int, url: url) {
            const page = Qt.createComponent("qrc:/qt/qml/CorvaneWeb/qml/web/HelpPage.qml")
            if (page.status !== Component.Ready) {
                console.warn("the help viewer is not available:", page.errorString())
                Ui.dismissed(id)
                return
            }
            frameComponent.createObject(host, { owner: host, requestId: id, pageComponent: page, address: url })
        }
    }

    Component {
        id: frameComponent

        Popup {
            id: frame

            required property HelpHost owner
            required property int requestId
            required property Component pageComponent
            required property url address
            property Item page: null

            parent: Overlay.overlay
            x: 0
            y: 0
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            padding: 0
            modal: true
            dim: false
            focus: true
            closePolicy: Popup.CloseOnEscape

            Component.onCompleted: {
                frame.page = frame.pageComponent.createObject(frame.contentItem,
                                                              { requestId: frame.requestId, address: frame.address })
                frame.page.anchors.fill = frame.contentItem
                frame.page.finished.connect(frame.close)
                frame.owner.openPages += 1
                frame.owner.currentPage = frame.page
                frame.open()
            }

            onClosed: {
                // Also when the window goes away with the page open.
                if (frame.owner) {
                    frame.owner.openPages -= 1
                    if (frame.owner.currentPage === frame.page)
                        frame.owner.currentPage = null
                    frame.owner.pageClosed(frame.requestId)
                }
                Ui.dismissed(frame.requestId)
                frame.destroy()
            }
        }
    }
}
