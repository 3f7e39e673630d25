#include "screens/call/video_view.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane {

QRectF videoTarget(const QSizeF& picture, const QRectF& area, bool cover) {
    if (picture.isEmpty() || area.isEmpty())
        return area;
    const QSizeF scaled =
        picture.scaled(area.size(), cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(), scaled);
    target.moveCenter(area.center());
    return target;
}

VideoView::VideoView(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    setSmooth(false);
    setFillColor(Qt::black);
    setOpaquePainting(true);
}

void VideoView::setSurface(VideoSurface* surface) {
    if (m_surface == surface)
        return;
    disconnect(m_frames);
    m_surface = surface;
    if (surface)
        m_frames = connect(surface, &VideoSurface::frameChanged, this, [this] { update(); });
    emit surfaceChanged();
    update();
}

void VideoView::setCover(bool cover) {
    if (m_cover == cover)
        return;
    m_cover = cover;
    emit coverChanged();
    update();
}

void VideoView::setMirror(bool mirror) {
    if (m_mirror == mirror)
        return;
    m_mirror = mirror;
    emit mirrorChanged();
    update();
}

void VideoView::setRadius(qreal radius) {
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    // Rounded corners leave the item's corners to what lies beneath.
    setFillColor(radius > 0 ? Qt::transparent : Qt::black);
    setOpaquePainting(radius <= 0);
    emit radiusChanged();
    update();
}

void VideoView::paint(QPainter* painter) {
    const QRectF area = boundingRect();
    if (m_radius > 0) {
        QPainterPath rounded;
        rounded.addRoundedRect(area, m_radius, m_radius);
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->fillPath(rounded, Qt::black);
        painter->setClipPath(rounded);
    } else {
        // The fill colour has drawn the black already.
        painter->setClipRect(area);
    }
    const QImage frame = m_surface ? m_surface->frame() : QImage();
    if (frame.isNull())
        return;
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (m_mirror) {
        painter->translate(area.width(), 0);
        painter->scale(-1, 1);
    }
    painter->drawImage(videoTarget(frame.size(), area, m_cover), frame);
}

} // namespace corvane
