// The home page as the user sees it: the whole window (Main.qml) offscreen
// with the demo account's status record, pictures of it in the light and
// the dark theme saved for review, and the drawer opening each screen.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/quick.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "platform/single_instance.h"
#include "screens/home/shell_flags.h"
#include "platform/ui_service.h"
#include "utilities/performance.h"
#include "widgets/theme.h"

#include <QDir>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace std::chrono_literals;
using fixtures::findNamed;

namespace {

// How light a colour is, 0 to 1.
double lightness(QColor colour) { return colour.lightnessF(); }

bool visibleItem(QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    return item && item->isVisible();
}

} // namespace

class TstHomeView : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<standin::StandIn> service;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
    QStringList warnings;

    QObject* named(const QString& name) const { return findNamed(window, name); }

    // Saves what the window shows now under the build tree's artifacts.
    QImage picture(const QString& name) {
        QTest::qWait(100);
        const QImage image = window->grabWindow();
        QDir().mkpath(QStringLiteral(ARTIFACTS_DIR));
        image.save(QStringLiteral(ARTIFACTS_DIR "/") + name + QStringLiteral(".png"));
        return image;
    }

  private slots:
    void initTestCase() {
        setExitZero([] {});
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        fixtures::useSimulatedTunnel(10ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        config = originalConfig();
        config.showcase.one = true;
        fixtures::await(loadConfig());
        config.showcase.one = true;
        fixtures::await(saveConfig());
        api().saveSettings(fixtures::demoRecord(*service, false));
        fixtures::await(perf().init());
        setUi(QmlUi::instance());
        Theme::instance().setDark(false);

        engine = std::make_unique<QQmlApplicationEngine>();
        connect(engine.get(), &QQmlEngine::warnings, this, [this](const QList<QQmlError>& list) {
            for (const auto& warning : list)
                warnings << warning.toString();
        });
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Corvane/qml/Main.qml")));
        QCOMPARE(engine->rootObjects().size(), 1);
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    void cleanupTestCase() {
        engine.reset();
        setUi(nullptr);
        service.reset();
    }

    void cleanup() { QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n'))); }

    // The banner, the heading with the status record's name, the networks
    // of the demo account and both floating buttons, in light and in dark.
    void pageInLightAndDark() {
        QObject* heading = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem(heading = named("heading")), 10000);
        const Ptr<Message> shown = message;
        QVERIFY(shown && shown->name);
        QCOMPARE(heading->property("text").toString(), *shown->name);
        QTRY_VERIFY(named("vpnExpansionPanel") && visibleItem(named("vpnExpansionPanel")));
        QTRY_VERIFY(visibleItem(named("mainFab")) && visibleItem(named("refreshFab")));
        QCOMPARE(named("mainFab")->property("label").toString(), QString("login"));
        QCOMPARE(named("refreshFab")->property("label").toString(), QString("refresh"));

        const QImage light = picture(QStringLiteral("home-light"));
        QCOMPARE(light.size(), window->size() * window->devicePixelRatio());
        // The banner is brand blue over the picture; the body is light.
        const QColor banner = light.pixelColor(light.width() / 4, 20);
        QVERIFY2(banner.blue() > banner.red(), qPrintable(banner.name()));
        QVERIFY(lightness(light.pixelColor(light.width() / 2, light.height() - 30)) > 0.8);

        Theme::instance().setDark(true);
        const QImage dark = picture(QStringLiteral("home-dark"));
        QVERIFY(lightness(dark.pixelColor(dark.width() / 2, dark.height() - 30)) < 0.3);
        Theme::instance().setDark(false);
    }

    // The menu button opens the drawer with the sign-in display.
    void drawerShowsTheSignIn() {
        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named("loginTile")));
        QCOMPARE(named("loginTile")->property("text").toString(), QString("login"));
        QVERIFY(visibleItem(named("drawer-wizards")));
        QTest::qWait(500);
        picture(QStringLiteral("home-drawer"));
        QMetaObject::invokeMethod(named("drawer-home"), "clicked");
        QTRY_VERIFY(!visibleItem(named("loginTile")));
    }

    // Every screen of the drawer opens over the page, with the screen's own
    // help page behind its help button, and closes again.
    void drawerOpensEachScreen_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("help");
        QTest::addRow("wizards") << "drawer-wizards" << "wizards" << "wizards";
        QTest::addRow("services") << "drawer-services" << "services" << "services";
        QTest::addRow("networks") << "drawer-networks" << "networks" << "networks";
        QTest::addRow("devices") << "drawer-devices" << "devices" << "devices";
        QTest::addRow("accounts") << "drawer-accounts" << "accounts" << "accounts";
        QTest::addRow("settings") << "drawer-settings" << "settings" << "settings";
        QTest::addRow("connection status") << "drawer-ip" << "connection status" << "ip";
    }
    void drawerOpensEachScreen() {
        QFETCH(QString, item);
        QFETCH(QString, title);
        QFETCH(QString, help);
        fixtures::signInDemoOwner(*service);
        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named(item)));
        QMetaObject::invokeMethod(named(item), "clicked");
        QObject* screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem(screen = named("screenPlaceholder")), 5000);
        QCOMPARE(screen->property("title").toString(), title);
        QCOMPARE(screen->property("header").value<QObject*>()->property("helpPage").toString(), help);
        // The screen's back arrow.
        QmlUi::instance()->dismissed(screen->property("requestId").toInt());
        QTRY_VERIFY(!named("screenPlaceholder"));
        QTRY_VERIFY(!inRefresh);
    }

    // Screen links through the single-instance socket, as a later start
    // hands them on: each screen that closes is freed, and a link for a
    // screen that is open already opens no second one.
    void linkedScreensAreFreed() {
        fixtures::signInDemoOwner(*service);
        const auto live = [this] {
            int screens = 0;
            for (QObject* object : window->findChildren<QObject*>())
                if (QByteArray(object->metaObject()->className()).startsWith("ModalScreen") ||
                    object->objectName() == QLatin1String("screenPlaceholder"))
                    ++screens;
            return screens;
        };
        const auto handOn = [](const char* link) {
            otherInstancePid = QCoreApplication::applicationPid();
            QVERIFY(fixtures::await(platform::windowsSwitchToRunningApp(QUrl(link))));
        };
        QTRY_VERIFY(instanceLock);
        const int before = live();
        for (int round = 0; round < 10; ++round) {
            handOn(round % 2 ? "corvane://agent/ip" : "corvane://agent/devices");
            QObject* screen = nullptr;
            QTRY_VERIFY(visibleItem(screen = named("screenPlaceholder")));
            QPointer<QObject> page(screen);
            QmlUi::instance()->dismissed(screen->property("requestId").toInt());
            QTRY_VERIFY(!named("screenPlaceholder"));
            QTRY_VERIFY(!page);
        }
        QTRY_COMPARE(live(), before);

        // Its pop-up and its page.
        for (int round = 0; round < 3; ++round)
            handOn("corvane://agent/ip");
        QTRY_VERIFY(visibleItem(named("screenPlaceholder")));
        QTest::qWait(200);
        QCOMPARE(live(), before + 2);
        QObject* screen = named("screenPlaceholder");
        QmlUi::instance()->dismissed(screen->property("requestId").toInt());
        QTRY_COMPARE(live(), before);
        QTRY_VERIFY(!inRefresh);
    }

    // The about dialog, the licence page and the terms.
    void aboutLicencesAndTerms() {
        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named("drawer-about")));
        QMetaObject::invokeMethod(named("drawer-about"), "clicked");
        QTRY_VERIFY(visibleItem(named("aboutVersion")));
        QCOMPARE(named("aboutVersion")->property("text").toString(), "version: " + appVersion);
        QMetaObject::invokeMethod(named("viewLicenses"), "clicked");
        QTRY_VERIFY(visibleItem(named("licensePage")));
        QMetaObject::invokeMethod(named("licensePage"), "finished");
        QTRY_VERIFY(!named("licensePage"));

        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named("drawer-terms")));
        QMetaObject::invokeMethod(named("drawer-terms"), "clicked");
        QTRY_VERIFY(visibleItem(named("gotIt")));
        QMetaObject::invokeMethod(named("gotIt"), "clicked");
        QTRY_VERIFY(!visibleItem(named("gotIt")));
        QVERIFY(config.android);
    }
};

QTEST_MAIN(TstHomeView)
#include "tst_home_view.moc"
