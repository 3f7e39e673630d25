// The home page as the user sees it: the whole window (Main.qml) offscreen
// with the demo account's status record, pictures of it in the light and
// the dark theme saved for review, and the drawer opening each screen.

#include "fixtures/await.h"
#include "fixtures/colours.h"
#include "fixtures/demo.h"
#include "fixtures/pictures.h"
#include "fixtures/quick.h"

#include "api/api.h"
#include "api/auth.h"
#include "api/config.h"
#include "platform/single_instance.h"
#include "platform/ui_service.h"
#include "screens/home/home_calls.h"
#include "screens/home/home_page_state.h"
#include "screens/home/performance.h"
#include "screens/home/shell_flags.h"
#include "screens/home/vpn_panel/vpn_panel_state.h"
#include "screens/kit/screen_state.h"
#include "screens/vpn/vpn_screen_state.h"
#include "screens/wizards/wizard_steps.h"
#include "screens/wizards/wizards_screen_state.h"
#include "utilities/async.h"
#include "widgets/theme.h"

#include <QDir>
#include <cmath>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTest>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;
using namespace std::chrono_literals;
using fixtures::findNamed;
using fixtures::sceneRect;
using fixtures::findShown;

namespace {

// How light a colour is, 0 to 1.
double lightness(QColor colour) { return colour.lightnessF(); }

bool visibleItem(QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    return item && item->isVisible();
}

// The colour in the middle of `object` in `image`, moved by `offset`.
QColor colourAt(const QImage& image, QObject* object, QPointF offset = {}) {
    return image.pixelColor((sceneRect(object).center() + offset).toPoint());
}

// Colours alike up to a few steps of each channel (edges are smoothed).
bool near(QColor a, QColor b) { return fixtures::nearColour(a, b, 12); }

// What the held wizard run waits for.
Waker* heldRunEnd = nullptr;

// The third wizard's run held until `end` wakes, under the progress that
// every run shows; the wizard's own run is put back at the end.
struct HeldWizardRun {
    Waker end;
    Wizard& wizard = wizards()[2];
    const Wizard::Run original = wizard.run;

    HeldWizardRun() {
        heldRunEnd = &end;
        wizard.run = [](QObject* context) -> QCoro::Task<bool> {
            const WizardBody body = [](std::shared_ptr<WizardRun>) -> QCoro::Task<> {
                auto waiting = heldRunEnd->wait(10s);
                co_await std::move(waiting);
            };
            auto running = runWizard(QPointer<QObject>(context), QStringLiteral("switching service..."),
                                     QStringLiteral("Error creating service: "), body);
            co_return co_await std::move(running);
        };
    }
    ~HeldWizardRun() {
        wizard.run = original;
        heldRunEnd = nullptr;
    }
};

bool showsFocusFrame(QQuickItem* item) { return fixtures::findShown(item, QStringLiteral("focusFrame")) != nullptr; }

// What keeps the focus frame of `control` from showing whole in `image`,
// empty when nothing does: the middle of each of its four edges must be in
// the window, in the frame's colour, and stand out (3:1) from the pixels
// beside the edge on either side. The frame's edges are 2 wide.
QString frameFault(const QImage& image, QQuickItem* control) {
    QQuickItem* frame = fixtures::findShown(control, QStringLiteral("focusFrame"));
    if (!frame)
        return QStringLiteral("no frame");
    const QRectF at = sceneRect(frame);
    const QColor colour = frame->property("frameColor").value<QColor>();
    const int midX = int(at.center().x()), midY = int(at.center().y());
    // Per edge: the pixel wholly on the edge, the one outside it, the one
    // inside it.
    const int left = int(std::ceil(at.left())), right = int(std::floor(at.right()));
    const int top = int(std::ceil(at.top())), bottom = int(std::floor(at.bottom()));
    const struct {
        const char* name;
        QPoint on, outside, inside;
    } edges[] = {
        {"left", {left, midY}, {int(std::floor(at.left())) - 1, midY}, {int(std::ceil(at.left() + 2)), midY}},
        {"right", {right - 1, midY}, {int(std::ceil(at.right())), midY}, {int(std::floor(at.right() - 2)) - 1, midY}},
        {"top", {midX, top}, {midX, int(std::floor(at.top())) - 1}, {midX, int(std::ceil(at.top() + 2))}},
        {"bottom", {midX, bottom - 1}, {midX, int(std::ceil(at.bottom()))}, {midX, int(std::floor(at.bottom() - 2)) - 1}},
    };
    for (const auto& edge : edges) {
        for (const QPoint& point : {edge.on, edge.outside, edge.inside})
            if (!image.rect().contains(point))
                return QStringLiteral("%1 edge out of the window").arg(edge.name);
        const QColor on = image.pixelColor(edge.on);
        if (!fixtures::nearColour(on, colour, 40))
            return QStringLiteral("%1 edge %2, not %3").arg(edge.name, on.name(), colour.name());
        for (const QPoint& beside : {edge.outside, edge.inside}) {
            const QColor next = image.pixelColor(beside);
            if (fixtures::contrastRatio(on, next) < 3)
                return QStringLiteral("%1 edge %2 beside %3").arg(edge.name, on.name(), next.name());
        }
    }
    return QString();
}

} // namespace

