// The help viewer's rules, the app bar's search box and the orientation cover.

#include "platform/ui_service.h"
#include "utilities/environment.h"
#include "widgets/appbar.h"
#include "widgets/orientation_cover.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

// A statically linked QML module is only kept in the program when its plugin is referenced.
// Without this line the "import Corvane" in the app bar test could find no such module.
Q_IMPORT_QML_PLUGIN(CorvanePlugin)

using namespace corvane;

namespace {

// Stands in for the user interface and keeps the URLs sent to it, in order. It installs itself on
// construction and clears the service on destruction, so only one may live at a time: the end of a
// second would leave the first uninstalled.
class ExternalUi : public UiService {
public:
    ExternalUi() { setUi(this); }
    // The tests create this on the stack, so the global service must not keep pointing at it after
    // the test method returns.
    ~ExternalUi() override { setUi(nullptr); }
    void showSnackBar(QObject*, const SnackBar&) override {}
    void openExternal(const QUrl& url) override { opened.append(url); }
    QList<QUrl> opened;
};

} // namespace

// Qt Test calls initTestCase once, then the slots in declared order. A slot whose name ends in
// _data fills the table for the slot of the same name, which then runs once per row.
class TstShellWidgets : public QObject {
    Q_OBJECT

private slots:
    // The style has to be chosen before Qt Quick Controls is first loaded, hence here and not in
    // the app bar test.
    void initTestCase() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        // Starts from the present environment and changes two fields, so the others keep their
        // values. The expected URLs below are built on these two addresses.
        Environment env = environment();
        env.helpUrl = QStringLiteral("https://help.corvane.test/agent/");
        env.websiteUrl = QStringLiteral("https://www.corvane.test");
        setEnvironment(env);
    }

    // The title comes from the last path segment without ".html" and with hyphens turned into
    // blanks: "main-screen.html" gives "help - main screen". An index page or an empty segment
    // leaves plain "help", and a query plays no part.
    void helpTitles_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("title");
        QTest::addRow("page") << "https://help.corvane.test/agent/main-screen.html" << "help - main screen";
        QTest::addRow("index") << "https://help.corvane.test/agent/index.html" << "help";
        QTest::addRow("empty path") << "https://help.corvane.test" << "help";
        QTest::addRow("path ending in /") << "https://help.corvane.test/agent/" << "help";
        QTest::addRow("root path") << "https://help.corvane.test/" << "help";
        QTest::addRow("query") << "https://help.corvane.test/agent/join-network.html?x=1" << "help - join network";
    }

    void helpTitles() {
        QFETCH(QString, url);
        QFETCH(QString, title);
        QCOMPARE(helpTitle(QUrl(url)), title);
    }

    // The version is a 64-bit number, as 1734000000123 does not fit in 32 bits.
    void versionReplacesOnlyV() {
        const QUrl url = withVersion(QUrl("https://help.corvane.test/agent/vpn.html?lang=en&v=1"), 1734000000123);
        const QUrlQuery query(url);
        QCOMPARE(query.queryItemValue("lang"), QStringLiteral("en"));
        // Asks for all the values of "v", since queryItemValue would return only the first and
        // miss an old "1" left beside the new one.
        QCOMPARE(query.allQueryItemValues("v"), QStringList{"1734000000123"});
        QCOMPARE(helpPageUrl("main-screen"), QUrl("https://help.corvane.test/agent/main-screen.html"));

        HelpViewerState state;
        state.setAddress(helpPageUrl("main-screen"));
        QCOMPARE(state.title(), QStringLiteral("help - main screen"));
        // toLongLong gives 0 for a missing or non-numeric value, so this also fails when the
        // viewer adds no version at all.
        QVERIFY(QUrlQuery(state.pageUrl()).queryItemValue("v").toLongLong() > 1700000000000);
    }

    // Only the help pages' own origin opens inside; the program's links go to
    // the deep-link handler; everything else opens outside.
    void helpNavigation_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("handler");
        QTest::addColumn<int>("expected");
        const int allow = int(HelpNavigation::Allow), app = int(HelpNavigation::AppLink),
                  out = int(HelpNavigation::External);
        QTest::addRow("help page") << "https://help.corvane.test/agent/vpn.html" << true << allow;
        // Same host as the row above, but another scheme is another origin. The next row does the
        // same with the port.
        QTest::addRow("help over http") << "http://help.corvane.test/agent/vpn.html" << true << out;
        QTest::addRow("help on another port") << "https://help.corvane.test:8443/x.html" << true << out;
        // On the website's host the path decides: one below /agent/ is a link for the program,
        // while /pricing on the same host opens outside.
        QTest::addRow("site agent link") << "https://www.corvane.test/agent/networks/home/start" << true << app;
        QTest::addRow("site page") << "https://www.corvane.test/pricing" << true << out;
        QTest::addRow("own scheme") << "corvane://agent/devices" << true << app;
        QTest::addRow("own scheme, other host") << "corvane://other/devices" << true << out;
        // The URL of "own scheme" again, with only the handler missing: a link nobody can take
        // goes outside.
        QTest::addRow("no handler") << "corvane://agent/devices" << false << out;
        QTest::addRow("elsewhere") << "https://example.test/" << true << out;
        QTest::addRow("file") << "file:///etc/passwd" << true << out;
    }

    void helpNavigation() {
        QFETCH(QString, url);
        QFETCH(bool, handler);
        QFETCH(int, expected);
        const QUrl base(environment().helpUrl);
        // The base, the site's host and the handler flag are all passed in, so these rows need no
        // deepLinkHandler installed.
        QCOMPARE(int(decideHelpNavigation(QUrl(url), base, "www.corvane.test", handler)), expected);
    }

    // navigate() returns true only when the viewer itself is to load the URL. On false the link
    // has been dealt with elsewhere: handing it on also asks for the page to be closed, opening it
    // outside does not.
    void helpViewerHandsOnAndOpensOutside() {
        ExternalUi external;
        QList<QUrl> handled;
        deepLinkHandler = [&](QUrl link) { handled.append(link); };
        HelpViewerState state;
        QSignalSpy closed(&state, &HelpViewerState::closeRequested);

        QVERIFY(state.navigate(QUrl("https://help.corvane.test/agent/video.html")));
        QVERIFY(!state.navigate(QUrl("corvane://agent/devices")));
        QCOMPARE(handled, QList<QUrl>{QUrl("corvane://agent/devices")});
        QCOMPARE(closed.count(), 1);
        QVERIFY(!state.navigate(QUrl("https://example.test/")));
        QCOMPARE(external.opened, QList<QUrl>{QUrl("https://example.test/")});
        // Still the one request from the app link, so the outside link left the page open.
        QCOMPARE(closed.count(), 1);
        // The handler refers to the local list "handled" and must not outlive it.
        deepLinkHandler = nullptr;
    }

    // The page's "closeWebView" handler call closes it, from its main frame
    // only and by that exact name; a frame inside the page loads only the
    // help pages and neither closes the page, hands on a link nor opens one.
    void helpViewerHandlersAndFrames_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("mainFrame");
        QTest::addColumn<bool>("follows");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<bool>("handedOn");
        QTest::addColumn<bool>("openedOutside");
        QTest::addRow("close handler") << "corvane-help:closeWebView" << true << false << true << false << false;
        QTest::addRow("close handler from a frame")
            << "corvane-help:closeWebView" << false << false << false << false << false;
        QTest::addRow("other handler") << "corvane-help:openSettings" << true << false << false << false << false;
        // QUrl lowercases a scheme but keeps the case of what follows, so the handler's name
        // reaches the comparison as written.
        QTest::addRow("close handler, other case")
            << "corvane-help:closewebview" << true << false << false << false << false;
        // The path here is still "closeWebView"; a comparison of the path alone would wrongly
        // accept it.
        QTest::addRow("close handler with more") << "corvane-help:closeWebView?x=1" << true << false << false << false
                                                 << false;
        QTest::addRow("help page in a frame")
            << "https://help.corvane.test/agent/clip.html" << false << true << false << false << false;
        QTest::addRow("app link in a frame") << "corvane://agent/devices" << false << false << false << false << false;
        // The same URL as in the next row; only the frame differs, and with it whether anything
        // opens.
        QTest::addRow("elsewhere in a frame") << "https://example.test/" << false << false << false << false << false;
        QTest::addRow("elsewhere") << "https://example.test/" << true << false << false << false << true;
    }

    void helpViewerHandlersAndFrames() {
        QFETCH(QString, url);
        QFETCH(bool, mainFrame);
        QFETCH(bool, follows);
        QFETCH(bool, closes);
        QFETCH(bool, handedOn);
        QFETCH(bool, openedOutside);
        ExternalUi external;
        QList<QUrl> handled;
        deepLinkHandler = [&](QUrl link) { handled.append(link); };
        HelpViewerState state;
        state.setAddress(helpPageUrl("main-screen"));
        QSignalSpy closed(&state, &HelpViewerState::closeRequested);

        QCOMPARE(state.navigate(QUrl(url), mainFrame), follows);
        // Exact counts, so a request made twice fails as well as one that is missing.
        QCOMPARE(closed.count(), closes ? 1 : 0);
        QCOMPARE(handled.size(), handedOn ? 1 : 0);
        QCOMPARE(external.opened.size(), openedOutside ? 1 : 0);
        deepLinkHandler = nullptr;
    }

    void appBarReportsTrimmedSearch() {
        QQmlEngine engine;
        // The module's files are compiled in as resources, and the engine looks for "Corvane"
        // below this path.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Corvane\nWindow { width: 400; height: 100; visible: true\n"
                          "property alias bar: appBar\n"
                          "CorvaneAppBar { id: appBar; width: parent.width; title: \"devices\"; showSearch: true } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* bar = root->property("bar").value<QQuickItem*>();
        QCOMPARE(bar->height(), 56.0);
        // The signals are declared in QML and have no C++ member to point to, hence the text form.
        QSignalSpy changed(bar, SIGNAL(searchChanged(QString)));
        QSignalSpy submitted(bar, SIGNAL(searchSubmitted(QString)));
        QQuickItem* field = nullptr;
        // inherits() also matches types derived in QML from the text field, whose own class names
        // differ.
        for (QQuickItem* item : bar->findChildren<QQuickItem*>())
            if (item->inherits("QQuickTextField"))
                field = item;
        QVERIFY(field);
        // Its hint never shows cut off: at rest the box holds its icon
        // alone; opened, the whole hint.
        const auto hint = [field]() -> QQuickItem* {
            // Looks through the visual children anew at each call. It returns null when there is
            // no text item, so its presence is verified before hintCut uses it.
            for (QQuickItem* item : field->childItems())
                if (item->inherits("QQuickText"))
                    return item;
            return nullptr;
        };
        QVERIFY(hint());
        // A hint that is hidden or empty does not count as cut, which is how the box at rest
        // passes.
        const auto hintCut = [&hint] {
            return hint()->isVisible() && !hint()->property("text").toString().isEmpty() &&
                   hint()->property("truncated").toBool();
        };
        QVERIFY(!hintCut());
        field->forceActiveFocus();
        // Focus and the opening of the box may need turns of the event loop, so these checks are
        // retried.
        QTRY_VERIFY(bar->property("searchFocused").toBool());
        QTRY_COMPARE(hint()->property("text").toString(), QStringLiteral("search"));
        QVERIFY(hint()->isVisible());
        QVERIFY(!hintCut());
        for (const char c : QByteArray("  abc "))
            QTest::keyClick(window, c);
        // Six keys are typed, blanks included. Whatever was reported on the way, the last report
        // must be the trimmed "abc".
        QCOMPARE(changed.last().first().toString(), QStringLiteral("abc"));
        QTest::keyClick(window, Qt::Key_Return);
        QCOMPARE(submitted.count(), 1);
        QCOMPARE(submitted.first().first().toString(), QStringLiteral("abc"));
        // A tap on the bar takes the focus away; the text stays.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(80, 28));
        // The tap at (80, 28) is halfway down the bar's height of 56.
        QTRY_VERIFY(!bar->property("searchFocused").toBool());
        QCOMPARE(bar->property("searchText").toString(), QStringLiteral("abc"));
    }

    // sizeSeen() reports the window's size and frameDrawn() the size a frame was drawn at. A
    // changed size covers; a frame drawn at the size last seen uncovers.
    void coverFollowsTheWindowSize() {
        OrientationCoverState cover;
        cover.sizeSeen({800, 600});
        QVERIFY(!cover.covered()); // the first size never covers
        cover.frameDrawn({800, 600});
        QVERIFY(!cover.covered());

        // One resize step: covered for the frame at the new size.
        cover.sizeSeen({900, 600});
        QVERIFY(cover.covered());
        cover.frameDrawn({900, 600});
        QVERIFY(!cover.covered());

        // A drag: every frame finds another size, until it stops.
        cover.sizeSeen({910, 600});
        // The frame at 920 does not match the 910 last seen, and the one at 930 x 610 does not
        // match 920 x 600, so the cover stays. Only the final frame matches.
        cover.frameDrawn({920, 600});
        cover.sizeSeen({920, 600});
        cover.frameDrawn({930, 610});
        cover.sizeSeen({930, 610});
        QVERIFY(cover.covered());
        cover.frameDrawn({930, 610});
        QVERIFY(!cover.covered());
        QVERIFY(!cover.waitingForStableSize());
    }
};

// Creates a GUI application, which the window, focus and key events need.
QTEST_MAIN(TstShellWidgets)
#include "tst_shell_widgets.moc"
