#pragma once

// The sign-in window on the web engine (QtWebEngine Quick).

#include "platform/sign_in_window.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QQmlEngine;
class QQuickWebEngineProfile;
class QWebEngineUrlSchemeHandler;

namespace corvane::platform {

// Registers `callbackScheme` and the help viewer's schemes with the web
// engine. Call once, before the first profile exists (loadWebViews() of
// platform/web_views.h does).
void registerWebSchemes(const QString& callbackScheme);

// Windows made from the CorvaneWeb module's SignInWindow.qml, in an engine of
// their own, sharing one off-the-record profile without cache for the life
// of this object: cookies of the sign-in pages last until the process ends
// and never reach the disk. Requests of the callback scheme that are not the
// main frame's navigation (a frame, an image) are answered with a failure by
// the profile's handler of the scheme, and go nowhere else either.
//
// Every end of the window other than the callback (closed by the user, its
// object deleted, its platform window destroyed or hidden, the page's
// render process gone, this object destroyed) ends the sign-in as a closed
// window.
class WebEngineSignInWindow final : public SignInWindow {
  public:
    WebEngineSignInWindow();
    ~WebEngineSignInWindow() override;

    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) override;

    // The window while one is open (tests).
    QObject* openWindow() const;

  private:
    void ensureEngine(const QString& callbackScheme);

    std::unique_ptr<QQmlEngine> m_engine;
    QQuickWebEngineProfile* m_profile = nullptr;
    std::unique_ptr<QWebEngineUrlSchemeHandler> m_handler;
    QString m_handledScheme;
    QPointer<QObject> m_window;
    // Tells a sign-in that resumes after this object has gone to leave it
    // alone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace corvane::platform
