import QtQuick
import QtQuick.Controls
import Corvane

// The page of a screen that is not built yet: its title and what it is.
Page {
    id: placeholder

    // The UI service's request that this page answers by closing.
    property int requestId: 0
    property string text
    // The screen's help page, which its help button opens.
    property string helpPage
    // The screen's own object, when it has one.
    property QtObject screen: null
    property string serverUrl
    property string roomId

    objectName: "screenPlaceholder"

    header: CorvaneAppBar {
        title: placeholder.title
        helpPage: placeholder.helpPage
        onBackPressed: Ui.dismissed(placeholder.requestId)
    }

    Label {
        anchors.centerIn: parent
        text: placeholder.text
        textFormat: Text.PlainText
    }
}
