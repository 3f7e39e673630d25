#pragma once

#include <QColor>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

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
};

// The one way state code reaches the screen: dialogs, snack bars, pages.
// The QML layer implements it; tests install a scripted fake.
class UiService {
public:
    virtual ~UiService() = default;
    // Shows `snackBar` in the window of `context`; does nothing when the
    // context is gone.
    virtual void showSnackBar(QObject* context, const SnackBar& snackBar) = 0;
    // Opens `url` in the desktop's browser. The default asks the desktop.
    virtual void openExternal(const QUrl& url);
    // Pushes the help viewer on `url` as a page of its own in the window of
    // `context`; completes when that page is closed. The default has no
    // window and completes at once.
    virtual QCoro::Task<> showHelp(QObject* context, QUrl url);
};

// The installed service. Until a window installs its own, snack bars go to
// the debug log.
UiService& ui();
void setUi(UiService* service);

} // namespace corvane
