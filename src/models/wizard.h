#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace corvane {

// One entry of the wizards screen. `run` is the flow; it takes the screen as
// its context and completes with true when the wizards screen is to close.
struct Wizard {
    QString title;
    QString description;
    QString icon;
    bool enabled = false;
    std::function<QCoro::Task<bool>(QObject* context)> run;
};

} // namespace corvane
