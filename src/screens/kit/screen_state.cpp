/*
 * Ties a screen's state to the UI service that shows its pages, dialogs, alerts and messages. A
 * state counts as shown until either the view reports that it closed or the state itself asks to
 * close; from then on, requests to show something return at once with an empty result. The
 * confirmation helpers all go through showAlert and so inherit that rule.
 */
#include "screens/kit/screen_state.h"

#include "platform/ui_service.h"
#include "widgets/theme.h"

#include <QJSEngine>

namespace corvane {

namespace {

// Lets go of a page's state once the page has closed (see showOwnedState).
void releaseClosedState(ScreenState* state) {
    if (!state)
        return;
    // A state that still has a request id is not deleted here but left to the JavaScript garbage
    // collector; without one it is deleted at once.
    if (state->requestId() != 0)
        QJSEngine::setObjectOwnership(state, QJSEngine::JavaScriptOwnership);
    else
        delete state;
}

// A progress dialog for a screen that is gone: closed from the start.
class ClosedProgress : public ProgressDialog {
public:
    bool isOpen() const override { return false; }
    void close() override {}
};

} // namespace

SnackBar screenSnackBar(QString text, QColor background, QString icon) {
    SnackBar bar;
    bar.text = std::move(text);
    bar.background = std::move(background);
    bar.duration = getSnackDuration();
    bar.icon = std::move(icon);
    bar.iconSize = 40;
    // Tests the bar's own copy, since the parameter has been moved from. Without an icon the text
    // size stays at the SnackBar's default.
    if (!bar.icon.isEmpty())
        bar.textSize = 18;
    return bar;
}

// Takes over `state`: the caller must not delete it, nor use it once the task has finished.
QCoro::Task<std::optional<QString>> showOwnedState(QObject* context, ScreenState* state, ScreenRequest request) {
    // Set before the page is shown, so that the QML engine cannot collect the state while the page
    // is up.
    QJSEngine::setObjectOwnership(state, QJSEngine::CppOwnership);
    auto showing = ui().showScreen(context, std::move(request));
    std::optional<QString> result = co_await std::move(showing);
    releaseClosedState(state);
    co_return result;
}

ScreenState::ScreenState(QObject* parent) : QObject(parent) {}

void ScreenState::setRequestId(int id) {
    if (m_requestId == id)
        return;
    m_requestId = id;
    emit requestIdChanged();
}

void ScreenState::setLoading(bool loading) {
    if (m_loading == loading)
        return;
    m_loading = loading;
    emit loadingChanged();
}

void ScreenState::setRefreshing(bool refreshing) {
    if (m_refreshing == refreshing)
        return;
    m_refreshing = refreshing;
    emit refreshingChanged();
}

void ScreenState::viewClosed() {
    if (!m_shown)
        return;
    m_shown = false;
    emit shownChanged();
}

void ScreenState::close(std::optional<QString> result) {
    if (!m_shown)
        return;
    // Cleared before the signals go out, so a slot that calls close() or viewClosed() again
    // returns at the guard.
    m_shown = false;
    emit shownChanged();
    // No result travels as an invalid QVariant, which keeps it distinct from an empty string.
    emit closeRequested(result ? QVariant(*result) : QVariant());
}

void ScreenState::showSnackBar(const SnackBar& snackBar) {
    if (m_shown)
        ui().showSnackBar(this, snackBar);
}

// After the wait only locals are read, no members; keep it so, as the screen may close meanwhile.
QCoro::Task<std::optional<QString>> ScreenState::showAlert(Alert alert) {
    if (!m_shown)
        co_return std::nullopt;
    auto asking = ui().showAlert(this, std::move(alert));
    std::optional<QString> answer = co_await std::move(asking);
    co_return answer;
}

std::shared_ptr<ProgressDialog> ScreenState::showProgress(QString text, ProgressClosing closing) {
    if (!m_shown)
        return std::make_shared<ClosedProgress>();
    return ui().showProgress(this, std::move(text), closing);
}

QCoro::Task<bool> ScreenState::confirm(QString title, QString text, QString confirmText, QColor confirmColour,
                                       QString cancelText) {
    // The button texts are copied, not moved, because the colours and the final comparison need
    // them again. They must differ, as the answer is told by its text.
    Alert alert{std::move(title), std::move(text), {cancelText, confirmText}};
    alert.buttonColours = {{cancelText, Theme::refusal()}, {confirmText, confirmColour}};
    auto asking = showAlert(std::move(alert));
    const std::optional<QString> answer = co_await std::move(asking);
    // An empty answer equals no text, so a closed screen counts as not confirmed.
    co_return answer == confirmText;
}

QCoro::Task<bool> ScreenState::confirmDeletion(QString title, QString text, QString yesText, QString noText) {
    Alert alert{std::move(title), std::move(text), {noText, yesText}};
    // Here the refusal colour marks the button that deletes, whereas confirm() gives it to the
    // cancel button.
    alert.buttonColours = {{noText, Theme::brand()}, {yesText, Theme::refusal()}};
    auto asking = showAlert(std::move(alert));
    const std::optional<QString> answer = co_await std::move(asking);
    co_return answer == yesText;
}

QCoro::Task<> ScreenState::inform(QString title, QString text) {
    auto telling = showAlert(Alert{std::move(title), std::move(text), {QStringLiteral("ok")}});
    co_await std::move(telling);
}

QCoro::Task<std::optional<QString>> ScreenState::showPage(ScreenRequest page) {
    if (!m_shown)
        co_return std::nullopt;
    // Names this screen's own request as the page's host; showDialog leaves the host as the caller
    // set it.
    page.host = m_requestId;
    auto showing = ui().showScreen(this, std::move(page));
    std::optional<QString> result = co_await std::move(showing);
    co_return result;
}

QCoro::Task<std::optional<QString>> ScreenState::showDialog(ScreenRequest dialog) {
    if (!m_shown)
        co_return std::nullopt;
    dialog.dialog = true;
    auto showing = ui().showScreen(this, std::move(dialog));
    std::optional<QString> result = co_await std::move(showing);
    co_return result;
}

} // namespace corvane
