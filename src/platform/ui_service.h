#pragma once

#include "utilities/settlement.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace corvane {

// One snack bar: a short message at the bottom of the window.
struct SnackBar {
    QString text;
    // A packaged image shown before the text ("assets/corvane.png"), or empty.
    QString image;
    QColor background;
    std::chrono::milliseconds duration{0};
    // Stays until dismissed instead of for `duration`.
    bool stays = false;
    // A second line under `text`, or empty.
    QString subtitle;
    // Above 1: the subtitle wraps onto up to this many lines (a failure's
    // advice) before it is cut with an ellipsis.
    int subtitleLines = 1;
    // A Material icon by its ligature ("call_end") shown before the text, in
    // `iconColour` at `iconSize` pixels; empty for none.
    QString icon;
    QColor iconColour = Qt::white;
    int iconSize = 32;
    // The text's size in pixels.
    int textSize = 16;
    // Above 0: the text stays on one line, shrinking down to this size to
    // fit, and is cut with an ellipsis beyond.
    int minTextSize = 0;
    // `text` in bold.
    bool bold = false;
    // A button at the end ("Open") and what it does; none when empty. A
    // click anywhere else on the bar only dismisses it.
    QString action;
    std::function<void()> onAction;
};

// How long the next snack bar stays up: 5 s, shorter when snack bars come in
// quick succession (500 ms at the least). Call once per snack bar, as it is shown.
std::chrono::milliseconds getSnackDuration();

// Replaces the wall clock that getSnackDuration reads (tests); null goes
// back to the system clock.
void setSnackClock(std::function<std::chrono::system_clock::time_point()> clock);

// The brand's colour (the theme's "brand"): the fill of an alert's buttons
// that have none of their own.
inline constexpr QRgb kBrandRgb = 0xFF336699;

// A dialog with a title (may be empty), a text and its buttons in order.
struct Alert {
    QString title;
    QString text;
    QStringList buttons;
    // The fill of a button by its text; a button not named here is on the
    // brand blue.
    QMap<QString, QColor> buttonColours = {};

    // The fill of each button, in the order of `buttons`.
    QList<QColor> fills() const;
};

// How a progress dialog may be closed.
enum class ProgressClosing {
    // By its owner, or by the user with a click beside it.
    ByUserOrOwner,
    // Only by its owner.
    ByOwnerOnly,
};

// A screen of the program shown as a modal pop-up over the window: the QML
// page `page` (a page of the module, "qrc:/qt/qml/Corvane/..."), made with
// `properties`. The page closes itself with a result text, or without one.
struct ScreenRequest {
    // What it is, for the log and for tests ("VpnScreen").
    QString name;
    QUrl page;
    QVariantMap properties;
    // The request of the pop-up on whose own stack this page is pushed (a
    // page inside another screen, such as the VPN editor opened from the
    // networks screen); 0: a pop-up of its own.
    int host = 0;
    // Shown at its own size in the middle of the window (a form dialog)
    // instead of over the whole window.
    bool dialog = false;
    // Covers the whole window, edge to edge, with no frame (the call
    // screen): a click beside it cannot close it, only Escape, the system
    // back action or the page itself.
    bool fullWindow = false;
    // A click beside the pop-up does not close it: the page decides what
    // leaving means (leaving a chat ends it).
    bool keptOnClickBeside = false;
};

// A progress dialog that is open until its owner closes it or, unless it was
// asked for with ProgressClosing::ByOwnerOnly, the user closes it by a click
// beside it. A confirmation held open while its action runs (HeldAnswer) is
// closed through the same handle.
class ProgressDialog {
public:
    virtual ~ProgressDialog() = default;
    virtual bool isOpen() const = 0;
    // Closes this dialog only; nothing when it is closed already.
    virtual void close() = 0;
};

// The answer of a confirmation that stays open while its action runs.
struct HeldAnswer {
    // The text of the button pressed, or none when it was dismissed.
    std::optional<QString> answer;
    // Open when the held button was pressed: the dialog stays up, its
    // buttons disabled and a click beside it or Escape refused, until its
    // owner closes it. Closed after any other answer.
    std::shared_ptr<ProgressDialog> dialog;
};

// The one way state code reaches the screen: dialogs, snack bars, pages.
// The QML layer implements it; tests install a scripted fake.
class UiService {
public:
    virtual ~UiService() = default;
    // Shows `snackBar` in the window of `context`; does nothing when the
    // context is gone.
    virtual void showSnackBar(QObject* context, const SnackBar& snackBar) = 0;
    // Shows `alert` as a modal dialog; completes with the text of the button
    // pressed, or none when it was dismissed. The default has no window: it
    // logs the alert and answers none.
    virtual QCoro::Task<std::optional<QString>> showAlert(QObject* context, Alert alert);
    // Shows `alert` as showAlert does, except that a press on its button
    // `held` answers while the dialog stays open until the answer's dialog
    // is closed. The default answers as showAlert does; nothing is shown.
    virtual QCoro::Task<HeldAnswer> showHeldAlert(QObject* context, Alert alert, QString held);
    // Shows a modal progress indicator with `text`. The default logs it and
    // hands back a dialog that is open until closed.
    virtual std::shared_ptr<ProgressDialog> showProgress(QObject* context, QString text,
                                                         ProgressClosing closing = ProgressClosing::ByUserOrOwner);
    // The identity-provider chooser (LoginScreen) over the providers that the
    // account service lists; completes with the chosen connection id, or
    // none when it was dismissed. The default has no window and answers none.
    virtual QCoro::Task<std::optional<QString>> chooseProvider(QObject* context, QStringList providers);
    // Opens `url` in the desktop's browser. The default asks the desktop.
    virtual void openExternal(const QUrl& url);
    // Pushes the help viewer on `url` as a page of its own in the window of
    // `context`; completes when that page is closed. The default has no
    // window and completes at once.
    virtual QCoro::Task<> showHelp(QObject* context, QUrl url);
    // Takes away every snack bar that is showing. The default has none.
    virtual void clearSnackBars();
    // Takes away the snack bar showing when `context` showed it; one that
    // another has shown since stays. The default has none.
    virtual void clearSnackBarOf(QObject* context);
    // Puts `text` on the clipboard. The default uses the system clipboard.
    virtual void copyToClipboard(const QString& text);
    // Shows `screen` as a modal pop-up in the window of `context`; completes
    // when it has closed, with the text it closed with, or none (also when
    // it was closed by a click beside it). The default has no window: it
    // logs the screen and answers none at once.
    virtual QCoro::Task<std::optional<QString>> showScreen(QObject* context, ScreenRequest screen);
};

