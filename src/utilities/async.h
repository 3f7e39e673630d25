#pragma once

#include "utilities/exceptions.h"
#include "utilities/settlement.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QScopeGuard>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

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

// A wait that tests may shorten: it runs `wait`, or delay() when that is null.
using WaitFunction = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
QCoro::Task<> waitWith(WaitFunction wait, std::chrono::milliseconds duration);

// Something to wait for: whoever holds the waker calls wake() when the
// awaited thing has happened. A wake with nobody waiting counts for the next
// wait. (It is a QObject so that it can be the receiver of a connection.)
class Waker : public QObject {
    Q_OBJECT
public:
    ~Waker() override {
        // Whoever still waits resumes, as not woken.
        for (const auto& waiter : std::exchange(m_waiters, {}))
            waiter->settlement.settle();
    }

    // Wakes every coroutine waiting now.
    void wake() {
        if (m_waiters.empty()) {
            m_pending = true;
            return;
        }
        for (const auto& waiter : std::exchange(m_waiters, {})) {
            waiter->woken = true;
            waiter->settlement.settle();
        }
    }

    // Waits until woken, or at most `limit` (none: no bound); true when woken.
    QCoro::Task<bool> wait(std::optional<std::chrono::milliseconds> limit = std::nullopt) {
        if (std::exchange(m_pending, false))
            co_return true;
        auto waiter = std::make_shared<Waiter>();
        m_waiters.push_back(waiter);
        if (limit)
            QTimer::singleShot(*limit, this, [waiter] { waiter->settlement.settle(); });
        QFuture<void> settled = waiter->settlement.future();
        const QPointer<Waker> self(this);
        co_await settled;
        // The waker may be gone by now (its end settles every wait).
        if (self)
            std::erase(self->m_waiters, waiter);
        co_return waiter->woken;
    }

private:
    struct Waiter {
        Settlement settlement;
        bool woken = false;
    };
    std::vector<std::shared_ptr<Waiter>> m_waiters;
    bool m_pending = false;
};

namespace detail {

// Runs `running` to its end into `s`: its value (true for a void task) or
// its failure, then `done`, then a wake of whoever waits on `s->waker`.
template <typename T, typename State> QCoro::Task<> runInto(QCoro::Task<T> running, std::shared_ptr<State> s) {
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
}

} // namespace detail

// A task started now whose end is awaited later, or never: requests that do
// not depend on each other go out together, and their answers are taken in
// the order their effects must have. The task runs to its end by itself;
// result() awaits that end once and gives its value or its failure. A
// failure that nobody took is written to the debug log under `what` once
// the task has ended and nothing holds it any more, as detach() would.
template <typename T> class Started {
public:
    Started(QCoro::Task<T> task, QString what) : m_state(std::make_shared<State>()) {
        m_state->what = std::move(what);
        detail::runInto(std::move(task), m_state);
    }

    // The task's value or failure, once it has ended; at most once.
    QCoro::Task<T> result() {
        const std::shared_ptr<State> s = m_state;
        s->taken = true;
        if (!s->done) {
            auto waiting = s->waker.wait();
            co_await std::move(waiting);
        }
        if (s->error)
            std::rethrow_exception(std::exchange(s->error, nullptr));
        if constexpr (!std::is_void_v<T>) {
            T value = std::move(*s->value);
            co_return value;
        }
    }

private:
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    struct State {
        ~State() {
            if (error && !taken) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::exception& e) {
                    detail::logDetachedFailure(what, failureText(e));
                } catch (...) {
                    detail::logDetachedFailure(what, QStringLiteral("unknown failure"));
                }
            }
        }
        Waker waker;
        QString what;
        bool done = false;
        bool taken = false;
        std::optional<Value> value;
        std::exception_ptr error;
    };
    std::shared_ptr<State> m_state;
};

// Steps that must not overlap under one key (the changes of one record, the
// messages about one peer): a step runs once every step queued before it
// under its key has ended, whatever their outcome; keys run side by side.
// The last step of a key to end takes the key's entry away, so that keys
// that come and go leave nothing behind. Steps that outlive the queue end
// as they would.
class KeyedQueue {
    struct Entry {
        // Settled when the step queued last has ended.
        std::shared_ptr<Settlement> tail;
        // How often the key was dropped while steps were queued.
        quint64 drops = 0;
    };
    using Entries = QHash<QString, std::shared_ptr<Entry>>;

public:
    // A step's place in its key's queue.
    class Turn {
    public:
        Turn() = default;
        // A later step of the same key was queued behind this one.
        bool overtaken() const { return m_entry && m_entry->tail != m_mine; }
        // The key was dropped since this step was queued.
        bool dropped() const { return m_entry && m_entry->drops != m_drops; }

    private:
        friend class KeyedQueue;
        std::shared_ptr<Entry> m_entry;
        std::shared_ptr<Settlement> m_mine;
        quint64 m_drops = 0;
    };

    // Runs `step` in its turn under `key` and answers what it answers.
    template <typename T> QCoro::Task<T> run(QString key, std::function<QCoro::Task<T>(Turn)> step) {
        const std::shared_ptr<Entries> entries = m_entries;
        std::shared_ptr<Entry>& slot = (*entries)[key];
        if (!slot)
            slot = std::make_shared<Entry>();
        Turn turn;
        turn.m_entry = slot;
        turn.m_mine = std::make_shared<Settlement>();
        turn.m_drops = slot->drops;
        const std::shared_ptr<Settlement> before = std::exchange(slot->tail, turn.m_mine);
        // However this step ends, the next one may go; the last one out takes
        // the key's entry away.
        const auto ended = qScopeGuard([entries, key, entry = turn.m_entry, mine = turn.m_mine] {
            mine->settle();
            const auto it = entries->find(key);
            if (entry->tail == mine && it != entries->end() && it.value() == entry)
                entries->erase(it);
        });
        if (before && !before->settled()) {
            QFuture<void> earlier = before->future();
            co_await earlier;
        }
        auto running = step(turn);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
        } else {
            T answer = co_await std::move(running);
            co_return answer;
        }
    }

    // Completes once every step queued so far has ended.
    QCoro::Task<> allEnded() {
        QList<std::shared_ptr<Settlement>> pending;
        for (const auto& entry : std::as_const(*m_entries))
            if (entry->tail && !entry->tail->settled())
                pending.append(entry->tail);
        // The last of each key ends after the earlier ones.
        for (const auto& last : std::as_const(pending)) {
            if (last->settled())
                continue;
            QFuture<void> ended = last->future();
            co_await ended;
        }
    }

    // The steps queued under `key` so far see dropped(); those that wait
    // still run in their turn (and ask it).
    void drop(const QString& key) {
        if (const auto it = m_entries->find(key); it != m_entries->end())
            ++it.value()->drops;
    }
    // How often `key` was dropped while steps of it were queued.
    quint64 drops(const QString& key) const {
        const auto it = m_entries->constFind(key);
        return it != m_entries->cend() ? it.value()->drops : 0;
    }
    // Steps under way or waiting.
    bool empty() const { return m_entries->isEmpty(); }
    // Forgets every key: steps queued from now on do not wait for those
    // queued before.
    void clear() { m_entries->clear(); }

private:
    std::shared_ptr<Entries> m_entries = std::make_shared<Entries>();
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
    detail::runInto(std::move(task), state);

    if (!state->done) {
        auto waiting = state->waker.wait(limit);
        const bool woke = co_await std::move(waiting);
        if (!woke && !state->done)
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
