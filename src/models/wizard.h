#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>

namespace corvane {

// One entry of the wizards screen. `run` is the flow; it takes the screen as
// its context and completes with true when the wizards screen is to close.
struct Wizard {
    using Run = std::function<QCoro::Task<bool>(QObject* context)>;

    QString title;
    QString description;
    QString icon;
    bool enabled = false;
    Run run;
};

} // namespace corvane
