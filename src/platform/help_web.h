#pragma once

// The web engine's side of the help viewer (CorvaneWeb's HelpPage.qml): the
// schemes it catches and the one profile that all help pages share.

#include <QObject>
#include <QQuickWebEngineProfile>
#include <QtQml/qqmlregistration.h>

#include <memory>

class QQmlEngine;
class QJSEngine;
class QWebEngineUrlSchemeHandler;

namespace corvane::platform {

// Registers with the web engine the schemes that the help viewer catches:
// "corvane" (the program's own links) and the help handler's private
// scheme. Part of registerWebSchemes(): only before the first profile
// exists.
void registerHelpSchemes();

// The profile of every help page in one QML engine, for the life of that
// engine: off the record, without HTTP cache or persistent cookies, so
// nothing of the help pages reaches the disk. The caught schemes have a
// handler in it, so that the view asks about their navigations (they are
// refused there); a request of them that gets past that (an image, say)
// fails.
class HelpWeb : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QQuickWebEngineProfile* profile READ profile CONSTANT)

  public:
    ~HelpWeb() override;
    static HelpWeb* create(QQmlEngine* engine, QJSEngine*);

    QQuickWebEngineProfile* profile() const { return m_profile; }

  private:
    HelpWeb();

    std::unique_ptr<QWebEngineUrlSchemeHandler> m_refuse;
    QQuickWebEngineProfile* m_profile = nullptr;
};

} // namespace corvane::platform
