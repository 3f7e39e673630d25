#pragma once

// Draws the latest picture of a video surface: filling and cropping the item
// (`cover`) or whole inside it, optionally mirrored, black where there is no
// picture, with rounded corners when given a `radius` (an item's clip cuts
// only square corners). Each picture becomes a texture of the scene graph,
// which scales, crops and mirrors it as it draws; only a view with rounded
// corners (the small picture in the corner) composes its picture on the CPU,
// at the item's own size. Pictures are scaled cheaply (no smoothing): a
// call's frames come many times a second.

#include "calls/media.h"

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace corvane {

// Where a picture of `picture` goes in `area`: covering it (parts cut off) or
// whole inside it, centred.
QRectF videoTarget(const QSizeF& picture, const QRectF& area, bool cover);

class VideoView : public QQuickItem {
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

signals:
    void surfaceChanged();
    void coverChanged();
    void mirrorChanged();
    void radiusChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    // The surface's latest picture becomes the one drawn next.
    void takeFrame();
    // Marks what the next frame must draw again and asks for it.
    void changed(bool picture);
    // The rounded view's picture as drawn: black rounded corners, the picture
    // clipped to them, the corners transparent.
    QImage roundedPicture(const QSize& pixels, qreal scale) const;

    QPointer<VideoSurface> m_surface;
    QMetaObject::Connection m_frames;
    bool m_cover = false;
    bool m_mirror = false;
    qreal m_radius = 0;
    // Read by the render thread while the Qt thread waits for it.
    QImage m_frame;
    bool m_pictureChanged = true;
};

} // namespace corvane
