#pragma once

// Draws the latest picture of a video surface: filling and cropping the item
// (`cover`) or whole inside it, optionally mirrored, black where there is no
// picture, with rounded corners when given a `radius` (an item's clip cuts
// only square corners). Pictures are scaled cheaply (no smoothing): a call's frames come
// many times a second.

#include "calls/media.h"

#include <QPointer>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace corvane {

// Where a picture of `picture` goes in `area`: covering it (parts cut off) or
// whole inside it, centred.
QRectF videoTarget(const QSizeF& picture, const QRectF& area, bool cover);

class VideoView : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(corvane::VideoSurface* surface READ surface WRITE setSurface NOTIFY surfaceChanged)
    Q_PROPERTY(bool cover READ cover WRITE setCover NOTIFY coverChanged)
    Q_PROPERTY(bool mirror READ mirror WRITE setMirror NOTIFY mirrorChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit VideoView(QQuickItem* parent = nullptr);

    VideoSurface* surface() const { return m_surface; }
    void setSurface(VideoSurface* surface);
    bool cover() const { return m_cover; }
    void setCover(bool cover);
    bool mirror() const { return m_mirror; }
    void setMirror(bool mirror);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter* painter) override;

signals:
    void surfaceChanged();
    void coverChanged();
    void mirrorChanged();
    void radiusChanged();

private:
    QPointer<VideoSurface> m_surface;
    QMetaObject::Connection m_frames;
    bool m_cover = false;
    bool m_mirror = false;
    qreal m_radius = 0;
};

} // namespace corvane
