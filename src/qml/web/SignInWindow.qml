import QtQuick
import QtQuick.Window
import QtWebEngine

// The sign-in window. It opens `startUrl` and reports the first main-frame
// URL whose scheme is `callbackScheme` (caught(); the navigation itself is
// refused, so nothing is loaded for it and it goes nowhere else), or that
// the window ended otherwise (cancelled()): closed by the user, hidden or
// its platform window destroyed, or the page's render process gone.
Window {
    id: root

    required property url startUrl
    required property string callbackScheme
    required property WebEngineProfile webProfile
    property bool finished: false

    signal caught(url url)
    signal cancelled()

    function schemeOf(text: string): string {
        const colon = text.indexOf(":")
        return colon < 0 ? "" : text.substring(0, colon).toLowerCase()
    }

    title: "Authenticate"
    width: 1280
    height: 720
    visible: true

    function end() {
        if (!root.finished) {
            root.finished = true
            root.cancelled()
        }
    }

    onClosing: root.end()
    onVisibleChanged: {
        if (!root.visible)
            root.end()
    }

    WebEngineView {
        objectName: "signInView"
        anchors.fill: parent
        profile: root.webProfile
        url: root.startUrl
        settings.javascriptEnabled: true

        onRenderProcessTerminated: root.end()

        onNavigationRequested: function(request) {
            if (root.schemeOf(request.url.toString()) !== root.callbackScheme.toLowerCase())
                return
            request.reject()
            // A frame inside the page cannot end the sign-in.
            if (!request.isMainFrame || root.finished)
                return
            root.finished = true
            root.caught(request.url)
        }
    }
}