class TstHomeView : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<standin::StandIn> service;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::shared_ptr<SimulatedTunnelNativeSide> side;
    QQuickWindow* window = nullptr;
    QStringList warnings;

    QObject* named(const QString& name) const { return findNamed(window, name); }
    HomePageState* homeState() const { return named("homePage")->property("homeState").value<HomePageState*>(); }

    // Saves what the window shows, once at rest, under the build tree's artifacts.
    QImage picture(const QString& name) { return fixtures::picture(window, QStringLiteral(ARTIFACTS_DIR), name); }

    // A time on the input's own clock (QTest's mouse clock, which moves
    // only with the test's events) that no press so far is a double click
    // with.
    static int freshPressTime() {
        return QTest::lastMouseTimestamp + 2 * QGuiApplication::styleHints()->mouseDoubleClickInterval();
    }
    // A click at `at` whose press comes at `pressTime` on the input's clock.
    void clickAt(QPoint at, int pressTime) {
        QTest::lastMouseTimestamp = pressTime - 1;
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
    }
    // Whether the home page's drawer (a pop-up) is open or opening.
    bool drawerShown() const {
        QObject* drawer = named("drawer");
        return drawer && drawer->property("visible").toBool();
    }
    // Where a screen's back arrow lies over the home page's menu button.
    QPoint backArrowOverTheMenu() const {
        const QRectF spot = sceneRect(findShown(window->contentItem(), "backButton"))
                                .intersected(sceneRect(named("menuButton")));
        return spot.isEmpty() ? QPoint() : spot.center().toPoint();
    }

    // The first start's tour, which comes over the window once the page has
    // started, shown and ended: the page under it takes clicks again.
    void endTheTour() {
        QObject* tour = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(config.showcase.one && config.showcase.two && (tour = named("featureTour")), 10000);
        if (tour->property("visible").toBool())
            QMetaObject::invokeMethod(tour, "end");
        QTRY_VERIFY(!tour->property("visible").toBool());
        QVERIFY(fixtures::waitUntilAtRest(window));
    }

    // "home" switched on with every member's call, chat and conference
    // buttons shown in its open panel.
    void showMemberActions() {
        if (!isLoggedIn())
            fixtures::signInDemoOwner(*service);
        QTRY_VERIFY(vpnPanelKey && message && !message->config.isEmpty() && !inRefresh);
        if (!fixtures::ownVpn(*message, "home")->enable.value_or(false))
            QVERIFY(fixtures::await(vpnApi().start(QStringLiteral("home"), message)));
        int network = 0;
        while (message->config[network]->netName != QStringLiteral("home"))
            ++network;
        for (const auto& member : message->config[network]->vpns) {
            member->enable = true;
            member->textEnabled = member->videoEnabled = member->conferenceEnabled = true;
        }
        vpnPanelKey->initialize();
        if (!vpnPanelKey->expanded().value(network))
            vpnPanelKey->toggleExpanded(network);
        QTRY_VERIFY(visibleItem(named("conferenceButton")));
    }

    // Opens the wizards screen once no sync run is under way; answers the
    // third wizard's row once it takes clicks, null when it does not.
    QObject* openTheWizardsScreen() {
        if (!QTest::qWaitFor([] { return !inRefresh; }))
            return nullptr;
        homeState()->openScreen("wizards");
        QObject* row = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                return (row = named("wizardRow-2")) && visibleItem(row) && row->property("enabled").toBool() &&
                       fixtures::popupsOpened();
            },
            5000);
        return shown ? row : nullptr;
    }

    // Signs the demo owner in and opens every network's row in the panel.
    void signInWithEveryNetworkOpen() {
        fixtures::signInDemoOwner(*service);
        QTRY_VERIFY(vpnPanelKey && message && !inRefresh);
        vpnPanelKey->initialize();
        for (int network = 0; network < int(message->config.size()); ++network)
            if (!vpnPanelKey->expanded().value(network))
                vpnPanelKey->toggleExpanded(network);
    }

  private slots:
    void initTestCase() {
        setExitZero([] {});
        dir = std::make_unique<QTemporaryDir>();
        service = fixtures::startDemoService(*dir);
        QVERIFY(service);
        side = fixtures::useSimulatedTunnel(10ms);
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

    // Only the tour's own test sees the first start's tour: every other
    // test starts on the page after it, also when it runs alone.
    void init() {
        if (qstrcmp(QTest::currentTestFunction(), "firstStartShowsTheTour") != 0)
            endTheTour();
    }

    void cleanup() { QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n'))); }

    // The first start shows the feature tour over the dimmed window, the
    // floating button first, then the menu button; its flags are saved once
    // it was shown, and Return (or a tap) goes on to the next step.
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
        // A bar at the window's bottom pushes the button up, and the ring
        // goes with it; it comes back down with the button.
        QObject* fabRing = named("tourRing");
        const auto ringsTheButton = [&] {
            return sceneRect(fabRing).contains(sceneRect(fab)) &&
                   qAbs(sceneRect(fabRing).center().y() - sceneRect(fab).center().y()) < 1;
        };
        QVERIFY(ringsTheButton());
        const qreal restingY = sceneRect(fab).y();
        SnackBar bar;
        bar.text = QStringLiteral("the tunnel helper did not start");
        bar.background = QColor(0xFF993366);
        bar.duration = 30s;
        QmlUi::instance()->showSnackBar(window, bar);
        QTRY_VERIFY(sceneRect(fab).y() < restingY - 20 && fixtures::atRest(window));
        QVERIFY2(ringsTheButton(), qPrintable(QString("ring at %1, button at %2")
                                                 .arg(sceneRect(fabRing).center().y())
                                                 .arg(sceneRect(fab).center().y())));
        picture(QStringLiteral("home-tour-over-a-bar"));
        QmlUi::instance()->clearSnackBars();
        QTRY_VERIFY(sceneRect(fab).y() == restingY && fixtures::atRest(window));
        QVERIFY(ringsTheButton());

        // From the keyboard as well.
        QTest::keyClick(window, Qt::Key_Return);
        QTRY_COMPARE(named("tourTitle")->property("text").toString(), QString("main menu"));
        // The caption lies on a card of its own, over the heading under
        // the menu button, which does not show through.
        QTest::qWait(200);
        const QImage menuStep = picture(QStringLiteral("home-tour-menu"));
        QObject* caption = named("tourCaption");
        QVERIFY(caption);
        // The ring around the menu button, at the window's edge, lies whole
        // in the window.
        const QRectF ring = sceneRect(named("tourRing"));
        QVERIFY2(QRectF(0, 0, window->width(), window->height()).contains(ring),
                 qPrintable(QString("ring %1,%2 %3x%4").arg(ring.x()).arg(ring.y()).arg(ring.width()).arg(ring.height())));
        QVERIFY(ring.contains(sceneRect(named("menuButton")).adjusted(4, 4, -4, -4)));
        QCOMPARE(caption->property("color").value<QColor>().alpha(), 255);
        for (const char* line : {"tourTitle", "tourDescription"})
            QVERIFY(sceneRect(caption).contains(sceneRect(named(line))));
        const QRectF heading = sceneRect(named("heading"));
        QVERIFY(sceneRect(caption).intersects(heading));
        const int y = int(sceneRect(caption).intersected(heading).center().y());
        for (int x = int(sceneRect(caption).left()) + 4; x < int(sceneRect(named("tourTitle")).left()) - 1; ++x)
            QVERIFY2(near(menuStep.pixelColor(x, y), caption->property("color").value<QColor>()),
                     qPrintable(menuStep.pixelColor(x, y).name()));
        // A click on the ring ends the tour. The pointer rests on the menu
        // button under it, whose tooltip then shows (with hover as on a
        // desktop: the offscreen platform has none), and goes by itself.
        QObject* menu = named("menuButton");
        menu->setProperty("hoverEnabled", true);
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(menu).center().toPoint());
        QTRY_VERIFY(!tour->property("visible").toBool());
        QObject* tip = nullptr;
        QTRY_VERIFY((tip = engine->property("_q_QQuickToolTip").value<QObject*>()) &&
                    tip->property("visible").toBool());
        QCOMPARE(tip->property("text").toString(), QString("main menu"));
        QTRY_VERIFY_WITH_TIMEOUT(!tip->property("visible").toBool(), 8000);
        QTest::mouseMove(window, QPoint(window->width() / 2, window->height() - 10));
        menu->setProperty("hoverEnabled", false);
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
        // The floating buttons are drawn to the edges of their 90 by 90 box.
        for (const char* fab : {"mainFab", "refreshFab"}) {
            QCOMPARE(sceneRect(named(fab)).size(), QSizeF(90, 90));
            QVERIFY(near(colourAt(light, named(fab), {-43, 0}), Theme::brand()));
            QVERIFY(near(colourAt(light, named(fab), {0, 43}), Theme::brand()));
        }
        // A switch that is off has a grey thumb.
        QObject* thumb = named("switchThumb");
        QVERIFY(thumb);
        QCOMPARE(thumb->property("color").value<QColor>(), Theme::switchThumbOff());

        Theme::instance().setDark(true);
        const QImage dark = picture(QStringLiteral("home-dark"));
        QVERIFY(lightness(dark.pixelColor(dark.width() / 2, dark.height() - 30)) < 0.3);
        Theme::instance().setDark(false);
    }

    // Before the drawer is first made, a drag from the window's left edge
    // opens it all the same; a drag that starts further in does not. Both
    // drags run over the empty part of the body, below the networks.
    void edgeDragOpensTheDrawer() {
        QVERIFY(!named("drawer"));
        const auto drag = [this](int fromX) {
            const int y = window->height() * 3 / 4;
            QTest::mousePress(window, Qt::LeftButton, {}, QPoint(fromX, y));
            for (int x = fromX + 10; x <= fromX + 150; x += 10)
                QTest::mouseMove(window, QPoint(x, y), 5);
            QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(fromX + 150, y));
        };
        drag(60);
        QTest::qWait(300);
        QVERIFY(!visibleItem(named("loginTile")));
        drag(2);
        QTRY_VERIFY(visibleItem(named("loginTile")));
        QVERIFY(!visibleItem(named("drawerEdge")));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!visibleItem(named("loginTile")));
    }

    // The menu button opens the drawer with the sign-in display.
    void drawerShowsTheSignIn() {
        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named("loginTile")));
        QCOMPARE(named("loginTile")->property("text").toString(), QString("login"));
        QVERIFY(visibleItem(named("drawer-wizards")));
        const QImage shot = picture(QStringLiteral("home-drawer"));
        // A sheet with rounded right corners, with its shadow unless the
        // computer is in the low tier.
        QObject* sheet = named("drawerSheet");
        QVERIFY(sheet);
        QCOMPARE(sheet->property("radius").toReal(), 16.0);
        QCOMPARE(visibleItem(named("drawerShadow")), !perf().isLowEnd());
        const QRectF drawn = sceneRect(sheet);
        QVERIFY(!near(shot.pixelColor(int(drawn.right()) - 2, int(drawn.bottom()) - 2),
                      shot.pixelColor(int(drawn.right()) - 20, int(drawn.bottom()) - 20)));
        // Its last rows, scrolled into view.
        QObject* list = named("drawerList");
        list->setProperty("contentY", list->property("contentHeight").toReal() - list->property("height").toReal());
        picture(QStringLiteral("home-drawer-end"));
        list->setProperty("contentY", 0);
        QMetaObject::invokeMethod(named("drawer-home"), "clicked");
        QTRY_VERIFY(!visibleItem(named("loginTile")));
    }

    // Signed in, the drawer shows the user's picture from the address that
    // the sign-in names, here a 4096 by 4096 PNG, cut round at 80 by 80.
    void drawerShowsTheUsersPicture() {
        const QColor colour(200, 120, 30);
        const QByteArray png = QByteArray::fromBase64(fixtures::pngBase64(QSize(4096, 4096), colour).toLatin1());
        const int served = service->override(
            "GET", "/pictures/*", [png](const standin::Request&) { return standin::Response::bytes(200, png, "image/png"); },
            standin::StandIn::kAlways);
        fixtures::signInDemoOwner(*service);
        corvane::picture = service->baseUrl() + "/pictures/owner.png";
        userPicture.clear();
        fixtures::await(homeState()->fixLoginState(), 30s);
        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named("loginTile")));
        QCOMPARE(named("loginTile")->property("text").toString(), QString("logout"));
        const QImage shot = picture(QStringLiteral("home-drawer-signed-in"));
        const QRectF avatar = sceneRect(named("avatar"));
        QVERIFY(near(shot.pixelColor(avatar.center().toPoint()), colour));

        dropSignIn();
        fixtures::await(homeState()->fixLoginState());
        service->removeOverride(served);
        QMetaObject::invokeMethod(named("drawer-home"), "clicked");
        QTRY_VERIFY(!visibleItem(named("loginTile")));
    }

    // The icons of the banner, the floating buttons and the drawer are glyphs
    // of the icon font at their sizes (a missing font or ligature would show
    // the name in letters, far wider than the square).
    void iconsAreGlyphs_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addRow("menu") << "menu" << 48;
        QTest::addRow("help") << "help_outline" << 32;
        QTest::addRow("refresh") << "refresh" << 40;
        for (const char* name : {"home", "login", "auto_fix_high", "web_stories", "hub", "devices", "person",
                                 "settings", "info_outline", "question_mark", "info", "update"})
            QTest::addRow("%s", name) << name << 24;
    }
    void iconsAreGlyphs() {
        QFETCH(QString, name);
        QFETCH(int, size);
        // The drawer's rows are made when it first opens.
        if (!named("drawer")) {
            QMetaObject::invokeMethod(named("menuButton"), "clicked");
            QObject* drawer = nullptr;
            QTRY_VERIFY((drawer = named("drawer")) && drawer->property("opened").toBool());
            QMetaObject::invokeMethod(drawer, "close");
            QTRY_VERIFY(!drawer->property("visible").toBool());
        }
        QObject* icon = nullptr;
        QTRY_VERIFY(icon = named("icon-" + name));
        if (name == QLatin1String("login"))
            icon = findNamed(named("loginTile"), "icon-login");
        QVERIFY(icon);
        QCOMPARE(icon->property("size").toInt(), size);
        QCOMPARE(icon->property("font").value<QFont>().pixelSize(), size);
        const qreal width = icon->property("contentWidth").toReal();
        QVERIFY2(width > size * 0.5 && width <= size * 1.05, qPrintable(QString::number(width)));
    }

    // Tab moves the keyboard focus over the page's controls and the drawer's
    // rows, and the focused one shows a frame.
    void keyboardFocusIsVisible() {
        QStringList seen;
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            QQuickItem* focused = window->activeFocusItem();
            QVERIFY(focused);
            seen << focused->objectName();
            QVERIFY2(showsFocusFrame(focused), qPrintable(seen.join(", ")));
        }
        QVERIFY2(seen.contains("menuButton") && seen.contains("vpnSwitch"), qPrintable(seen.join(", ")));
        picture(QStringLiteral("home-focus"));

        // The banner's buttons at its edges show their frames whole.
        for (const char* name : {"menuButton", "helpButton"}) {
            auto* button = qobject_cast<QQuickItem*>(named(name));
            button->forceActiveFocus(Qt::TabFocusReason);
            QVERIFY(showsFocusFrame(button));
            const QString fault = frameFault(picture(QStringLiteral("home-focus-") + name), button);
            QVERIFY2(fault.isEmpty(), qPrintable(QString::fromLatin1(name) + ": " + fault));
        }

        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named("loginTile")));
        QTest::qWait(300);
        QTest::keyClick(window, Qt::Key_Tab);
        QQuickItem* row = window->activeFocusItem();
        QVERIFY(row);
        QVERIFY2(showsFocusFrame(row), qPrintable(row->objectName() + " " + row->metaObject()->className()));
        picture(QStringLiteral("home-drawer-focus"));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!visibleItem(named("loginTile")));
    }

    // A screen opens over a barrier of black at 20 % in the light theme and
    // about 48 % in the dark one; Escape closes it.
    void modalScreenBarrierAndEscape_data() {
        QTest::addColumn<bool>("dark");
        QTest::addRow("light") << false;
        QTest::addRow("dark") << true;
    }
    void modalScreenBarrierAndEscape() {
        QFETCH(bool, dark);
        Theme::instance().setDark(dark);
        const QImage before = picture(dark ? QStringLiteral("home-dark") : QStringLiteral("home-light"));
        const QPoint beside(8, window->height() / 2);
        fixtures::signInDemoOwner(*service);
        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named("drawer-wizards")));
        QMetaObject::invokeMethod(named("drawer-wizards"), "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem(named("wizardsScreen")), 5000);
        QTest::qWait(400);
        const QImage shot = picture(dark ? QStringLiteral("home-screen-dark") : QStringLiteral("home-screen-light"));
        const QColor page = before.pixelColor(beside), barrier = shot.pixelColor(beside);
        const double expected = dark ? 1 - 0x7A / 255.0 : 1 - 0x33 / 255.0;
        for (const auto& [under, over] : {std::pair{page.red(), barrier.red()}, {page.green(), barrier.green()},
                                           {page.blue(), barrier.blue()}})
            QVERIFY2(std::abs(over - under * expected) <= 3, qPrintable(page.name() + " " + barrier.name()));

        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_VERIFY(!named("wizardsScreen"));
        QTRY_VERIFY(!inRefresh);
        Theme::instance().setDark(false);
    }

    // A double click on the main button in its "wizards" state opens the
    // wizards screen only: the second click, which lands on the screen
    // (on a wizard's row at the window's least size), starts no wizard.
    // A click once the screen has settled does.
    void doubleClickOnWizardsOpensTheScreenOnly() {
        fixtures::signInDemoOwner(*service);
        currentAccount = service->account(QStringLiteral("acct-demo"));
        const QSize size = window->size();
        window->resize(400, 400);
        homeState()->updateFabState();
        QObject* fab = named("mainFab");
        QTRY_COMPARE(fab->property("label").toString(), QString("wizards"));
        QTRY_COMPARE(sceneRect(fab).bottom(), 400.0 - 16);
        const QPoint onFab = sceneRect(fab).center().toPoint();
        // A slow double click, so that the test's own pace cannot outlast it.
        QStyleHints* hints = QGuiApplication::styleHints();
        const int interval = hints->mouseDoubleClickInterval();
        hints->setMouseDoubleClickInterval(2000);
        const auto restore = qScopeGuard([&] {
            hints->setMouseDoubleClickInterval(interval);
            window->resize(size);
        });
        QSignalSpy screens(QmlUi::instance(), &QmlUi::screenRequested);
        QTest::mouseClick(window, Qt::LeftButton, {}, onFab);
        QTRY_VERIFY(visibleItem(named("wizardsScreen")));
        // The rows are made again when the screen's load ends: looked up anew.
        const auto underFab = [&] {
            QObject* row = named("wizardRow-3");
            return visibleItem(row) && row->property("enabled").toBool() && sceneRect(row).contains(onFab);
        };
        QTRY_VERIFY(underFab());
        QTest::mouseClick(window, Qt::LeftButton, {}, onFab);
        QTest::qWait(300);
        QCOMPARE(screens.size(), 1);
        picture(QStringLiteral("home-wizards-small"));

        fixtures::waitUntilScreenTakesClicks();
        QTest::mouseClick(window, Qt::LeftButton, {}, onFab);
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem(named("vacationModeDialog")), 5000);
        QmlUi::instance()->dismissed(screens.last().first().toInt());
        QTRY_VERIFY(!named("vacationModeDialog"));
        QmlUi::instance()->dismissed(screens.first().first().toInt());
        QTRY_VERIFY(!named("wizardsScreen"));
        QTRY_VERIFY(!inRefresh);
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
    }
    void drawerOpensEachScreen() {
        QFETCH(QString, item);
        QFETCH(QString, title);
        QFETCH(QString, help);
        fixtures::signInDemoOwner(*service);
        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named(item)));
        QMetaObject::invokeMethod(named(item), "clicked");
        const auto shownScreen = [this]() -> QObject* {
            for (const char* page : {"screenPage", "networkScreen", "servicesScreen", "settingsScreen", "wizardsScreen"})
                if (QObject* screen = named(page); visibleItem(screen))
                    return screen;
            return nullptr;
        };
        QObject* screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem(screen = shownScreen()), 5000);
        QCOMPARE(screen->property("title").toString(), title);
        QCOMPARE(screen->property("header").value<QObject*>()->property("helpPage").toString(), help);
        // The screen's back arrow.
        QmlUi::instance()->dismissed(screen->property("requestId").toInt());
        QTRY_VERIFY(!shownScreen());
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
                    object->objectName() == QLatin1String("servicesScreen") ||
                    object->objectName() == QLatin1String("settingsScreen"))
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
            const bool settings = round % 2;
            handOn(settings ? "corvane://agent/settings" : "corvane://agent/services");
            const char* name = settings ? "settingsScreen" : "servicesScreen";
            QObject* screen = nullptr;
            QTRY_VERIFY(visibleItem(screen = named(name)));
            QPointer<QObject> page(screen);
            QmlUi::instance()->dismissed(screen->property("requestId").toInt());
            QTRY_VERIFY(!named(name));
            QTRY_VERIFY(!page);
        }
        QTRY_COMPARE(live(), before);

        // Its pop-up and its page.
        for (int round = 0; round < 3; ++round)
            handOn("corvane://agent/settings");
        QTRY_VERIFY(visibleItem(named("settingsScreen")));
        QTest::qWait(200);
        QCOMPARE(live(), before + 2);
        QObject* screen = named("settingsScreen");
        QmlUi::instance()->dismissed(screen->property("requestId").toInt());
        QTRY_COMPARE(live(), before);
        QTRY_VERIFY(!inRefresh);
    }

    // Swiping a network away asks first; the dialog's buttons read as
    // written, white on the brand blue and, for the deletion, on the
    // refusal colour.
    void confirmationDialog() {
        QVERIFY(vpnPanelKey);
        vpnPanelKey->requestDelete(0);
        QObject* cancel = nullptr;
        QObject* remove = nullptr;
        QTRY_VERIFY(visibleItem(cancel = named("alertButton-cancel")));
        QVERIFY(visibleItem(remove = named("alertButton-delete")));
        QTest::qWait(400);
        const QImage shot = picture(QStringLiteral("home-confirm"));
        for (QObject* button : {cancel, remove})
            QCOMPARE(button->property("font").value<QFont>().capitalization(), QFont::MixedCase);
        QVERIFY(near(colourAt(shot, cancel, {0, 12}), Theme::brand()));
        QVERIFY(near(colourAt(shot, remove, {0, 12}), Theme::refusal()));
        QCOMPARE(findNamed(cancel, "buttonText")->property("color").value<QColor>(), QColor(Qt::white));
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(cancel).center().toPoint());
        QTRY_VERIFY(!named("alertButton-cancel"));
    }

    // A long text wraps inside the window: the whole dialog stays on it.
    void longAlertStaysInTheWindow() {
        Alert alert{QStringLiteral("WireGuard"),
                    QStringLiteral("WireGuard cannot be used on this computer: the tunnel helper does not answer, "
                                   "and this sentence goes on well past the window's width"),
                    {QStringLiteral("ok")}};
        auto showing = QmlUi::instance()->showAlert(window, alert);
        QObject* text = nullptr;
        QTRY_VERIFY(visibleItem(text = named("alertText")));
        QTest::qWait(300);
        picture(QStringLiteral("home-long-alert"));
        const QRectF area(0, 0, window->width(), window->height());
        QVERIFY2(area.contains(sceneRect(text)), qPrintable(QStringLiteral("%1 wide in %2")
                                                               .arg(sceneRect(text).right())
                                                               .arg(window->width())));
        QVERIFY(area.contains(sceneRect(named("alertButton-ok"))));
        fixtures::waitUntilScreenTakesClicks();
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(named("alertButton-ok")).center().toPoint());
        QCOMPARE(fixtures::await(std::move(showing), 5s), std::optional<QString>(QStringLiteral("ok")));
    }

    // Two dialogs open at once (a failure over another): each closes by its
    // own request, whichever is on top, and the other stays.
    void stackedAlertsCloseByTheirOwnRequests() {
        QSignalSpy requested(QmlUi::instance(), &QmlUi::alertRequested);
        auto first = QmlUi::instance()->showAlert(
            window, Alert{QStringLiteral("Error"), QStringLiteral("the first failure"), {QStringLiteral("ok")}});
        auto second = QmlUi::instance()->showAlert(
            window, Alert{QStringLiteral("Error"), QStringLiteral("the second failure"), {QStringLiteral("ok")}});
        QCOMPARE(requested.size(), 2);
        const QString lower = "alert-" + requested[0][0].toString();
        const QString upper = "alert-" + requested[1][0].toString();
        QTRY_VERIFY(named(lower) && named(lower)->property("opened").toBool());
        QTRY_VERIFY(named(upper) && named(upper)->property("opened").toBool());

        // The one underneath goes first; the one on top stays open.
        QmlUi::instance()->dismissed(requested[0][0].toInt());
        QCOMPARE(fixtures::await(std::move(first), 5s), std::nullopt);
        QTRY_VERIFY(!named(lower));
        QVERIFY(named(upper) && named(upper)->property("visible").toBool());

        QObject* ok = findNamed(named(upper), "alertButton-ok");
        QTRY_VERIFY(visibleItem(ok));
        QTest::qWait(300);
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(ok).center().toPoint());
        QCOMPARE(fixtures::await(std::move(second), 5s), std::optional<QString>(QStringLiteral("ok")));
        QTRY_VERIFY(!named(upper));
    }

    // A confirmation's buttons: "cancel" on the refusal colour, the
    // confirming one on its own; it answers true for the latter.
    void colouredConfirmation() {
        ScreenState state;
        auto asking = state.confirm(QStringLiteral("add network"), QStringLiteral("add the network \"home\"?"),
                                    QStringLiteral("add"), Theme::confirm());
        QObject* cancel = nullptr;
        QObject* add = nullptr;
        QTRY_VERIFY(visibleItem(cancel = named("alertButton-cancel")));
        QVERIFY(visibleItem(add = named("alertButton-add")));
        QTest::qWait(400);
        const QImage shot = picture(QStringLiteral("dialog-confirm"));
        QVERIFY(near(colourAt(shot, cancel, {0, 12}), Theme::refusal()));
        QVERIFY(near(colourAt(shot, add, {0, 12}), Theme::confirm()));
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(add).center().toPoint());
        QVERIFY(fixtures::await(std::move(asking), 5s));
    }

    // A progress dialog that only its owner may close stays through a click
    // beside it.
    void progressOnlyItsOwnerCloses() {
        const auto progress = QmlUi::instance()->showProgress(window, QStringLiteral("deleting vpn connection"),
                                                              ProgressClosing::ByOwnerOnly);
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = named("progressDialog")) && dialog->property("opened").toBool());
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, window->height() - 5));
        QTest::qWait(100);
        QVERIFY(progress->isOpen());
        QVERIFY(named("progressDialog"));
        progress->close();
        QTRY_VERIFY(!named("progressDialog"));
    }

    // A confirmation held open by its button: it answers, stays up with its
    // buttons disabled through a click beside it and Escape, and goes when
    // its owner closes it. Any other answer closes it at once.
    void heldConfirmationStaysUntilItsOwnerCloses() {
        Alert confirm{QStringLiteral("delete vpn connection"), QStringLiteral("are you sure?"),
                      {QStringLiteral("cancel"), QStringLiteral("delete")}};
        auto asking = QmlUi::instance()->showHeldAlert(window, confirm, QStringLiteral("delete"));
        QObject* button = nullptr;
        QTRY_VERIFY(visibleItem(button = named("alertButton-delete")));
        fixtures::waitUntilScreenTakesClicks();
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(button).center().toPoint());
        const HeldAnswer answer = fixtures::await(std::move(asking), 5s);
        QCOMPARE(answer.answer, std::optional<QString>(QStringLiteral("delete")));
        QVERIFY(answer.dialog->isOpen());
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, window->height() - 5));
        QTest::keyClick(window, Qt::Key_Escape);
        QTest::qWait(100);
        QVERIFY(visibleItem(named("alertButton-delete")));
        QVERIFY(!named("alertButton-cancel")->property("enabled").toBool());
        picture(QStringLiteral("dialog-held"));
        answer.dialog->close();
        QTRY_VERIFY(!named("alertButton-delete"));

        auto cancelled = QmlUi::instance()->showHeldAlert(window, confirm, QStringLiteral("delete"));
        QTRY_VERIFY(visibleItem(button = named("alertButton-cancel")));
        fixtures::waitUntilScreenTakesClicks();
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(button).center().toPoint());
        const HeldAnswer no = fixtures::await(std::move(cancelled), 5s);
        QCOMPARE(no.answer, std::optional<QString>(QStringLiteral("cancel")));
        QVERIFY(!no.dialog->isOpen());
        QTRY_VERIFY(!named("alertButton-cancel"));
    }

    // A snack bar with an icon: the icon in its colour and size before the
    // title and the second line.
    void snackBarWithAnIcon() {
        SnackBar bar;
        bar.text = QStringLiteral("Call Cancelled");
        bar.subtitle = QStringLiteral("call to nas cancelled");
        bar.icon = QStringLiteral("call_end");
        bar.iconColour = QColor(Qt::red);
        bar.iconSize = 32;
        bar.background = Theme::refusal();
        bar.duration = 5s;
        QmlUi::instance()->showSnackBar(window, bar);
        QObject* snack = nullptr;
        QTRY_VERIFY(visibleItem(snack = named("snackBar")));
        QTest::qWait(400);
        const QImage shot = picture(QStringLiteral("snack-icon"));
        QObject* icon = named("snackIcon");
        QVERIFY(visibleItem(icon));
        QCOMPARE(icon->property("name").toString(), QStringLiteral("call_end"));
        QCOMPARE(icon->property("color").value<QColor>(), QColor(Qt::red));
        QVERIFY(!visibleItem(named("snackImage")));
        QCOMPARE(named("snackText")->property("text").toString(), QStringLiteral("Call Cancelled"));
        QCOMPARE(named("snackSubtitle")->property("text").toString(), QStringLiteral("call to nas cancelled"));
        QVERIFY(sceneRect(icon).right() < sceneRect(named("snackText")).left());
        QVERIFY(sceneRect(named("snackText")).bottom() <= sceneRect(named("snackSubtitle")).top());
        QVERIFY(near(colourAt(shot, snack, {-sceneRect(snack).width() / 2 + 4, 0}), Theme::refusal()));
        QmlUi::instance()->clearSnackBars();
        QTRY_VERIFY(!visibleItem(snack));
    }

    // The tunnel helper's failure reads whole, what to do included, in the
    // window at its least width.
    void helperFailureReadsWhole_data() {
        QTest::addColumn<QString>("advice");
        QTest::addRow("no authentication agent") << platform::helperStartAdvice(
            platform::helperStartFailure(127, "No authentication agent found."));
        QTest::addRow("a member of the group") << platform::helperStartAdvice(
            platform::helperStartFailure(126), true, QStringLiteral("/run/corvane/tunnel.sock"));
    }

    void helperFailureReadsWhole() {
        QFETCH(QString, advice);
        const QSize size = window->size();
        window->resize(400, 400);
        const auto restore = qScopeGuard([&] {
            QmlUi::instance()->clearSnackBars();
            window->resize(size);
        });
        QmlUi::instance()->showSnackBar(window, platform::helperFailureSnackBar(advice));
        QObject* snack = nullptr;
        QTRY_VERIFY(visibleItem(snack = named("snackBar")));
        QTRY_COMPARE(sceneRect(snack).width(), 400.0);
        picture(QStringLiteral("helper-failure-") + QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-'));
        QCOMPARE(named("snackSubtitle")->property("text").toString(), advice);
        QVERIFY(!named("snackSubtitle")->property("truncated").toBool());
    }

    // A bar that stays (while pkexec asks, or the helper's failure) leaves
    // every entry of the open drawer within reach: scrolled to its end, the
    // drawer's last entry lies above the bar.
    void drawerEntriesScrollClearOfABar_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("failure");
        QTest::addRow("asking, 800 by 600") << QSize(800, 600) << false;
        QTest::addRow("asking, 400 by 600") << QSize(400, 600) << false;
        QTest::addRow("the helper's failure, 400 by 600") << QSize(400, 600) << true;
    }

    void drawerEntriesScrollClearOfABar() {
        QFETCH(QSize, size);
        QFETCH(bool, failure);
        const QSize before = window->size();
        window->resize(size);
        QObject* drawer = nullptr;
        const auto restore = qScopeGuard([&] {
            QmlUi::instance()->clearSnackBars();
            if (drawer)
                QMetaObject::invokeMethod(drawer, "close");
            window->resize(before);
        });
        SnackBar bar;
        if (failure) {
            bar = platform::helperFailureSnackBar(
                platform::helperStartAdvice(platform::helperStartFailure(127, "No authentication agent found.")));
        } else {
            bar.text = QStringLiteral("Asking for an administrator's password");
            bar.subtitle =
                QStringLiteral("The tunnel helper, which brings the VPN's tunnel up, starts once it is given.");
            bar.background = Theme::brand();
            bar.stays = true;
        }
        QmlUi::instance()->showSnackBar(window, bar);
        QObject* snack = nullptr;
        QTRY_VERIFY(visibleItem(snack = named("snackBar")));
        QTRY_COMPARE(sceneRect(snack).bottom(), qreal(size.height()));

        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY((drawer = named("drawer")) && drawer->property("opened").toBool());
        QObject* list = named("drawerList");
        QVERIFY(list);
        const auto real = [list](const char* name) { return list->property(name).toReal(); };
        QTRY_COMPARE(real("height"), qreal(size.height()));
        // Scrolled as far as it goes.
        list->setProperty("contentY", real("originY") - real("topMargin") +
                                          std::max(0.0, real("topMargin") + real("contentHeight") +
                                                            real("bottomMargin") - real("height")));
        QVERIFY(fixtures::waitUntilAtRest(window));
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(", ", "-").replace(' ', '-');
        picture(QStringLiteral("home-drawer-under-a-bar-") + tag);
        const qreal barTop = sceneRect(snack).top();
        for (const char* entry : {"drawer-ip", "drawer-updates"}) {
            QObject* item = named(QString::fromLatin1(entry));
            QVERIFY(visibleItem(item));
            QVERIFY2(sceneRect(item).bottom() <= barTop,
                     qPrintable(QStringLiteral("%1 ends at %2, the bar starts at %3")
                                    .arg(entry)
                                    .arg(sceneRect(item).bottom())
                                    .arg(barTop)));
        }
    }

    // A snack bar shows above the floating buttons, which move up clear of
    // it, in white text of size 16.
    void snackBarLeavesTheFloatingButtonsFree() {
        SnackBar bar;
        bar.text = QStringLiteral("home");
        bar.subtitle = QStringLiteral("Connected");
        bar.image = QStringLiteral("assets/corvane.png");
        bar.background = QColor(0xFF339966);
        bar.duration = 5s;
        QmlUi::instance()->showSnackBar(window, bar);
        QObject* snack = nullptr;
        QTRY_VERIFY(visibleItem(snack = named("snackBar")));
        QTest::qWait(400);
        const QImage shot = picture(QStringLiteral("home-snack"));
        for (const char* fab : {"mainFab", "refreshFab"})
            QVERIFY(!sceneRect(snack).intersects(sceneRect(named(fab))));
        QCOMPARE(named("snackText")->property("font").value<QFont>().pixelSize(), 16);
        QVERIFY(near(colourAt(shot, snack, {-sceneRect(snack).width() / 2 + 4, 0}), QColor(0xFF339966)));
        QmlUi::instance()->clearSnackBars();
        QTRY_VERIFY(!visibleItem(snack));
    }

    // A chat text while no chat page is open: a lasting blue bar with the
    // sender in bold over the text on one line, and "Open" at its end. Open
    // runs once and closes the bar; a click elsewhere only dismisses it.
    void messageSnackBarOpens() {
        int opened = 0;
        SnackBar bar = HomeCalls::messageSnackBar(QStringLiteral("Bo"),
                                                  QStringLiteral("are you there? ") + QString(" the rest").repeated(20));
        bar.onAction = [&opened] { ++opened; };
        QmlUi::instance()->showSnackBar(window, bar);
        QObject* snack = nullptr;
        QTRY_VERIFY(visibleItem(snack = named("snackBar")));
        QTest::qWait(400);
        const QImage shot = picture(QStringLiteral("home-message-snack"));
        QObject* action = named("snackAction");
        QVERIFY(visibleItem(action));
        QCOMPARE(action->property("text").toString(), QStringLiteral("Open"));
        QVERIFY(named("snackText")->property("font").value<QFont>().bold());
        QCOMPARE(named("snackText")->property("text").toString(), QStringLiteral("Bo"));
        QVERIFY(named("snackSubtitle")->property("truncated").toBool());
        QVERIFY(sceneRect(named("snackSubtitle")).right() <= sceneRect(action).left());
        QCOMPARE(named("snackIcon")->property("name").toString(), QStringLiteral("message"));
        QVERIFY(near(colourAt(shot, snack, {-sceneRect(snack).width() / 2 + 4, 0}), bar.background));
        // It stays.
        QTest::qWait(200);
        QVERIFY(visibleItem(snack));
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(action).center().toPoint());
        QTRY_VERIFY(!visibleItem(snack));
        QCOMPARE(opened, 1);

        QmlUi::instance()->showSnackBar(window, bar);
        QTRY_VERIFY(visibleItem(snack));
        fixtures::waitUntilScreenTakesClicks();
        QTest::mouseClick(window, Qt::LeftButton, {}, sceneRect(snack).topLeft().toPoint() + QPoint(8, 8));
        QTRY_VERIFY(!visibleItem(snack));
        QCOMPARE(opened, 1);
    }

    // Nobody signed in and no networks: the page says to sign in, with the
    // sign-in at hand, in place of an empty panel.
    void signedOutEmptyPage() {
        // Signed out: the settings screen's close shows the signed-out display.
        credentials.reset();
        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named("drawer-settings")));
        QMetaObject::invokeMethod(named("drawer-settings"), "clicked");
        QObject* screen = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem(screen = named("settingsScreen")), 5000);
        QmlUi::instance()->dismissed(screen->property("requestId").toInt());
        QTRY_VERIFY(!named("settingsScreen"));
        QTRY_COMPARE(named("loginTile")->property("text").toString(), QString("login"));

        const Ptr<Message> shown = message;
        Ptr<Message> empty = Message::copy(*shown);
        empty->config.clear();
        message = empty;
        vpnPanelKey->initialize();
        QObject* hint = nullptr;
        QTRY_VERIFY(visibleItem(hint = named("signInHint")));
        QCOMPARE(hint->property("text").toString(), QStringLiteral("Sign in to see your networks."));
        QVERIFY(visibleItem(named("signInHintButton")));
        QCOMPARE(named("signInHintButton")->property("text").toString(), QStringLiteral("login"));
        picture(QStringLiteral("home-signed-out"));
        // Its focus frame stands apart from the button's own blue.
        auto* login = qobject_cast<QQuickItem*>(named("signInHintButton"));
        login->forceActiveFocus(Qt::TabFocusReason);
        const QString fault = frameFault(picture(QStringLiteral("home-signed-out-focus")), login);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        message = shown;
        vpnPanelKey->initialize();
        QTRY_VERIFY(!visibleItem(named("signInHint")));
    }

    // A double click on "login" opens the identity-provider chooser only:
    // its second click, which lands beside the chooser, leaves it open,
    // also when the program handles it late, after the double-click
    // interval, as after a stall. A click beside it once it has settled
    // closes it, with no choice made.
    void doubleClickOnLoginOpensTheChooserOnly() {
        QObject* fab = named("mainFab");
        QTRY_COMPARE(fab->property("label").toString(), QString("login"));
        const QPoint onFab = sceneRect(fab).center().toPoint();
        const QStringList providers = service->signIn.providers;
        service->signIn.providers = standin::kDemoProviders;
        // A slow double click, so that the test's own pace cannot outlast it.
        QStyleHints* hints = QGuiApplication::styleHints();
        const int interval = hints->mouseDoubleClickInterval();
        hints->setMouseDoubleClickInterval(2000);
        const auto restore = qScopeGuard([&] {
            hints->setMouseDoubleClickInterval(interval);
            service->signIn.providers = providers;
        });
        QTest::mouseClick(window, Qt::LeftButton, {}, onFab);
        QObject* chooser = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((chooser = named("providerChooser")) && chooser->property("opened").toBool(), 5000);
        QVERIFY(!sceneRect(chooser->property("contentItem").value<QQuickItem*>()).contains(onFab));
        QTest::mouseClick(window, Qt::LeftButton, {}, onFab);
        QVERIFY(chooser->property("opened").toBool());
        picture(QStringLiteral("home-provider-chooser"));

        // The test's input clock has moved on by a click (QTest's pace),
        // less than the interval.
        QTest::qWait(2100);
        QTest::mouseClick(window, Qt::LeftButton, {}, onFab);
        QVERIFY(chooser->property("opened").toBool());

        QTest::lastMouseTimestamp += 2000;
        QTest::mouseClick(window, Qt::LeftButton, {}, onFab);
        QTRY_VERIFY(!named("providerChooser"));
        QTRY_VERIFY(!authInProgress);
        QCOMPARE(fab->property("label").toString(), QString("login"));
    }

    // The about dialog, the licence page and the terms.
    void aboutLicencesAndTerms() {
        QMetaObject::invokeMethod(named("menuButton"), "clicked");
        QTRY_VERIFY(visibleItem(named("drawer-about")));
        QMetaObject::invokeMethod(named("drawer-about"), "clicked");
        QTRY_VERIFY(visibleItem(named("aboutVersion")));
        QTest::qWait(400);
        picture(QStringLiteral("home-about"));
        QCOMPARE(named("aboutVersion")->property("text").toString(), "version: " + appVersion);
        QMetaObject::invokeMethod(named("viewLicenses"), "clicked");
        QTRY_VERIFY(visibleItem(named("licensePage")));
        // The licence page has no help page of its own, so no help button.
        QTest::qWait(100);
        picture(QStringLiteral("home-licenses"));
        for (QQuickItem* item : named("licensePage")->findChildren<QQuickItem*>())
            QVERIFY2(!(item->objectName() == QLatin1String("icon-help_outline") && item->isVisible()),
                     "the licence page shows a help button");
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

    // The panel's edit action opens the editor over the window; its save
    // reaches the account service and the running tunnel takes the change.
    void vpnEditorSavesAndTheTunnelFollows() {
        fixtures::signInDemoOwner(*service);
        QTRY_VERIFY(vpnPanelKey && message && !message->config.isEmpty() && !inRefresh);
        QVERIFY(fixtures::await(vpnApi().start(QStringLiteral("home"), message)));
        vpnPanelKey->initialize();
        int network = 0;
        while (message->config[network]->netName != QStringLiteral("home"))
            ++network;
        const RecordList<VPN>& members = message->config[network]->vpns;
        const int own = int(std::find(members.begin(), members.end(), fixtures::ownVpn(*message, "home")) - members.begin());

        vpnPanelKey->openEditor(network, own);
        QObject* page = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem(page = named("vpnScreen")), 5000);
        auto* editor = page->property("editor").value<VpnScreenState*>();
        QVERIFY(editor);
        QTRY_VERIFY(editor->loaded());
        editor->setMtu(QStringLiteral("1380"));
        QTest::qWait(400);
        picture(QStringLiteral("home-vpn-editor"));
        QMetaObject::invokeMethod(findNamed(page, "confirmButton"), "clicked");
        QTRY_VERIFY_WITH_TIMEOUT(!named("vpnScreen"), 5000);

        // Every request after the save carries the saved settings.
        QTRY_VERIFY_WITH_TIMEOUT(side->running() && side->running()->config.contains(QStringLiteral("MTU=1380")), 5000);
        QTRY_VERIFY(!inRefresh);
        QCOMPARE(service->vpn(QStringLiteral("vpn-home-this"))->current->mtu.value_or(0), 1380);
        QCOMPARE(fixtures::ownVpn(*message, "home")->current->mtu.value_or(0), 1380);
    }

    // A member of a network whose VPN is on offers chat, video and the
    // conference room in one line: the conference's two glyphs sit on the
    // middle line of the buttons beside them.
    void memberActionsInOneLine() {
        showMemberActions();
        if (QTest::currentTestFailed())
            return;
        QObject* conference = named("conferenceButton");
        QTest::qWait(300);
        picture(QStringLiteral("home-member-actions"));
        auto* row = qobject_cast<QQuickItem*>(conference)->parentItem();
        const qreal middle = sceneRect(findNamed(row, "chatButton")).center().y();
        QCOMPARE(sceneRect(findNamed(row, "videoButton")).center().y(), middle);
        for (const char* glyph : {"icon-videocam", "icon-groups"})
            QVERIFY2(std::abs(sceneRect(findNamed(conference, glyph)).center().y() - middle) < 1.5,
                     qPrintable(QStringLiteral("%1 at %2, the line at %3")
                                    .arg(glyph)
                                    .arg(sceneRect(findNamed(conference, glyph)).center().y())
                                    .arg(middle)));
        const qreal chatGlyph = sceneRect(findNamed(findNamed(row, "chatButton"), "icon-chat")).center().y();
        QVERIFY(std::abs(chatGlyph - middle) < 1.5);
    }

    // With a network open the page is taller than the window: each control
    // that Tab reaches in the body is scrolled into sight, clear of the
    // floating buttons, and shows its frame.
    void tabKeepsTheFocusInSight() {
        showMemberActions();
        if (QTest::currentTestFailed())
            return;
        auto* bodyItem = qobject_cast<QQuickItem*>(named("homeBody"));
        const QRectF body = sceneRect(bodyItem);
        const QRectF buttons = sceneRect(named("mainFab")).united(sceneRect(named("refreshFab")));
        const auto inBody = [bodyItem](QQuickItem* item) {
            while (item && item != bodyItem)
                item = item->parentItem();
            return item != nullptr;
        };
        QStringList reached;
        for (int i = 0; i < 20; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            QQuickItem* focused = window->activeFocusItem();
            QVERIFY(focused);
            if (!inBody(focused))
                continue;
            QTest::qWait(50);
            const QRectF at = sceneRect(focused);
            reached << focused->objectName();
            QVERIFY2(body.contains(at) && !at.intersects(buttons),
                     qPrintable(reached.join(", ") + QStringLiteral(" at %1,%2").arg(at.x()).arg(at.y())));
            QVERIFY(showsFocusFrame(focused));
            if (reached.size() == 14)
                picture(QStringLiteral("home-focus-scrolled"));
        }
        QVERIFY2(reached.count("expandButton") == 3, qPrintable(reached.join(", ")));
        bodyItem->setProperty("contentY", 0);
    }
    // A click on a screen stays with the screen: the service row it lands
    // on activates the service's VPN and closes the screen, and the member
    // row drawn under it, whose tap opens that member's VPN editor, takes
    // nothing.
    void clickOnAScreenStaysWithIt() {
        signInWithEveryNetworkOpen();
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY(fixtures::findAllShown(window->contentItem(), "memberName").size() > 3);
        homeState()->openScreen("services");
        QQuickItem* row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = findShown(window->contentItem(), "swipeRow-svc-relay")), 5000);
        fixtures::waitUntilScreenTakesClicks();
        QObject* memberTap = nullptr;
        QRectF spot;
        for (QQuickItem* name : fixtures::findAllShown(window->contentItem(), "memberName")) {
            spot = sceneRect(row).intersected(sceneRect(name));
            if (!spot.isEmpty() && (memberTap = fixtures::pointerHandler(name, "QQuickTapHandler")))
                break;
        }
        QVERIFY2(memberTap, "no member row under the service row");
        QSignalSpy memberTaps(memberTap, SIGNAL(tapped(QEventPoint,Qt::MouseButton)));
        QTest::mouseClick(window, Qt::LeftButton, {}, spot.center().toPoint());
        QTRY_VERIFY_WITH_TIMEOUT(!named("servicesScreen"), 5000);
        QCOMPARE(memberTaps.size(), 0);
        QTRY_VERIFY(!inRefresh);
        QVERIFY(!named("vpnScreen"));
    }

    // Clicks on different controls in quick succession are all taken,
    // however soon after a layer opened: the menu button opens the drawer,
    // its "services" picked 100 ms later opens the services screen, and the
    // service's row clicked 100 ms after that switches its VPN on and closes
    // the screen.
    void quickClicksOnOtherControlsAreTaken() {
        fixtures::signInDemoOwner(*service);
        QTRY_VERIFY(!inRefresh);
        const int start = freshPressTime();
        clickAt(sceneRect(named("menuButton")).center().toPoint(), start);
        QObject* drawer = nullptr;
        QTRY_VERIFY((drawer = named("drawer")) && drawer->property("opened").toBool());
        clickAt(sceneRect(named("drawer-services")).center().toPoint(), start + 100);
        QQuickItem* row = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((row = findShown(window->contentItem(), "swipeRow-svc-relay")), 5000);
        QTRY_VERIFY(fixtures::popupsOpened());
        QVERIFY(!drawer->property("visible").toBool());
        clickAt(sceneRect(row).center().toPoint(), start + 200);
        QTRY_VERIFY_WITH_TIMEOUT(!named("servicesScreen"), 5000);
        QTRY_VERIFY(!inRefresh);
        QVERIFY(!named("vpnScreen"));
    }

    // A double click acts once: its second press, 150 ms after the first
    // on the input's clock and once the first has opened or closed the
    // screen, goes nowhere. On the main button in its "wizards" state it
    // opens the wizards screen and starts no wizard from the row under the
    // pointer; on a screen's back arrow it closes the screen and does not
    // reach the menu button beneath (which would open the drawer).
    void doubleClickActsOnce_data() {
        QTest::addColumn<bool>("opens");
        QTest::addRow("opens a screen") << true;
        QTest::addRow("closes a screen") << false;
    }
    void doubleClickActsOnce() {
        QFETCH(bool, opens);
        fixtures::signInDemoOwner(*service);
        currentAccount = service->account(QStringLiteral("acct-demo"));
        const QSize size = window->size();
        const auto restore = qScopeGuard([&] { window->resize(size); });
        const auto wizardRow = [&](QPoint at) {
            QObject* row = named("wizardRow-3");
            return visibleItem(row) && row->property("enabled").toBool() && sceneRect(row).contains(at);
        };
        QPoint at;
        if (opens) {
            // At the window's least size a wizard's row lies under the button.
            window->resize(400, 400);
            homeState()->updateFabState();
            QObject* fab = named("mainFab");
            QTRY_COMPARE(fab->property("label").toString(), QString("wizards"));
            QTRY_COMPARE(sceneRect(fab).bottom(), 400.0 - 16);
            at = sceneRect(fab).center().toPoint();
        } else {
            QTRY_VERIFY(!inRefresh);
            homeState()->openScreen("wizards");
            QTRY_VERIFY_WITH_TIMEOUT(visibleItem(named("wizardsScreen")) && fixtures::popupsOpened(), 5000);
            at = backArrowOverTheMenu();
            QVERIFY(!at.isNull());
        }
        const int start = freshPressTime();
        clickAt(at, start);
        if (opens) {
            // The rows are made again when the screen's load ends.
            QTRY_VERIFY_WITH_TIMEOUT(wizardRow(at), 5000);
            QTRY_VERIFY(fixtures::popupsOpened());
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!named("wizardsScreen"), 5000);
        }
        clickAt(at, start + 150);
        QVERIFY(!named("progressDialog"));
        QVERIFY(!named("vacationModeDialog"));
        QVERIFY(!drawerShown());
        if (opens) {
            QVERIFY(visibleItem(named("wizardsScreen")));
            QmlUi::instance()->dismissed(named("wizardsScreen")->property("requestId").toInt());
            QTRY_VERIFY(!named("wizardsScreen"));
        }
        QTRY_VERIFY(!inRefresh);
    }

    // The back arrow pressed while a wizard runs lands on the run's
    // progress, which takes it; pressed again as the run's end closes the
    // screen, it goes nowhere either, and the menu button beneath opens no
    // drawer. The page takes the next click.
    void backArrowWhileAWizardRuns() {
        fixtures::signInDemoOwner(*service);
        currentAccount = service->account(QStringLiteral("acct-demo"));
        HeldWizardRun run;
        QObject* row = openTheWizardsScreen();
        QVERIFY(row);
        const QPoint at = backArrowOverTheMenu();
        QVERIFY(!at.isNull());
        const int start = freshPressTime();
        clickAt(sceneRect(row).center().toPoint(), start);
        QObject* progress = nullptr;
        QTRY_VERIFY((progress = named("progressDialog")) && progress->property("opened").toBool());
        clickAt(at, start + 1000);
        QVERIFY(visibleItem(named("wizardsScreen")));
        run.end.wake();
        QTRY_VERIFY_WITH_TIMEOUT(!named("wizardsScreen") && !named("progressDialog"), 5000);
        clickAt(at, start + 1200);
        QVERIFY(!drawerShown());

        clickAt(at, start + 2000);
        QObject* drawer = nullptr;
        QTRY_VERIFY((drawer = named("drawer")) && drawer->property("opened").toBool());
        QMetaObject::invokeMethod(drawer, "close");
        QTRY_VERIFY(!drawer->property("visible").toBool());
        QTRY_VERIFY(!inRefresh);
    }

    // A screen that closes by itself (a wizard's run ends) as the user
    // aims at its back arrow: the click that comes just after it has faded,
    // a single click long after the one before on the input's clock, goes
    // nowhere, and the menu button beneath opens no drawer. The click after
    // that is the page's.
    void clickAimedAtAScreenThatClosedByItself() {
        fixtures::signInDemoOwner(*service);
        currentAccount = service->account(QStringLiteral("acct-demo"));
        // However long this machine takes between the screen's end and the
        // click, the click comes within the interval.
        QStyleHints* hints = QGuiApplication::styleHints();
        const int interval = hints->mouseDoubleClickInterval();
        hints->setMouseDoubleClickInterval(5000);
        const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(interval); });
        HeldWizardRun run;
        QObject* row = openTheWizardsScreen();
        QVERIFY(row);
        const QPoint at = backArrowOverTheMenu();
        QVERIFY(!at.isNull());
        clickAt(sceneRect(row).center().toPoint(), freshPressTime());
        QObject* progress = nullptr;
        QTRY_VERIFY((progress = named("progressDialog")) && progress->property("opened").toBool());
        // The run's end, not the user, closes the screens.
        run.end.wake();
        QTRY_VERIFY_WITH_TIMEOUT(!named("wizardsScreen") && !named("progressDialog"), 5000);
        clickAt(at, freshPressTime());
        QVERIFY(!drawerShown());

        clickAt(at, freshPressTime());
        QObject* drawer = nullptr;
        QTRY_VERIFY((drawer = named("drawer")) && drawer->property("opened").toBool());
        QMetaObject::invokeMethod(drawer, "close");
        QTRY_VERIFY(!drawer->property("visible").toBool());
        QTRY_VERIFY(!inRefresh);
    }

    // The page scrolled down keeps its place when the panel is drawn anew
    // after a wizard: with another count of networks (its rows are kept,
    // not made again, each open network growing from nothing), and when a
    // network first comes without this device's record (the panel drawn
    // empty, out of step, until it comes with it).
    void scrollPositionSurvivesNewNetworks() {
        signInWithEveryNetworkOpen();
        if (QTest::currentTestFailed())
            return;
        auto* body = qobject_cast<QQuickItem*>(named("homeBody"));
        QVERIFY(body);
        const auto shown = [this](const char* name) {
            return fixtures::findAllShown(window->contentItem(), name);
        };
        // Every network's body at its height: an open one's members drawn
        // whole, a closed one's none.
        const auto settled = [&] {
            for (QQuickItem* networkBody : shown("networkBody")) {
                const QList<QQuickItem*> members = networkBody->childItems();
                const bool open = networkBody->property("open").toBool();
                const qreal target = open && !members.isEmpty() ? members.first()->implicitHeight() : 0;
                if ((open && target <= 0) || networkBody->height() != target)
                    return false;
            }
            return true;
        };
        const auto height = [body] { return body->property("contentHeight").toReal(); };
        const auto contentY = [body] { return body->property("contentY").toReal(); };
        const auto open = [&] {
            int count = 0;
            for (QQuickItem* networkBody : shown("networkBody"))
                count += networkBody->property("open").toBool();
            return count;
        };
        QTRY_COMPARE(open(), int(message->config.size()));
        QTRY_VERIFY(settled());
        const qreal bottom = height() - body->height();
        QVERIFY2(bottom > 200, qPrintable(QString::number(bottom)));
        body->setProperty("contentY", bottom - 40);
        const qreal kept = contentY();
        QCOMPARE(kept, bottom - 40);
        const qsizetype before = message->config.size();
        const auto extraNetwork = [this](const QString& id) {
            auto extra = VPNConfig::copy(*message->config.last());
            extra->netid = id;
            extra->netName = id;
            return extra;
        };

        message->config.append(extraNetwork("extra"));
        vpnPanelKey->initialize();
        QTRY_COMPARE(shown("networkName").size(), before + 1);
        QTRY_VERIFY(settled());
        QCOMPARE(contentY(), kept);

        const Ptr<VPNConfig> second = extraNetwork("second");
        const RecordList<VPN> members = second->vpns;
        second->vpns.clear();
        message->config.append(second);
        vpnPanelKey->initialize();
        QTRY_COMPARE(shown("vpnSwitch").size(), 0);
        QTRY_VERIFY(settled());
        // Drawn empty, the page is too short for its place.
        QVERIFY(height() - body->height() < kept);
        second->vpns = members;
        vpnPanelKey->initialize();
        QTRY_COMPARE(shown("vpnSwitch").size(), before + 2);
        QTRY_VERIFY(settled());
        QCOMPARE(contentY(), kept);
        picture(QStringLiteral("home-scrolled-after-new-networks"));

        // Back to the networks before.
        message->config.resize(before);
        vpnPanelKey->initialize();
        QTRY_COMPARE(shown("networkName").size(), before);
        QTRY_VERIFY(settled());
        QCOMPARE(contentY(), kept);
        body->setProperty("contentY", 0);
    }
};

QTEST_MAIN(TstHomeView)
#include "tst_home_view.moc"
