#include "platform/web_views.h"

#include "api/auth.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QQuickWindow>

#include <dlfcn.h>

namespace corvane::platform {

namespace {

using EntryFunction = const WebViewsEntry* (*)();

// Where libcorvane_web is looked for: beside the executable (the build
// tree), then where it is installed. Both are fixed when the program is
// built.
QString& givenLibrary() {
    static QString path;
    return path;
}

QStringList libraryPaths() {
    QStringList paths{QCoreApplication::applicationDirPath() + QStringLiteral("/" CORVANE_WEB_LIBRARY_NAME),
                      QStringLiteral(CORVANE_WEB_LIBRARY_PATH)};
    if (!givenLibrary().isEmpty())
        paths.prepend(givenLibrary());
    return paths;
}

EntryFunction findEntry(QString* why) {
    // Linked into this process (the web-view tests).
    if (auto linked = reinterpret_cast<EntryFunction>(dlsym(RTLD_DEFAULT, kWebViewsEntryName)))
        return linked;
    QStringList failures;
    for (const QString& path : libraryPaths()) {
        if (!QFileInfo::exists(path))
            continue;
        // Kept loaded for the life of the process. Every symbol is bound at
        // once, so that a library that does not fit this program fails here
        // and not in the middle of a sign-in.
        auto* library = new QLibrary(path);
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (library->load()) {
            if (auto entry = reinterpret_cast<EntryFunction>(library->resolve(kWebViewsEntryName)))
                return entry;
            failures << path + QStringLiteral(": no entry point");
        } else {
            failures << library->errorString();
        }
        delete library;
    }
    *why = failures.isEmpty() ? QStringLiteral("the web view library is not installed") : failures.join(QStringLiteral("; "));
    return nullptr;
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
