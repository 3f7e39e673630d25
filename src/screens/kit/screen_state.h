#pragma once

// The state of a screen of the management and wizard screens: the C++ half
// of a screen whose QML view is shown as a modal pop-up (or as a page inside
// one). It knows whether the screen is still shown, so that nothing happens
// for a screen that is gone: after every awaited call a state checks
// `stillShown(self)` before it shows a snack bar, a dialog or closes.
//
// The view sets `requestId` (the UI service's request that opened it),
// calls viewClosed() when it goes away by itself (back arrow, a click on the
// barrier), and closes itself when closeRequested is emitted.

#include "platform/ui_service.h"

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace corvane {

class ScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the state of a screen is made by its screen")
    Q_PROPERTY(int requestId READ requestId WRITE setRequestId NOTIFY requestIdChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    // The screen's first load has not ended: a spinner stands in for its
    // content. Screens that load set it as they start.
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // A refresh that the user asked for (a pull) is under way.
    Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

public:
    explicit ScreenState(QObject* parent = nullptr);

    int requestId() const { return m_requestId; }
    void setRequestId(int id);

    // The view still shows this screen.
    bool shown() const { return m_shown; }
    bool loading() const { return m_loading; }
    bool refreshing() const { return m_refreshing; }

    // From the view: the screen went away without closing itself.
    Q_INVOKABLE void viewClosed();

    // Closes the screen with `result` (none: without one), once, and only
    // while it is shown.
    void close(std::optional<QString> result = std::nullopt);

    // While shown: shows `snackBar`; afterwards nothing.
    void showSnackBar(const SnackBar& snackBar);
    // While shown: the dialog's answer; afterwards none, without a dialog.
    QCoro::Task<std::optional<QString>> showAlert(Alert alert);
    // While shown: a progress dialog; afterwards one that is closed already.
    std::shared_ptr<ProgressDialog> showProgress(QString text,
                                                 ProgressClosing closing = ProgressClosing::ByUserOrOwner);
    // While shown: asks `text` under `title` with the buttons `cancelText`
    // (refusal colour) and `confirmText` (in `confirmColour`: the confirming
    // colour, or the refusal colour for a deletion). True only when the user
    // pressed `confirmText`; false on cancel, a click beside the dialog, or
    // once the screen is gone.
    QCoro::Task<bool> confirm(QString title, QString text, QString confirmText, QColor confirmColour,
                              QString cancelText = QStringLiteral("cancel"));
    // While shown: asks whether to delete, `text` under `title`, with the
    // buttons `noText` (neutral) and `yesText` (deletion colour). True only
    // when the user pressed `yesText`.
    QCoro::Task<bool> confirmDeletion(QString title, QString text, QString yesText = QStringLiteral("yes"),
                                      QString noText = QStringLiteral("no"));
    // While shown: tells `text` under `title` with one button "ok"; completes
    // when it was closed.
    QCoro::Task<> inform(QString title, QString text);
    // While shown: pushes `page` on this screen's own pop-up, over this
    // screen, and completes when it has closed, with the text it closed with
    // or none. Afterwards none, without a page.
    QCoro::Task<std::optional<QString>> showPage(ScreenRequest page);
    // While shown: shows `dialog` (a form whose state is a ScreenState of
    // its own) at its own size over the window, and completes when it has
    // closed, with its result or none. Afterwards none, without a dialog.
    QCoro::Task<std::optional<QString>> showDialog(ScreenRequest dialog);
    // Tells the view's swipe-to-delete row keyed by `key` how its
    // confirmation ended: `gone`, the row leaves; otherwise it springs back.
    // The answer goes by key, so it still finds the row after a reload.
    void answerSwipe(const QString& key, bool gone) { emit swipeAnswered(key, gone); }

signals:
    void requestIdChanged();
    void shownChanged();
    // The view closes the screen: with `result` (a text), or without one
    // (an invalid QVariant). The UI service's request then answers with it.
    void closeRequested(QVariant result);
    void swipeAnswered(const QString& key, bool gone);
    void loadingChanged();
    void refreshingChanged();

protected:
    void setLoading(bool loading);
    void setRefreshing(bool refreshing);

private:
    int m_requestId = 0;
    bool m_shown = true;
    bool m_loading = false;
    bool m_refreshing = false;
};

// A snack bar of a screen: `text` on `background` for the shared duration.
// With an `icon` (white, 40 pixels) the text tells an outcome in large type.
SnackBar screenSnackBar(QString text, QColor background, QString icon = QString());

// Shows `request`, the page of `state` (made by the caller, not parented),
// in the window of `context`, and lets go of the state once the page has
// closed; completes with the page's result. A view that showed the state (it
// set the request id) may still be on its way out and bound to it: the
// view's engine frees it once nothing refers to it. A state that no view
// showed goes at once.
QCoro::Task<std::optional<QString>> showOwnedState(QObject* context, ScreenState* state, ScreenRequest request);

// True while `state` (a ScreenState or a subclass) exists and is shown: the
// check after every co_await.
template <class State>
bool stillShown(const QPointer<State>& state) {
    return state && state->shown();
}

} // namespace corvane
