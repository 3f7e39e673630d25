#pragma once

#include "utilities/exceptions.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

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

// A signal to await: whoever holds the waker calls wake() when the awaited
// thing has happened.
class Waker : public QObject {
    Q_OBJECT
public:
    void wake() { emit woken(); }
signals:
    void woken();
};

// A wait that reached its bound.
class TimeoutException : public Exception {
public:
    using Exception::Exception;
    void raise() const override { throw *this; }
    TimeoutException* clone() const override { return new TimeoutException(*this); }
};

// Awaits `task` for at most `limit`. At the bound it fails with
// TimeoutException "<what> timed out after <ms> ms"; the task itself cannot be
// cancelled, so it runs on to its end and its result or failure is dropped.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit, QString what) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State {
        Waker waker;
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    [](QCoro::Task<T> running, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(running);
                s->value = true;
            } else {
                s->value.emplace(co_await std::move(running));
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        s->waker.wake();
    }(std::move(task), state);

    if (!state->done) {
        auto woke = co_await qCoro(&state->waker, &Waker::woken, limit);
        if (!woke.has_value() && !state->done)
            throw TimeoutException(QStringLiteral("%1 timed out after %2 ms").arg(what).arg(limit.count()));
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>) {
        Value result = std::move(*state->value);
        co_return result;
    }
}

} // namespace corvane
