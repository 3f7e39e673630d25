import QtQuick
import QtQuick.Controls
import Corvane

// The top bar of the screens: a back arrow, the centred title, a help button
// and, on screens that list things, a search box.
ToolBar {
    id: bar

    property string title
    property string helpPage
    // Shown in place of the title text when set.
    property Component customTitle: null
    property bool showSearch: false
    readonly property string searchText: search.text.trim()
    readonly property bool searchFocused: search.activeFocus

    // The trimmed search text after every edit, and when it is submitted.
    signal searchChanged(string text)
    signal searchSubmitted(string text)
    // The back arrow: the page closes (the navigation handles it).
    signal backPressed()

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

    TapHandler {
        // A tap beside the search box takes the focus away from it.
        onTapped: search.focus = false
    }

    ToolButton {
        id: back
        objectName: "backButton"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        contentItem: Icon {
            name: "arrow_back"
            size: 32
            color: "white"
        }
        Accessible.name: "back"
        onClicked: bar.backPressed()

        FocusFrame {
            frameColor: "white"
        }
    }

    Item {
        id: titleArea
        anchors.verticalCenter: parent.verticalCenter
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.horizontalCenterOffset: bar.searchFocused ? -width / 5 : 0
        width: bar.customTitle ? titleLoader.implicitWidth : plainTitle.implicitWidth
        height: bar.customTitle ? titleLoader.implicitHeight : plainTitle.implicitHeight
        Behavior on anchors.horizontalCenterOffset {
            NumberAnimation { duration: 250; easing.type: Easing.InOutQuad }
        }
        // Shrinks to fit between the buttons (and the search box).
        FitText {
            id: plainTitle
            objectName: "appBarTitle"
            visible: !bar.customTitle
            width: Math.max(0, Math.min(titleMetrics.advanceWidth + 1, bar.width - 2 * (bar.showSearch ? 116 : 64)))
            text: bar.title
            color: "white"
            maxSize: 24
            minSize: 14
            horizontalAlignment: Text.AlignHCenter

            TextMetrics {
                id: titleMetrics
                font.family: plainTitle.font.family
                font.pixelSize: plainTitle.maxSize
                text: bar.title
            }
        }
        Loader {
            id: titleLoader
            active: bar.customTitle !== null
            sourceComponent: bar.customTitle
        }
    }

    TextField {
        id: search
        objectName: "searchField"
        visible: bar.showSearch
        anchors.right: parent.right
        anchors.rightMargin: 56
        anchors.verticalCenter: parent.verticalCenter
        width: activeFocus ? 200 : 50
        Behavior on width {
            NumberAnimation { id: widening; duration: 250; easing.type: Easing.InOutQuad }
        }
        // At rest the box is as wide as its icon: the hint shows once it
        // has opened.
        placeholderText: activeFocus && !widening.running ? "search" : ""
        Accessible.name: "search"
        placeholderTextColor: "#ccffffff"
        color: "white"
        font.pixelSize: 16
        leftPadding: 30
        // The text on the pill's middle line (the style leaves room below
        // for an underline that this box does not draw).
        topPadding: 8
        bottomPadding: 8
        background: Rectangle {
            radius: 20
            color: "#40000000"
            Icon {
                anchors.left: parent.left
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                name: "search"
                size: 20
                color: "white"
            }
        }
        onTextEdited: bar.searchChanged(bar.searchText)
        onAccepted: bar.searchSubmitted(bar.searchText)
    }

    // A page without a help page (the licence page) has no help button.
    ToolButton {
        id: help
        objectName: "helpButton"
        visible: bar.helpPage !== ""
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        contentItem: Icon {
            name: "help_outline"
            size: 32
            color: "white"
        }
        Accessible.name: "help"
        onClicked: Help.open(bar.helpPage)

        FocusFrame {
            frameColor: "white"
        }
    }
}
