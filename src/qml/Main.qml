import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Corvane

ApplicationWindow {
    id: window
    title: "corvane"
    width: 800
    height: 600
    minimumWidth: 400
    minimumHeight: 400
    visible: true
    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.brand
    Material.accent: Theme.brand

    onClosing: ShellWindow.closed()
    onActiveChanged: if (active) ShellWindow.focused()

    // Until the performance tier is known.
    Rectangle {
        anchors.fill: parent
        visible: !AppPerformanceController.ready
        color: Theme.dark ? "black" : "white"
        Label {
            anchors.centerIn: parent
            text: "loading..."
            font.bold: true
            color: Theme.dark ? "white" : "black"
        }
    }

    StackView {
        id: pages
        anchors.fill: parent
        visible: AppPerformanceController.ready
        // No page transitions.
        pushEnter: null
        pushExit: null
        popEnter: null
        popExit: null
        initialItem: OrientationCover {
            HomePage {
                anchors.fill: parent
                snackBarHeight: window.snackBarHeight
                onLicensesRequested: function(version) {
                    const licensePage = pages.push("qrc:/qt/qml/Corvane/widgets/LicensePage.qml",
                                                   { version: version })
                    licensePage.finished.connect(function() {
                        if (pages.currentItem === licensePage)
                            pages.pop()
                    })
                }
            }
        }
    }

    // A press on a pop-up stays with the pop-up, and the second press of a
    // double click that opened or closed one goes nowhere.
    ClickShield {
        overlay: window.Overlay.overlay
    }

    // The help viewer, above the home page and the screens.
    HelpHost {}

    // The dialogs that the program's state code asks for.
    Connections {
        target: Ui

        function onAlertRequested(id: int, title: string, text: string, buttons: list<string>,
                                  fills: list<color>, held: string) {
            const alert = alertComponent.createObject(window.contentItem, {
                requestId: id, title: title, message: text, buttonTexts: buttons, buttonFills: fills,
                heldButton: held, widest: window.width - 96
            })
            alert.widest = Qt.binding(() => window.width - 96)
        }

        function onChooserRequested(id: int, providers: list<string>) {
            chooserComponent.createObject(window.contentItem, { requestId: id, providers: providers })
        }

        function onProgressRequested(id: int, text: string, dismissible: bool) {
            progressComponent.createObject(window.contentItem, {
                requestId: id, message: text, dismissible: dismissible
            })
        }

        function onSnackBarRequested(text: string, subtitle: string, image: string, icon: string,
                                     iconColour: color, iconSize: int, background: color, durationMs: int,
                                     stays: bool, textSize: int, minTextSize: int, bold: bool, action: string,
                                     actionId: int, subtitleLines: int) {
            snackLoader.active = true
            const bar = snackLoader.item as SnackBarHost
            bar.show({ text: text, subtitle: subtitle, image: image, icon: icon, iconColour: iconColour,
                       iconSize: iconSize, background: background, textSize: textSize,
                       minTextSize: minTextSize, bold: bold, action: action, actionId: actionId,
                       subtitleLines: subtitleLines },
                     durationMs, stays)
        }

        function onSnackBarsCleared() {
            const bar = snackLoader.item as SnackBarHost
            if (bar)
                bar.dismiss()
        }

        function onScreenRequested(id: int, host: int, dialog: bool, page: url, properties: var, fullWindow: bool,
                                   keptOnClickBeside: bool) {
            // A page inside a screen goes on that screen's own stack, while
            // the screen is open.
            for (const open in window.modalScreens)
                if (!window.modalScreens[open])
                    delete window.modalScreens[open]
            const hostScreen = host > 0 ? window.modalScreens[host] : null
            if (hostScreen) {
                hostScreen.pushPage(id, page, properties)
                return
            }
            const component = Qt.createComponent("qrc:/qt/qml/Corvane/widgets/ModalScreen.qml")
            if (component.status !== Component.Ready) {
                console.warn("the screen is not available:", component.errorString())
                Ui.dismissed(id)
                return
            }
            const modal = component.createObject(window.contentItem, {
                requestId: id, page: page, pageProperties: properties, asDialog: dialog,
                fullWindow: fullWindow, keptOnClickBeside: keptOnClickBeside
            })
            // A screen that has closed is destroyed, and reads null here.
            window.modalScreens[id] = modal
        }
    }

    // The modal screens by the request that opened them; a closed one is
    // null until the next request drops it.
    property var modalScreens: ({})

    Component {
        id: alertComponent

        Dialog {
            id: alert

            objectName: "alert-" + requestId
            property int requestId
            property string message
            property list<string> buttonTexts
            // The colour of each button, in order.
            property list<color> buttonFills
            // The widest the text may be: the window's width less the margins.
            property real widest: 400
            property bool answered: false
            // The button whose press leaves the dialog open, its buttons
            // disabled, until its owner closes it; none when empty.
            property string heldButton
            property bool holding: false
            // The buttons for the delegates, which reach nothing outside them
            // by id.
            readonly property var buttons: {
                const out = []
                for (let i = 0; i < buttonTexts.length; ++i)
                    out.push({ text: buttonTexts[i], fill: buttonFills[i] })
                return out
            }

            modal: true
            focus: true
            Overlay.modal: Barrier {}
            background: Sheet {}
            anchors.centerIn: Overlay.overlay
            closePolicy: alert.holding ? Popup.NoAutoClose : Popup.CloseOnPressOutside | Popup.CloseOnEscape
            // A long text wraps inside the window instead of running past it.
            // The label sits in an item of its own: the dialog sizes that
            // item, the label keeps the width its text needs.
            Item {
                implicitWidth: alertLabel.width
                implicitHeight: alertLabel.implicitHeight

                TextMetrics {
                    id: alertMetrics
                    font: alertLabel.font
                    text: alert.message
                }

                Label {
                    id: alertLabel
                    objectName: "alertText"
                    width: Math.ceil(Math.min(alertMetrics.advanceWidth, alert.widest))
                    text: alert.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                }
            }

            footer: DialogButtonBox {
                Repeater {
                    model: alert.buttons

                    delegate: TextButton {
                        required property var modelData

                        objectName: "alertButton-" + modelData.text
                        text: modelData.text
                        fill: modelData.fill
                    }
                }

                enabled: !alert.holding

                onClicked: function(button) {
                    alert.answered = true
                    if (alert.heldButton !== "" && button.text === alert.heldButton) {
                        alert.holding = true
                        Ui.reply(alert.requestId, button.text)
                        return
                    }
                    Ui.reply(alert.requestId, button.text)
                    alert.close()
                }
            }

            // Closes when its own request is answered, whoever answered it,
            // unless it is held open; other dialogs stay open.
            Connections {
                target: Ui

                function onAnswered(id: int) {
                    if (id === alert.requestId && !alert.holding) {
                        alert.answered = true
                        alert.close()
                    }
                }

                function onProgressCloseRequested(id: int) {
                    if (id === alert.requestId)
                        alert.close()
                }
            }

            Component.onCompleted: open()

            onClosed: {
                if (!answered)
                    Ui.dismissed(requestId)
                if (heldButton !== "")
                    Ui.progressClosed(requestId)
                destroy()
            }
        }
    }

    Component {
        id: chooserComponent

        LoginScreen {
            id: chooser

            property int requestId
            property bool answered: false

            focus: true
            Overlay.modal: Barrier {}
            onChosen: function(connection) {
                answered = true
                Ui.reply(requestId, connection)
            }
            Component.onCompleted: open()
            onClosed: {
                if (!answered)
                    Ui.dismissed(requestId)
                destroy()
            }
        }
    }

    Component {
        id: progressComponent

        Popup {
            id: progress

            objectName: "progressDialog"
            property int requestId
            property string message
            // A click beside the dialog closes it.
            property bool dismissible: true

            modal: true
            Overlay.modal: Barrier {}
            background: Sheet {}
            anchors.centerIn: Overlay.overlay
            closePolicy: dismissible ? Popup.CloseOnPressOutside : Popup.NoAutoClose

            Connections {
                target: Ui

                function onProgressCloseRequested(id: int) {
                    if (id === progress.requestId)
                        progress.close()
                }
            }

            RowLayout {
                spacing: 16

                BusyIndicator {
                    running: true
                    Material.accent: Theme.brand
                }

                Label {
                    text: progress.message
                    textFormat: Text.PlainText
                }
            }

            onClosed: {
                Ui.progressClosed(requestId)
                destroy()
            }
            Component.onCompleted: open()
        }
    }

    // The snack bar, made when the first one shows: the window's first frame
    // has none.
    Loader {
        id: snackLoader
        active: false
        source: "SnackBarHost.qml"
    }
    readonly property real snackBarHeight: (snackLoader.item as SnackBarHost)?.barHeight ?? 0

    Binding {
        target: Ui
        property: "snackBarHeight"
        value: window.snackBarHeight
    }
}
