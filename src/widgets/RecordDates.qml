import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The "created ..." and "updated ..." lines of a record, centred, grey and
// italic.
ColumnLayout {
    id: dates

    property string created
    property string updated

    spacing: 2

    Repeater {
        model: [dates.created, dates.updated]

        delegate: Label {
            required property string modelData
            required property int index

            objectName: index === 0 ? "createdLine" : "updatedLine"
            Layout.fillWidth: true
            text: modelData
            textFormat: Text.PlainText
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            font.italic: true
            font.pixelSize: 12
            color: "grey"
        }
    }
}
