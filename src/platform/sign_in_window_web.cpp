/*
 * Runs each sign-in as a coroutine that prepares a shared engine and profile, creates the window
 * from QML, waits for its report, then closes it and returns the caught URL or throws. The
 * window's signals pass through a per-call Outcome that keeps just the first report. The coroutine
 * can outlive the object that started it, so after the wait it touches a member only while m_alive
 * still holds.
 */
#include "platform/sign_in_window_web.h"

#include "platform/help_web.h"

#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QCoroSignal>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace corvane::platform {

namespace {

// Answers every request of the callback scheme that reaches the network
// side with a failure; the main frame's navigation is caught before it.
class RefuseCallbackRequests final : public QWebEngineUrlSchemeHandler {
  public:
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        qCInfo(lcAuth) << "a request of the callback scheme outside the main frame was refused";
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

// What one window reports; the coroutine that opened it waits on finished().
class Outcome : public QObject {
    Q_OBJECT
  public:
    QUrl url;
    bool closed = false;
  signals:
    void finished();
  public slots:
    void onCaught(const QUrl& caught) {
        if (done)
            return;
        done = true;
        url = caught;
        emit finished();
    }
    void onCancelled() {
        if (done)
            return;
        done = true;
        closed = true;
        emit finished();
    }

  private:
    // The first report wins. After a catch, closing the window may still report a cancel; that
    // returns early here, so closed stays false and the URL is kept.
    bool done = false;
};

} // namespace

void registerWebSchemes(const QString& callbackScheme) {
    QWebEngineUrlScheme scheme(callbackScheme.toLatin1());
    // Set before registering: later changes to this local object would not reach the engine.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(scheme);
    registerHelpSchemes();
}

WebEngineSignInWindow::WebEngineSignInWindow() = default;

WebEngineSignInWindow::~WebEngineSignInWindow() {
    // A sign-in still waiting on the window ends as a closed window; it
    // finds this object gone and touches nothing of it.
    m_alive.reset();
    // The window goes before the profile its page uses, and the profile before m_handler, which it
    // points to and which is destroyed after this body.
    delete m_window.data();
    delete m_profile;
}

QObject* WebEngineSignInWindow::openWindow() const {
    return m_window;
}

void WebEngineSignInWindow::ensureEngine(const QString& callbackScheme) {
    if (!m_engine) {
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_profile = new QQuickWebEngineProfile();
        m_profile->setOffTheRecord(true);
        m_profile->setHttpCacheType(QQuickWebEngineProfile::NoCache);
        m_profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
        m_handler = std::make_unique<RefuseCallbackRequests>();
    }
    const QByteArray scheme = callbackScheme.toLatin1().toLower();
    // A scheme that was never registered comes back with another name, so no handler is installed
    // for it. m_handledScheme skips a repeated install on later sign-ins.
    if (m_handledScheme != QString::fromLatin1(scheme) &&
        QWebEngineUrlScheme::schemeByName(scheme).name() == scheme) {
        m_profile->installUrlSchemeHandler(scheme, m_handler.get());
        m_handledScheme = QString::fromLatin1(scheme);
    }
}

QCoro::Task<QUrl> WebEngineSignInWindow::authenticate(QUrl url, QString callbackScheme) {
    // Nothing suspends between this test and the assignment of m_window, so two calls on the event
    // loop cannot both pass it.
    if (m_window)
        throw Exception(QStringLiteral("A sign-in window is already open"));
    ensureEngine(callbackScheme);

    QQmlComponent component(m_engine.get(),
                            QUrl(QStringLiteral("qrc:/qt/qml/CorvaneWeb/qml/web/SignInWindow.qml")));
    QObject* window = component.createWithInitialProperties({
        {QStringLiteral("startUrl"), url},
        {QStringLiteral("callbackScheme"), callbackScheme},
        {QStringLiteral("webProfile"), QVariant::fromValue(m_profile)},
    });
    if (!window) {
        qCWarning(lcAuth).noquote() << "the sign-in window cannot be made:" << component.errorString();
        throw Exception(QStringLiteral("No web view is available for the sign-in"));
    }
    m_window = window;
    qCInfo(lcAuth).noquote() << "sign-in window opened at" << redact::url(url.toString());

    // Taken before the wait: the window may be gone when it ends.
    const QPointer<QObject> guard(window);
    const std::weak_ptr<int> alive = m_alive;
    auto outcome = std::make_unique<Outcome>();
    // These signals are declared in QML and have no C++ member to point to, hence the string form.
    // The destroyed connection below covers a window deleted without reporting a cancel.
    QObject::connect(window, SIGNAL(caught(QUrl)), outcome.get(), SLOT(onCaught(QUrl)));
    QObject::connect(window, SIGNAL(cancelled()), outcome.get(), SLOT(onCancelled()));
    QObject::connect(window, &QObject::destroyed, outcome.get(), &Outcome::onCancelled);

    co_await qCoro(outcome.get(), &Outcome::finished);

    if (!alive.expired())
        m_window = nullptr;
    // Closed from here, when it is still there.
    if (guard) {
        guard->setProperty("finished", true);
        QMetaObject::invokeMethod(guard.data(), "close");
        // Deferred, in case this code is running beneath one of the window's own signals.
        guard->deleteLater();
    }
    if (outcome->closed)
        throw Exception(QStringLiteral("Sign-in window closed"));
    co_return outcome->url;
}

} // namespace corvane::platform

#include "sign_in_window_web.moc"
