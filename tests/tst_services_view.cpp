// The services screen and the add-service dialog as the home page shows
// them, against the stand-in with the demo account: the lists, the region
// menu with its headings, the service type's help, and the dialog that
// opens by itself for an account without services. Their pictures go to the
// artifacts.

#include "fixtures/await.h"
#include "fixtures/demo.h"
#include "fixtures/main_window.h"
#include "fixtures/sign_in_window.h"

#include "api/api.h"
#include "api/auth.h"
#include "screens/home/home_page_state.h"
#include "screens/home/shell_flags.h"
#include "widgets/theme.h"

#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace corvane::standin;
using namespace std::chrono_literals;

class TstServicesView : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<StandIn> service;

    static QStringList textsOf(const QVariantList& rows, const char* field) {
        QStringList texts;
        for (const QVariant& row : rows)
            texts << row.toMap().value(QString::fromLatin1(field)).toString();
        return texts;
    }

  private slots:
    void initTestCase() {
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        fixtures::useSimulatedTunnel(10ms);
        net::setNetworkEnvironment(fixtures::quietNetwork());
        firstLoad = false;
    }

    void init() {
        seedDemo(*service, QStringLiteral("this-pc"));
        fixtures::signInDemoOwner(*service);
        unauthorized = false;
        refreshNeeded = false;
        message = api().saveSettings(fixtures::demoRecord(*service, true));
    }

    void listsAndDialog() {
        // A second location, on another continent, ahead in the menu.
        auto tokyo = std::make_shared<Server>(*service->servers.first());
        tokyo->id = "srv-tokyo";
        tokyo->name = "Tokyo";
        tokyo->description = "Tokyo relay location";
        tokyo->continent = "Asia";
        tokyo->serviceGroup = "grp-asia";
        service->servers.append(tokyo);

        fixtures::MainWindow main;
        QVERIFY(main.window);
        QVERIFY(main.openScreen("services"));
        QObject* screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(screen = main.named("servicesScreen")), 5000);
        QObject* row = nullptr;
        QTRY_VERIFY(fixtures::visibleItem(row = main.named("swipeRow-svc-relay")));
        QVERIFY(fixtures::visibleItem(main.named("subscriptionBox")));
        QVERIFY(!fixtures::visibleItem(main.named("noServices")));
        QCOMPARE(main.named("fabLabel")->property("text").toString(), QString("wizards"));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "services");

        // Dark, as the system may switch while the screen is open.
        Theme::instance().setDark(true);
        QTest::qWait(300);
        // The rows follow the theme as it changes.
        QCOMPARE(fixtures::findNamed(row, "rowTitle")->property("color").value<QColor>(), QColor(Qt::white));
        main.picture(ARTIFACTS_DIR, "services-dark");
        Theme::instance().setDark(false);

        // Without services the dialog opens by itself, over the spinner.
        QmlUi::instance()->dismissed(screen->property("requestId").toInt());
        QTRY_VERIFY(!main.named("servicesScreen"));
        QTRY_VERIFY(!inRefresh);
        service->services.clear();
        service->subscriptions.clear();
        QVERIFY(main.homeState());
        main.homeState()->openScreen("services");
        QObject* dialog = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(fixtures::visibleItem(dialog = main.named("addServiceDialog")), 5000);
        QCOMPARE(main.named("dialogTitle")->property("text").toString(), QString("add new service"));
        QObject* region = fixtures::findNamed(dialog, "regionField");
        QVERIFY(region);
        QCOMPARE(textsOf(region->property("entries").toList(), "text"),
                 (QStringList{"Asia", "Tokyo relay location", "Europe", "Lisbon relay location", "North America",
                              "Toronto relay location"}));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "service-add");

        // The region menu: a heading cannot be chosen, a server can.
        QObject* box = fixtures::findNamed(region, "pickBox");
        QMetaObject::invokeMethod(box->property("popup").value<QObject*>(), "open");
        QTRY_VERIFY(fixtures::visibleItem(fixtures::findNamed(main.window, "pickRow1")));
        QTest::qWait(300);
        const QImage regions = main.picture(ARTIFACTS_DIR, "service-add-regions");
        // The menu lies over the dialog's barrier, not under it.
        auto* lastRow = qobject_cast<QQuickItem*>(fixtures::findNamed(main.window, "pickRow5"));
        const QPointF inside = lastRow->mapToScene(QPointF(lastRow->width() - 8, lastRow->height() / 2));
        QCOMPARE(regions.pixelColor(inside.toPoint()), QColor(Qt::white));
        QObject* heading = fixtures::findNamed(main.window, "pickRow0");
        QVERIFY(!heading->property("enabled").toBool());
        QMetaObject::invokeMethod(fixtures::findNamed(main.window, "pickRow3"), "clicked");
        QTRY_COMPARE(region->property("currentIndex").toInt(), 3);

        // "advanced settings" with the help of the service type.
        QMetaObject::invokeMethod(fixtures::findNamed(dialog, "sectionHeader"), "clicked");
        QObject* help = nullptr;
        QTRY_VERIFY(fixtures::visibleItem(help = fixtures::findNamed(dialog, "serviceTypeHelp")));
        QMetaObject::invokeMethod(help, "clicked");
        QObject* helpText = fixtures::findNamed(main.window, "serviceTypeHelpText");
        QVERIFY(helpText);
        QTRY_VERIFY(helpText->property("opened").toBool());
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "service-add-advanced");

        QmlUi::instance()->dismissed(dialog->property("requestId").toInt());
        QTRY_VERIFY(!main.named("addServiceDialog"));
        QObject* empty = nullptr;
        QTRY_VERIFY(fixtures::visibleItem(empty = main.named("noServices")));
        QVERIFY(fixtures::visibleItem(main.named("noSubscriptions")));
        QTest::qWait(300);
        main.picture(ARTIFACTS_DIR, "services-empty");
        QmlUi::instance()->dismissed(main.named("servicesScreen")->property("requestId").toInt());
        QTRY_VERIFY(!inRefresh);
        QVERIFY2(main.warnings.isEmpty(), qPrintable(main.warnings.join('\n')));
    }
};

QTEST_MAIN(TstServicesView)
#include "tst_services_view.moc"
