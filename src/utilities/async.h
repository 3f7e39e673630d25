#pragma once

#include "utilities/exceptions.h"

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace corvane {

namespace detail {
void logDetachedFailure(const QString& what, const QString& failure);
}

// Starts a task without waiting for it. The task runs to its end on the event
// loop; a failure is caught and written to the debug log under `what`. This is
// the only way the program drops a task.
template <typename T> void detach(QCoro::Task<T>&& task, QString what) {
    [](QCoro::Task<T> running, QString label) -> QCoro::Task<> {
        try {
            co_await std::move(running);
        } catch (const std::exception& e) {
            detail::logDetachedFailure(label, failureText(e));
        } catch (...) {
            detail::logDetachedFailure(label, QStringLiteral("unknown failure"));
        }
    }(std::move(task), std::move(what));
}

// Waits on the event loop without blocking it.
QCoro::Task<> delay(std::chrono::milliseconds duration);

} // namespace corvane
