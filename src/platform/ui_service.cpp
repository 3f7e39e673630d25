/*
 * Turns requests for dialogs, pop-ups and snack bars into signals for QML and, when a request
 * expects an answer, suspends the caller until one comes back. QmlUi gives a request an id from
 * one counter, files it in a map and emits a signal carrying that id; QML later calls back with
 * the same id, which settles the entry and resumes the waiting coroutine. The base UiService
 * methods and the log-only service complete without a window, so state code also runs headless.
 * Snack bar durations come from process-wide counters that shrink the time when bars arrive in a
 * burst.
 */
#include "platform/ui_service.h"

#include "platform/web_views.h"

#include "utilities/debug.h"

#include <QCoroFuture>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QJSEngine>
#include <QMetaMethod>

#include <cmath>

namespace corvane {

namespace {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Holds an empty function until setSnackClock fills it; getSnackDuration takes empty to mean the
// system clock.
WallClock& snackClock() {
    static WallClock clock;
    return clock;
}

int snackCount = 0;
std::optional<std::chrono::system_clock::time_point> lastSnackTime;
constexpr std::chrono::microseconds kSnackNormalDuration = std::chrono::seconds(5);
constexpr std::chrono::microseconds kSnackStep = std::chrono::milliseconds(500);

// Open until closed; nothing is shown.
class PlainProgress final : public ProgressDialog {
public:
    bool isOpen() const override { return m_open; }
    void close() override { m_open = false; }

private:
    bool m_open = true;
};

// Overrides only the pure virtual method; everything else falls through to the UiService defaults,
// which log or answer none.
class LogOnlyUi : public UiService {
public:
    void showSnackBar(QObject*, const SnackBar& snackBar) override {
        qCInfo(lcApp).noquote() << "snack bar:" << snackBar.text;
    }
};

// Returns a reference to the pointer so that setUi can replace it. The function-local statics are
// built on first use, so ui() has a service even before anything is installed.
UiService*& installed() {
    static LogOnlyUi fallback;
    static UiService* service = &fallback;
    return service;
}

} // namespace

void setSnackClock(std::function<std::chrono::system_clock::time_point()> clock) {
    snackClock() = std::move(clock);
}

std::chrono::milliseconds getSnackDuration() {
    using namespace std::chrono;
    const system_clock::time_point now = snackClock() ? snackClock()() : system_clock::now();
    // The first call measures a gap of zero, so it neither resets nor lowers the count and yields
    // the full 5000 ms.
    if (!lastSnackTime)
        lastSnackTime = now;
    // A clock that stepped back gives a negative gap: no reset, no lowering.
    microseconds gap = duration_cast<microseconds>(now - *lastSnackTime);
    lastSnackTime = now;
    if (gap > kSnackNormalDuration)
        snackCount = 0;
    // Each 500 ms of quiet forgives one earlier bar, but never below 3; only a gap above 5 s
    // clears the count. With a count of 6 and a gap of 1.2 s, two steps leave 4 and 0.2 s, the new
    // bar makes it 5, and the result is 1000 ms.
    while (gap > kSnackStep && snackCount > 3) {
        --snackCount;
        gap -= kSnackStep;
    }
    snackCount = std::max(snackCount, 0) + 1;
    // The full time is divided by the count and rounded up: 5000, 2500, 1667 ms and so on,
    // reaching the 500 ms floor at a count of 10.
    const auto ms = std::max<qint64>(500, qint64(std::ceil(5000.0 / snackCount)));
    return milliseconds(ms);
}

QList<QColor> Alert::fills() const {
    QList<QColor> out;
    for (const QString& button : buttons) {
        // One colour is appended per button, even for repeated texts, so index i here always
        // matches index i of `buttons`.
        out.append(buttonColours.value(button, QColor::fromRgba(kBrandRgb)));
    }
    return out;
}

void UiService::openExternal(const QUrl& url) {
    if (!QDesktopServices::openUrl(url))
        qCWarning(lcApp) << "the desktop could not open a link";
}

QCoro::Task<> UiService::showHelp(QObject*, QUrl url) {
    qCInfo(lcApp) << "no window for the help page" << url.path();
    co_return;
}

QCoro::Task<std::optional<QString>> UiService::showAlert(QObject*, Alert alert) {
    qCInfo(lcApp).noquote() << "dialog:" << alert.title << alert.text;
    co_return std::nullopt;
}

// Goes through the virtual showAlert, so a service that overrides only that one also decides the
// answer here.
QCoro::Task<HeldAnswer> UiService::showHeldAlert(QObject* context, Alert alert, QString held) {
    auto asking = showAlert(context, std::move(alert));
    std::optional<QString> answer = co_await std::move(asking);
    HeldAnswer out{std::move(answer), std::make_shared<PlainProgress>()};
    // Compares `out.answer` because `answer` has been moved from. An absent answer never equals
    // `held`, so a dismissal closes the handle too.
    if (out.answer != held)
        out.dialog->close();
    co_return out;
}

std::shared_ptr<ProgressDialog> UiService::showProgress(QObject*, QString text, ProgressClosing) {
    qCInfo(lcApp).noquote() << "progress:" << text;
    return std::make_shared<PlainProgress>();
}

QCoro::Task<std::optional<QString>> UiService::chooseProvider(QObject*, QStringList) {
    qCInfo(lcApp) << "no window to choose an identity provider in";
    co_return std::nullopt;
}

void UiService::clearSnackBars() {}

void UiService::clearSnackBarOf(QObject*) {}

void UiService::copyToClipboard(const QString& text) {
    // The cast fails for a console application as well as for no application at all; the clipboard
    // needs a QGuiApplication.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qCWarning(lcApp) << "no clipboard without a window system";
        return;
    }
    QGuiApplication::clipboard()->setText(text);
}

