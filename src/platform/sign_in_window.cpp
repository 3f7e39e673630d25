/*
 * Holds the one installed sign-in window and, while there is none, hands out one whose sign-ins
 * all fail.
 */
#include "platform/sign_in_window.h"

#include "utilities/exceptions.h"

namespace corvane::platform {

namespace {

class NoSignInWindow final : public SignInWindow {
  public:
    QCoro::Task<QUrl> authenticate(QUrl, QString) override {
        throw Exception(QStringLiteral("No web view is available for the sign-in"));
        // Never reached; it makes the function a coroutine, so the exception surfaces where the
        // task is awaited.
        co_return QUrl();
    }
};

std::unique_ptr<SignInWindow>& installed() {
    static std::unique_ptr<SignInWindow> window;
    return window;
}

} // namespace

SignInWindow& signInWindow() {
    static NoSignInWindow none;
    if (installed())
        return *installed();
    return none;
}

void setSignInWindow(std::unique_ptr<SignInWindow> window) {
    installed() = std::move(window);
}

} // namespace corvane::platform
