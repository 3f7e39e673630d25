#pragma once

// Points of the program's work that a benchmark times from the outside: an
// answer read whole, the rows of a list handed to its view. Nothing watches
// them in the program itself; a benchmark sets an observer before it starts.

#include <QString>

#include <functional>

namespace corvane::milestones {

enum class Point {
    // The HTTP client has read a whole answer (what: the request's path).
    AnswerRead,
    // A list (a screen's or the VPN panel's) has handed its view all the
    // rows of its last load, the last of them a slice or a batch after the
    // first frame that shows the list.
    RowsPrepared,
};

// Called on the event loop at every point reached, with what reached it
// where the point says; none by default.
void setObserver(std::function<void(Point, const QString& what)> observer);
void reach(Point point, const QString& what = {});

} // namespace corvane::milestones
