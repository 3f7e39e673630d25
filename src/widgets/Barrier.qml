import QtQuick
import Corvane

// The barrier behind a modal pop-up (its Overlay.modal).
Rectangle {
    color: Theme.barrier
}
