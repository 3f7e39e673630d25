#include "platform/help_web.h"

#include "platform/web_views.h"
#include "utilities/debug.h"

#include <QQuickWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace corvane::platform {

namespace {

const QByteArray kAppScheme = QByteArrayLiteral("corvane");

class RefuseRequests final : public QWebEngineUrlSchemeHandler {
  public:
    void requestStarted(QWebEngineUrlRequestJob* job) override {
        qCInfo(lcShell) << "a help page's request of a caught scheme was refused";
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
    }
};

} // namespace

void registerHelpSchemes() {
    // "corvane://agent/devices": the host is part of the link.
    QWebEngineUrlScheme app(kAppScheme);
    app.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    QWebEngineUrlScheme::registerScheme(app);
    // "corvane-help:closeWebView": a path only, whose case is kept.
    QWebEngineUrlScheme handler(kHelpHandlerScheme.toLatin1());
    handler.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    QWebEngineUrlScheme::registerScheme(handler);
}

HelpWeb::HelpWeb() : m_refuse(std::make_unique<RefuseRequests>()) {
    m_profile = new QQuickWebEngineProfile(this);
    m_profile->setOffTheRecord(true);
    m_profile->setHttpCacheType(QQuickWebEngineProfile::NoCache);
    m_profile->setPersistentCookiesPolicy(QQuickWebEngineProfile::NoPersistentCookies);
    m_profile->installUrlSchemeHandler(kAppScheme, m_refuse.get());
    m_profile->installUrlSchemeHandler(kHelpHandlerScheme.toLatin1(), m_refuse.get());
}

HelpWeb::~HelpWeb() {
    // The profile goes before the handler that it holds.
    delete m_profile;
}

HelpWeb* HelpWeb::create(QQmlEngine*, QJSEngine*) {
    // Owned by the QML engine that asks; it outlives that engine's views.
    return new HelpWeb();
}

} // namespace corvane::platform
