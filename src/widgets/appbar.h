#pragma once

// What the screens share at their top: the app bar (CorvaneAppBar.qml) and
// the in-app help viewer (HelpPage.qml) with the rules it follows.

#include "platform/web_views.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class QQmlEngine;
class QJSEngine;

namespace corvane {

// The home page's deep-link handler; unset until deep links are set up. The
// help viewer hands it the program's own links.
inline std::function<void(QUrl)> deepLinkHandler;

// The help pages' address followed by `pageName` and ".html".
QUrl helpPageUrl(const QString& pageName);

// `url` with the query parameter "v" set to `nowMs` (other parameters stay).
QUrl withVersion(const QUrl& url, qint64 nowMs);

// "help - " and the last path segment without ".html", "-" read as a blank;
// "help" when that is empty (no path, or one ending in "/") or "index".
QString helpTitle(const QUrl& url);

// A link of the program's own forms: the web site's host with a path whose
// first segment is "agent", or the scheme "corvane" with the host "agent".
bool isAppLink(const QUrl& url, const QString& siteHost);

enum class HelpNavigation {
    Allow,    // a page of the help pages: it opens in the viewer
    AppLink,  // the program's own link: the viewer closes and hands it on
    External, // anything else: it opens in the external browser
};

// Where a navigation from a help page goes. Only pages of the help pages'
// own origin (scheme, host and port of `helpBase`) open in the viewer; an app
// link goes to the deep-link handler when there is one (else it is treated
// like any other address).
HelpNavigation decideHelpNavigation(const QUrl& url, const QUrl& helpBase, const QString& siteHost,
                                    bool haveHandler);

// The state behind one help page: its address (with a fresh "v"), its title,
// and the decision on each navigation. The view asks navigate() before every
// navigation and closes when closeRequested is emitted.
class HelpViewerState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl address READ address WRITE setAddress NOTIFY addressChanged)
    Q_PROPERTY(QUrl pageUrl READ pageUrl NOTIFY addressChanged)
    Q_PROPERTY(QString title READ title NOTIFY addressChanged)
    // The script that the view runs in each help page's main frame at its
    // creation: it defines window.corvane.callHandler(name, ...args).
    Q_PROPERTY(QString handlerScript READ handlerScript CONSTANT)

public:
    explicit HelpViewerState(QObject* parent = nullptr);

    QUrl address() const { return m_address; }
    void setAddress(const QUrl& address);
    QUrl pageUrl() const { return m_pageUrl; }
    QString title() const { return m_title; }
    static QString handlerScript();

    // True when the view may follow `url`. In the main frame an app link
    // closes the page and goes to the deep-link handler, another address
    // opens outside, and the handler call "closeWebView" closes the page. A
    // frame inside the page loads only the help pages and acts on nothing.
    Q_INVOKABLE bool navigate(const QUrl& url, bool mainFrame = true);
    // The page's "closeWebView" handler, and the back arrow.
    Q_INVOKABLE void close();

signals:
    void addressChanged();
    void closeRequested();

private:
    QUrl m_address;
    QUrl m_pageUrl;
    QString m_title;
};

// Opens the help viewer on `url` as a page of its own; completes when the
// page is closed (at once when there is no window).
QCoro::Task<> showHelp(QPointer<QObject> context, QString url);

// The help viewer for QML: Help.open("main-screen").
class Help : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static Help* create(QQmlEngine*, QJSEngine*);
    // Opens the help pages' page `pageName` without waiting for it to close.
    Q_INVOKABLE void open(const QString& pageName);
};

} // namespace corvane
