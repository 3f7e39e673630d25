#pragma once

// The main window as the window manager sees it: show (restoring it when
// minimised), give it the focus, hide it. The program registers its window
// once the QML has made it; before that, and after the window is gone, each
// operation only writes to the debug log.

#include <QCoroTask>

class QWindow;

namespace corvane::platform {

// The window the operations below act on; held weakly. Null unregisters.
void setMainWindow(QWindow* window);
// The registered window, or null.
QWindow* mainWindow();

// Shows the main window, restoring it when minimised (a maximised window
// stays maximised).
QCoro::Task<> showMainWindow();
// Raises the main window and asks the window manager for the input focus.
QCoro::Task<> focusMainWindow();
// Hides the main window.
QCoro::Task<> hideMainWindow();

} // namespace corvane::platform
