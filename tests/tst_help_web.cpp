// The help viewer end to end: HelpPage.qml on the web engine, offscreen,
// in the window's help host (HelpHost.qml), against help pages served on
// loopback.

#include "fixtures/pages/placeholder.h"
#include "fixtures/quick.h"
#include "fixtures/standin/standin.h"
#include "fixtures/ui.h"

#include "api/auth.h"
#include "platform/ui_service.h"
#include "platform/web_views.h"
#include "utilities/environment.h"
#include "widgets/appbar.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <functional>

Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;

namespace {

// Warnings of the program's own QML (and of the host below), which must have
// none.
QStringList qmlWarnings;
QtMessageHandler previousHandler = nullptr;

void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && text.contains(QLatin1String("qrc:/qt/qml/Corvane")))
        qmlWarnings << text;
    previousHandler(type, context, text);
}

// The window's part: the program's help host, and screens as pop-ups over
// the window, as Main.qml has them.
const QByteArray kHost =
    "import QtQuick\n"
    "import QtQuick.Controls\n"
    "import Corvane\n"
    "ApplicationWindow {\n"
    "    id: root\n"
    "    width: 800; height: 600; visible: true\n"
    "    property alias help: help\n"
    "    property int finishes: 0\n"
    "    Connections {\n"
    "        target: Ui\n"
    "        function onScreenRequested(id, host, dialog, page, properties) {\n"
    "            const c = Qt.createComponent('qrc:/qt/qml/Corvane/widgets/ModalScreen.qml')\n"
    "            c.createObject(root.contentItem, { requestId: id, page: page, pageProperties: properties })\n"
    "        }\n"
    "    }\n"
    "    HelpHost { id: help; onPageClosed: root.finishes++ }\n"
    "}\n";

// A web server on 127.0.0.1 that answers `pages` by path and records every
// request it gets.
struct PageServer {
    struct Seen {
        QString path;
        QUrlQuery query;
        qint64 atMs = 0;
    };

    QHttpServer server;
    quint16 port = 0;
    QHash<QString, QByteArray> pages;
    QList<Seen> seen;

    PageServer() {
        server.setMissingHandler([this](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
            seen.append({request.url().path(), request.query(), QDateTime::currentMSecsSinceEpoch()});
            const auto page = pages.constFind(request.url().path());
            if (page == pages.constEnd())
                responder.write(QHttpServerResponder::StatusCode::NotFound);
            else
                responder.write(*page, "text/html; charset=utf-8");
        });
        port = server.listen(QHostAddress::LocalHost, 0);
    }

    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    bool saw(const QString& path) const {
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return s.path == path; });
    }
};

QByteArray html(const QString& body) {
    return ("<!doctype html><html><head><meta charset=\"utf-8\"><title>help</title></head><body>" + body +
            "</body></html>")
        .toUtf8();
}

using fixtures::findNamed;

// Waits on a running event loop until `done`: the web engine's work then runs
// as it comes, where polling with pauses between would hold each step back.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(5);
    loop.exec();
    return done();
}

QCoro::Task<> helpInTheBackground(QObject* context, QUrl url, bool* done) {
    auto showing = QmlUi::instance()->showHelp(context, url);
    co_await std::move(showing);
    *done = true;
}

} // namespace

class TstHelpWeb : public QObject {
    Q_OBJECT

    std::unique_ptr<PageServer> help;
    std::unique_ptr<PageServer> elsewhere;
    std::unique_ptr<fixtures::RecordingUi> ui;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> host;
    QObject context;
    QList<QUrl> handedOn;
    QList<QUrl> onDesktop;
    bool done = false;

    // The site's address: the program's links on it are never loaded.
    static QString site() { return QStringLiteral("http://127.0.0.2:9"); }
    QString helpBase() const { return help->origin() + "/agent/"; }

    QObject* helpHost() const { return host->property("help").value<QObject*>(); }
    QObject* page() const { return helpHost()->property("currentPage").value<QObject*>(); }
    QObject* view() const { return findNamed(page(), "helpView"); }
    int openPages() const { return helpHost()->property("openPages").toInt(); }
    int finishes() const { return host->property("finishes").toInt(); }
    QString viewPath() const { return view() ? view()->property("url").toUrl().path() : QString(); }
    bool loaded(const QString& path) const {
        return view() && viewPath() == path && !view()->property("loading").toBool() && help->saw(path);
    }

