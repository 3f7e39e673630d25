pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// The conference screen's view over the whole window: a page per
// participant (this device first) that a pinch zooms, the name badge, the
// page dots, the two bars and the participants panel. ConferenceScreenState
// decides; the page is given it as `conferenceState`.
Page {
    id: page

    // The UI service's request that this page answers by closing.
    property int requestId: 0
    property ConferenceScreenState conferenceState: null
    // Escape closes the open More pop-up, not the screen, wherever in the
    // page the focus is.
    readonly property bool holdsEscape: page.conferenceState !== null && page.conferenceState.more.open
    Keys.onPressed: event => {
        if (page.holdsEscape && (event.key === Qt.Key_Escape || event.key === Qt.Key_Back)) {
            event.accepted = true
            page.conferenceState.more.dismiss()
        }
    }

    objectName: "conferenceScreen"
    background: Rectangle { color: "black" }

    Binding {
        when: page.conferenceState !== null
        target: page.conferenceState
        property: "requestId"
        value: page.requestId
    }

    Connections {
        target: page.conferenceState

        function onCloseRequested(result: var) {
            if (result === undefined || result === null)
                Ui.dismissed(page.requestId)
            else
                Ui.reply(page.requestId, String(result))
        }
    }

    Component.onCompleted: {
        if (page.conferenceState && page.requestId > 0)
            page.conferenceState.start()
    }

    Component.onDestruction: {
        if (page.conferenceState) {
            page.conferenceState.viewClosed()
            page.conferenceState.pageGone()
        }
    }

    BusyIndicator {
        objectName: "conferenceSpinner"
        anchors.centerIn: parent
        visible: !page.conferenceState || !page.conferenceState.ready
        running: visible
        Material.accent: "white"
    }

    // The pages and controls, once the local picture is there. A repeater
    // of one hands them the state as a property of their own.
    readonly property bool layersShown: conferenceState !== null && conferenceState.ready

    Repeater {
        model: page.layersShown ? [page.conferenceState] : []

        Item {
            id: layers

            required property ConferenceScreenState modelData
            readonly property ConferenceScreenState conference: modelData

            anchors.fill: parent

            ListView {
                id: pages

                objectName: "conferencePages"
                anchors.fill: parent
                orientation: ListView.Horizontal
                snapMode: ListView.SnapOneItem
                boundsBehavior: Flickable.StopAtBounds
                interactive: !layers.conference.zoomed
                model: layers.conference.pageCount
                currentIndex: -1
                cacheBuffer: Math.max(0, pages.width * 4)

                function offsetOf(index: int): real {
                    return pages.originX + index * pages.width
                }

                onMovementEnded: layers.conference.pageShown(Math.round((pages.contentX - pages.originX) / pages.width))
                onWidthChanged: {
                    pageMove.stop()
                    pages.contentX = pages.offsetOf(layers.conference.currentPage)
                }
                // A count as the model puts the view back on the first page
                // at every change: the page shown stays (or, when it went, the
                // last one, which the state moves to as well).
                onCountChanged: {
                    pageMove.stop()
                    const kept = Math.min(layers.conference.currentPage, pages.count - 1)
                    pages.contentX = pages.offsetOf(Math.max(0, kept))
                }

                delegate: Item {
                    id: pageItem

                    required property int index
                    readonly property var participant: pageItem.index > 0
                        ? layers.conference.participants[pageItem.index - 1] : null

                    objectName: "conferencePage-" + pageItem.index
                    width: pages.width
                    height: pages.height
                    clip: true

                    ConferenceTile {
                        id: zoom

                        objectName: "conferenceTile-" + pageItem.index
                        width: pageItem.width
                        height: pageItem.height
                        surface: pageItem.participant ? pageItem.participant.surface : layers.conference.localSurface
                        cover: pageItem.participant ? !pageItem.participant.screenSharing : !layers.conference.sharing
                        mirror: pageItem.participant ? false : layers.conference.mirror
                        placeholder: pageItem.participant ? pageItem.participant.placeholder : !layers.conference.cameraOn
                        name: pageItem.participant ? pageItem.participant.name : layers.conference.localName
                        avatar: pageItem.participant ? pageItem.participant.avatar : layers.conference.localAvatar
                        note: pageItem.participant ? pageItem.participant.note : ""

                        onScaleChanged: layers.conference.zoomChanged(pageItem.index, zoom.scale)
                    }

                    // Zoom without bounds on the place; panning only while zoomed in.
                    PinchHandler {
                        target: zoom
                        minimumRotation: 0
                        maximumRotation: 0
                        minimumScale: 1
                        maximumScale: 6
                    }

                    DragHandler {
                        target: zoom
                        enabled: layers.conference.zoomed
                    }

                    // Each tap of a double tap counts.
                    TapHandler {
                        onTapped: layers.conference.toggleControls()
                    }

                    Connections {
                        target: layers.conference

                        function onZoomReset(index: int) {
                            if (index !== pageItem.index)
                                return
                            zoom.scale = 1
                            zoom.x = 0
                            zoom.y = 0
                        }
                    }
                }
            }

            NumberAnimation {
                id: pageMove

                target: pages
                property: "contentX"
                duration: 300
                easing.type: Easing.InOutQuad
                onFinished: layers.conference.pageShown(Math.round((pages.contentX - pages.originX) / pages.width))
            }

            Connections {
                target: layers.conference

                function onPageRequested(index: int, animated: bool) {
                    pageMove.stop()
                    if (animated) {
                        pageMove.to = pages.offsetOf(index)
                        pageMove.start()
                    } else {
                        pages.contentX = pages.offsetOf(index)
                        layers.conference.pageShown(index)
                    }
                }
            }

            // The name badge of the page shown, above the bottom bar.
            Rectangle {
                objectName: "nameBadge"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: bottomBar.top
                anchors.bottomMargin: 8
                width: badgeRow.implicitWidth + 28
                height: 32
                radius: 16
                color: Qt.rgba(0, 0, 0, 0.55)
                enabled: false
                opacity: !layers.conference.fadeHangup || layers.conference.controlsVisible ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 250 } }

                Row {
                    id: badgeRow

                    anchors.centerIn: parent
                    spacing: 6

                    Icon {
                        objectName: "badgeMuted"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: layers.conference.badgeMuted
                        name: "mic_off"
                        size: 18
                        color: "red"
                    }

                    Text {
                        objectName: "badgeName"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, layers.width - 120)
                        text: layers.conference.badgeName
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: "white"
                        font.pixelSize: 14
                    }
                }
            }

            // One dot per page at the right edge; the current one larger.
            Column {
                id: dots

                objectName: "pageDots"
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                enabled: false
                opacity: layers.conference.controlsVisible ? 1 : 0
                visible: layers.conference.pageCount > 1 && opacity > 0
                Behavior on opacity { NumberAnimation { duration: 250 } }

                Repeater {
                    model: layers.conference.pageCount

                    Rectangle {
                        id: dot

                        required property int index
                        readonly property bool current: dot.index === layers.conference.currentPage

                        objectName: "pageDot-" + dot.index
                        // Centred without its parent, which a dot being
                        // removed no longer has.
                        x: (dots.width - dot.width) / 2
                        width: dot.current ? 8 : 6
                        height: dot.width
                        radius: dot.width / 2
                        color: dot.current ? "white" : Qt.rgba(1, 1, 1, 0.4)
                        Behavior on width { NumberAnimation { duration: 200 } }
                        Behavior on color { ColorAnimation { duration: 200 } }
                    }
                }
            }

            // The top bar.
            Rectangle {
                id: topBar

                objectName: "conferenceTopBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                height: 72
                readonly property bool shown: !layers.conference.fadeHangup || layers.conference.controlsVisible
                opacity: shown ? 1 : 0
                visible: opacity > 0
                enabled: shown
                Behavior on opacity { NumberAnimation { duration: 250 } }
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0.7) }
                    GradientStop { position: 1; color: "transparent" }
                }

                ToolButton {
                    objectName: "conferenceBack"
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    contentItem: Icon { name: "arrow_back"; color: "white" }
                    onClicked: layers.conference.hangUp()
                }

                Column {
                    anchors.centerIn: parent
                    width: parent.width - 128

                    Text {
                        objectName: "conferenceTitle"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: layers.conference.title
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 20
                    }

                    Text {
                        objectName: "conferenceSubtitle"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: layers.conference.subtitle
                        textFormat: Text.PlainText
                        color: Qt.rgba(1, 1, 1, 0.7)
                        font.pixelSize: 12
                    }
                }

                ToolButton {
                    objectName: "conferenceHelp"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    contentItem: Icon { name: "help_outline"; color: "white" }
                    onClicked: layers.conference.help()
                }
            }

            // The bottom bar.
            Rectangle {
                id: bottomBar

                objectName: "conferenceBottomBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                // Clear of a snack bar that stays (a chat text's), so that
                // the hang-up button is never under it.
                anchors.bottomMargin: Ui.snackBarHeight
                height: 140
                readonly property real controlsOpacity: layers.conference.controlsVisible ? 1 : 0
                gradient: Gradient {
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 0.7) }
                }
                opacity: layers.conference.controlsVisible || !layers.conference.fadeHangup ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 250 } }

                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 24
                    spacing: Math.max(8, (bottomBar.width - 4 * 80 - 72) / 6)

                    CallControlButton {
                        objectName: "micButton"
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        icon: layers.conference.micOn ? "mic" : "mic_off"
                        label: layers.conference.micOn ? "Mute" : "Unmute"
                        opacity: bottomBar.controlsOpacity
                        enabled: layers.conference.controlsVisible
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        onTapped: layers.conference.toggleMic()
                    }

                    CallControlButton {
                        objectName: "cameraButton"
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        icon: layers.conference.cameraOn ? "videocam" : "videocam_off"
                        label: layers.conference.cameraOn ? "Video off" : "Video on"
                        opacity: bottomBar.controlsOpacity
                        enabled: layers.conference.controlsVisible
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        onTapped: layers.conference.toggleCamera()
                    }

                    Rectangle {
                        objectName: "hangUpButton"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 72
                        height: 72
                        radius: 36
                        color: "red"
                        enabled: layers.conference.controlsVisible || !layers.conference.fadeHangup
                        Accessible.role: Accessible.Button
                        Accessible.name: "Hang up"

                        Icon {
                            anchors.centerIn: parent
                            name: "call_end"
                            size: 36
                            color: "white"
                        }

                        TapHandler {
                            onTapped: layers.conference.hangUp()
                        }
                    }

                    CallControlButton {
                        objectName: "shareButton"
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        icon: layers.conference.sharing ? "stop_screen_share" : "screen_share"
                        label: layers.conference.sharing ? "Stop Sharing" : "Share Screen"
                        opacity: bottomBar.controlsOpacity
                        enabled: layers.conference.controlsVisible
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                        onTapped: layers.conference.toggleShare()
                    }

                    CallMoreButton {
                        objectName: "callMoreButton"
                        width: 80
                        anchors.verticalCenter: parent.verticalCenter
                        buttonState: layers.conference.more
                        opacity: bottomBar.controlsOpacity
                        enabled: layers.conference.controlsVisible
                        Behavior on opacity { NumberAnimation { duration: 250 } }
                    }
                }
            }

            ParticipantsPanel {
                anchors.top: topBar.bottom
                anchors.right: parent.right
                anchors.rightMargin: 8
                conference: layers.conference
                visible: layers.conference.showParticipants
                enabled: !layers.conference.zoomed
            }
        }
    }

    // The room could not be joined or went: told once, and "OK" closes the
    // screen. A tap beside it does not close it.
    Dialog {
        id: failure

        objectName: "cannotJoinDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        closePolicy: Popup.NoAutoClose
        Overlay.modal: Barrier {}
        background: Sheet {}
        visible: page.conferenceState !== null && page.conferenceState.errorText !== ""

        // The style's title eliding, whose width the dialog's own follows,
        // loops; this one is as wide as its text.
        header: Label {
            objectName: "cannotJoinTitle"
            text: "Cannot join room"
            textFormat: Text.PlainText
            padding: 24
            bottomPadding: 0
            font.bold: true
            font.pixelSize: 16
        }

        // The label sits in an item of its own: the dialog sizes that item,
        // the label keeps the width its text needs, up to the page's.
        Item {
            implicitWidth: failureLabel.width
            implicitHeight: failureLabel.implicitHeight

            TextMetrics {
                id: failureMetrics
                font: failureLabel.font
                text: failureLabel.text
            }

            Label {
                id: failureLabel

                objectName: "cannotJoinText"
                width: Math.ceil(Math.min(failureMetrics.advanceWidth, page.width - 96))
                text: page.conferenceState ? page.conferenceState.errorText : ""
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
            }
        }

        footer: DialogButtonBox {
            TextButton {
                objectName: "cannotJoinOk"
                text: "OK"
                onClicked: page.conferenceState.acknowledgeError()
            }
        }
    }
}
