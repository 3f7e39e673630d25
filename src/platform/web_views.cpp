#include "platform/web_views.h"

#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include "platform/loaded_library.h"

#include <QCoreApplication>
#include <QQuickWindow>

namespace corvane::platform {

namespace {

using EntryFunction = const WebViewsEntry* (*)();

QString& givenLibrary() {
    static QString path;
    return path;
}

EntryFunction findEntry(QString* why) {
    const QStringList places = libraryPlaces(givenLibrary(), QStringLiteral(CORVANE_WEB_LIBRARY_NAME),
                                             QStringLiteral(CORVANE_WEB_LIBRARY_PATH));
    return reinterpret_cast<EntryFunction>(findLibraryEntry(kWebViewsEntryName, places, "web view", why));
}

struct Loaded {
    const WebViewsEntry* entry = nullptr;
    QString failure;
};

const Loaded& loaded() {
    static const Loaded once = [] {
        Loaded result;
        QString why;
        if (const EntryFunction entry = findEntry(&why)) {
            result.entry = entry();
            result.entry->registerSchemes(kCallbackScheme);
            qCInfo(lcShell) << "web views loaded";
        } else {
            result.failure = why;
            qCWarning(lcShell).noquote() << "the web views cannot be loaded:" << why;
        }
        return result;
    }();
    return once;
}

class DeferredWebSignInWindow final : public SignInWindow {
  public:
    QCoro::Task<QUrl> authenticate(QUrl url, QString callbackScheme) override {
        if (!m_window) {
            if (!loadWebViews())
                throw Exception(QStringLiteral("No web view is available for the sign-in"));
            m_window.reset(loaded().entry->makeSignInWindow());
        }
        // The window outlives the sign-in: it goes only with this object,
        // which then ends a sign-in still open as a closed window.
        auto signingIn = m_window->authenticate(std::move(url), std::move(callbackScheme));
        const QUrl caught = co_await std::move(signingIn);
        co_return caught;
    }

  private:
    std::unique_ptr<SignInWindow> m_window;
};

} // namespace

void prepareWebViews() {
    // What the web engine's own start-up would set, had it been loaded now:
    // the OpenGL contexts that its views share with the scene graph, and the
    // scene graph on OpenGL unless something else was chosen.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    const auto api = QQuickWindow::graphicsApi();
    if (api != QSGRendererInterface::OpenGL && api != QSGRendererInterface::Vulkan &&
        api != QSGRendererInterface::Metal && api != QSGRendererInterface::Direct3D11)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

void setWebViewsLibrary(const QString& path) { givenLibrary() = path; }

bool loadWebViews(QString* why) {
    const Loaded& once = loaded();
    if (why)
        *why = once.failure;
    return once.entry != nullptr;
}

std::unique_ptr<SignInWindow> makeDeferredWebSignInWindow() {
    return std::make_unique<DeferredWebSignInWindow>();
}

} // namespace corvane::platform
