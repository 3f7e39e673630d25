#pragma once

// What the main window tells the program: it was closed (the program ends
// through exitZero) or it gained the focus.

#include <QObject>

class QQmlEngine;
class QJSEngine;

namespace corvane {

class ShellWindow : public QObject {
    Q_OBJECT

public:
    static ShellWindow* create(QQmlEngine*, QJSEngine*);

    // The main window is closing: the program ends with exit code 0.
    Q_INVOKABLE void closed();
    // The main window gained the focus.
    Q_INVOKABLE void focused();

private:
    ShellWindow() = default;
};

} // namespace corvane
