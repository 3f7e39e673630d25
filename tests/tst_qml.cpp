// Loads every QML file that the program ships and fails on any warning.

#include "platform/folders.h"

#include <QDirIterator>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>

// Keeps the statically linked module in the program; without this reference its QML types could
// not be imported.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

namespace {
// Filled by both the message handler and the engine's warnings signal.
QStringList warnings;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings << text;
    // Passed on, so the test log still shows each message.
    previousHandler(type, context, text);
}
} // namespace

class TstQml : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private slots:
    void initTestCase() {
        // The window's start sequence keeps its files away from the user's.
        QVERIFY(folder.isValid());
        corvane::platform::setFolders(
            {folder.filePath("support"), folder.filePath("documents"), folder.filePath("tmp")});
        // The style has to be chosen before the first control is loaded.
        QQuickStyle::setStyle(QStringLiteral("Material"));
        previousHandler = qInstallMessageHandler(collect);
    }

    // Makes one row per QML file found in the module's resources, so a new file is covered without
    // a change here.
    void loadsWithoutWarnings_data() {
        QTest::addColumn<QString>("url");
        QDirIterator it(QStringLiteral(":/qt/qml/Corvane"), {QStringLiteral("*.qml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        int found = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            QTest::addRow("%s", qPrintable(path.mid(path.lastIndexOf('/') + 1))) << "qrc" + path;
            ++found;
        }
        // Without this check an empty listing would go unnoticed, as there would be no file to
        // fail.
        QVERIFY2(found > 0, "no QML files in the module's resources");
    }

    void loadsWithoutWarnings() {
        QFETCH(QString, url);
        // The list is static and would otherwise still hold the previous row's warnings.
        warnings.clear();
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QObject::connect(&engine, &QQmlEngine::warnings, [](const QList<QQmlError>& errors) {
            for (const auto& e : errors)
                warnings << e.toString();
        });
        QQmlComponent component(&engine, QUrl(url));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // Declared after the engine and the component, so the object is destroyed before them.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // Let bindings and deferred loads settle.
        QTest::qWait(50);
        QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
    }
};

QTEST_MAIN(TstQml)
#include "tst_qml.moc"
