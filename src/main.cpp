#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "platform/sign_in_window_web.h"
#include "platform/ui_service.h"
#include "tunnel_native_side.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/environment.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)
Q_IMPORT_QML_PLUGIN(CorvaneWebPlugin)

namespace {

// The preferences and the status record of this computer, from their files.
QCoro::Task<> loadFiles() {
    try {
        co_await corvane::loadConfig();
    } catch (const std::exception& e) {
        qCWarning(lcApp).noquote() << "loading the preferences failed:" << corvane::failureText(e);
    }
    auto loading = corvane::api().loadSettings();
    co_await std::move(loading);
    corvane::loginServer = corvane::message->device->server.value_or(QString());
}

} // namespace

int main(int argc, char* argv[]) {
    corvane::platform::prepareWebEngine(corvane::kCallbackScheme);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("corvane"));
    QGuiApplication::setOrganizationName(QStringLiteral("corvane"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QString why;
    if (!corvane::installTunnelNativeSide(corvane::environment().tunnelSide, &why)) {
        qCritical().noquote() << "The tunnel side cannot start:" << why;
        return 1;
    }
    corvane::setUi(corvane::QmlUi::instance());
    corvane::platform::setSignInWindow(std::make_unique<corvane::platform::WebEngineSignInWindow>());

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/qml/Main.qml")));

    corvane::api();
    corvane::loginServer = corvane::message->device->server.value_or(QString());
    corvane::detach(loadFiles(), QStringLiteral("loading the files"));
    const int code = QGuiApplication::exec();
    corvane::platform::setSignInWindow(nullptr);
    corvane::setUi(nullptr);
    return code;
}
