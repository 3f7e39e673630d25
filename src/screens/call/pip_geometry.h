#pragma once

// Where the call screen's picture-in-picture of the local picture sits: its
// size from the picture's shape, its first place at the top right, the
// clamps that keep it on the screen, and the corner it snaps to after a drag.
// Sizes and points are in logical pixels; the safe insets are the system
// bars' reach over the top and bottom edges (none on the desktop).

#include <QPointF>
#include <QSize>
#include <QSizeF>

namespace corvane {

struct SafeInsets {
    qreal top = 0;
    qreal bottom = 0;
};

enum class ScreenOrientation { Portrait, Landscape };

// Landscape when the screen is wider than high.
ScreenOrientation orientationOf(const QSizeF& screen);

// The box for a picture of `frame` (empty before its first picture) on
// `screen`: the picture's sides swapped when its orientation is not the
// screen's, then scaled so that the shorter side is 100; 100 by 100 while a
// side is below 1.
QSizeF pipSize(const QSize& frame, const QSizeF& screen);

// The top-right place, 16 from the right edge and 72 below the top inset.
QPointF pipStart(const QSizeF& screen, const QSizeF& box, SafeInsets insets);

// Keeps the box 16 inside the edges and the insets. Where the screen is too
// small for that the top-left margins win.
QPointF clampOpen(const QPointF& offset, const QSizeF& screen, const QSizeF& box, SafeInsets insets);

// Keeps the box on the screen while it is dragged.
QPointF clampDrag(const QPointF& offset, const QSizeF& screen, const QSizeF& box);

// The corner place nearest to `point`, of top-left, top-right, bottom-left
// and bottom-right in that order; a later corner as near as the best so far
// takes its place.
QPointF nearestCorner(const QPointF& point, const QSizeF& screen, SafeInsets insets, const QSizeF& box);

} // namespace corvane
