#include "api/api.h"
#include "tunnel_native_side.h"
#include "utilities/async.h"
#include "utilities/environment.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("corvane"));
    QGuiApplication::setOrganizationName(QStringLiteral("corvane"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QString why;
    if (!corvane::installTunnelNativeSide(corvane::environment().tunnelSide, &why)) {
        qCritical().noquote() << "The tunnel side cannot start:" << why;
        return 1;
    }

    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreationFailed, &app, [] { QCoreApplication::exit(1); },
        Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/qml/Main.qml")));

    // The status record of this computer, from its settings file.
    corvane::api();
    corvane::loginServer = corvane::message->device->server.value_or(QString());
    corvane::detach(corvane::api().loadSettings(), QStringLiteral("loadSettings"));
    return QGuiApplication::exec();
}
