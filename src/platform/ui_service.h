#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>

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
};

// The installed service. Until a window installs its own, snack bars go to
// the debug log.
UiService& ui();
void setUi(UiService* service);

} // namespace corvane
