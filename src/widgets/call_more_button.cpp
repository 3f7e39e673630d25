/*
 * Keeps the pop-up's rows, position and closing timer. Rows are not stored: rowList() builds them
 * from the current values and actions whenever rows() or tap() needs them, so an index from one
 * fits the other as long as neither input has changed. Opening, tapping, releasing and leaving all
 * go through scheduleDismiss(), which alone decides whether the countdown may start.
 */
#include "widgets/call_more_button.h"

namespace corvane {

CallMoreButtonState::CallMoreButtonState(QObject* parent) : QObject(parent) {
    m_dismissTimer.setSingleShot(true);
    m_dismissTimer.setInterval(kDismissDelay);
    connect(&m_dismissTimer, &QTimer::timeout, this, &CallMoreButtonState::dismiss);
}

void CallMoreButtonState::setValues(const CallMoreValues& values) {
    // Passing equal values again causes no redraw. setActions has no such test, since
    // std::function objects cannot be compared.
    if (values == m_values)
        return;
    m_values = values;
    emit rowsChanged();
}

void CallMoreButtonState::setActions(CallMoreActions actions) {
    m_actions = std::move(actions);
    emit rowsChanged();
}

// The order is what tap() indexes: the six fixed rows are 0 to 5, "Flip camera" is 6 when present,
// and "Active speaker" comes last, at 7 or, without "Flip camera", at 6.
QList<CallMoreButtonState::Row> CallMoreButtonState::rowList() const {
    // A check row calls its toggle with the opposite of the value shown.
    const auto check = [](const char* key, const char* label, bool value, const char* iconOn, const char* iconOff,
                          const CallMoreActions::Toggle& toggle) {
        return Row{QString::fromUtf8(key),
                   QString::fromUtf8(label),
                   QString::fromUtf8(value ? iconOn : iconOff),
                   true,
                   value,
                   [toggle, value] {
                       // A toggle that is not set leaves its row visible, but a tap on it changes
                       // nothing.
                       if (toggle)
                           toggle(!value);
                   }};
    };
    const CallMoreValues& v = m_values;
    const CallMoreActions& a = m_actions;
    QList<Row> rows{
        check("startMuted", "Start muted", v.startMuted, "mic_off", "mic", a.onStartMuted),
        check("startCameraOff", "Start with camera off", v.startCameraOff, "videocam_off", "videocam",
              a.onStartCameraOff),
        // The icon font has no outlined form of the flip symbol.
        check("mirror", "Mirror", v.mirror, "flip", "flip", a.onMirror),
        check("lowBandwidth", "Low bandwidth", v.lowBandwidth, "signal_cellular_alt_2_bar", "signal_cellular_alt",
              a.onLowBandwidth),
        check("autoAccept", "Auto-accept", v.autoAccept, "add_call", "missed_video_call", a.onAutoAccept),
        check("fadeHangup", "Fade hang-up button", v.fadeHangup, "photo_camera", "photo_camera", a.onFadeHangup),
    };
    if (a.onFlipCamera)
        rows.append(Row{QStringLiteral("flipCamera"), QStringLiteral("Flip camera"), QStringLiteral("cameraswitch"),
                        false, false, a.onFlipCamera});
    // The optional is tested for having a value, so a value of false still shows the row,
    // unticked.
    if (v.activeSpeaker && a.onActiveSpeaker)
        rows.append(check("activeSpeaker", "Active speaker", *v.activeSpeaker, "record_voice_over",
                          "record_voice_over", a.onActiveSpeaker));
    return rows;
}

QVariantList CallMoreButtonState::rows() const {
    QVariantList rows;
    for (const Row& row : rowList())
        rows.append(QVariantMap{{QStringLiteral("key"), row.key},
                                {QStringLiteral("label"), row.label},
                                {QStringLiteral("icon"), row.icon},
                                {QStringLiteral("checkable"), row.checkable},
                                {QStringLiteral("checked"), row.checked}});
    return rows;
}

void CallMoreButtonState::show(const QRectF& button, const QSizeF& window) {
    if (m_open)
        return;
    // Flush with the button's right edge, its bottom 8 px above the button.
    m_panelRight = window.width() - button.x() - button.width();
    // In a window of 400 by 800, a button at (300, 700) that is 80 wide gives a right distance of
    // 20 and a bottom distance of 108.
    m_panelBottom = window.height() - button.y() + kPanelGap;
    m_open = true;
    // Must be cleared before scheduleDismiss(), which starts no timer while a mouse counts as
    // hovering.
    m_hovered = false;
    emit openChanged();
    scheduleDismiss();
}

void CallMoreButtonState::tap(int index) {
    const QList<Row> rows = rowList();
    if (!m_open || index < 0 || index >= rows.size())
        return;
    // The local list holds its own copy of the callback, so the owner may call setValues or
    // setActions from inside it. If the callback closes the pop-up, scheduleDismiss() finds it
    // closed and starts nothing.
    rows.at(index).tap();
    scheduleDismiss();
}

void CallMoreButtonState::dismiss() {
    cancelDismiss();
    m_hovered = false;
    if (!m_open)
        return;
    m_open = false;
    emit openChanged();
}

void CallMoreButtonState::setPressed(bool pressed) {
    if (pressed)
        cancelDismiss();
    else
        scheduleDismiss();
}

void CallMoreButtonState::setHovered(bool hovered) {
    // Repeated reports of the same state are dropped, so they cannot restart the countdown.
    if (!m_open || hovered == m_hovered)
        return;
    m_hovered = hovered;
    if (hovered)
        cancelDismiss();
    else
        scheduleDismiss();
}

void CallMoreButtonState::scheduleDismiss() {
    // A mouse resting on the panel holds it open, a tap on a row included;
    // its leaving starts the timer.
    if (!m_open || m_hovered)
        return;
    // Starting a running timer begins the full delay again, so a touch after 7 of the 8 seconds
    // gives another 8.
    m_dismissTimer.start();
}

void CallMoreButtonState::cancelDismiss() { m_dismissTimer.stop(); }

} // namespace corvane
