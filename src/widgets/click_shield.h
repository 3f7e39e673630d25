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
// nothing. A modal layer that closes by itself (not right after a press or
// key of the user's: a wizard's end closes its screens) leaves its place to
// the first press after it only once the double-click interval has passed
// since it was gone: that press was aimed at the layer, at the back arrow
// over the menu button, as the layer faded. Any other press, however soon
// after a layer opened or closed, is taken.
//
// The window makes one over its overlay: `ClickShield { overlay: window.overlay }`.

#include <QElapsedTimer>
#include <QList>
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
    explicit ClickShield(QObject* parent = nullptr) : QObject(parent) { m_clock.start(); }
    ~ClickShield() override;

    QQuickItem* overlay() const { return m_overlay; }
    void setOverlay(QQuickItem* overlay);

signals:
    void overlayChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    // Connects to the pop-ups of the overlay's layers as they come.
    void watchLayers();
    // The sending pop-up starts to close, or is gone.
    void layerClosing();
    void layerClosed();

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

    // A modal layer closing, or gone since the last press, in the window's
    // coordinates.
    struct Closing {
        QPointer<QObject> popup;
        QRectF area;
        // The user's press (or key) closed it.
        bool byInput = false;
        // When it was gone (m_clock); -1 while it fades.
        qint64 goneAt = -1;
    };
    // Whether the press at `scenePosition` was aimed at a modal layer that
    // closed by itself and went less than the double-click interval ago.
    bool aimedAtVanishedLayer(const QPointF& scenePosition) const;

    QPointer<QQuickItem> m_overlay;
    QPointer<QQuickWindow> m_window;
    Press m_last;
    QElapsedTimer m_clock;
    // The modal layers of the overlay, as last seen.
    QList<QPointer<QObject>> m_modals;
    // A modal layer came or started to close since the last press, release
    // or key.
    bool m_layersMovedSinceInput = false;
    QList<Closing> m_closing;
    // The release of a press that went nowhere goes nowhere too.
    bool m_refusing = false;
    bool m_delivering = false;
};

} // namespace corvane
