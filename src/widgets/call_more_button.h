#pragma once

// The "More" button of the call bars: a small pop-up of call settings, each a
// row with a check box, and a "Flip camera" action. The button only shows
// the owner's values and calls the owner back; the owner stores the settings
// and passes its values again (setValues) after each change, which redraws
// the open pop-up.
//
// The state decides (which rows, their icons and ticks, where the panel
// sits, when it closes); CallMoreButton.qml draws it and reports the
// pointer. The pop-up closes on a tap outside its panel, when the view goes,
// or 8 s after the last touch; never while a mouse rests on the panel.

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <optional>

namespace corvane {

// The owner's current settings.
struct CallMoreValues {
    bool startMuted = false;
    bool startCameraOff = false;
    bool mirror = false;
    bool lowBandwidth = false;
    bool autoAccept = false;
    bool fadeHangup = false;
    // The "Active speaker" row shows only with a value and its callback.
    std::optional<bool> activeSpeaker;

    bool operator==(const CallMoreValues&) const = default;
};

// The owner's callbacks; each toggle receives the new value.
struct CallMoreActions {
    using Toggle = std::function<void(bool)>;
    Toggle onStartMuted;
    Toggle onStartCameraOff;
    Toggle onMirror;
    Toggle onLowBandwidth;
    Toggle onAutoAccept;
    Toggle onFadeHangup;
    // Optional: without it there is no "Flip camera" row.
    std::function<void()> onFlipCamera;
    // Optional: with activeSpeaker, the "Active speaker" row.
    Toggle onActiveSpeaker;
};

class CallMoreButtonState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool open READ open NOTIFY openChanged)
    // The rows of the open pop-up, top to bottom, each with "key", "label",
    // "icon" (a name of the icon font), "checkable" and "checked".
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // The panel's distances from the right and bottom edges of the window,
    // fixed when the pop-up opens.
    Q_PROPERTY(qreal panelRight READ panelRight NOTIFY openChanged)
    Q_PROPERTY(qreal panelBottom READ panelBottom NOTIFY openChanged)

  public:
    static constexpr std::chrono::milliseconds kDismissDelay{8000};
    static constexpr qreal kPanelWidth = 260;
    // The space between the panel's bottom and the button's top.
    static constexpr qreal kPanelGap = 8;

    explicit CallMoreButtonState(QObject* parent = nullptr);

    CallMoreValues values() const { return m_values; }
    void setValues(const CallMoreValues& values);
    void setActions(CallMoreActions actions);

    bool open() const { return m_open; }
    QVariantList rows() const;
    qreal panelRight() const { return m_panelRight; }
    qreal panelBottom() const { return m_panelBottom; }
    bool dismissPending() const { return m_dismissTimer.isActive(); }

    // Opens the pop-up over the button at `button` (window coordinates) in a
    // window of `window`; does nothing while it is open.
    Q_INVOKABLE void show(const QRectF& button, const QSizeF& window);
    // The row at `index` of rows was tapped: a check row calls its toggle
    // with the opposite of the value shown, "Flip camera" its action. The
    // pop-up stays open and the dismiss timer starts again.
    Q_INVOKABLE void tap(int index);
    // Closes the pop-up and stops the timer.
    Q_INVOKABLE void dismiss();

    // The pointer on the panel: a press or a mouse resting on it holds the
    // pop-up open; its release, cancel or leaving starts the timer again.
    Q_INVOKABLE void setPressed(bool pressed);
    Q_INVOKABLE void setHovered(bool hovered);

    // For tests: the delay of the timer.
    void setDismissDelay(std::chrono::milliseconds delay) { m_dismissTimer.setInterval(delay); }

  signals:
    void openChanged();
    void rowsChanged();

  private:
    struct Row {
        QString key;
        QString label;
        QString icon;
        bool checkable = true;
        bool checked = false;
        std::function<void()> tap;
    };
    QList<Row> rowList() const;
    void scheduleDismiss();
    void cancelDismiss();

    CallMoreValues m_values;
    CallMoreActions m_actions;
    bool m_open = false;
    bool m_hovered = false;
    qreal m_panelRight = 0;
    qreal m_panelBottom = 0;
    QTimer m_dismissTimer;
};

} // namespace corvane
