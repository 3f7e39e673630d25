import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Templates as T
import Corvane

// The program's one page: a banner, the drawer, the status record's name
// with the VPN panel, and two floating buttons. Its start sequence runs once,
// after its first frame.
Page {
    id: page

    readonly property HomePageState homeState: stateObject
    readonly property color faint: Theme.dark ? "#20ffffff" : "#20000000"

    // The height that a snack bar takes at the window's bottom edge: the
    // floating buttons move up clear of it.
    property real snackBarHeight: 0

    // The about dialog's "view licenses": the licence page is pushed over
    // the page.
    signal licensesRequested(string version)

    objectName: "homePage"
    title: "corvane agent"

    HomePageState {
        id: stateObject
        onRaiseRequested: {
            const window = page.Window.window
            if (window) {
                window.show()
                window.raise()
                window.requestActivate()
            }
        }
        onAboutRequested: page.openPopup(aboutLoader, "AboutDialog.qml")
        onLicensesRequested: page.licensesRequested(stateObject.versionText)
        onTermsRequested: page.openPopup(termsLoader, "TermsDialog.qml")
        onCloseDrawerRequested: {
            if (drawerLoader.item)
                (drawerLoader.item as T.Popup).close()
        }
        onRefreshFinished: body.refreshing = false
        onTourRequested: {
            if (tourLoader.status === Loader.Null)
                tourLoader.setSource("../../widgets/FeatureTour.qml", { steps: page.tourSteps() })
        }
    }

    Component.onCompleted: {
        stateObject.setRefreshFab(refreshFab.buttonState)
        stateObject.setMainFab(mainFab.buttonState)
    }
    Component.onDestruction: stateObject.setPageShown(false)

    // The page's first frame: the first one drawn while the page is shown,
    // not one of the root view's "loading..." surface.
    Connections {
        id: firstFrame
        target: page.Window.window
        enabled: page.visible
        function onFrameSwapped() {
            firstFrame.enabled = false
            stateObject.start()
        }
    }

    // Opens the pop-up that `loader` holds. On first use it is made from
    // `file` (beside this page) with the page's state, and opens once it is
    // loaded: the type loader can take a moment.
    function openPopup(loader: Loader, file: string) {
        if (loader.item)
            (loader.item as T.Popup).open()
        else if (loader.status === Loader.Null)
            loader.setSource(file, { homeState: stateObject })
    }

    // The first start's tour: the floating button, then the menu button.
    function tourSteps(): list<var> {
        return [
            { target: mainFab, title: "setup wizard",
              description: "set up your account and your VPN with this button" },
            { target: menuButton, title: "main menu", description: "click here to open the main menu" }
        ]
    }

    function openDrawer() {
        page.openPopup(drawerLoader, "HomeDrawer.qml")
        stateObject.drawerOpened()
    }

    // The banner: the wide network picture under a translucent blue.
    header: Item {
        implicitHeight: 106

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

        ToolButton {
            id: menuButton
            objectName: "menuButton"
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            contentItem: Icon {
                name: "menu"
                size: 48
                color: "white"
            }
            Accessible.name: "main menu"
            ToolTip.visible: hovered
            ToolTip.text: "main menu"
            // It goes by itself: the pointer may rest here with nothing asked
            // of it (where a click on the tour's ring around it left it).
            ToolTip.timeout: 5000
            onClicked: page.openDrawer()

            // Inside the button: the banner's corner (the window's edge, the
            // body under it) would cut a frame drawn around it.
            FocusFrame {
                anchors.margins: 2
                frameColor: "white"
            }
        }

        Row {
            objectName: "bannerTitle"
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 4
            spacing: 8

            Image {
                anchors.verticalCenter: parent.verticalCenter
                height: 48
                width: 48
                source: "qrc:/assets/corvane.png"
                fillMode: Image.PreserveAspectFit
            }
            Label {
                anchors.verticalCenter: parent.verticalCenter
                text: page.title
                color: "white"
                font.pixelSize: 24
            }

            TapHandler {
                onTapped: stateObject.showAboutDialog()
            }
        }

        ToolButton {
            id: helpButton
            objectName: "helpButton"
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            contentItem: Icon {
                name: "help_outline"
                size: 32
                color: "white"
            }
            Accessible.name: "help"
            onClicked: Help.open("main-screen")

            // Inside the button: the banner's corner (the window's edge, the
            // body under it) would cut a frame drawn around it.
            FocusFrame {
                anchors.margins: 2
                frameColor: "white"
            }
        }
    }

    // The drawer, the about dialog and the terms are made when they are first
    // opened, and only then are their files loaded: most starts show none of
    // them. Each opens as soon as it is made.
    component PopupLoader: Loader {
        onLoaded: (item as T.Popup).open()
    }
    PopupLoader {
        id: drawerLoader
    }
    // Until the drawer is made, a drag from the window's left edge opens it,
    // as the drawer's own edge drag does once it is there (in a margin of the
    // platform's start drag distance, 10 by default).
    Item {
        objectName: "drawerEdge"
        parent: page
        z: 1
        width: 10
        height: page.height
        visible: drawerLoader.item === null

        DragHandler {
            target: null
            yAxis.enabled: false
            onActiveChanged: {
                if (active)
                    page.openDrawer()
            }
        }
    }
    PopupLoader {
        id: aboutLoader
    }
    PopupLoader {
        id: termsLoader
    }

    // Until the settings are loaded: an empty area in the middle.
    Item {
        anchors.centerIn: parent
        width: 50
        height: 50
        visible: !stateObject.loaded
    }

    // The status record's name and the VPN panel; pulled down, a sync run.
    Flickable {
        id: body

        property bool refreshing: false
        readonly property real pullDistance: 80
        // Where the page stood when the panel went out of step: drawn empty
        // until it is initialized again, the panel shortens the page, which
        // moves up to fit, and the page goes back to its place as the panel
        // grows again, unless the user scrolls meanwhile. Negative: none.
        property real keptY: -1
        readonly property bool panelInStep: panelLoader.item !== null
                                            && (panelLoader.item as VpnExpansionPanel).panelState.inStep

        objectName: "homeBody"
        anchors.fill: parent
        visible: stateObject.loaded
        contentWidth: width
        contentHeight: content.implicitHeight + 32
        boundsBehavior: Flickable.DragOverBounds
        clip: true

        onDragEnded: {
            if (contentY < -pullDistance && !refreshing) {
                refreshing = true
                stateObject.refresh()
            }
        }

        onPanelInStepChanged: {
            if (!panelInStep && keptY < 0)
                keptY = Math.max(0, contentY)
            else if (panelInStep && contentY >= keptY)
                keptY = -1
        }
        onMovementStarted: keptY = -1
        onContentHeightChanged: {
            if (keptY < 0 || moving)
                return
            contentY = Math.max(0, Math.min(keptY, contentHeight - height))
            if (panelInStep && contentY >= keptY)
                keptY = -1
        }

        // Scrolls `item`, when it lies in the body, into the part of it that
        // the floating buttons (and a snack bar under them) leave free.
        function reveal(item: Item) {
            let inside = item
            while (inside && inside !== content)
                inside = inside.parent
            if (!inside)
                return
            const free = height - buttons.height - buttons.anchors.bottomMargin - 8
            const place = item.mapToItem(body.contentItem, 0, 0, item.width, item.height)
            // The focus that Tab moves takes the page's place; the one that
            // moves while the panel is drawn empty does not.
            if (panelInStep)
                keptY = -1
            let y = contentY
            if (place.y < contentY)
                y = place.y - 8
            else if (place.y + place.height > contentY + free)
                y = place.y + place.height - free
            contentY = Math.max(0, Math.min(y, contentHeight - height))
        }

        // The keyboard focus never goes out of sight: a control that Tab
        // reaches is scrolled clear of the window's edge and of the buttons.
        Connections {
            target: page.Window.window
            function onActiveFocusItemChanged() {
                const focused = page.Window.activeFocusItem
                if (focused)
                    body.reveal(focused)
            }
        }

        BusyIndicator {
            anchors.horizontalCenter: parent.horizontalCenter
            y: -height - 8
            visible: body.refreshing || body.contentY < -body.pullDistance / 2
            running: visible
            Material.accent: Theme.brand
        }

        Rectangle {
            id: content

            x: 16
            y: 16
            width: body.width - 32
            implicitHeight: column.implicitHeight + 16
            radius: 8
            color: "transparent"
            border.width: 1
            border.color: page.faint

            ColumnLayout {
                id: column

                x: 8
                y: 8
                width: parent.width - 16
                spacing: 8

                Label {
                    id: heading

                    objectName: "heading"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 36
                    text: stateObject.heading
                    textFormat: Text.PlainText
                    font.pixelSize: 24
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 8
                    maximumLineCount: 1
                    elide: Text.ElideRight
                    verticalAlignment: Text.AlignVCenter

                    HoverHandler {
                        cursorShape: Qt.PointingHandCursor
                    }
                    TapHandler {
                        onTapped: stateObject.headingClicked()
                    }
                }

                // Made once the settings are loaded, so that it starts from
                // this device's record.
                Loader {
                    id: panelLoader

                    readonly property bool noNetworks: item !== null
                                                      && (item as VpnExpansionPanel).panelState.noNetworks

                    Layout.fillWidth: true
                    active: stateObject.loaded
                    visible: !signInHint.visible
                    sourceComponent: VpnExpansionPanel {}
                }

                // Nobody signed in and no networks: what to do, in place of
                // an empty panel.
                ColumnLayout {
                    id: signInHint

                    Layout.fillWidth: true
                    Layout.topMargin: 16
                    Layout.bottomMargin: 16
                    visible: panelLoader.noNetworks && !stateObject.signedIn
                    spacing: 12

                    Label {
                        objectName: "signInHint"
                        Layout.fillWidth: true
                        text: "Sign in to see your networks."
                        font.pixelSize: 16
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        visible: signInHint.visible
                    }
                    TextButton {
                        objectName: "signInHintButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: "login"
                        visible: signInHint.visible
                        onClicked: stateObject.loginTileTapped()
                    }
                }

                Connections {
                    target: panelLoader.item as VpnExpansionPanel
                    function onVpnSwitched(enabled: bool) {
                        stateObject.panelSwitched()
                    }
                }

                Item {
                    Layout.preferredHeight: 150
                }
            }
        }
    }

    // The refresh button and the main button, in the bottom-right corner,
    // above a snack bar that is showing.
    Row {
        id: buttons

        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 16
        anchors.bottomMargin: 16 + page.snackBarHeight
        spacing: 16

        FabButton {
            id: refreshFab
            objectName: "refreshFab"
        }
        FabButton {
            id: mainFab
            objectName: "mainFab"
            buttonState.visible: stateObject.showFab
        }
    }

    // The first start: the floating button, then the menu button. Made only
    // when the tour is due.
    Loader {
        id: tourLoader
        onLoaded: (item as FeatureTour).start()
    }
    Connections {
        target: tourLoader.item as FeatureTour
        function onShown() {
            stateObject.tourShown()
        }
    }
}
