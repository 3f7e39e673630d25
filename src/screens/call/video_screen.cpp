/*
 * Turns the call service's state into values a page can bind to, and the page's taps and drags
 * into calls on that service. Handlers that alter what is shown emit changed(), which makes the
 * page read its properties again and also refreshes the More button through updateMore(). start()
 * takes the display hold and connects to the service, and leave() undoes both when the page is
 * hidden or destroyed. The coroutines can outlast the page, so after a wait they check a QPointer
 * before touching it.
 */
#include "screens/call/video_screen.h"

#include "api/config.h"
#include "platform/display_control.h"
#include "screens/call/call_page_steps.h"
#include "screens/kit/pictures.h"
#include "screens/kit/record_text.h"
#include "utilities/async.h"
#include "utilities/debug.h"
#include "utilities/exceptions.h"
#include "widgets/appbar.h"

#include <QPointer>

namespace corvane {

namespace {

const QString kCalling = QStringLiteral("Calling…");
const QColor kErrorRed = QColor(Qt::red);

} // namespace

VideoScreenState::VideoScreenState(CallService& service, QObject* parent)
    : corvane::ScreenState(parent), m_service(service) {
    m_hideTimer.setSingleShot(true);
    m_hideTimer.setInterval(kHideDelay);
    connect(&m_hideTimer, &QTimer::timeout, this, [this] {
        if (!shown())
            return;
        m_controlsVisible = false;
        emit changed();
    });
    connect(this, &VideoScreenState::changed, this, &VideoScreenState::updateMore);
    // Opening and closing the pop-up both come here; scheduleHideControls() tells them apart by
    // m_more.open().
    connect(&m_more, &CallMoreButtonState::openChanged, this, [this] {
        if (m_controlsVisible)
            scheduleHideControls();
    });
    connect(this, &ScreenState::shownChanged, this, [this] {
        if (!shown())
            leave();
    });
    // The peer's picture decoded: the overlay shows it.
    connect(&m_pictures, &HeldPictures::changed, this, [this] {
        if (shown())
            emit changed();
    });
    updateMore();
}

// leave() may have run already when the page was hidden; m_awake is empty by then, so the display
// hold is released only once.
VideoScreenState::~VideoScreenState() { leave(); }

bool VideoScreenState::micOn() const { return anyEnabled(m_service.localPresentationStream(), TrackKind::Audio); }
bool VideoScreenState::cameraOn() const { return anyEnabled(m_service.localPresentationStream(), TrackKind::Video); }
bool VideoScreenState::mirror() const { return config.mirrorMode && !sharing(); }
bool VideoScreenState::fadeHangup() const { return config.fadeHangup; }

QString VideoScreenState::title() const {
    if (!m_service.remoteName().isEmpty())
        return m_service.remoteName();
    return inCall() ? QStringLiteral("In Call") : kCalling;
}

QString VideoScreenState::displayName() const {
    return m_service.remoteName().isEmpty() ? kCalling : m_service.remoteName();
}

QString VideoScreenState::dotsText() const {
    return m_service.outgoingCall() ? QStringLiteral("Calling") : QStringLiteral("Connecting");
}

QString VideoScreenState::avatar() const {
    // Decoded once, off the event loop, for as long as the peer keeps its
    // picture; one it had before goes. A page that has gone decodes nothing.
    if (!shown())
        return QString();
    // The getter may start a decode, which is why m_pictures is mutable. When the picture is
    // there, HeldPictures::changed leads to changed() and the page asks again.
    return m_pictures.source(QStringLiteral("peer"), m_service.remoteAvatar());
}

bool VideoScreenState::showLogo() const { return avatar().isEmpty() && m_service.outgoingCall(); }

QString VideoScreenState::initials() const {
    return initialsOf(displayName());
}

bool VideoScreenState::pipShown() const { return inCall() && !loopback() && m_pipVisible; }

void VideoScreenState::setScreenSize(const QSizeF& size) {
    if (m_screenSize == size)
        return;
    m_screenSize = size;
    placePip();
    emit changed();
}

void VideoScreenState::start() {
    // A second run would connect the lambdas below again and take a second display hold.
    if (m_started || !shown())
        return;
    m_started = true;
    // A page opened in mid-call counts the peer's picture as ready at once, since the first-frame
    // signal may have come before this page was listening.
    m_remoteVideoReady = m_wasInCall = m_service.inCall();
    displayControl().setImmersive(true);
    m_awake = displayControl().holdAwake(QStringLiteral("video call"));
    if (VideoSurface* remote = m_service.remoteRenderer()) {
        connect(remote, &VideoSurface::firstFrameRendered, this, [this] {
            if (!shown())
                return;
            m_remoteVideoReady = true;
            emit changed();
        });
    }
    if (VideoSurface* local = m_service.localRenderer()) {
        // The box takes its shape from the local frame, so a new frame size means a new box and
        // perhaps a new place.
        connect(local, &VideoSurface::frameSizeChanged, this, [this] {
            placePip();
            emit changed();
        });
    }
    connect(&m_service, &CallService::onStateChanged, this, &VideoScreenState::stateChanged);
    connect(&m_service, &CallService::onCallEnded, this, &VideoScreenState::callEnded);
    // Said before the screen closes with the call.
    connect(&m_service, &CallService::onCallLost, this, [this](const QString& text) {
        if (shown())
            showSnackBar(screenSnackBar(text, kErrorRed));
    });
    // Started after the connections above, so that service signals sent while the camera opens
    // reach this page.
    detach(openCamera(), QStringLiteral("Camera of the call screen"));
    scheduleHideControls();
    placePip();
    emit changed();
}

QCoro::Task<> VideoScreenState::openCamera() {
    QPointer<VideoScreenState> self(this);
    // Used after the wait instead of m_service, because reading a member needs a page that still
    // exists.
    CallService* service = &m_service;
    try {
        auto starting = service->initCamera();
        co_await std::move(starting);
    } catch (const std::exception& e) {
        qCWarning(lcCalls).noquote() << "The call screen's camera:" << failureText(e);
        if (stillShown(self)) {
            self->showSnackBar(screenSnackBar(failureText(e), kErrorRed));
            self->close();
        }
        co_return;
    }
    // Once per call: a page opened again during the call leaves the
    // microphone as the user set it.
    // (Not for a camera dropped by a hang-up meanwhile: the next call's is.)
    if (service->localReady() && !service->startMutedApplied()) {
        if (config.startMuted)
            setAllEnabled(service->localPresentationStream(), TrackKind::Audio, false);
        // Set even when the preference is off: turning it on in mid-call and opening the page
        // again must not mute a microphone already in use.
        service->setStartMutedApplied();
    }
    if (stillShown(self))
        emit self->changed();
}

void VideoScreenState::stateChanged() {
    if (!shown())
        return;
    // Only the step from in call to not in call clears the flag. A first frame that arrives before
    // the service reports the call as running therefore keeps its effect.
    if (m_wasInCall && !m_service.inCall())
        m_remoteVideoReady = false;
    m_wasInCall = m_service.inCall();
    placePip();
    emit changed();
}

void VideoScreenState::callEnded() {
    if (!shown() || m_closing)
        return;
    // Keeps a second end signal, arriving before the queued close has run, from queuing another
    // one.
    m_closing = true;
    // After the frame that shows the call's end.
    QTimer::singleShot(0, this, [this] { close(); });
}

// Starting a running timer begins its delay anew: with the default 4 seconds, a touch at second 3
// moves the hiding to second 7.
void VideoScreenState::scheduleHideControls() {
    // The controls stay while the More pop-up is open; its closing starts
    // the delay.
    if (m_more.open())
        m_hideTimer.stop();
    else
        m_hideTimer.start();
}

void VideoScreenState::toggleControls() {
    m_controlsVisible = !m_controlsVisible;
    // Closing the small picture lasts only until the controls are next brought up, which is how
    // the user gets it back.
    if (m_controlsVisible)
        m_pipVisible = true;
    emit changed();
    if (m_controlsVisible)
        scheduleHideControls();
}

void VideoScreenState::closePip() {
    m_pipVisible = false;
    emit changed();
}

void VideoScreenState::placePip() {
    // Without a size there is nothing to place against; setScreenSize() calls again once the view
    // has one.
    if (m_screenSize.isEmpty())
        return;
    VideoSurface* local = m_service.localRenderer();
    m_pipBox = pipSize(local ? local->frameSize() : QSize(), m_screenSize);
    const ScreenOrientation orientation = orientationOf(m_screenSize);
    // An offset chosen for one orientation is dropped in the other. With a 100 wide box on a 400
    // by 800 screen the start is x 284, y 72; turned to 800 by 400 with a box about 177.8 wide, it
    // is x 606.2, y 72.
    if (m_pipOrientation && *m_pipOrientation != orientation)
        m_pipOffset.reset();
    m_pipOrientation = orientation;
    const SafeInsets insets;
    if (!m_pipOffset)
        m_pipOffset = pipStart(m_screenSize, m_pipBox, insets);
    // Needed for a kept offset too: the window may have shrunk or the box grown without a change
    // of orientation.
    m_pipOffset = clampOpen(*m_pipOffset, m_screenSize, m_pipBox, insets);
}

void VideoScreenState::pipDragStarted() {
    // The box has to follow the pointer directly during the drag; pipDragEnded() turns animation
    // on for the move to the corner.
    m_pipAnimate = false;
    emit changed();
}

void VideoScreenState::pipDragged(qreal dx, qreal dy) {
    // dx and dy are steps since the last call, not the distance from the drag's start. Movement
    // past an edge is lost: at x 0, a step of -30 stays at 0 and a following +10 gives 10.
    const QPointF moved = m_pipOffset.value_or(QPointF()) + QPointF(dx, dy);
    m_pipOffset = clampDrag(moved, m_screenSize, m_pipBox);
    emit changed();
}

void VideoScreenState::pipDragEnded() {
    m_pipAnimate = true;
    m_pipOffset = nearestCorner(m_pipOffset.value_or(QPointF()), m_screenSize, SafeInsets(), m_pipBox);
    emit changed();
}

void VideoScreenState::toggleMic() {
    // The page keeps no microphone flag of its own: micOn() reads the tracks that this line
    // changes.
    setAllEnabled(m_service.localPresentationStream(), TrackKind::Audio, !micOn());
    emit changed();
    scheduleHideControls();
}

void VideoScreenState::toggleCamera() {
    setAllEnabled(m_service.localPresentationStream(), TrackKind::Video, !cameraOn());
    emit changed();
    scheduleHideControls();
}

void VideoScreenState::hangUp() {
    // A failed bye comes after the call has ended: the page closes on that end.
    detach(m_service.hangUp(true), QStringLiteral("Hang-up on the call screen"));
}

void VideoScreenState::toggleShare() { detach(share(), QStringLiteral("Screen sharing")); }

QCoro::Task<> VideoScreenState::share() {
    QPointer<VideoScreenState> self(this);
    auto toggling = toggleScreenShare(m_service, m_service.isScreenSharing());
    const QString failure = co_await std::move(toggling);
    if (!failure.isEmpty()) {
        qCWarning(lcCalls).noquote() << "Screen sharing:" << failure;
        if (stillShown(self))
            self->showSnackBar(screenSnackBar(failure, kErrorRed));
    }
    // Reached after success and failure alike. mirror() and the "Flip camera" offer depend on
    // whether the screen is shared, and changed() brings both up to date.
    if (self) {
        emit self->changed();
        self->scheduleHideControls();
    }
}

QCoro::Task<> VideoScreenState::flipCamera() {
    QPointer<VideoScreenState> self(this);
    auto switching = switchToNextCamera(m_service);
    // Without a local video track or a media provider this does nothing, and the hide delay still
    // starts again.
    co_await std::move(switching);
    if (self)
        self->scheduleHideControls();
}

void VideoScreenState::help() { detach(showHelp(), QStringLiteral("Help of the call screen")); }

QCoro::Task<> VideoScreenState::showHelp() {
    QPointer<VideoScreenState> self(this);
    CallService* service = &m_service;
    service->pauseRendering();
    std::exception_ptr failure;
    try {
        // The namespace selects the free function; the bare name would find this member.
        auto shown = corvane::showHelp(self.get(), helpPageUrl(QStringLiteral("video")).toString());
        co_await std::move(shown);
    } catch (...) {
        // Kept rather than passed on at once, so that rendering resumes after a failure too; the
        // rethrow below then hands it to the caller.
        failure = std::current_exception();
    }
    service->resumeRendering();
    if (stillShown(self)) {
        self->m_remoteVideoReady = service->inCall();
        emit self->changed();
    }
    if (failure)
        std::rethrow_exception(failure);
}

void VideoScreenState::updateMore() {
    m_more.setValues(callPreferenceValues(false));
    // "Flip camera" is offered only while the camera is what is shown.
    const bool canFlip = !sharing();
    // The values are renewed on every changed(), the actions only when the offer differs. An empty
    // m_flipOffered equals neither true nor false, so the first call always sets them.
    if (m_flipOffered == canFlip)
        return;
    m_flipOffered = canFlip;
    CallMoreActions actions =
        callPreferenceToggles([this](bool Config::*field, bool value) { storePreference(field, value); }, false);
    if (canFlip)
        actions.onFlipCamera = [this] { detach(flipCamera(), QStringLiteral("Camera switch")); };
    m_more.setActions(std::move(actions));
}

void VideoScreenState::storePreference(bool Config::*field, bool value) {
    // Written before changed(), because updateMore() reads the pop-up's values back from config.
    config.*field = value;
    emit changed();
    detach(saveConfig(), QStringLiteral("Saving the call preferences"));
    // Only the bandwidth preference needs the camera restarted, and only during a call.
    if (field == &Config::lowBandwidth && m_service.inCall())
        detach(m_service.resetCamera(), QStringLiteral("Camera restart for the bandwidth"));
    scheduleHideControls();
}

void VideoScreenState::leave() {
    m_hideTimer.stop();
    m_pictures.clear();
    disconnect(&m_service, nullptr, this, nullptr);
    if (m_service.localRenderer())
        disconnect(m_service.localRenderer(), nullptr, this, nullptr);
    if (m_service.remoteRenderer())
        disconnect(m_service.remoteRenderer(), nullptr, this, nullptr);
    // Empty when start() never ran, so a page that was not started leaves the immersive mode
    // alone.
    if (m_awake) {
        displayControl().releaseAwake(*m_awake);
        displayControl().setImmersive(false);
        m_awake.reset();
    }
}

ScreenRequest videoScreenRequest(VideoScreenState* state) {
    ScreenRequest request;
    request.name = QStringLiteral("VideoScreen");
    request.page = kVideoScreenPage;
    request.fullWindow = true;
    // The page finds its state under this property name; the variant carries a bare pointer and
    // takes no ownership.
    request.properties.insert(QStringLiteral("callState"), QVariant::fromValue<QObject*>(state));
    return request;
}

} // namespace corvane