    void runInPage(const QString& script) {
        QMetaObject::invokeMethod(view(), "runJavaScript", Q_ARG(QString, script));
    }

    // Asks the window's UI service for the help page on `address`, as
    // showHelp does in the program, and waits until the page is loaded.
    bool openHelp(const QUrl& address) {
        done = false;
        auto running = helpInTheBackground(&context, address, &done);
        if (!waitUntil([&] { return openPages() == 1 && loaded(address.path()); }, 20000))
            return false;
        return !done;
    }

    // Waits until the page has loaded another help page from a script run
    // after everything before it: what came before has been answered then.
    bool settled() {
        runInPage("window.location.href = 'settled.html'");
        return waitUntil([&] { return loaded("/agent/settled.html"); }, 10000);
    }

  public slots:
    // The desktop's handlers of the program's schemes: the web engine must
    // never hand them a link.
    void openOnDesktop(const QUrl& url) { onDesktop << url; }

  private slots:
    void initTestCase() {
        previousHandler = qInstallMessageHandler(collect);
        QDesktopServices::setUrlHandler("corvane", this, "openOnDesktop");
        QDesktopServices::setUrlHandler(kHelpHandlerScheme, this, "openOnDesktop");
        engine = std::make_unique<QQmlEngine>();
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler("corvane");
        QDesktopServices::unsetUrlHandler(kHelpHandlerScheme);
        engine.reset();
    }

    void init() {
        help = std::make_unique<PageServer>();
        elsewhere = std::make_unique<PageServer>();
        QVERIFY(help->port && elsewhere->port);
        Environment env = environment();
        env.helpUrl = helpBase();
        env.websiteUrl = site();
        setEnvironment(env);

        // %1: the site, %2: another origin. Frames can neither close the
        // page, hand on a link nor load another origin.
        help->pages["/agent/main-screen.html"] = html(
            QString("<a id=\"app\" href=\"corvane://agent/devices\">devices</a>"
                    "<a id=\"site\" href=\"%1/agent/networks/home\">network</a>"
                    "<a id=\"out\" href=\"%2/outside.html\">outside</a>"
                    "<a id=\"next\" href=\"second.html?lang=en\">next</a>"
                    "<a id=\"nextBlank\" target=\"_blank\" href=\"second.html\">next, new window</a>"
                    "<a id=\"outBlank\" target=\"_blank\" href=\"%2/outside.html\">outside, new window</a>"
                    "<iframe src=\"closing-frame.html\"></iframe>"
                    "<iframe src=\"linking-frame.html\"></iframe>"
                    "<iframe src=\"%2/framed.html\"></iframe>")
                .arg(site(), elsewhere->origin()));
        help->pages["/agent/closing-frame.html"] =
            html("<script>window.location.href = 'corvane-help:closeWebView'</script>");
        help->pages["/agent/linking-frame.html"] =
            html("<script>window.location.href = 'corvane://agent/devices'</script>");
        help->pages["/agent/second.html"] = html("second");
        help->pages["/agent/settled.html"] = html("settled");
        elsewhere->pages["/outside.html"] = html("outside");
        elsewhere->pages["/framed.html"] = html("framed");

        ui = std::make_unique<fixtures::RecordingUi>();
        handedOn.clear();
        onDesktop.clear();
        deepLinkHandler = [this](QUrl link) { handedOn << link; };

        QQmlComponent component(engine.get());
        component.setData(kHost, QUrl(QStringLiteral("qrc:/qt/qml/CorvaneTest/HelpHost.qml")));
        host.reset(component.create());
        QVERIFY2(host, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(qobject_cast<QQuickWindow*>(host.get())));
    }

