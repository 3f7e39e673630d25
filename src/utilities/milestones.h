#pragma once

// Points of the program's work that a benchmark times from the outside: an
// answer read whole, the rows of a list handed to its view. Nothing watches
// them in the program itself; a benchmark sets an observer before it starts.

#include <functional>

namespace corvane::milestones {

enum class Point {
    // The HTTP client has read a whole answer.
    AnswerRead,
    // A list (a screen's or the VPN panel's) holds all the rows of its last
    // load: what is left is the view's.
    RowsPrepared,
};

// Called on the event loop at every point reached; none by default.
void setObserver(std::function<void(Point)> observer);
void reach(Point point);

} // namespace corvane::milestones
