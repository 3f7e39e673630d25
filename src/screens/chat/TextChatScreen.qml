import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Corvane

// The text chat's page: the connection strip, the messages (newest at the
// bottom) and the input bar. TextChatScreenState decides; the page is given
// it as `chatState`. Everything the peer sends is shown as plain text.
Page {
    id: page

    // The UI service's request that this page answers by closing.
    property int requestId: 0
    property TextChatScreenState chatState: null

    objectName: "textChatScreen"
    focus: true

    Binding {
        when: page.chatState !== null
        target: page.chatState
        property: "requestId"
        value: page.requestId
    }

    Connections {
        target: page.chatState

        function onCloseRequested(result: var) {
            if (result === undefined || result === null)
                Ui.dismissed(page.requestId)
            else
                Ui.reply(page.requestId, String(result))
        }

        function onScrollToNewest() {
            scrollLater.restart()
        }
    }

    Component.onCompleted: {
        if (page.chatState && page.requestId > 0)
            page.chatState.start()
        // The pop-up keeps the focus itself once open; typing, and refusing
        // Escape, need it in the field.
        focusLater.start()
    }

    // The list lays out the new row first.
    Timer {
        id: scrollLater
        interval: 0
        onTriggered: page.scrollToNewest()
    }

    Timer {
        id: focusLater
        interval: 0
        onTriggered: field.forceActiveFocus()
    }

    Component.onDestruction: {
        if (page.chatState)
            page.chatState.viewClosed()
    }

    // Escape (the back request a page may refuse) does not close the
    // pop-up: the state decides what back means for the chat. The pop-up
    // takes Escape as a shortcut, which only the item with the focus can
    // override, so the page and its field both refuse it, and the buttons
    // leave the focus in the field.
    function refuseBack(event: KeyEvent) {
        if (event.key !== Qt.Key_Escape && event.key !== Qt.Key_Back)
            return
        event.accepted = true
        if (page.chatState)
            page.chatState.backPressed()
    }

    // The key's press follows its override: taken here, it does not reach
    // the pop-up, which would close on it.
    function swallowBack(event: KeyEvent) {
        if (event.key === Qt.Key_Escape || event.key === Qt.Key_Back)
            event.accepted = true
    }

    Keys.onShortcutOverride: event => page.refuseBack(event)
    Keys.onPressed: event => page.swallowBack(event)

    // Sends what is typed, and clears the field.
    function sendTyped() {
        if (field.text === "" || !page.chatState)
            return
        page.chatState.send(field.text)
        field.clear()
    }

    function scrollToNewest() {
        if (list.count === 0 || list.height <= 0)
            return
        scroll.from = list.contentY
        scroll.to = list.newestY
        scroll.restart()
    }

    header: CorvaneAppBar {
        title: "text chat"
        helpPage: "text-chat"
        onBackPressed: Ui.dismissed(page.requestId)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Rectangle {
            objectName: "connectionStrip"
            Layout.fillWidth: true
            implicitHeight: stripLabel.implicitHeight + 12
            color: page.chatState && page.chatState.connected ? "#ff1b5e20" : "#ffe65100"

            Label {
                id: stripLabel
                objectName: "stripText"
                anchors.fill: parent
                anchors.margins: 6
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
                color: "white"
                textFormat: Text.PlainText
                text: page.chatState ? page.chatState.stripText : ""
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ListView {
                id: list

                // contentY with the newest message at the bottom edge.
                readonly property real newestY: list.originY + list.contentHeight - list.height
                readonly property real awayFromNewest: Math.max(0, list.newestY - list.contentY)

                objectName: "messageList"
                anchors.fill: parent
                clip: true
                verticalLayoutDirection: ListView.BottomToTop
                boundsBehavior: Flickable.StopAtBounds
                spacing: 2
                model: page.chatState ? page.chatState.messages : []
                header: Item { height: 8 }
                footer: Item { height: 8 }
                ScrollBar.vertical: ScrollBar {}

                NumberAnimation {
                    id: scroll
                    target: list
                    property: "contentY"
                    duration: 300
                    easing.type: Easing.OutCubic
                }

                delegate: ChatBubbleRow {
                    required property var modelData
                    width: ListView.view.width
                    message: modelData
                }
            }

            RoundButton {
                objectName: "jumpToNewest"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 12
                visible: list.awayFromNewest > 200
                contentItem: Icon {
                    name: "keyboard_arrow_down"
                    size: 28
                    color: "white"
                }
                background: Rectangle {
                    radius: 20
                    color: "#ff336699"
                }
                Accessible.name: "newest message"
                onClicked: page.scrollToNewest()
            }
        }

        // The input bar rises clear of a snack bar along the window's bottom
        // edge (the screen stands 24 above it), which would otherwise take
        // a click meant for "send" (a text's snack bar stays until a click).
        Rectangle {
            Layout.fillWidth: true
            Layout.bottomMargin: Math.max(0, Ui.snackBarHeight - 24)
            implicitHeight: bar.implicitHeight + 12
            color: "#fff5f5f5"

            RowLayout {
                id: bar
                anchors.fill: parent
                anchors.margins: 6
                spacing: 4

                ToolButton {
                    objectName: "endCallButton"
                    focusPolicy: Qt.NoFocus
                    Layout.alignment: Qt.AlignBottom
                    contentItem: Icon {
                        name: "call_end"
                        size: 28
                        color: "#ffd32f2f"
                    }
                    Accessible.name: "End call"
                    ToolTip.visible: hovered
                    ToolTip.text: "End call"
                    onClicked: {
                        if (page.chatState)
                            page.chatState.hangUp()
                    }
                }

                ScrollView {
                    Layout.fillWidth: true
                    // Up to five lines; more scroll inside the field.
                    Layout.preferredHeight: Math.min(field.implicitHeight,
                                                     field.topPadding + field.bottomPadding
                                                     + 5 * fieldMetrics.lineSpacing)

                    TextArea {
                        id: field
                        objectName: "messageField"
                        placeholderText: "Write a message..."
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        focus: true
                        Keys.onShortcutOverride: event => page.refuseBack(event)
                        // Return sends, Shift+Return starts a new line.
                        Keys.onPressed: event => {
                            if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                                    && !(event.modifiers & Qt.ShiftModifier)) {
                                event.accepted = true
                                page.sendTyped()
                                return
                            }
                            page.swallowBack(event)
                        }
                    }
                }

                FontMetrics {
                    id: fieldMetrics
                    font: field.font
                }

                ToolButton {
                    objectName: "sendButton"
                    focusPolicy: Qt.NoFocus
                    Layout.alignment: Qt.AlignBottom
                    contentItem: Icon {
                        name: "send"
                        size: 28
                        color: "#ff339966"
                    }
                    Accessible.name: "Send message"
                    ToolTip.visible: hovered
                    ToolTip.text: "Send message"
                    onClicked: page.sendTyped()
                }
            }
        }
    }
}
