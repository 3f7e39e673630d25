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
        // A first start: the feature tour is due.
        config = originalConfig();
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

    // The first start shows the feature tour over the dimmed window, the
    // floating button first, then the menu button; its flags are saved once
    // it was shown, and a tap goes on to the next step.
    void firstStartShowsTheTour() {
        QObject* tour = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((tour = named("featureTour")) && tour->property("opened").toBool(), 10000);
        QCOMPARE(named("tourTitle")->property("text").toString(), QString("setup wizard"));
        auto* fab = qobject_cast<QQuickItem*>(named("mainFab"));
        QVERIFY(fab);
        const QImage shot = picture(QStringLiteral("home-tour"));
        // The page lies under the dimming; the ring around the button is white.
        QVERIFY(lightness(shot.pixelColor(shot.width() / 2, shot.height() - 30)) < 0.5);
        const QPointF ringTop = fab->mapToScene(QPointF(fab->width() / 2, -8));
        QVERIFY(lightness(shot.pixelColor(ringTop.toPoint() + QPoint(0, 1))) > 0.9);
        QTRY_VERIFY(config.showcase.one && config.showcase.two);

        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(window->width() / 2, window->height() / 2));
        QTRY_COMPARE(named("tourTitle")->property("text").toString(), QString("main menu"));
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(window->width() / 2, window->height() / 2));
        QTRY_VERIFY(!tour->property("visible").toBool());
    }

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

    // Every screen of the drawer opens over the page and closes again.
    void drawerOpensEachScreen_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("title");
        QTest::addRow("wizards") << "drawer-wizards" << "wizards";
        QTest::addRow("services") << "drawer-services" << "services";
        QTest::addRow("networks") << "drawer-networks" << "networks";
        QTest::addRow("devices") << "drawer-devices" << "devices";
        QTest::addRow("accounts") << "drawer-accounts" << "accounts";
        QTest::addRow("settings") << "drawer-settings" << "settings";
        QTest::addRow("connection status") << "drawer-ip" << "connection status";
    }
    void drawerOpensEachScreen() {
        QFETCH(QString, item);
        QFETCH(QString, title);
        fixtures::signInDemoOwner(*service);
        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named(item)));
        QMetaObject::invokeMethod(named(item), "clicked");
        QObject* screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem(screen = named("screenPlaceholder")), 5000);
        QCOMPARE(screen->property("title").toString(), title);
        // The screen's back arrow.
        QmlUi::instance()->dismissed(screen->property("requestId").toInt());
        QTRY_VERIFY(!named("screenPlaceholder"));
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
