import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// The page of a screen shown through the UI service: the app bar (back arrow,
// title, help button) over the content, or a spinner while `loading`. The
// page ties its state to the service's request: the state learns the
// request's id, closing the state answers the request, and a page that goes
// away without closing tells the state so.
Page {
    id: page

    // The screen's state (a ScreenState).
    property ScreenState state: null
    // The UI service's request that this page answers by closing.
    property int requestId: 0
    property string helpPage
    // Shown in the app bar in place of the title when set.
    property Item titleItem: null
    // True while the screen's data are being loaded: a spinner in place of
    // the content.
    property bool loading: false
    // The app bar's search box; its trimmed text after each edit and when it
    // is submitted.
    property bool searchEnabled: false
    signal searchChanged(string text)
    signal searchSubmitted(string text)
    default property alias content: body.data
    // How far a snack bar reaches up over the page's bottom edge (the screen
    // stands 24 above the window's): floating buttons rise by it.
    readonly property real snackBarOverlap: Math.max(0, Ui.snackBarHeight - 24)

    objectName: "screenPage"

    Binding {
        when: page.state !== null
        target: page.state
        property: "requestId"
        value: page.requestId
    }

    Connections {
        target: page.state

        function onCloseRequested(result: var) {
            if (result === undefined || result === null)
                Ui.dismissed(page.requestId)
            else
                Ui.reply(page.requestId, String(result))
        }
    }

    Component.onDestruction: {
        if (page.state)
            page.state.viewClosed()
    }

    header: CorvaneAppBar {
        id: bar

        title: page.titleItem ? "" : page.title
        helpPage: page.helpPage
        showSearch: page.searchEnabled
        onSearchChanged: text => page.searchChanged(text)
        onSearchSubmitted: text => page.searchSubmitted(text)
        onBackPressed: {
            if (page.state)
                page.state.viewClosed()
            Ui.dismissed(page.requestId)
        }
    }

    // A title item of the screen's own sits in the middle of the bar.
    function placeTitleItem() {
        if (!page.titleItem)
            return
        page.titleItem.parent = bar
        page.titleItem.anchors.centerIn = bar
    }

    onTitleItemChanged: placeTitleItem()
    Component.onCompleted: placeTitleItem()

    Item {
        id: body
        anchors.fill: parent
        visible: !page.loading
    }

    BusyIndicator {
        objectName: "screenLoading"
        anchors.centerIn: parent
        visible: page.loading
        running: page.loading
        Material.accent: Theme.brand
    }
}
