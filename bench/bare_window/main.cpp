// The baseline of the start-up benchmark: a bare Qt Quick window with the
// same style, built in the same tree. At its first frame it creates the file
// named by its first argument, as the client's home page creates its instance
// socket after its first frame.

#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    const QString marker = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nimport QtQuick.Controls\n"
                    "ApplicationWindow { width: 800; height: 600; visible: true; title: \"bare\"\n"
                    "  Label { anchors.centerIn: parent; text: \"bare\" } }");
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, [marker] {
        static bool done = false;
        if (done || marker.isEmpty())
            return;
        done = true;
        QFile file(marker);
        file.open(QIODevice::WriteOnly);
    }, Qt::QueuedConnection);
    return app.exec();
}