    void cleanup() {
        host.reset();
        deepLinkHandler = nullptr;
        QVERIFY2(qmlWarnings.isEmpty(), qPrintable(qmlWarnings.join('\n')));
        QVERIFY2(onDesktop.isEmpty(), qPrintable(onDesktop.value(0).toString()));
        // Nothing of another origin is ever loaded, in the view or a frame.
        QVERIFY2(elsewhere->seen.isEmpty(), qPrintable(elsewhere->seen.value(0).path));
        ui.reset();
        help.reset();
        elsewhere.reset();
    }

    // The page's title comes from its name; it is loaded with a fresh "v"
    // (the other parameters stay), and its back arrow ends it.
    void showsThePageAndEndsByItsBackArrow() {
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        QVERIFY(openHelp(QUrl(helpBase() + "main-screen.html?lang=en&v=1")));

        QCOMPARE(findNamed(page(), "helpTitle")->property("text").toString(), QString("help - main screen"));
        const auto first = std::find_if(help->seen.begin(), help->seen.end(), [](const PageServer::Seen& s) {
            return s.path == "/agent/main-screen.html";
        });
        QVERIFY(first != help->seen.end());
        QCOMPARE(first->query.queryItemValue("lang"), QString("en"));
        QCOMPARE(first->query.allQueryItemValues("v").size(), 1);
        const qint64 v = first->query.queryItemValue("v").toLongLong();
        QVERIFY2(v >= before && v <= first->atMs, qPrintable(first->query.toString()));
        QVERIFY(page()->property("requestId").toInt() > 0);

        // The frames have loaded (or been refused) by now.
        QVERIFY(waitUntil([&] { return help->saw("/agent/linking-frame.html"); }, 10000));
        QVERIFY(settled());
        QVERIFY(handedOn.isEmpty());
        QVERIFY(ui->opened.isEmpty());
        QCOMPARE(finishes(), 0);

        QMetaObject::invokeMethod(findNamed(page(), "helpBack"), "clicked");
        QVERIFY(waitUntil([&] { return done; }));
        QCOMPARE(finishes(), 1);
        QCOMPARE(openPages(), 0);
    }

    // A page taken away without being closed still ends its request.
    void endsWhenTakenAway() {
        QVERIFY(openHelp(QUrl(helpBase() + "main-screen.html")));
        page()->deleteLater();
        QVERIFY(waitUntil([&] { return done; }));
        QCOMPARE(finishes(), 1);
    }

