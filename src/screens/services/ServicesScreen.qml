pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// The services screen's view: the account's subscriptions in a small framed
// list, its services under them, and the "wizards" button;
// ServicesScreenState decides.
ScreenPage {
    id: page

    readonly property ServicesScreenState servicesState: ServicesScreenState {}
    readonly property color headingColour: Theme.dark ? Qt.rgba(1, 1, 1, 0.7) : Qt.rgba(0, 0, 0, 0.45)
    readonly property color dividerColour: Theme.dark ? "#33ffffff" : "#1f000000"

    objectName: "servicesScreen"
    title: "services"
    helpPage: "services"
    state: page.servicesState
    loading: page.servicesState.loading
    searchEnabled: true
    onSearchChanged: text => page.servicesState.query = text
    onSearchSubmitted: text => page.servicesState.query = text

    // A page that the UI service did not open (such as the QML load test)
    // loads nothing.
    Component.onCompleted: {
        if (page.requestId > 0)
            page.servicesState.start()
    }

    component Heading: Label {
        x: 16
        width: parent ? parent.width - 32 : 0
        topPadding: 16
        bottomPadding: 8
        textFormat: Text.PlainText
        font.pixelSize: 24
        font.bold: true
        color: page.headingColour
    }

    Flickable {
        objectName: "servicesColumn"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: column

            width: parent.width

            Heading {
                text: "subscriptions"
            }

            Label {
                objectName: "noSubscriptions"
                visible: page.servicesState.noSubscriptions
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                topPadding: 8
                bottomPadding: 8
                text: "no subscriptions"
                textFormat: Text.PlainText
            }

            Rectangle {
                objectName: "subscriptionBox"
                visible: !page.servicesState.noSubscriptions
                x: 16
                width: parent.width - 32
                height: 100
                radius: 8
                color: "transparent"
                border.width: 1
                border.color: page.dividerColour

                ListView {
                    anchors.fill: parent
                    // Inside the rounded corners.
                    anchors.margins: 4
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: page.servicesState.subscriptionRows
                    ScrollIndicator.vertical: ScrollIndicator {}

                    delegate: SwipeRow {
                        id: subscriptionRow

                        required property var modelData

                        width: ListView.view ? ListView.view.width : 0
                        screenState: subscriptionRow.modelData.state
                        key: subscriptionRow.modelData.key
                        deleteLabel: "delete subscription"
                        onDismissRequested: page.servicesState.swipeSubscription(subscriptionRow.modelData.key)

                        Column {
                            width: parent ? parent.width : 0
                            leftPadding: 16
                            rightPadding: 16
                            topPadding: 8
                            bottomPadding: 8
                            spacing: 2

                            Label {
                                width: parent.width - 32
                                text: subscriptionRow.modelData.name
                                textFormat: Text.PlainText
                                font.pixelSize: 16
                                elide: Text.ElideRight
                            }

                            Label {
                                width: parent.width - 32
                                visible: text !== ""
                                text: subscriptionRow.modelData.description
                                textFormat: Text.PlainText
                                color: page.headingColour
                                wrapMode: Text.Wrap
                            }

                            Item {
                                width: parent.width - 32
                                height: statusLabel.implicitHeight

                                Label {
                                    id: statusLabel
                                    anchors.left: parent.left
                                    text: subscriptionRow.modelData.status
                                    textFormat: Text.PlainText
                                }

                                Label {
                                    anchors.right: parent.right
                                    text: subscriptionRow.modelData.credits
                                    textFormat: Text.PlainText
                                }
                            }
                        }
                    }
                }
            }

            Heading {
                text: "services"
            }

            Label {
                objectName: "noServices"
                visible: page.servicesState.noServices
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                topPadding: 8
                text: "           no services.\nadd a service to get started"
                textFormat: Text.PlainText
            }

            Repeater {
                model: page.servicesState.serviceRows

                delegate: Column {
                    id: serviceRow

                    required property var modelData
                    required property int index

                    width: column.width

                    Rectangle {
                        visible: serviceRow.index > 0
                        width: parent.width
                        height: 1
                        color: page.dividerColour
                    }

                    SwipeRow {
                        screenState: serviceRow.modelData.state
                        key: serviceRow.modelData.key
                        deleteLabel: "delete service"
                        selected: serviceRow.modelData.selected
                        onDismissRequested: page.servicesState.swipeService(serviceRow.modelData.key)
                        onClicked: page.servicesState.tapService(serviceRow.modelData.key)

                        ListRow {
                            title: serviceRow.modelData.name
                            subtitle: serviceRow.modelData.description
                            subtitleSize: 12
                            subtitleColor: page.headingColour
                        }
                    }
                }
            }

            // Room to scroll the last row above the floating button.
            Item {
                width: parent.width
                height: 130
            }
        }
    }

    FabButton {
        id: fab

        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        anchors.bottomMargin: 16 + page.snackBarOverlap
        buttonState.initialState: "wizard"
        buttonState.states: [{ key: "wizard", icon: "auto_fix_high", label: "wizards" }]
    }

    Connections {
        target: fab.buttonState

        function onPressed() {
            page.servicesState.openWizards()
        }
    }
}
