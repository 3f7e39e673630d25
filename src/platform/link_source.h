#pragma once

// Where the links of the program's own URL form come from: the link the
// program was started with, and the links that reach it while it runs. On
// Linux the desktop file hands the start link over as a command-line
// argument, and a later start hands its link to the running instance through
// the single-instance socket (InstanceServer::linkReceived, which the home
// page state re-emits as its own linkReceived).

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace corvane::platform {

// Contract: initialLink() answers the start link (an empty URL when the
// program was started without one) and may be asked more than once; it never
// fails. linkReceived is emitted on the event loop for every link that
// arrives later, failed when the source could not deliver one (the text says
// why; it holds no link).
class LinkSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QCoro::Task<QUrl> initialLink() = 0;

signals:
    void linkReceived(QUrl url);
    void failed(QString text);
};

// The program's own source.
class ProcessLinkSource : public LinkSource {
    Q_OBJECT
public:
    using LinkSource::LinkSource;

    // main.cpp hands over the link found among the arguments.
    void setStartLink(QUrl link) { m_startLink = std::move(link); }
    QUrl startLink() const { return m_startLink; }
    QCoro::Task<QUrl> initialLink() override;

    // A link that a later start handed on: emitted as linkReceived when it is
    // a valid absolute URL, else reported through failed.
    void handOn(const QUrl& url);

private:
    QUrl m_startLink;
};

// The process-wide source of the program, made on first use.
ProcessLinkSource& processLinkSource();
// The source that deep links listen to: the program's own, unless a test has
// installed another (null puts the program's own back). The caller keeps
// ownership of what it installs.
LinkSource& linkSource();
void setLinkSource(LinkSource* source);

// The first of `arguments` (the program's name excluded) that parses as a
// valid absolute URL; an empty URL when there is none.
QUrl startLinkFromArguments(const QStringList& arguments);

} // namespace corvane::platform
