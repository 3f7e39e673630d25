#pragma once

// The sign-in window on the web engine (QtWebEngine Quick).

#include "platform/sign_in_window.h"

#include <memory>

class QQmlEngine;
class QQuickWebEngineProfile;
class QWebEngineUrlSchemeHandler;

namespace corvane::platform {

// Registers `callbackScheme` and the help viewer's schemes with the web
// engine and initialises the engine. Call once, before the QGuiApplication
// is made.
void prepareWebEngine(const QString& callbackScheme);

// Windows made from the CorvaneWeb module's SignInWindow.qml, in an engine of
// their own, sharing one off-the-record profile without cache for the life
// of this object: cookies of the sign-in pages last until the process ends
// and never reach the disk. Requests of the callback scheme that are not the
// main frame's navigation (a frame, an image) are answered with a failure by
// the profile's handler of the scheme, and go nowhere else either.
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
    QObject* m_window = nullptr;
};

} // namespace corvane::platform
