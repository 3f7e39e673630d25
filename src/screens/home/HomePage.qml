import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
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
        onAboutRequested: aboutDialog.open()
        onLicensesRequested: page.licensesRequested(stateObject.versionText)
        onTermsRequested: termsDialog.open()
        onCloseDrawerRequested: drawer.close()
        onRefreshFinished: body.refreshing = false
        onTourRequested: tour.start()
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

    function openDrawer() {
        drawer.open()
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
            onClicked: page.openDrawer()

            FocusFrame {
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

            FocusFrame {
                frameColor: "white"
            }
        }
    }

    Drawer {
        id: drawer

        objectName: "drawer"
        width: Math.min(304, page.width * 0.85)
        height: page.Window.height
        focus: true
        Overlay.modal: Barrier {}
        // Drawn by us: the style's shadow needs a shader that not every
        // renderer has. Left corners square, right ones rounded; the shadow
        // (the drawer's elevation) is left out in the low performance tier.
        background: Item {
            Rectangle {
                objectName: "drawerShadow"
                visible: !AppPerformanceController.isLowEnd
                x: parent.width - 16
                width: 32
                height: parent.height
                radius: 16
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.0; color: "#66000000" }
                    GradientStop { position: 1.0; color: "#00000000" }
                }
            }
            Rectangle {
                objectName: "drawerSheet"
                anchors.fill: parent
                radius: 16
                color: Theme.dark ? "#303030" : "#fafafa"
                Rectangle {
                    width: 16
                    height: parent.height
                    color: parent.color
                }
            }
        }

        component DrawerItem: ItemDelegate {
            id: item

            property string iconName
            property string accessibleLabel

            Layout.fillWidth: true
            leftPadding: 16
            // Reached with Tab, as the delegates of a list are not.
            focusPolicy: Qt.StrongFocus
            // A plain tint when pressed or under the pointer: the style's
            // ripple spills over the rows above under the software renderer.
            background: Rectangle {
                implicitHeight: 48
                color: item.down ? Qt.rgba(0.5, 0.5, 0.5, 0.3) : item.hovered ? Qt.rgba(0.5, 0.5, 0.5, 0.15)
                                                                            : "transparent"
            }
            contentItem: RowLayout {
                spacing: 24
                Icon {
                    name: item.iconName
                    label: item.accessibleLabel
                }
                Label {
                    Layout.fillWidth: true
                    text: item.text
                    font.bold: true
                }
            }

            FocusFrame {
                anchors.margins: 2
            }
        }

        Flickable {
            objectName: "drawerList"
            anchors.fill: parent
            contentHeight: items.implicitHeight
            clip: true

            ColumnLayout {
                id: items

                width: parent.width
                spacing: 0

                // The header follows the sheet's rounded top-right corner.
                Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: headerColumn.implicitHeight + 32
                    radius: 16
                    color: Theme.brand

                    Rectangle {
                        width: parent.width - 16
                        height: parent.height
                        color: parent.color
                    }
                    Rectangle {
                        y: 16
                        width: parent.width
                        height: parent.height - 16
                        color: parent.color
                    }

                    ColumnLayout {
                        id: headerColumn

                        anchors.fill: parent
                        anchors.margins: 16
                        spacing: 6

                        Image {
                            objectName: "avatar"
                            Layout.preferredWidth: 80
                            Layout.preferredHeight: 80
                            source: stateObject.avatar
                            sourceSize.width: 80
                            sourceSize.height: 80
                        }
                        Label {
                            objectName: "welcomeLine"
                            Layout.fillWidth: true
                            text: stateObject.welcomeText
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 16
                            elide: Text.ElideRight
                        }
                        Label {
                            objectName: "emailLine"
                            Layout.fillWidth: true
                            text: stateObject.emailText
                            textFormat: Text.PlainText
                            color: "white"
                            font.pixelSize: 14
                            elide: Text.ElideRight
                        }
                    }
                }

                DrawerItem {
                    objectName: "drawer-home"
                    iconName: "home"
                    text: "home"
                    onClicked: drawer.close()
                }
                DrawerItem {
                    objectName: "loginTile"
                    iconName: stateObject.loginIcon
                    accessibleLabel: stateObject.loginIconLabel
                    text: stateObject.loginText
                    onClicked: {
                        drawer.close()
                        stateObject.loginTileTapped()
                    }
                    onPressAndHold: stateObject.loginTilePressedLong()
                }
                DrawerItem {
                    objectName: "drawer-wizards"
                    visible: !stateObject.singleProvider
                    iconName: "auto_fix_high"
                    text: "wizards"
                    onClicked: {
                        drawer.close()
                        stateObject.openScreen("wizards")
                    }
                }
                DrawerItem {
                    objectName: "drawer-services"
                    visible: !stateObject.singleProvider
                    iconName: "web_stories"
                    text: "services"
                    onClicked: {
                        drawer.close()
                        stateObject.openScreen("services")
                    }
                }
                DrawerItem {
                    objectName: "drawer-networks"
                    iconName: "hub"
                    text: "networks"
                    onClicked: {
                        drawer.close()
                        stateObject.openScreen("networks")
                    }
                }
                DrawerItem {
                    objectName: "drawer-devices"
                    iconName: "devices"
                    text: "devices"
                    onClicked: {
                        drawer.close()
                        stateObject.openScreen("devices")
                    }
                }
                DrawerItem {
                    objectName: "drawer-accounts"
                    iconName: "person"
                    text: "accounts"
                    onClicked: {
                        drawer.close()
                        stateObject.openScreen("accounts")
                    }
                }
                DrawerItem {
                    objectName: "drawer-settings"
                    iconName: "settings"
                    text: "settings"
                    onClicked: {
                        drawer.close()
                        stateObject.openScreen("settings")
                    }
                }
                DrawerItem {
                    objectName: "drawer-ip"
                    iconName: "info_outline"
                    text: "connection status"
                    onClicked: {
                        drawer.close()
                        stateObject.openScreen("ip")
                    }
                }
                DrawerItem {
                    objectName: "drawer-terms"
                    visible: !stateObject.singleProvider
                    iconName: "question_mark"
                    accessibleLabel: "why corvane?"
                    text: "why corvane?"
                    onClicked: {
                        drawer.close()
                        stateObject.showTerms()
                    }
                }
                DrawerItem {
                    objectName: "drawer-about"
                    iconName: "info"
                    text: "about"
                    onClicked: {
                        drawer.close()
                        stateObject.showAboutDialog()
                    }
                }
                DrawerItem {
                    objectName: "drawer-updates"
                    iconName: "update"
                    text: "check for updates"
                    onClicked: {
                        drawer.close()
                        stateObject.checkForUpdates()
                    }
                }
                Item {
                    Layout.preferredHeight: 100
                }
            }
        }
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
                                                      && (item as VpnExpansionPanel).panelState.networks.length === 0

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

    // The first start: the floating button, then the menu button.
    FeatureTour {
        id: tour
        onShown: stateObject.tourShown()
        steps: [
            { target: mainFab, title: "setup wizard",
              description: "set up your account and your VPN with this button" },
            { target: menuButton, title: "main menu", description: "click here to open the main menu" }
        ]
    }

    Dialog {
        id: aboutDialog

        objectName: "aboutDialog"
        modal: true
        focus: true
        Overlay.modal: Barrier {}
        background: Sheet {}
        anchors.centerIn: Overlay.overlay
        margins: 0
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

        ColumnLayout {
            width: 300
            spacing: 12

            RowLayout {
                spacing: 8
                Image {
                    Layout.preferredHeight: 32
                    Layout.preferredWidth: 32
                    source: "qrc:/assets/corvane.png"
                    fillMode: Image.PreserveAspectFit
                }
                Label {
                    text: "corvane"
                    font.bold: true
                    font.pixelSize: 18
                }
            }
            Label {
                objectName: "aboutVersion"
                text: "version: " + stateObject.versionText
                textFormat: Text.PlainText
                font.pixelSize: 16
            }
            Label {
                Layout.fillWidth: true
                Layout.preferredHeight: 24
                text: stateObject.attribution
                textFormat: Text.PlainText
                font.bold: true
                font.pixelSize: 18
                fontSizeMode: Text.HorizontalFit
                minimumPixelSize: 12
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            TextButton {
                objectName: "viewLicenses"
                text: "view licenses"
                onClicked: {
                    aboutDialog.close()
                    stateObject.viewLicenses()
                }
            }
        }
    }

    Dialog {
        id: termsDialog

        objectName: "termsDialog"
        modal: true
        focus: true
        Overlay.modal: Barrier {}
        background: Sheet {}
        anchors.centerIn: Overlay.overlay
        width: Math.max(0, page.width - 32)
        height: Math.min(implicitHeight, page.Window.height - 32)
        closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape

        ScrollView {
            id: termsScroll

            anchors.fill: parent
            contentWidth: availableWidth

            ColumnLayout {
                width: termsScroll.availableWidth
                spacing: 16

                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "corvane vpn service"
                    font.bold: true
                    font.pixelSize: 24
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: termsScroll.availableWidth * 0.75
                    text: "This application provides a secure VPN service to protect your privacy and security while using the Internet. It uses your email address to authenticate your access to the service.  We also receive your name sometimes, depending on your authentication provider."
                    font.pixelSize: 18
                    wrapMode: Text.Wrap
                }
            }
        }

        footer: DialogButtonBox {
            TextButton {
                objectName: "gotIt"
                text: "got it"
                onClicked: {
                    stateObject.termsAccepted()
                    termsDialog.close()
                }
            }
        }
    }
}
