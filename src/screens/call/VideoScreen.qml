import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// The call screen's view over the whole window: the local and remote
// pictures, the connecting overlay, the picture-in-picture and the two bars.
// VideoScreenState decides; the page is given it as `callState`.
Page {
    id: page

    // The UI service's request that this page answers by closing.
    property int requestId: 0
    property VideoScreenState callState: null
    // Escape closes the open More pop-up, not the screen, wherever in the
    // page the focus is.
    readonly property bool holdsEscape: page.callState !== null && page.callState.more.open
    Keys.onPressed: event => {
        if (page.holdsEscape && (event.key === Qt.Key_Escape || event.key === Qt.Key_Back)) {
            event.accepted = true
            page.callState.more.dismiss()
        }
    }

    objectName: "videoScreen"
    background: Rectangle { color: "black" }

    Binding {
        when: page.callState !== null
        target: page.callState
        property: "requestId"
        value: page.requestId
    }

    Binding {
        when: page.callState !== null
        target: page.callState
        property: "screenSize"
        value: Qt.size(page.width, page.height)
    }

    Connections {
        target: page.callState

        function onCloseRequested(result: var) {
            if (result === undefined || result === null)
                Ui.dismissed(page.requestId)
            else
                Ui.reply(page.requestId, String(result))
        }
    }

    Component.onCompleted: {
        if (page.callState && page.requestId > 0)
            page.callState.start()
    }

    Component.onDestruction: {
        if (page.callState)
            page.callState.viewClosed()
    }

    BusyIndicator {
        objectName: "callSpinner"
        anchors.centerIn: parent
        visible: !page.callState || !page.callState.ready
        running: visible
        Material.accent: "white"
    }

    // The call's layers, once the local picture is there. A repeater of one
    // hands them the state as a property of their own.
    readonly property bool layersShown: callState !== null && callState.ready

    Repeater {
        model: page.layersShown ? [page.callState] : []

        Item {
            id: layers

            required property VideoScreenState modelData
            readonly property VideoScreenState call: modelData

            anchors.fill: parent

            // Under every layer: the controls and the picture-in-picture take
            // their own clicks first. Each click of a double click counts.
            MouseArea {
                objectName: "callTapArea"
                anchors.fill: parent
                onClicked: layers.call.toggleControls()
                onDoubleClicked: layers.call.toggleControls()
            }

            VideoView {
                objectName: "localVideo"
                anchors.fill: parent
                surface: layers.call.localSurface
                cover: !layers.call.sharing
                mirror: layers.call.mirror
                opacity: !layers.call.inCall || layers.call.loopback ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 2000 } }
            }

            // The remote picture, which a pinch zooms and moves without bounds.
            Item {
                id: zoom

                objectName: "remoteZoom"
                anchors.fill: parent
                clip: true
                visible: !layers.call.loopback && opacity > 0
                opacity: layers.call.inCall && layers.call.remoteVideoReady ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 2000 } }

                VideoView {
                    id: remoteVideo

                    objectName: "remoteVideo"
                    width: zoom.width
                    height: zoom.height
                    surface: layers.call.remoteSurface
                }

                PinchHandler {
                    target: remoteVideo
                    minimumRotation: 0
                    maximumRotation: 0
                }
            }

            ConnectingOverlay {
                anchors.fill: parent
                call: layers.call
                opacity: layers.call.inCall ? 0 : 1
                visible: opacity > 0
                enabled: !layers.call.inCall
                Behavior on opacity { NumberAnimation { duration: 1000 } }
            }

            // Why the peer's picture (or sound) is missing, over where the
            // picture would be.
            Rectangle {
                objectName: "remoteNoteScrim"
                anchors.centerIn: parent
                width: remoteNote.paintedWidth + 32
                height: remoteNote.paintedHeight + 16
                radius: 8
                visible: layers.call.inCall && !layers.call.loopback && layers.call.remoteNote !== ""
                color: Qt.rgba(0, 0, 0, 0.6)

                Text {
                    id: remoteNote

                    objectName: "remoteNote"
                    anchors.centerIn: parent
                    width: Math.min(implicitWidth, layers.width - 96)
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: layers.call.remoteNote
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 16
                }
            }

            Rectangle {
                id: pip

                objectName: "pip"
                visible: layers.call.pipShown
                x: layers.call.pipRect.x
                y: layers.call.pipRect.y
                width: layers.call.pipRect.width
                height: layers.call.pipRect.height
                radius: 12
                color: "black"
                Behavior on x { enabled: layers.call.pipAnimate; NumberAnimation { duration: 200 } }
                Behavior on y { enabled: layers.call.pipAnimate; NumberAnimation { duration: 200 } }

                VideoView {
                    objectName: "pipVideo"
                    anchors.fill: parent
                    radius: pip.radius
                    surface: pip.visible ? layers.call.localSurface : null
                    cover: !layers.call.sharing
                    mirror: layers.call.mirror
                }

                DragHandler {
                    target: null
                    property point last
                    onActiveChanged: {
                        if (active) {
                            last = centroid.scenePosition
                            layers.call.pipDragStarted()
                        } else {
                            layers.call.pipDragEnded()
                        }
                    }
                    onCentroidChanged: {
                        if (!active)
                            return
                        const now = centroid.scenePosition
                        layers.call.pipDragged(now.x - last.x, now.y - last.y)
                        last = now
                    }
                }
            }

            // The close button on the box's top-left corner, reaching 8 beyond it.
            Rectangle {
                objectName: "pipClose"
                visible: pip.visible
                x: pip.x - 8
                y: pip.y - 8
                width: 30
                height: 30
                radius: 15
                color: Qt.rgba(0, 0, 0, 0.7)

                Icon {
                    anchors.centerIn: parent
                    name: "close"
                    size: 18
                    color: "white"
                }

                TapHandler {
                    onTapped: layers.call.closePip()
                }
            }

            // The top bar.
            Rectangle {
                objectName: "callTopBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 72
                readonly property bool shown: !layers.call.fadeHangup || layers.call.controlsVisible
                opacity: shown ? 1 : 0
                visible: opacity > 0
                enabled: shown
                Behavior on opacity { NumberAnimation { duration: 250 } }
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.7) }
                    GradientStop { position: 1; color: "transparent" }
                }

                ToolButton {
                    objectName: "callBack"
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    contentItem: Icon { name: "arrow_back"; color: "white" }
                    onClicked: {
                        layers.call.viewClosed()
                        Ui.dismissed(layers.call.requestId)
                    }
                }

                // A scrim of its own keeps the title readable over a bright
                // picture, where the bar's gradient has faded.
                Rectangle {
                    objectName: "callTitleScrim"
                    anchors.centerIn: title
                    width: title.paintedWidth + 24
                    height: title.paintedHeight + 8
                    radius: height / 2
                    visible: title.text !== ""
                    color: Qt.rgba(0, 0, 0, 0.5)
                }

                Text {
                    id: title

                    objectName: "callTitle"
                    anchors.centerIn: parent
                    width: parent.width - 128
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: layers.call.title
                    textFormat: Text.PlainText
                    color: "white"
                    font.pixelSize: 20
                }

                ToolButton {
                    objectName: "callHelp"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    contentItem: Icon { name: "help_outline"; color: "white" }
                    onClicked: layers.call.help()
                }
            }

            // The bottom bar.
            Rectangle {
                id: bottomBar

                objectName: "callBottomBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                // Clear of a snack bar that stays (a chat text's), so that
                // the hang-up button is never under it.
                anchors.bottomMargin: Ui.snackBarHeight
                height: 140
                readonly property real controlsOpacity: layers.call.controlsVisible ? 1 : 0
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.7) }
                }
                opacity: layers.call.controlsVisible || !layers.call.fadeHangup ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 250 } }

                Row {
                    id: buttons

                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 24
                    spacing: Math.max(8, (bottomBar.width - 4 * 80 - 72) / 6)

                    CallControlButton {
                        objectName: "micButton"
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        icon: layers.call.micOn ? "mic" : "mic_off"
                        label: layers.call.micOn ? "Mute" : "Unmute"
                        opacity: bottomBar.controlsOpacity
                        enabled: layers.call.controlsVisible
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        onTapped: layers.call.toggleMic()
                    }

                    CallControlButton {
                        objectName: "cameraButton"
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        icon: layers.call.cameraOn ? "videocam" : "videocam_off"
                        label: layers.call.cameraOn ? "Video off" : "Video on"
                        opacity: bottomBar.controlsOpacity
                        enabled: layers.call.controlsVisible
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        onTapped: layers.call.toggleCamera()
                    }

                    Rectangle {
                        objectName: "hangUpButton"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 72
                        height: 72
                        radius: 36
                        color: "red"
                        enabled: layers.call.controlsVisible || !layers.call.fadeHangup
                        Accessible.role: Accessible.Button
                        Accessible.name: "Hang up"

                        Icon {
                            anchors.centerIn: parent
                            name: "call_end"
                            size: 36
                            color: "white"
                        }

                        TapHandler {
                            onTapped: layers.call.hangUp()
                        }
                    }

                    CallControlButton {
                        objectName: "shareButton"
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        icon: layers.call.sharing ? "stop_screen_share" : "screen_share"
                        label: layers.call.sharing ? "Stop Sharing" : "Share Screen"
                        opacity: bottomBar.controlsOpacity
                        enabled: layers.call.controlsVisible
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        onTapped: layers.call.toggleShare()
                    }

                    CallMoreButton {
                        objectName: "callMoreButton"
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        buttonState: layers.call.more
                        opacity: bottomBar.controlsOpacity
                        enabled: layers.call.controlsVisible
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                    }
                }
            }
        }
    }
}