QCoro::Task<std::optional<QString>> UiService::showScreen(QObject*, ScreenRequest screen) {
    qCInfo(lcApp).noquote() << "no window for the screen" << screen.name;
    co_return std::nullopt;
}

UiService& ui() { return *installed(); }

// Only the pointer is stored: the caller keeps ownership and must install another service, or
// null, before destroying this one.
void setUi(UiService* service) {
    static LogOnlyUi fallback;
    installed() = service ? service : &fallback;
}

// ---- The QML layer ------------------------------------------------------------

class QmlUi::Progress final : public ProgressDialog {
public:
    Progress(QmlUi* owner, int id) : m_owner(owner), m_id(id) {}
    bool isOpen() const override { return m_open; }
    // The flag drops before the signal goes out, so a second close() or a progressClosed()
    // arriving during the emit finds the dialog already closed. Once the QmlUi is gone, only the
    // flag changes. Dropping the handle without calling this emits nothing.
    void close() override {
        if (!m_open)
            return;
        m_open = false;
        if (m_owner)
            emit m_owner->progressCloseRequested(m_id);
    }
    // Marks the dialog closed without asking QML to close it, for when QML has closed it already.
    void closedByUser() { m_open = false; }

private:
    QPointer<QmlUi> m_owner;
    int m_id;
    bool m_open = true;
};

QmlUi* QmlUi::instance() {
    static QmlUi* ui = new QmlUi();
    return ui;
}

QmlUi* QmlUi::create(QQmlEngine*, QJSEngine*) {
    QmlUi* ui = instance();
    // Without this the QML engine could take ownership of the shared instance and delete it, while
    // C++ code still uses it.
    QJSEngine::setObjectOwnership(ui, QJSEngine::CppOwnership);
    return ui;
}

void QmlUi::showSnackBar(QObject* context, const SnackBar& snackBar) {
    if (!context)
        return;
    const QString image = snackBar.image.isEmpty() ? QString() : QStringLiteral("qrc:/") + snackBar.image;
    // A new bar takes the place of the one showing, and of its action.
    m_snackAction = snackBar.action.isEmpty() ? nullptr : snackBar.onAction;
    // Id 0 means no action. A fresh id per bar lets snackBarAction reject a click that belongs to
    // a bar since replaced.
    const int actionId = m_snackAction ? m_nextId++ : 0;
    m_snackActionId = actionId;
    m_snackContext = context;
    emit snackBarRequested(snackBar.text, snackBar.subtitle, image, snackBar.icon, snackBar.iconColour,
                           snackBar.iconSize, snackBar.background, int(snackBar.duration.count()),
                           snackBar.stays, snackBar.textSize, snackBar.minTextSize, snackBar.bold,
                           m_snackAction ? snackBar.action : QString(), actionId, snackBar.subtitleLines);
}

void QmlUi::snackBarAction(int actionId) {
    if (actionId == 0 || actionId != m_snackActionId || !m_snackAction)
        return;
    // The action is taken out and the id cleared before the call, so it runs once at most, and an
    // action that shows another snack bar does not have the new bar's action wiped afterwards.
    const std::function<void()> action = std::move(m_snackAction);
    m_snackAction = nullptr;
    m_snackActionId = 0;
    action();
}

// A QCoro task starts running when called, so the entry exists by the time the caller emits its
// signal, and a reply made during that emit is not lost. Erasing the entry at the end makes later
// replies to the id do nothing.
QCoro::Task<std::optional<QString>> QmlUi::waitForAnswer(int id) {
    m_answers[id] = Pending{};
    QFuture<void> settled = m_answers[id].settled->future();
    co_await settled;
    std::optional<QString> answer = m_answers[id].answer;
    m_answers.erase(id);
    co_return answer;
}

QCoro::Task<std::optional<QString>> QmlUi::showAlert(QObject* context, Alert alert) {
    // With no listener nobody would ever reply, and the caller would stay suspended for good.
    if (!context || !isSignalConnected(QMetaMethod::fromSignal(&QmlUi::alertRequested)))
        co_return std::nullopt;
    const int id = m_nextId++;
    auto answer = waitForAnswer(id);
    emit alertRequested(id, alert.title, alert.text, alert.buttons, alert.fills(), QString());
    co_return co_await std::move(answer);
}

