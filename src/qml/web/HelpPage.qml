import QtQuick
import QtQuick.Controls
import QtWebEngine
import Corvane
import CorvaneWeb

// The help viewer: one page of the help pages in a web view, on a page of its
// own. It ends (finished(), once) by its back arrow, by the page's
// "closeWebView" handler, or by a link of the program's own that it hands to
// the deep-link handler; a page taken away unended ends as it goes, so that
// whoever waits for it is not left waiting. Only the help pages open inside;
// every other link opens in the desktop's browser (HelpViewerState decides).
Page {
    id: page

    required property url address
    // The UI service's request that opened this page.
    property int requestId
    readonly property bool closing: viewer.closed
    property bool ended: false

    signal finished()

    function end() {
        if (ended)
            return
        ended = true
        finished()
    }

    Component.onDestruction: end()

    HelpViewerState {
        id: viewer
        property bool closed: false
        address: page.address
        onCloseRequested: {
            if (closed)
                return
            closed = true
            // Often ended from inside the view's own signal: the page goes
            // once that has returned.
            ending.start()
        }
    }

    Timer {
        id: ending
        interval: 0
        onTriggered: page.end()
    }

    header: ToolBar {
        implicitHeight: 56
        padding: 0

        background: Rectangle {
            color: "#ff336699"
            Image {
                anchors.fill: parent
                source: "qrc:/assets/wide-network.png"
                fillMode: Image.PreserveAspectCrop
                sourceSize.width: 800
                sourceSize.height: 106
            }
            Rectangle {
                anchors.fill: parent
                color: "#aa336699"
            }
        }

        ToolButton {
            id: back
            objectName: "helpBack"
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            contentItem: Icon {
                name: "arrow_back"
                size: 32
                color: "white"
            }
            Accessible.name: "back"
            onClicked: viewer.close()

            FocusFrame {
                frameColor: "white"
            }
        }

        Label {
            objectName: "helpTitle"
            anchors.centerIn: parent
            text: viewer.title
            textFormat: Text.PlainText
            color: "white"
            font.pixelSize: 24
            horizontalAlignment: Text.AlignHCenter
        }
    }

    WebEngineView {
        id: view
        objectName: "helpView"
        anchors.fill: parent
        // Shared by the help pages; nothing of them reaches the disk.
        profile: HelpWeb.profile
        url: viewer.pageUrl
        Accessible.ignored: true
        settings.javascriptEnabled: true

        onNavigationRequested: function(request) {
            if (page.closing || !viewer.navigate(request.url, request.isMainFrame))
                request.reject()
        }

        // A link for a new window (target=_blank, window.open) follows the
        // same rules; what may open inside opens in this view, never in a
        // window of its own.
        onNewWindowRequested: function(request) {
            if (!page.closing && viewer.navigate(request.requestedUrl, true))
                view.url = request.requestedUrl
        }

        Component.onCompleted: {
            const script = WebEngine.script()
            script.name = "corvane-handlers"
            script.sourceCode = viewer.handlerScript
            script.injectionPoint = WebEngineScript.DocumentCreation
            script.worldId = WebEngineScript.MainWorld
            script.runsOnSubFrames = false
            view.userScripts.insert(script)
        }
    }
}
