import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// The accounts screen's view: a section per account with its picture and
// name over the account's members, and the "invite" button;
// AccountScreenState decides.
ScreenPage {
    id: page

    readonly property AccountScreenState accountsState: AccountScreenState {}

    title: "accounts"
    helpPage: "accounts"
    state: page.accountsState
    loading: page.accountsState.loading
    searchEnabled: true
    onSearchChanged: text => page.accountsState.query = text
    onSearchSubmitted: text => page.accountsState.query = text

    // A page that the UI service did not open (such as the QML load test)
    // loads nothing.
    Component.onCompleted: {
        if (page.requestId > 0)
            page.accountsState.start()
    }

    RecordList {
        objectName: "accountList"
        anchors.fill: parent
        model: page.accountsState.rows
        refreshing: page.accountsState.refreshing
        onRefresh: page.accountsState.refresh()
        // A delegate reaches nothing outside it by id: each row's map
        // carries the state.
        delegate: Item {
            id: memberRow

            required property var modelData
            readonly property AccountScreenState screenState: memberRow.modelData.state || null
            readonly property bool isHeader: memberRow.modelData.kind === "header"

            objectName: (memberRow.isHeader ? "" : "memberRow-") + memberRow.modelData.key
            width: ListView.view ? ListView.view.width : 0
            height: memberRow.isHeader ? header.height : box.height + 8

            // An account's heading: its picture and name over a line.
            Column {
                id: header

                visible: memberRow.isHeader
                width: memberRow.width
                topPadding: memberRow.modelData.section !== "0" ? 20 : 8

                Row {
                    x: 16
                    height: 80
                    spacing: 16

                    CirclePicture {
                        objectName: "accountPicture"
                        anchors.verticalCenter: parent.verticalCenter
                        size: 64
                        url: memberRow.isHeader ? memberRow.modelData.pictureUrl : ""
                        fallback: "qrc:/assets/account-picture-50.png"
                    }

                    Label {
                        objectName: "accountName"
                        anchors.verticalCenter: parent.verticalCenter
                        text: memberRow.isHeader ? memberRow.modelData.name : ""
                        textFormat: Text.PlainText
                        font.bold: true
                        font.pixelSize: 20
                    }
                }

                Rectangle {
                    width: header.width
                    height: 1
                    color: Theme.dark ? "#33ffffff" : "#1f000000"
                }
            }

            // A member in its own box.
            Rectangle {
                id: box

                visible: !memberRow.isHeader
                x: 8
                y: 4
                width: memberRow.width - 16
                height: memberRow.isHeader ? 0 : swipe.height
                radius: 8
                clip: true
                color: Theme.dark ? "black" : "white"
                border.width: 1
                border.color: Theme.dark ? "#55ffffff" : "#33000000"

                SwipeRow {
                    id: swipe

                    width: box.width
                    screenState: memberRow.screenState
                    key: memberRow.isHeader ? "" : memberRow.modelData.key
                    deleteLabel: "delete member"
                    swipeEnabled: !memberRow.isHeader && memberRow.modelData.swipeEnabled
                    onDismissRequested: memberRow.screenState.swipeMember(memberRow.modelData.key)
                    onClicked: memberRow.screenState.tapMember(memberRow.modelData.key)

                    Item {
                        width: parent ? parent.width : 0
                        implicitHeight: 64
                        height: 64

                        CirclePicture {
                            objectName: "memberPicture"
                            x: 12
                            anchors.verticalCenter: parent.verticalCenter
                            size: 48
                            data: memberRow.isHeader ? "" : memberRow.modelData.userPicture
                            url: memberRow.isHeader ? "" : memberRow.modelData.pictureUrl
                        }

                        ListRow {
                            x: 64
                            width: parent.width - 64
                            anchors.verticalCenter: parent.verticalCenter
                            title: memberRow.isHeader ? "" : memberRow.modelData.name
                            subtitle: memberRow.isHeader ? "" : memberRow.modelData.email
                            subtitleSize: 14
                        }
                    }
                }
            }
        }
    }

    FabButton {
        id: fab

        objectName: "inviteButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        anchors.bottomMargin: 16 + page.snackBarOverlap
        buttonState.visible: page.accountsState.canInvite
        buttonState.initialState: "invite"
        buttonState.states: [{ key: "invite", icon: "group_add", label: "invite" }]
    }

    Connections {
        target: fab.buttonState

        function onPressed() {
            page.accountsState.inviteUser()
        }
    }
}
