pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

// The wizards screen's view: the searchable catalogue of the setup wizards
// in a framed list, and the "login" button while nobody is signed in;
// WizardsScreenState decides.
ScreenPage {
    id: page

    readonly property WizardsScreenState wizardsState: WizardsScreenState {}
    readonly property color dividerColour: Theme.dark ? "#33ffffff" : "#1f000000"

    objectName: "wizardsScreen"
    title: "wizards"
    helpPage: "wizards"
    state: page.wizardsState
    loading: page.wizardsState.loading
    searchEnabled: true
    onSearchChanged: text => page.wizardsState.query = text
    onSearchSubmitted: text => page.wizardsState.query = text

    // A page that the UI service did not open (such as the QML load test)
    // loads nothing.
    Component.onCompleted: {
        if (page.requestId > 0)
            page.wizardsState.start()
    }

    Rectangle {
        objectName: "wizardsFrame"
        anchors.fill: parent
        anchors.margins: 8
        color: "transparent"
        border.width: 1
        border.color: page.dividerColour

        RecordList {
            objectName: "wizardList"
            anchors.fill: parent
            // Inside the frame's line.
            anchors.margins: 1
            model: page.wizardsState.rows
            refreshing: page.wizardsState.refreshing
            onRefresh: page.wizardsState.refresh()

            delegate: Column {
                id: wizardRow

                required property var modelData
                required property int index

                width: ListView.view ? ListView.view.width : 0

                Rectangle {
                    visible: wizardRow.index > 0
                    width: parent.width
                    height: 1
                    color: page.dividerColour
                }

                ItemDelegate {
                    id: tile

                    objectName: "wizardRow-" + wizardRow.modelData.index
                    width: parent.width
                    enabled: wizardRow.modelData.enabled
                    opacity: tile.enabled ? 1 : 0.38
                    leftPadding: 16
                    rightPadding: 16
                    topPadding: 8
                    bottomPadding: 8
                    // Reached with Tab, as the delegates of a list are not.
                    focusPolicy: Qt.StrongFocus
                    Accessible.name: wizardRow.modelData.title
                    // A plain tint when pressed or under the pointer: the
                    // style's ripple spills over the rows above under the
                    // software renderer.
                    background: Rectangle {
                        implicitHeight: 72
                        color: tile.down ? Qt.rgba(0.5, 0.5, 0.5, 0.3) : tile.hovered ? Qt.rgba(0.5, 0.5, 0.5, 0.15)
                                                                                      : "transparent"
                    }
                    onClicked: page.wizardsState.tapWizard(wizardRow.modelData.index)

                    contentItem: RowLayout {
                        spacing: 16

                        Icon {
                            Layout.alignment: Qt.AlignVCenter
                            name: wizardRow.modelData.icon
                            size: 48
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            Label {
                                objectName: "wizardTitle"
                                Layout.fillWidth: true
                                text: wizardRow.modelData.title
                                textFormat: Text.PlainText
                                font.pixelSize: 16
                                font.bold: true
                                elide: Text.ElideRight
                            }

                            FitText {
                                objectName: "wizardDescription"
                                Layout.fillWidth: true
                                text: wizardRow.modelData.description
                                maxSize: 12
                                minSize: 8
                                maximumLineCount: 4
                            }
                        }
                    }

                    FocusFrame {
                        anchors.margins: 2
                    }
                }
            }
        }
    }

    FabButton {
        id: fab

        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        anchors.bottomMargin: 16 + page.snackBarOverlap
        buttonState.visible: page.wizardsState.fabShown
        buttonState.initialState: "login"
        buttonState.states: [{ key: "login", icon: "login", label: "login" }]
    }

    Connections {
        target: fab.buttonState

        function onPressed() {
            page.wizardsState.fabPressed(fab.buttonState.fab.key)
        }
    }
}
