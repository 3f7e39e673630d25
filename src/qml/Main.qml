import QtQuick
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    title: "corvane"
    width: 800
    height: 600
    minimumWidth: 400
    minimumHeight: 400
    visible: true
    Material.theme: Material.System
}