// The installed service. Until a window installs its own, snack bars and
// dialogs go to the debug log and dialogs answer none.
UiService& ui();
void setUi(UiService* service);

// The UI service of the QML layer: each request becomes a signal that the
// window's QML answers through reply(), dismissed() or progressClosed().
// Requests that nobody in QML listens to answer none at once.
class QmlUi : public QObject, public UiService {
    Q_OBJECT
    // The height of the snack bar showing along the window's bottom edge, 0
    // for none: the window sets it, floating buttons keep clear of it.
    Q_PROPERTY(int snackBarHeight READ snackBarHeight WRITE setSnackBarHeight NOTIFY snackBarHeightChanged)

public:
    // The process-wide instance (C++ ownership).
    static QmlUi* instance();
    static QmlUi* create(QQmlEngine*, QJSEngine*);

    void showSnackBar(QObject* context, const SnackBar& snackBar) override;
    QCoro::Task<std::optional<QString>> showAlert(QObject* context, Alert alert) override;
    QCoro::Task<HeldAnswer> showHeldAlert(QObject* context, Alert alert, QString held) override;
    std::shared_ptr<ProgressDialog> showProgress(QObject* context, QString text,
                                                 ProgressClosing closing = ProgressClosing::ByUserOrOwner) override;
    QCoro::Task<std::optional<QString>> chooseProvider(QObject* context, QStringList providers) override;
    QCoro::Task<> showHelp(QObject* context, QUrl url) override;
    void clearSnackBars() override;
    void clearSnackBarOf(QObject* context) override;
    QCoro::Task<std::optional<QString>> showScreen(QObject* context, ScreenRequest screen) override;

    int snackBarHeight() const { return m_snackBarHeight; }
    void setSnackBarHeight(int height);

    // From QML: the answer of request `id`.
    Q_INVOKABLE void reply(int id, const QString& answer);
    // From QML: request `id` was closed without an answer.
    Q_INVOKABLE void dismissed(int id);
    // From QML: the action of snack bar `actionId` was used.
    Q_INVOKABLE void snackBarAction(int actionId);
    // From QML: the user closed progress dialog `id`.
    Q_INVOKABLE void progressClosed(int id);

signals:
    // `image` is a packaged image as a URL ("qrc:/assets/corvane.png") or empty.
    void snackBarRequested(const QString& text, const QString& subtitle, const QString& image,
                           const QString& icon, const QColor& iconColour, int iconSize,
                           const QColor& background, int durationMs, bool stays, int textSize, int minTextSize,
                           bool bold, const QString& action, int actionId, int subtitleLines);
    // `fills` holds the colour of each button, in order. A press on the
    // button `held` (none when empty) answers and leaves the dialog open,
    // until progressCloseRequested(id); QML calls progressClosed(id) once it
    // has closed.
    void alertRequested(int id, const QString& title, const QString& text, const QStringList& buttons,
                        const QList<QColor>& fills, const QString& held);
    void chooserRequested(int id, const QStringList& providers);
    // `dismissible`: a click beside the dialog closes it.
    void progressRequested(int id, const QString& text, bool dismissible);
    void progressCloseRequested(int id);
    // Push the help page on `url`; QML calls dismissed(id) when it is closed.
    void helpRequested(int id, const QUrl& url);
    void snackBarsCleared();
    // Show the page `page` made with `properties` as a modal pop-up (a
    // dialog at its own size when `dialog`, over the whole window without a
    // frame when `fullWindow`; a click beside it closes it unless
    // `keptOnClickBeside`), or, when `host` is not 0, push it on the stack of
    // the pop-up of request `host`; QML calls reply(id, result) or
    // dismissed(id) once it has closed.
    void screenRequested(int id, int host, bool dialog, const QUrl& page, const QVariantMap& properties,
                         bool fullWindow, bool keptOnClickBeside);
    // An answer arrived (the modal screens watch it).
    void answered(int id);
    void snackBarHeightChanged();

private:
    class Progress;
    struct Pending {
        bool done = false;
        std::optional<QString> answer;
        // Settled with the answer; the waiting request resumes on it.
        std::shared_ptr<Settlement> settled = std::make_shared<Settlement>();
    };
    QmlUi() = default;
    // Registers request `id` and waits until QML answers or dismisses it.
    QCoro::Task<std::optional<QString>> waitForAnswer(int id);

    int m_nextId = 1;
    // The action of the snack bar showing (one shows at a time).
    int m_snackActionId = 0;
    std::function<void()> m_snackAction;
    // Who showed the snack bar showing (null: none, or its shower is gone).
    QPointer<QObject> m_snackContext;
    int m_snackBarHeight = 0;
    std::map<int, Pending> m_answers;
    std::map<int, std::weak_ptr<Progress>> m_progress;
};

} // namespace corvane
