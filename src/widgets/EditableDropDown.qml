import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Corvane

// A text field with a drop-down arrow: the user types a value or picks one
// of `items` from the menu under the field. The rules (what typing selects,
// which callback hears of what, the start text, `value`) are those of
// EditableDropDownState; this view draws the field, the arrow and the menu.
//
// Callbacks are JavaScript functions, null when not given:
//     changedHandler(item), selectedHandler(item), textChangedHandler(text).
// `text` is the field's text, for the owner to read and write.
Item {
    id: dropdown

    // Grey hint inside the empty field; a read-only field without an
    // initial value starts with it as its text.
    property string hintText: ""
    property string labelText: ""
    property var items: []
    // function(item) returning the item's text; null: the item as text.
    property var itemToString: null
    property var changedHandler: null
    property var selectedHandler: null
    property var textChangedHandler: null
    // The item selected when the control is created; null for none.
    property var initialValue: null
    // An item to select from outside: each write is a build of the control
    // that applies it; then it is cleared.
    property alias value: controlState.value
    // Builds a menu row in place of the item's text: a component with a
    // `modelItem` property, which gets the row's item.
    property Component itemDelegate: null
    // The field's maximum length; -1 means none. It holds the typing back
    // only when maxLengthEnforced is true.
    property int maxLength: -1
    property bool maxLengthEnforced: false
    property bool readOnly: false
    // function(text) returning an error text, or null/"" when valid; run by
    // validate().
    property var validator: null
    property alias inputMethodHints: field.inputMethodHints
    property alias text: controlState.text
    readonly property EditableDropDownState dropState: controlState
    readonly property bool menuOpen: menu.opened
    // The rows of the open menu, made when it opens.
    property var menuEntries: []
    // The validator's last error; "" when the text was valid.
    property string errorText: ""

    implicitWidth: 280
    implicitHeight: column.implicitHeight

    // Runs the validator over the text, shows its error under the field and
    // answers whether the text is valid.
    function validate() {
        const check = dropdown.validator
        const error = typeof check === "function" ? check(controlState.text) : null
        dropdown.errorText = error ? String(error) : ""
        return dropdown.errorText === ""
    }

    // The arrow, or a tap on a read-only field: takes the keyboard focus
    // away, waits 200 ms, then opens the menu.
    function openMenu() {
        focusSink.forceActiveFocus()
        openDelay.restart()
    }

    // A choice in the menu.
    function choose(index) {
        menu.close()
        controlState.choose(index)
    }

    function showMenu() {
        try {
            if (dropdown.items.length === 0)
                return
            const texts = controlState.itemTexts
            const entries = []
            for (let i = 0; i < texts.length; ++i)
                entries.push({ text: texts[i], item: dropdown.items[i], last: i === texts.length - 1, control: dropdown })
            dropdown.menuEntries = entries
            menu.open()
        } catch (error) {
            controlState.menuFailed(String(error))
        }
    }

    EditableDropDownState {
        id: controlState

        items: dropdown.items
        itemToString: dropdown.itemToString
        hintText: dropdown.hintText
        readOnly: dropdown.readOnly
        initialValue: dropdown.initialValue
        changedHandler: dropdown.changedHandler
        selectedHandler: dropdown.selectedHandler
        textChangedHandler: dropdown.textChangedHandler

        // A value written after creation is this control's next build.
        onValueChanged: controlState.build()
    }

    // One row of the menu and, below all rows but the last, a divider. A
    // row reaches nothing outside it by id: its entry carries the control.
    Component {
        id: menuRow

        Column {
            id: row

            required property int index
            // { text, item, last, control }
            required property var modelData

            width: ListView.view ? ListView.view.width : 0

            ItemDelegate {
                objectName: "dropDownRow" + row.index
                width: parent.width
                height: 48
                Accessible.name: row.modelData.text
                onClicked: row.modelData.control.choose(row.index)

                contentItem: Label {
                    visible: row.modelData.control.itemDelegate === null
                    text: row.modelData.text
                    textFormat: Text.PlainText
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }

                Item {
                    id: ownRow
                    anchors.fill: parent
                    Component.onCompleted: {
                        const builder = row.modelData.control.itemDelegate
                        if (builder !== null)
                            builder.createObject(ownRow, { modelItem: row.modelData.item })
                    }
                }
            }

            Item {
                width: parent.width
                height: 16
                visible: !row.modelData.last
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 1
                    color: Theme.dark ? Qt.rgba(1, 1, 1, 0.12) : Qt.rgba(0, 0, 0, 0.12)
                }
            }
        }
    }

    // Takes the keyboard focus while the menu opens, so that no field of the
    // page keeps it; it reacts to no key.
    Item {
        id: focusSink
    }

    Timer {
        id: openDelay
        interval: 200
        onTriggered: dropdown.showMenu()
    }

    Column {
        id: column

        width: parent.width
        spacing: 2

        Label {
            width: parent.width
            visible: dropdown.labelText !== ""
            text: dropdown.labelText
            textFormat: Text.PlainText
            font.pixelSize: 12
            opacity: 0.7
        }

        TextField {
            id: field

            objectName: "dropDownField"
            width: parent.width
            rightPadding: 8 + 36 + 4
            text: controlState.text
            placeholderText: dropdown.hintText
            placeholderTextColor: Material.color(Material.Grey, Material.Shade400)
            // A read-only field holds its hint as its text until a choice:
            // grey like every hint, so that it does not read as a value.
            color: controlState.showsHint ? field.placeholderTextColor
                 : field.enabled ? dropdown.Material.foreground : dropdown.Material.hintTextColor
            readOnly: dropdown.readOnly
            maximumLength: dropdown.maxLength >= 0 && dropdown.maxLengthEnforced ? dropdown.maxLength : 32767
            onTextEdited: controlState.textEdited(field.text)

            TapHandler {
                enabled: dropdown.readOnly
                onTapped: dropdown.openMenu()
            }

            AbstractButton {
                id: arrow

                objectName: "dropDownArrow"
                width: 36
                height: 36
                anchors.right: parent.right
                anchors.rightMargin: 8
                anchors.verticalCenter: parent.verticalCenter
                focusPolicy: Qt.NoFocus
                enabled: dropdown.items.length > 0
                Accessible.name: "open the list"
                onClicked: dropdown.openMenu()

                contentItem: Icon {
                    name: "arrow_drop_down"
                    size: 32
                    color: dropdown.Material.foreground
                    opacity: arrow.enabled ? 0.8 : 0.3
                }
                background: Item {}
            }

            Popup {
                id: menu

                objectName: "dropDownMenu"
                y: field.height
                x: 0
                width: field.width
                padding: 0
                margins: 0
                modal: false
                focus: true
                closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

                background: Rectangle {
                    radius: 8
                    color: dropdown.Material.dialogColor
                    border.width: 1
                    border.color: Theme.dark ? Qt.rgba(1, 1, 1, 0.2) : Qt.rgba(0, 0, 0, 0.2)
                }

                contentItem: ListView {
                    implicitHeight: contentHeight
                    clip: true
                    boundsBehavior: Flickable.StopAtBounds
                    model: dropdown.menuEntries
                    delegate: menuRow
                    ScrollIndicator.vertical: ScrollIndicator {}
                }
            }
        }

        Label {
            width: parent.width
            visible: dropdown.errorText !== ""
            text: dropdown.errorText
            textFormat: Text.PlainText
            color: Material.color(Material.Red)
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}
