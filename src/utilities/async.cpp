#include "utilities/async.h"

#include "utilities/debug.h"

#include <QCoroTimer>
#include <QTimer>

namespace corvane {

void detail::logDetachedFailure(const QString& what, const QString& failure) {
    qCWarning(lcApp).noquote() << what << "failed:" << failure;
}

QCoro::Task<> delay(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    // A pause lasts at least as long as asked: a coarse timer may fire up to
    // 5 % early.
    timer.setTimerType(Qt::PreciseTimer);
    timer.start(duration);
    co_await timer;
}

QCoro::Task<> waitWith(WaitFunction wait, std::chrono::milliseconds duration) {
    if (wait) {
        auto waiting = wait(duration);
        co_await std::move(waiting);
    } else {
        auto waiting = delay(duration);
        co_await std::move(waiting);
    }
}

} // namespace corvane
