#pragma once

// The types of the layers below the views that QML uses by name. Those
// layers are not part of the QML module; the views register their types
// here, under the names the QML files use.

#include "api/auth.h"
#include "calls/media.h"
#include "platform/shell_window.h"
#include "platform/ui_service.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace corvane {

// The login screen's state (LoginScreen.qml makes one).
struct LoginScreenStateType {
    Q_GADGET
    QML_FOREIGN(corvane::LoginScreenState)
    QML_NAMED_ELEMENT(LoginScreenState)
};

// A call's picture, which the views draw.
struct VideoSurfaceType {
    Q_GADGET
    QML_FOREIGN(corvane::VideoSurface)
    QML_NAMED_ELEMENT(VideoSurface)
    QML_UNCREATABLE("Video surfaces belong to the call and conference services")
};

// What the main window tells the program: it closed, or it gained the focus.
struct ShellWindowType {
    Q_GADGET
    QML_FOREIGN(corvane::ShellWindow)
    QML_NAMED_ELEMENT(ShellWindow)
    QML_SINGLETON

public:
    static ShellWindow* create(QQmlEngine* engine, QJSEngine* js) { return ShellWindow::create(engine, js); }
};

// The UI service's QML side: the window answers its requests.
struct UiType {
    Q_GADGET
    QML_FOREIGN(corvane::QmlUi)
    QML_NAMED_ELEMENT(Ui)
    QML_SINGLETON

public:
    static QmlUi* create(QQmlEngine* engine, QJSEngine* js) { return QmlUi::create(engine, js); }
};

} // namespace corvane
