#pragma once

// Something one coroutine waits for and other code settles, once: a reply, a
// time-out, a lost connection, a dialog's answer.
//
// Awaiting a signal for this is unsafe when the signal can fire twice before
// the waiting coroutine resumes: QCoro's signal awaiter receives every
// emission queued, and the second one reaches an awaiter that is gone. A
// settlement finishes a future once, and the future's watcher resumes the
// coroutine once, from the event loop (never inside settle()).
//
//   auto done = std::make_shared<Settlement>();   // kept where the settler finds it
//   QFuture<void> finished = done->future();
//   co_await finished;

#include <QFuture>
#include <QPromise>

namespace corvane {

class Settlement {
public:
    Settlement() { m_promise.start(); }
    Settlement(const Settlement&) = delete;
    Settlement& operator=(const Settlement&) = delete;
    ~Settlement() { settle(); }

    void settle() {
        if (m_settled)
            return;
        m_settled = true;
        m_promise.finish();
    }
    bool settled() const { return m_settled; }
    QFuture<void> future() { return m_promise.future(); }

private:
    QPromise<void> m_promise;
    bool m_settled = false;
};

} // namespace corvane
