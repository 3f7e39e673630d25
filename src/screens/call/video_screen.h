#pragma once

// The full-window page of the one running one-to-one video call. It keeps no
// call state of its own: it shows what the call service holds (the local and
// remote pictures, the peer, the status), and its buttons act on the call
// service and the call preferences. Closing the page leaves the call
// running; the end of the call closes the page.

#include "calls/call_service.h"
#include "screens/call/pip_geometry.h"
#include "screens/kit/pictures.h"
#include "screens/kit/screen_state.h"
#include "widgets/call_more_button.h"

#include <QCoroTask>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

namespace corvane {

inline const QUrl kVideoScreenPage{QStringLiteral("qrc:/qt/qml/Corvane/screens/call/VideoScreen.qml")};

// The base is named with its namespace: Qt 6.4's type registrar finds a QML
// base class only by its qualified name.
class VideoScreenState : public corvane::ScreenState {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the call screen's state is made with its call service")
    // The local presentation stream is there: the call's layers and controls
    // are shown, else only a spinner.
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool inCall READ inCall NOTIFY changed)
    Q_PROPERTY(bool loopback READ loopback NOTIFY changed)
    Q_PROPERTY(bool sharing READ sharing NOTIFY changed)
    Q_PROPERTY(bool micOn READ micOn NOTIFY changed)
    Q_PROPERTY(bool cameraOn READ cameraOn NOTIFY changed)
    // The local picture: mirrored when the preference asks, and not sharing.
    Q_PROPERTY(bool mirror READ mirror NOTIFY changed)
    Q_PROPERTY(bool fadeHangup READ fadeHangup NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // The connecting overlay: the peer's name ("Calling…" while unknown),
    // the status line (empty: the dots), and the avatar: the source of the
    // peer's picture (held, decoded once), else the logo while placing the
    // call, else the name's initials (initialsOf, as everywhere a name
    // stands in for a picture).
    Q_PROPERTY(QString displayName READ displayName NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // What the running dots follow while there is no status line: "Calling"
    // while this device places the call, "Connecting" while one it answered
    // comes up.
    Q_PROPERTY(QString dotsText READ dotsText NOTIFY changed)
    Q_PROPERTY(QString avatar READ avatar NOTIFY changed)
    Q_PROPERTY(bool showLogo READ showLogo NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(bool remoteVideoReady READ remoteVideoReady NOTIFY changed)
    // Why the peer's picture or sound is missing, shown over the picture
    // during the call; empty when nothing is missing for that reason.
    Q_PROPERTY(QString remoteNote READ remoteNote NOTIFY changed)
    Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY changed)
    // The picture-in-picture: shown during a call with a peer unless closed,
    // where it sits, and whether its next move is animated.
    Q_PROPERTY(bool pipShown READ pipShown NOTIFY changed)
    Q_PROPERTY(QRectF pipRect READ pipRect NOTIFY changed)
    Q_PROPERTY(bool pipAnimate READ pipAnimate NOTIFY changed)
    // The view's size, which the picture-in-picture's place depends on.
    Q_PROPERTY(QSizeF screenSize READ screenSize WRITE setScreenSize NOTIFY changed)
    Q_PROPERTY(corvane::VideoSurface* localSurface READ localSurface CONSTANT)
    Q_PROPERTY(corvane::VideoSurface* remoteSurface READ remoteSurface CONSTANT)
    Q_PROPERTY(corvane::CallMoreButtonState* more READ more CONSTANT)

public:
    // The controls hide this long after the last touch, never while the
    // More pop-up is open.
    static constexpr std::chrono::milliseconds kHideDelay{4000};

    explicit VideoScreenState(CallService& service, QObject* parent = nullptr);
    ~VideoScreenState() override;

    bool ready() const { return m_service.localPresentationStream() != nullptr; }
    bool inCall() const { return m_service.inCall(); }
    bool loopback() const { return m_service.isLoopback(); }
    bool sharing() const { return m_service.isScreenSharing(); }
    bool micOn() const;
    bool cameraOn() const;
    bool mirror() const;
    bool fadeHangup() const;
    QString title() const;
    QString displayName() const;
    QString statusText() const { return m_service.statusText(); }
    QString dotsText() const;
    QString avatar() const;
    bool showLogo() const;
    QString initials() const;
    bool remoteVideoReady() const { return m_remoteVideoReady; }
    QString remoteNote() const { return m_service.remoteMediaNote(); }
    bool controlsVisible() const { return m_controlsVisible; }
    bool pipShown() const;
    QRectF pipRect() const { return {m_pipOffset.value_or(QPointF()), m_pipBox}; }
    bool pipAnimate() const { return m_pipAnimate; }
    QSizeF screenSize() const { return m_screenSize; }
    void setScreenSize(const QSizeF& size);
    VideoSurface* localSurface() const { return m_service.localRenderer(); }
    VideoSurface* remoteSurface() const { return m_service.remoteRenderer(); }
    CallMoreButtonState* more() { return &m_more; }

    // For tests: the delay before the controls hide.
    void setHideDelay(std::chrono::milliseconds delay) { m_hideTimer.setInterval(delay); }
    bool hidePending() const { return m_hideTimer.isActive(); }

    // The opening steps, once, when the page is first shown.
    Q_INVOKABLE void start();
    // A tap on the call's pictures: the controls come or go.
    Q_INVOKABLE void toggleControls();
    Q_INVOKABLE void closePip();
    Q_INVOKABLE void pipDragStarted();
    Q_INVOKABLE void pipDragged(qreal dx, qreal dy);
    Q_INVOKABLE void pipDragEnded();
    Q_INVOKABLE void toggleMic();
    Q_INVOKABLE void toggleCamera();
    Q_INVOKABLE void hangUp();
    Q_INVOKABLE void toggleShare();
    Q_INVOKABLE void help();

    QCoro::Task<> share();
    QCoro::Task<> showHelp();

signals:
    void changed();

private:
    QCoro::Task<> openCamera();
    QCoro::Task<> flipCamera();
    void scheduleHideControls();
    void stateChanged();
    void callEnded();
    // The picture-in-picture's box and place for the current picture and
    // screen.
    void placePip();
    void updateMore();
    // Stores a preference changed in the More pop-up.
    void storePreference(bool Config::*field, bool value);
    void leave();

    CallService& m_service;
    CallMoreButtonState m_more;
    bool m_started = false;
    bool m_controlsVisible = true;
    bool m_pipVisible = true;
    std::optional<QPointF> m_pipOffset;
    std::optional<ScreenOrientation> m_pipOrientation;
    QSizeF m_pipBox{100, 100};
    bool m_pipAnimate = false;
    bool m_remoteVideoReady = false;
    bool m_wasInCall = false;
    bool m_closing = false;
    QSizeF m_screenSize;
    // The peer's picture while the page is open.
    mutable HeldPictures m_pictures;
    QTimer m_hideTimer;
    // The display hold while the page is open; none before start().
    std::optional<int> m_awake;
    // Whether the More pop-up's actions offer "Flip camera"; none before the first.
    std::optional<bool> m_flipOffered;
};

// The UI service's request of the call screen with `state` (not owned; it
// must outlive the request).
ScreenRequest videoScreenRequest(VideoScreenState* state);

} // namespace corvane
