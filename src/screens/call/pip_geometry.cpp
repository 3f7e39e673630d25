/*
 * Works out, from sizes and points alone, where a small box lies over a larger screen. The
 * functions keep no state: the caller passes the box from pipSize to the others and holds the
 * resulting top-left offset itself. clampDrag lets that offset reach the bare edges, while
 * clampOpen and nearestCorner hold it inside the margins.
 */
#include "screens/call/pip_geometry.h"

#include <QLineF>

#include <algorithm>
#include <array>

namespace corvane {

namespace {

constexpr qreal kMargin = 16;
constexpr qreal kTopGap = 72;
constexpr qreal kShortSide = 100;

// `value` within [low, high]; `low` when the range is empty.
qreal within(qreal value, qreal low, qreal high) { return std::max(low, std::min(value, high)); }

} // namespace

ScreenOrientation orientationOf(const QSizeF& screen) {
    return screen.width() > screen.height() ? ScreenOrientation::Landscape : ScreenOrientation::Portrait;
}

QSizeF pipSize(const QSize& frame, const QSizeF& screen) {
    qreal w = frame.width();
    qreal h = frame.height();
    const auto picture = h > w ? ScreenOrientation::Portrait : ScreenOrientation::Landscape;
    // A 1280 by 720 frame on a 400 by 800 screen is landscape on portrait, so the sides swap to
    // 720 by 1280 and the box becomes 100 by about 177.8. A square frame counts as landscape, but
    // swapping equal sides changes nothing.
    if (picture != orientationOf(screen))
        std::swap(w, h);
    if (w < 1 || h < 1)
        return {kShortSide, kShortSide};
    const qreal shorter = std::min(w, h);
    return {kShortSide * w / shorter, kShortSide * h / shorter};
}

QPointF pipStart(const QSizeF& screen, const QSizeF& box, SafeInsets insets) {
    return {screen.width() - box.width() - kMargin, insets.top + kTopGap};
}

QPointF clampOpen(const QPointF& offset, const QSizeF& screen, const QSizeF& box, SafeInsets insets) {
    return {within(offset.x(), kMargin, screen.width() - box.width() - kMargin),
            within(offset.y(), insets.top + kMargin, screen.height() - box.height() - kMargin - insets.bottom)};
}

QPointF clampDrag(const QPointF& offset, const QSizeF& screen, const QSizeF& box) {
    return {within(offset.x(), 0, screen.width() - box.width()),
            within(offset.y(), 0, screen.height() - box.height())};
}

QPointF nearestCorner(const QPointF& point, const QSizeF& screen, SafeInsets insets, const QSizeF& box) {
    const qreal left = kMargin;
    const qreal right = screen.width() - box.width() - kMargin;
    // The top corners use the same gap as pipStart, so a box released near its first place goes
    // back to exactly that place.
    const qreal top = insets.top + kTopGap;
    const qreal bottom = screen.height() - box.height() - kMargin - insets.bottom;
    const std::array<QPointF, 4> corners{QPointF(left, top), QPointF(right, top), QPointF(left, bottom),
                                         QPointF(right, bottom)};
    QPointF best = corners[0];
    for (std::size_t i = 1; i < corners.size(); ++i) {
        // The best so far stays only while it is strictly nearer.
        if (!(QLineF(point, best).length() < QLineF(point, corners[i]).length()))
            best = corners[i];
    }
    return best;
}

} // namespace corvane