QCoro::Task<HeldAnswer> QmlUi::showHeldAlert(QObject* context, Alert alert, QString held) {
    if (!context || !isSignalConnected(QMetaMethod::fromSignal(&QmlUi::alertRequested))) {
        auto closed = std::make_shared<PlainProgress>();
        closed->close();
        co_return HeldAnswer{std::nullopt, closed};
    }
    // One id serves both maps: QML answers the alert with it and later reports the held dialog
    // closed with it.
    const int id = m_nextId++;
    auto dialog = std::make_shared<Progress>(this, id);
    m_progress[id] = dialog;
    auto answer = waitForAnswer(id);
    emit alertRequested(id, alert.title, alert.text, alert.buttons, alert.fills(), held);
    std::optional<QString> pressed = co_await std::move(answer);
    HeldAnswer out{std::move(pressed), dialog};
    // Any answer but the held one means QML has closed the dialog itself, so the handle is marked
    // without emitting a close request. For the held button the entry stays until
    // progressClosed().
    if (out.answer != held) {
        // Closed by the answer itself.
        dialog->closedByUser();
        m_progress.erase(id);
    }
    co_return out;
}

QCoro::Task<std::optional<QString>> QmlUi::chooseProvider(QObject* context, QStringList providers) {
    if (!context || !isSignalConnected(QMetaMethod::fromSignal(&QmlUi::chooserRequested)))
        co_return std::nullopt;
    const int id = m_nextId++;
    auto answer = waitForAnswer(id);
    emit chooserRequested(id, providers);
    co_return co_await std::move(answer);
}

QCoro::Task<> QmlUi::showHelp(QObject* context, QUrl url) {
    if (!context || !isSignalConnected(QMetaMethod::fromSignal(&QmlUi::helpRequested)))
        co_return;
    // The viewer's page is in the web views' library, loaded on first use;
    // without it the window says that the viewer is not available.
    platform::loadWebViews();
    const int id = m_nextId++;
    auto closed = waitForAnswer(id);
    emit helpRequested(id, url);
    co_await std::move(closed);
}

void QmlUi::clearSnackBars() {
    m_snackContext = nullptr;
    emit snackBarsCleared();
}

void QmlUi::clearSnackBarOf(QObject* context) {
    // If A shows a bar and then B does, a call for A leaves B's bar alone.
    if (!context || m_snackContext != context)
        return;
    m_snackContext = nullptr;
    emit snackBarsCleared();
}

QCoro::Task<std::optional<QString>> QmlUi::showScreen(QObject* context, ScreenRequest screen) {
    if (!context || !isSignalConnected(QMetaMethod::fromSignal(&QmlUi::screenRequested)))
        co_return std::nullopt;
    const int id = m_nextId++;
    auto closed = waitForAnswer(id);
    emit screenRequested(id, screen.host, screen.dialog, screen.page, screen.properties, screen.fullWindow,
                         screen.keptOnClickBeside);
    co_return co_await std::move(closed);
}

std::shared_ptr<ProgressDialog> QmlUi::showProgress(QObject* context, QString text, ProgressClosing closing) {
    if (!context || !isSignalConnected(QMetaMethod::fromSignal(&QmlUi::progressRequested)))
        return std::make_shared<PlainProgress>();
    const int id = m_nextId++;
    auto progress = std::make_shared<Progress>(this, id);
    // The map holds a weak pointer, so only the caller keeps the handle alive. It is filed before
    // the emit so that an immediate progressClosed() finds it.
    m_progress[id] = progress;
    emit progressRequested(id, text, closing == ProgressClosing::ByUserOrOwner);
    return progress;
}

// The first answer wins; unknown or finished ids are ignored. An empty text still counts as an
// answer, unlike dismissed().
void QmlUi::reply(int id, const QString& answer) {
    const auto it = m_answers.find(id);
    if (it == m_answers.end() || it->second.done)
        return;
    it->second.done = true;
    it->second.answer = answer;
    // Settled after the answer is stored, since the waiter reads the entry on resuming and then
    // erases it; `it` must not be used past this point.
    it->second.settled->settle();
    emit answered(id);
}

void QmlUi::setSnackBarHeight(int height) {
    if (m_snackBarHeight == height)
        return;
    m_snackBarHeight = height;
    emit snackBarHeightChanged();
}

// Leaves the answer unset, so the waiter resumes with none.
void QmlUi::dismissed(int id) {
    const auto it = m_answers.find(id);
    if (it == m_answers.end() || it->second.done)
        return;
    it->second.done = true;
    it->second.settled->settle();
    emit answered(id);
}

void QmlUi::progressClosed(int id) {
    const auto it = m_progress.find(id);
    if (it == m_progress.end())
        return;
    // The owner may have dropped its handle already; the entry is removed either way.
    if (auto progress = it->second.lock())
        progress->closedByUser();
    m_progress.erase(it);
}

} // namespace corvane
