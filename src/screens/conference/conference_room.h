#pragma once

// What the conference screen uses of the conference client: the room's
// participants, the local media, the operations the screen calls and the
// four notifications it listens to. The screen takes a room rather than the
// client itself so that its tests can script one; ClientRoom hands the
// program's client over.

#include "calls/media.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

namespace corvane {

class ConferenceRoom : public QObject {
    Q_OBJECT

public:
    // One remote participant, as the screen shows it. The surface belongs
    // to the client; it goes when the participant leaves or the room is left.
    struct Participant {
        QString id;
        // "" when the server gave none.
        QString name;
        // A Base64 picture, "" for none.
        QString avatar;
        QPointer<VideoSurface> renderer;
        bool audioMuted = false;
        bool videoOff = false;
        bool screenSharing = false;
        // Why its picture or sound is missing, one reason a line; "" for none.
        QString note;
    };

    using QObject::QObject;

    // The remote participants, in the order they came.
    virtual QList<Participant> participants() const = 0;
    virtual VideoSurface* localRenderer() const = 0;
    virtual StreamPtr localPresentationStream() const = 0;
    virtual StreamPtr screenStream() const = 0;
    // The devices, for the camera switch; may be null.
    virtual MediaProvider* media() const = 0;

    virtual QCoro::Task<> initLocal() = 0;
    // Never fails: a failure comes on onError.
    virtual QCoro::Task<> joinRoom(QString url, QString roomId) = 0;
    // Any number of times, at any time.
    virtual QCoro::Task<> leaveRoom() = 0;
    virtual void sendMediaState() = 0;
    virtual QCoro::Task<> resetCamera() = 0;
    virtual QCoro::Task<> startScreenShare() = 0;
    virtual QCoro::Task<> stopScreenShare() = 0;
    virtual void pauseRendering() = 0;
    virtual void resumeRendering() = 0;

signals:
    // Something shown changed.
    void onStateChanged();
    // The server ended the connection.
    void onEnded();
    // A connection or server failure, as text for the user.
    void onError(const QString& message);
    // The loudest remote participant's id, "" for nobody.
    void onActiveSpeaker(const QString& id);
    // A text for the user while the room goes on.
    void onNotice(const QString& text);
};

// The room of a conference client (`Client`: the program's
// ConferenceService), which must outlive it.
template <class Client>
class ClientRoom final : public ConferenceRoom {
public:
    explicit ClientRoom(Client& client, QObject* parent = nullptr) : ConferenceRoom(parent), m_client(client) {
        connect(&client, &Client::onStateChanged, this, &ConferenceRoom::onStateChanged);
        connect(&client, &Client::onEnded, this, &ConferenceRoom::onEnded);
        connect(&client, &Client::onError, this, &ConferenceRoom::onError);
        connect(&client, &Client::onActiveSpeaker, this, &ConferenceRoom::onActiveSpeaker);
        connect(&client, &Client::onNotice, this, &ConferenceRoom::onNotice);
    }

    QList<Participant> participants() const override {
        QList<Participant> list;
        for (const auto& p : m_client.participants())
            list.append({p.id, p.name, p.avatar, p.renderer, p.audioMuted, p.videoOff, p.screenSharing, p.note});
        return list;
    }
    VideoSurface* localRenderer() const override { return m_client.localRenderer(); }
    StreamPtr localPresentationStream() const override { return m_client.localPresentationStream(); }
    StreamPtr screenStream() const override { return m_client.screenStream(); }
    MediaProvider* media() const override { return m_client.media(); }

    QCoro::Task<> initLocal() override { return m_client.initLocal(); }
    QCoro::Task<> joinRoom(QString url, QString roomId) override {
        return m_client.joinRoom(std::move(url), std::move(roomId));
    }
    QCoro::Task<> leaveRoom() override { return m_client.leaveRoom(); }
    void sendMediaState() override { m_client.sendMediaState(); }
    QCoro::Task<> resetCamera() override { return m_client.resetCamera(); }
    QCoro::Task<> startScreenShare() override { return m_client.startScreenShare(); }
    QCoro::Task<> stopScreenShare() override { return m_client.stopScreenShare(); }
    void pauseRendering() override { m_client.pauseRendering(); }
    void resumeRendering() override { m_client.resumeRendering(); }

private:
    Client& m_client;
};

} // namespace corvane
