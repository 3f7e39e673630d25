#include "screens/call/video_view.h"

#include <QPainter>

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

void VideoView::paint(QPainter* painter) {
    // The fill colour has drawn the black already.
    const QImage frame = m_surface ? m_surface->frame() : QImage();
    if (frame.isNull())
        return;
    const QRectF area = boundingRect();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->setClipRect(area);
    if (m_mirror) {
        painter->translate(area.width(), 0);
        painter->scale(-1, 1);
    }
    painter->drawImage(videoTarget(frame.size(), area, m_cover), frame);
}

} // namespace corvane
