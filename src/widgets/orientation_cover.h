#pragma once

// Hides the home page behind a plain box while the window's size changes (a
// resize, a maximise, a restore), until the size has settled, so that the
// layouts in between are not seen. The view (OrientationCover.qml) reports
// every size it is laid out at and every frame drawn.

#include <QObject>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace corvane {

class OrientationCoverState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool covered READ covered NOTIFY coveredChanged)

public:
    explicit OrientationCoverState(QObject* parent = nullptr) : QObject(parent) {}

    bool covered() const { return m_covered; }
    bool waitingForStableSize() const { return m_waitingForStableSize; }

    // The window is laid out at `size`. A size that differs from the last one
    // covers the page and, unless a check is pending, asks for one after the
    // next frame. The first size never covers.
    Q_INVOKABLE void sizeSeen(QSizeF size);
    // A frame was drawn; the window now has `size`. A pending check uncovers
    // when the size is the one it was asked for, else waits for the next
    // frame against the new size.
    Q_INVOKABLE void frameDrawn(QSizeF size);

signals:
    void coveredChanged();

private:
    void setCovered(bool covered);

    std::optional<QSizeF> m_lastSize;
    bool m_covered = false;
    bool m_waitingForStableSize = false;
    QSizeF m_checkAgainst;
};

} // namespace corvane
