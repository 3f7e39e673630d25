#pragma once

// Keeps a press on a pop-up (or on the barrier behind a modal one) to the
// pop-up: Qt Quick goes on offering a press that an item took to the pointer
// handlers of every item under the point, so a TapHandler of the page under
// a screen would take the tap that closes the screen, or act on the release
// of a tap on the screen's row. While a press is delivered, the pointer
// handlers of whatever is drawn below the pop-up it landed on are disabled.
//
// The second press of a double click goes nowhere when a layer of the
// overlay (a pop-up, a screen, a barrier) opened or closed since the first:
// it would otherwise land on the rows of what the first click opened, or on
// what lay beneath what it closed (the menu button under a screen's back
// arrow). A press is that second press when it comes within the platform's
// double-click interval and distance of the press before it, both counted
// in the input's own time and place, so a stall between the two changes
// nothing; any other press, however soon after a layer opened, is taken.
//
// The window makes one over its overlay: `ClickShield { overlay: window.overlay }`.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QPointerEvent;
class QQuickWindow;

namespace corvane {

class ClickShield : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The window's overlay, the parent of the pop-ups and their barriers.
    Q_PROPERTY(QQuickItem* overlay READ overlay WRITE setOverlay NOTIFY overlayChanged)

public:
    explicit ClickShield(QObject* parent = nullptr) : QObject(parent) {}
    ~ClickShield() override;

    QQuickItem* overlay() const { return m_overlay; }
    void setOverlay(QQuickItem* overlay);

signals:
    void overlayChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The press before the one being delivered.
    struct Press {
        quint64 time = 0;
        QPointF scenePosition;
        bool touch = false;
        // The layers shown when it came, bottom first.
        QList<QPointer<QQuickItem>> shown;
        // It went nowhere (the second press of a double click).
        bool refused = false;
        bool valid = false;
    };

    void setWindow(QQuickWindow* window);
    // Whether a press at `time` and `scenePosition` is the second press of
    // a double click after `m_last`, in the platform's interval and distance.
    bool secondPress(quint64 time, const QPointF& scenePosition, bool touch) const;
    // The overlay's layers in the order they are drawn, bottom first.
    QList<QQuickItem*> layers() const;
    // The layers that are shown, bottom first: a pop-up counts as gone once
    // it starts to close, and a tool tip, which takes no press, not at all.
    QList<QQuickItem*> shownLayers() const;
    // The index in `layers` of the one drawn topmost at `scenePosition`; -1
    // beside every layer.
    static qsizetype layerAt(const QList<QQuickItem*>& layers, const QPointF& scenePosition);

    QPointer<QQuickItem> m_overlay;
    QPointer<QQuickWindow> m_window;
    Press m_last;
    // The release of a press that went nowhere goes nowhere too.
    bool m_refusing = false;
    bool m_delivering = false;
};

} // namespace corvane
