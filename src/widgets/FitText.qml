import QtQuick
import QtQuick.Controls

// A label whose pixel size shrinks from `maxSize` to `minSize` until its
// plain text fits its width within `maximumLineCount` lines; below minSize it
// is elided.
Label {
    id: fit

    property real maxSize: 24
    property real minSize: 12
    // The pixel size the text is drawn at.
    readonly property alias fittedSize: probe.fitted

    // Lays the text out at each size, largest first, until it is not cut.
    // The probe is set up here, not by bindings, so that it never lags
    // behind the change that asked for the refit.
    function refit() {
        probe.width = fit.width - fit.leftPadding - fit.rightPadding
        probe.font = fit.font
        probe.text = fit.text
        probe.maximumLineCount = fit.maximumLineCount
        probe.wrapMode = fit.maximumLineCount > 1 ? Text.Wrap : Text.NoWrap
        let size = fit.maxSize
        if (probe.width > 0) {
            for (; size > fit.minSize; --size) {
                probe.font.pixelSize = size
                if (!probe.truncated && probe.contentWidth <= probe.width)
                    break
            }
        }
        probe.fitted = Math.max(size, fit.minSize)
    }

    textFormat: Text.PlainText
    maximumLineCount: 1
    wrapMode: maximumLineCount > 1 ? Text.Wrap : Text.NoWrap
    elide: Text.ElideRight
    font.pixelSize: fittedSize

    onWidthChanged: refit()
    onTextChanged: refit()
    onMaxSizeChanged: refit()
    onMinSizeChanged: refit()
    onMaximumLineCountChanged: refit()
    onLeftPaddingChanged: refit()
    onRightPaddingChanged: refit()
    onFontChanged: refit()
    Component.onCompleted: refit()

    Text {
        id: probe

        property real fitted: fit.maxSize

        visible: false
        textFormat: Text.PlainText
        elide: Text.ElideRight
    }
}
