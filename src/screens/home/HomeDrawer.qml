import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The home page's navigation drawer: the header with the picture, the
// greeting and the e-mail line, then one row per screen. Every row first
// closes the drawer, then acts. Made when the menu first opens it.
Drawer {
    id: drawer

    // The home page's state: the header's lines and picture, and what the
    // items do.
    property HomePageState homeState: null

    objectName: "drawer"
    width: Math.min(304, (Overlay.overlay?.width ?? 0) * 0.85)
    height: Overlay.overlay?.height ?? 0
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
        // A snack bar lies over the drawer's foot: the rows scroll on clear
        // of it.
        bottomMargin: Ui.snackBarHeight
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
                        source: drawer.homeState?.avatar ?? ""
                        sourceSize.width: 80
                        sourceSize.height: 80
                    }
                    Label {
                        objectName: "welcomeLine"
                        Layout.fillWidth: true
                        text: drawer.homeState?.welcomeText ?? ""
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 16
                        elide: Text.ElideRight
                    }
                    Label {
                        objectName: "emailLine"
                        Layout.fillWidth: true
                        text: drawer.homeState?.emailText ?? ""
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
                iconName: drawer.homeState?.loginIcon ?? "login"
                accessibleLabel: drawer.homeState?.loginIconLabel ?? ""
                text: drawer.homeState?.loginText ?? ""
                onClicked: {
                    drawer.close()
                    drawer.homeState?.loginTileTapped()
                }
                onPressAndHold: drawer.homeState?.loginTilePressedLong()
            }
            DrawerItem {
                objectName: "drawer-wizards"
                visible: !(drawer.homeState?.singleProvider ?? false)
                iconName: "auto_fix_high"
                text: "wizards"
                onClicked: {
                    drawer.close()
                    drawer.homeState?.openScreen("wizards")
                }
            }
            DrawerItem {
                objectName: "drawer-services"
                visible: !(drawer.homeState?.singleProvider ?? false)
                iconName: "web_stories"
                text: "services"
                onClicked: {
                    drawer.close()
                    drawer.homeState?.openScreen("services")
                }
            }
            DrawerItem {
                objectName: "drawer-networks"
                iconName: "hub"
                text: "networks"
                onClicked: {
                    drawer.close()
                    drawer.homeState?.openScreen("networks")
                }
            }
            DrawerItem {
                objectName: "drawer-devices"
                iconName: "devices"
                text: "devices"
                onClicked: {
                    drawer.close()
                    drawer.homeState?.openScreen("devices")
                }
            }
            DrawerItem {
                objectName: "drawer-accounts"
                iconName: "person"
                text: "accounts"
                onClicked: {
                    drawer.close()
                    drawer.homeState?.openScreen("accounts")
                }
            }
            DrawerItem {
                objectName: "drawer-settings"
                iconName: "settings"
                text: "settings"
                onClicked: {
                    drawer.close()
                    drawer.homeState?.openScreen("settings")
                }
            }
            DrawerItem {
                objectName: "drawer-ip"
                iconName: "info_outline"
                text: "connection status"
                onClicked: {
                    drawer.close()
                    drawer.homeState?.openScreen("ip")
                }
            }
            DrawerItem {
                objectName: "drawer-terms"
                visible: !(drawer.homeState?.singleProvider ?? false)
                iconName: "question_mark"
                accessibleLabel: "why corvane?"
                text: "why corvane?"
                onClicked: {
                    drawer.close()
                    drawer.homeState?.showTerms()
                }
            }
            DrawerItem {
                objectName: "drawer-about"
                iconName: "info"
                text: "about"
                onClicked: {
                    drawer.close()
                    drawer.homeState?.showAboutDialog()
                }
            }
            DrawerItem {
                objectName: "drawer-updates"
                iconName: "update"
                text: "check for updates"
                onClicked: {
                    drawer.close()
                    drawer.homeState?.checkForUpdates()
                }
            }
            Item {
                Layout.preferredHeight: 100
            }
        }
    }
}
