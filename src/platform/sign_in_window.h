#pragma once

// The sign-in window: a separate web-view window in which the account
// service's sign-in (and sign-out) pages run, until they hand control back
// to the program through its own URL scheme.

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <memory>

namespace corvane {

// The program's own scheme, through which a sign-in hands control back
// (the redirect address); the sign-in window catches its navigations.
inline const QString kCallbackScheme = QStringLiteral("com.corvane.agent");

} // namespace corvane

namespace corvane::platform {

// The seam. Contract of every implementation:
// - authenticate(url, scheme) opens `url` in a window of its own (1280 by
//   720, titled "Authenticate") and completes with the first URL of the main
//   frame whose scheme is `callbackScheme`, closing the window. That URL is
//   caught inside the window: it never reaches the desktop's handler of the
//   scheme, and no page is loaded for it.
// - It fails with Exception "Sign-in window closed" when the window ends in
//   any other way: closed by the user, or gone from outside (its object
//   deleted, its platform window destroyed or hidden, its page's render
//   process gone, the implementation destroyed). It fails too when no web
//   view can be made, or while another sign-in window is open.
// - Navigations to other URLs are the pages' own business; the window does
//   not look at them, and nothing of them (queries hold codes) is logged.
// - Event-loop thread only.
class SignInWindow {
  public:
    virtual ~SignInWindow() = default;
    virtual QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) = 0;
};

// The installed window. Without one, every sign-in fails as if no web view
// were available.
SignInWindow& signInWindow();
// Installs `window` (start-up; tests). Null goes back to none; call it before
// the application object goes, so that the window's engine ends first.
void setSignInWindow(std::unique_ptr<SignInWindow> window);

} // namespace corvane::platform
