/*
 * Turns the window's closing into the program's exit and its focus into a line on standard output.
 */
#include "platform/shell_window.h"

#include "platform/single_instance.h"

#include <QJSEngine>

#include <cstdio>

namespace corvane {

ShellWindow* ShellWindow::create(QQmlEngine*, QJSEngine*) {
    static ShellWindow* instance = new ShellWindow();
    // Keeps the QML engine from deleting the shared instance.
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

void ShellWindow::closed() { exitZero(); }

void ShellWindow::focused() {
    std::printf("Window focused\n");
    std::fflush(stdout);
}

} // namespace corvane
