/*
 * Setters, resizes and incoming frames only store state, flag whether the texture is stale and ask
 * for a repaint; updatePaintNode later turns that state into scene graph nodes. A square view
 * uploads the frame untouched and crops or mirrors through the image node, so changing those costs
 * no new texture. A rounded view has them painted into its texture by roundedPicture, so the same
 * changes need it rebuilt. Both paths place the picture with videoTarget.
 */
#include "screens/call/video_view.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGTexture>

namespace corvane {

namespace {

// What a view draws: a black ground under the picture (square views), and
// the picture's texture, which the node owns.
class VideoNode final : public QSGNode {
public:
    explicit VideoNode(bool rounded) : rounded(rounded) {}
    // The picture goes before its texture; the ground goes with the node.
    ~VideoNode() override { dropPicture(); }

    void dropPicture() {
        if (!picture)
            return;
        removeChildNode(picture);
        delete picture;
        picture = nullptr;
        // An image node does not own its texture by default, so it is freed here by hand.
        delete texture;
        texture = nullptr;
    }

    // Fixed for the node's life: a view that turns rounded or square gets a new node.
    const bool rounded;
    QSGRectangleNode* ground = nullptr;
    QSGImageNode* picture = nullptr;
    QSGTexture* texture = nullptr;
};

} // namespace

// A 1920x1080 picture in a 300x300 area covers it as about 533x300 starting at x = -116.7, or fits
// whole as 300x168.75 starting at y = 65.6.
QRectF videoTarget(const QSizeF& picture, const QRectF& area, bool cover) {
    if (picture.isEmpty() || area.isEmpty())
        return area;
    const QSizeF scaled =
        picture.scaled(area.size(), cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    QRectF target(QPointF(), scaled);
    target.moveCenter(area.center());
    return target;
}

VideoView::VideoView(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents);
    setAntialiasing(false);
    setSmooth(false);
}

void VideoView::setSurface(VideoSurface* surface) {
    if (m_surface == surface)
        return;
    // Without this, frames of the previous surface would go on triggering takeFrame.
    disconnect(m_frames);
    m_surface = surface;
    if (surface)
        m_frames = connect(surface, &VideoSurface::frameChanged, this, &VideoView::takeFrame);
    emit surfaceChanged();
    // Shows the new surface's current picture without waiting for its next frame, or clears the
    // old one when there is no surface.
    takeFrame();
}

void VideoView::setCover(bool cover) {
    if (m_cover == cover)
        return;
    m_cover = cover;
    emit coverChanged();
    changed(m_radius > 0);
}

void VideoView::setMirror(bool mirror) {
    if (m_mirror == mirror)
        return;
    m_mirror = mirror;
    emit mirrorChanged();
    changed(m_radius > 0);
}

void VideoView::setRadius(qreal radius) {
    if (qFuzzyCompare(m_radius, radius))
        return;
    m_radius = radius;
    emit radiusChanged();
    changed(true);
}

void VideoView::takeFrame() {
    m_frame = m_surface ? m_surface->frame() : QImage();
    changed(true);
}

void VideoView::changed(bool picture) {
    // Only ever set here, so a repaint that needs no new texture cannot cancel a frame still
    // waiting to be uploaded.
    if (picture)
        m_pictureChanged = true;
    update();
}

void VideoView::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        changed(m_radius > 0);
}

QImage VideoView::roundedPicture(const QSize& pixels, qreal scale) const {
    // The image is sized in device pixels but painted in item units: 200 pixels at scale 2 are 100
    // units, so the radius needs no scaling.
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QRectF area(QPointF(), QSizeF(pixels) / scale);
    QPainterPath rounded;
    rounded.addRoundedRect(area, m_radius, m_radius);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillPath(rounded, Qt::black);
    if (m_frame.isNull())
        return image;
    painter.setClipPath(rounded);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (m_mirror) {
        // Together these send x to width - x, flipping the picture within the item.
        painter.translate(area.width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawImage(videoTarget(m_frame.size(), area, m_cover), m_frame);
    return image;
}

QSGNode* VideoView::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<VideoNode*>(old);
    const QRectF area = boundingRect();
    const bool rounded = m_radius > 0;
    if (area.isEmpty()) {
        delete node;
        // The texture went with the node, so the next non-empty size must build one again.
        m_pictureChanged = true;
        return nullptr;
    }
    if (node && node->rounded != rounded) {
        delete node;
        node = nullptr;
    }
    if (!node) {
        node = new VideoNode(rounded);
        m_pictureChanged = true;
        if (!rounded) {
            node->ground = window()->createRectangleNode();
            node->ground->setColor(Qt::black);
            node->appendChildNode(node->ground);
        }
    }
    if (node->ground)
        node->ground->setRect(area);

    // A rounded view draws its black corners even without a picture.
    if (!rounded && m_frame.isNull()) {
        node->dropPicture();
        return node;
    }
    // The second test covers a picture node dropped while there was no frame.
    if (m_pictureChanged || !node->picture) {
        const qreal scale = window()->effectiveDevicePixelRatio();
        QSGTexture* texture =
            rounded ? window()->createTextureFromImage(roundedPicture((area.size() * scale).toSize(), scale),
                                                       QQuickWindow::TextureHasAlphaChannel)
                    : window()->createTextureFromImage(m_frame);
        if (node->picture) {
            node->picture->setTexture(texture);
        } else {
            // An image node has its texture before it joins the scene graph.
            node->picture = window()->createImageNode();
            node->picture->setFiltering(QSGTexture::Nearest);
            node->picture->setTexture(texture);
            node->appendChildNode(node->picture);
        }
        // Freed only after the node has switched to the new texture, so it never points at a
        // deleted one.
        delete node->texture;
        node->texture = texture;
        m_pictureChanged = false;
    }
    if (rounded) {
        node->picture->setRect(area);
        node->picture->setSourceRect(QRectF(QPointF(), node->texture->textureSize()));
        // Mirroring is already painted into a rounded picture; a transform here would undo it.
        node->picture->setTextureCoordinatesTransform(QSGImageNode::NoTransform);
        return node;
    }
    // The part of the picture inside the item: a covering picture is cropped
    // by its source rectangle rather than clipped.
    const QRectF target = videoTarget(m_frame.size(), area, m_cover);
    // For a 1920x1080 frame covering 300x300 the scale is 3.6, so the source rectangle starts at x
    // = 420 and is 1080 wide, leaving 420 pixels cut off on either side.
    const QRectF shown = target.intersected(area);
    const qreal xScale = m_frame.width() / target.width();
    const qreal yScale = m_frame.height() / target.height();
    node->picture->setRect(shown);
    node->picture->setSourceRect(QRectF((shown.x() - target.x()) * xScale, (shown.y() - target.y()) * yScale,
                                        shown.width() * xScale, shown.height() * yScale));
    // The crop is centred, so mirroring inside it mirrors the whole picture.
    node->picture->setTextureCoordinatesTransform(m_mirror ? QSGImageNode::MirrorHorizontally
                                                           : QSGImageNode::NoTransform);
    return node;
}

} // namespace corvane