    // What the page does, and where it leads: the page ends (by its handler
    // or an app link, which goes to the deep-link handler), opens outside, or
    // loads another help page inside the same view.
    void followsOnlyWhatItMay_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<QString>("handed");
        QTest::addColumn<QString>("opened");
        QTest::addColumn<QString>("loadsInside");
        auto click = [](const char* id) { return QString("document.getElementById('%1').click()").arg(id); };
        const QString out = "/outside.html";
        QTest::addRow("closeWebView handler")
            << "window.corvane.callHandler('closeWebView', { a: 1 }, 'x')" << true << ""
            << ""
            << "";
        QTest::addRow("another handler") << "window.corvane.callHandler('openSettings')" << false << ""
                                         << ""
                                         << "";
        QTest::addRow("app link") << click("app") << true << "corvane://agent/devices"
                                  << ""
                                  << "";
        QTest::addRow("site's app link") << click("site") << true << site() + "/agent/networks/home"
                                         << ""
                                         << "";
        QTest::addRow("app link, new window")
            << "window.open('corvane://agent/devices')" << true << "corvane://agent/devices"
            << ""
            << "";
        QTest::addRow("other origin") << click("out") << false << "" << out << "";
        QTest::addRow("other origin, new window") << click("outBlank") << false << "" << out << "";
        QTest::addRow("help page") << click("next") << false << ""
                                   << ""
                                   << "/agent/second.html";
        QTest::addRow("help page, new window") << click("nextBlank") << false << ""
                                               << ""
                                               << "/agent/second.html";
    }

    void followsOnlyWhatItMay() {
        QFETCH(QString, script);
        QFETCH(bool, ends);
        QFETCH(QString, handed);
        QFETCH(QString, opened);
        QFETCH(QString, loadsInside);
        QVERIFY(openHelp(QUrl(helpBase() + "main-screen.html")));

        runInPage(script);
        if (ends) {
            QVERIFY(waitUntil([&] { return done; }));
            QCOMPARE(openPages(), 0);
        } else {
            if (!loadsInside.isEmpty())
                QVERIFY(waitUntil([&] { return loaded(loadsInside); }));
            QVERIFY(settled());
            QVERIFY(!done);
        }
        // Nothing opened a window of its own.
        QCOMPARE(QGuiApplication::topLevelWindows().size(), 1);
        QCOMPARE(finishes(), ends ? 1 : 0);
        QCOMPARE(handedOn, handed.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(handed)});
        QCOMPARE(ui->opened,
                 opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(elsewhere->origin() + opened)});
    }

    // A screen's help page opens above the screen (a pop-up over the
    // window): its back arrow takes the click, and the screen stays open.
    void opensAboveAnOpenScreen() {
        bool screenClosed = false;
        const auto screen = [&]() -> QCoro::Task<> {
            auto showing = QmlUi::instance()->showScreen(
                &context, placeholder("DeviceScreen", "devices", "not yet", "devices"));
            co_await std::move(showing);
            screenClosed = true;
        };
        auto showingScreen = screen();
        const auto screenShown = [&] {
            auto* item = qobject_cast<QQuickItem*>(findNamed(host.get(), "screenPlaceholder"));
            return item && item->isVisible();
        };
        QVERIFY(waitUntil(screenShown));
        QVERIFY(openHelp(QUrl(helpBase() + "main-screen.html")));

        auto* back = qobject_cast<QQuickItem*>(findNamed(page(), "helpBack"));
        QVERIFY(back);
        const QPoint at = back->mapToScene(QPointF(back->width() / 2, back->height() / 2)).toPoint();
        QTest::mouseClick(qobject_cast<QQuickWindow*>(host.get()), Qt::LeftButton, {}, at);
        QVERIFY(waitUntil([&] { return done; }, 5000));
        QVERIFY(!screenClosed);
        QVERIFY(screenShown());

        const int screenId = findNamed(host.get(), "screenPlaceholder")->property("requestId").toInt();
        QmlUi::instance()->dismissed(screenId);
        QVERIFY(waitUntil([&] { return screenClosed; }));
    }

    // The stand-in's own help pages, which the demo points the program at:
    // the home page's help opens, its close button ends it, and its link into
    // the program goes to the deep-link handler.
    void opensTheStandInsHelpPages_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("handed");
        QTest::addRow("close button") << "close" << "";
        QTest::addRow("link into the program") << "devices" << "corvane://agent/devices";
    }
    void opensTheStandInsHelpPages() {
        QFETCH(QString, button);
        QFETCH(QString, handed);
        standin::StandIn service;
        QVERIFY(service.start());
        Environment env = environment();
        env.helpUrl = service.helpUrl();
        setEnvironment(env);

        done = false;
        auto running = helpInTheBackground(&context, helpPageUrl(QStringLiteral("main-screen")), &done);
        QVERIFY(waitUntil(
            [&] {
                return openPages() == 1 && view() && !view()->property("loading").toBool() &&
                       view()->property("title").toString() == QLatin1String("main screen");
            },
            20000));
        QCOMPARE(findNamed(page(), "helpTitle")->property("text").toString(), QString("help - main screen"));
        QVERIFY(!done);

        runInPage(QString("document.getElementById('%1').click()").arg(button));
        QVERIFY(waitUntil([&] { return done; }));
        QCOMPARE(openPages(), 0);
        QCOMPARE(handedOn, handed.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(handed)});
        QVERIFY2(service.protocolErrors().isEmpty(), qPrintable(service.protocolErrors().join('\n')));
    }
};

int main(int argc, char** argv) {
    platform::prepareWebViews();
    QGuiApplication app(argc, argv);
    // From its file, as the program loads it: this test does not link it in.
    platform::setWebViewsLibrary(QStringLiteral(WEB_VIEWS_LIBRARY));
    if (!platform::loadWebViews())
        return 1;
    QQuickStyle::setStyle(QStringLiteral("Material"));
    TstHelpWeb test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_help_web.moc"
