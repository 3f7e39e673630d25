#include "platform/window_control.h"

#include "utilities/debug.h"

#include <QPointer>
#include <QWindow>

namespace corvane::platform {

namespace {

QPointer<QWindow>& registered() {
    static QPointer<QWindow> window;
    return window;
}

// The registered window, or null after logging that `what` has no window.
QWindow* windowFor(const char* what) {
    QWindow* window = registered().data();
    if (!window)
        qCInfo(lcShell) << "no main window to" << what;
    return window;
}

} // namespace

void setMainWindow(QWindow* window) { registered() = window; }

QWindow* mainWindow() { return registered().data(); }

QCoro::Task<> showMainWindow() {
    if (QWindow* window = windowFor("show")) {
        const Qt::WindowStates states = window->windowStates();
        if (states & Qt::WindowMinimized)
            window->setWindowStates(states & ~Qt::WindowMinimized);
        // setVisible, not show(): show() puts a maximised window back to
        // its normal size.
        window->setVisible(true);
    }
    co_return;
}

QCoro::Task<> focusMainWindow() {
    if (QWindow* window = windowFor("focus")) {
        window->raise();
        window->requestActivate();
    }
    co_return;
}

QCoro::Task<> hideMainWindow() {
    if (QWindow* window = windowFor("hide"))
        window->hide();
    co_return;
}

} // namespace corvane::platform
