#pragma once

// Keeps a press on a pop-up (or on the barrier behind a modal one) to the
// pop-up: Qt Quick goes on offering a press that an item took to the pointer
// handlers of every item under the point, so a TapHandler of the page under
// a screen would take the tap that closes the screen, or act on the release
// of a tap on the screen's row. While a press is delivered, the pointer
// handlers of whatever is drawn below the pop-up it landed on are disabled.
//
// A pop-up also takes no press for the platform's double-click interval
// after it shows, counted both on the clock and in the input's own time
// from the press before it showed: the second press of the double click
// that opened it would otherwise land on its rows, or beside it and close
// it. The input's time keeps that true when the program stalls between the
// two presses and handles them late.
//
// The window makes one over its overlay: `ClickShield { overlay: window.overlay }`.

#include <QElapsedTimer>
#include <QHash>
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
    // When a layer of the overlay (a pop-up or a barrier) last showed.
    struct Shown {
        QElapsedTimer since;
        // The input time of the last press before it showed; 0 for none.
        quint64 pressBefore = 0;
    };

    void setWindow(QQuickWindow* window);
    void watchLayers();
    void noteShown(QQuickItem* layer);
    bool settled(QQuickItem* layer, quint64 pressTime) const;
    // The overlay's layers in the order they are drawn, bottom first.
    QList<QQuickItem*> layers() const;
    // The index in `layers` of the one drawn topmost at `scenePosition`; -1
    // beside every layer.
    static qsizetype layerAt(const QList<QQuickItem*>& layers, const QPointF& scenePosition);

    QPointer<QQuickItem> m_overlay;
    QPointer<QQuickWindow> m_window;
    QHash<QQuickItem*, Shown> m_shown;
    quint64 m_lastPress = 0;
    bool m_delivering = false;
};

} // namespace corvane
