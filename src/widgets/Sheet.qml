import QtQuick
import QtQuick.Controls.Material

// The background of a dialog or pop-up, drawn by us: the style's own has a
// shadow that needs a shader not every renderer has, and without it nothing
// is drawn behind the dialog's content.
Rectangle {
    color: Material.dialogColor
    radius: 4
}
