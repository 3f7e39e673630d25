#pragma once

// What the 1:1 call page and the conference page do alike: the "More"
// button's values and toggles over the call preferences, flipping the
// camera, and sharing the screen, over the owner of the page's local media
// (the call service, or the conference room).

#include "api/config.h"
#include "calls/media.h"
#include "utilities/exceptions.h"
#include "widgets/call_more_button.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace corvane {

// The "More" button's values from the preferences; `withActiveSpeaker` adds
// the conference's "Active speaker" row.
inline CallMoreValues callPreferenceValues(bool withActiveSpeaker) {
    CallMoreValues values;
    values.startMuted = config.startMuted;
    values.startCameraOff = config.startCameraOff;
    values.mirror = config.mirrorMode;
    values.lowBandwidth = config.lowBandwidth;
    values.autoAccept = config.autoAccept;
    values.fadeHangup = config.fadeHangup;
    if (withActiveSpeaker)
        values.activeSpeaker = config.activeSpeaker;
    return values;
}

// The "More" button's toggles, each handing its preference and new value to
// `store`; no "Flip camera" yet.
inline CallMoreActions callPreferenceToggles(const std::function<void(bool Config::*, bool)>& store,
                                             bool withActiveSpeaker) {
    const auto toggle = [store](bool Config::*field) { return [store, field](bool value) { store(field, value); }; };
    CallMoreActions actions;
    actions.onStartMuted = toggle(&Config::startMuted);
    actions.onStartCameraOff = toggle(&Config::startCameraOff);
    actions.onMirror = toggle(&Config::mirrorMode);
    actions.onLowBandwidth = toggle(&Config::lowBandwidth);
    actions.onAutoAccept = toggle(&Config::autoAccept);
    actions.onFadeHangup = toggle(&Config::fadeHangup);
    if (withActiveSpeaker)
        actions.onActiveSpeaker = toggle(&Config::activeSpeaker);
    return actions;
}

// Moves the picture of `owner`'s local presentation to the next camera.
template <class Owner>
QCoro::Task<> switchToNextCamera(Owner& owner) {
    const StreamPtr stream = owner.localPresentationStream();
    MediaProvider* media = owner.media();
    if (TrackPtr track = stream ? stream->firstVideoTrack() : nullptr; track && media) {
        auto switching = media->switchCamera(track);
        co_await std::move(switching);
    }
}

// Stops sharing the screen when `sharing`, else starts it; the failure's
// text, or "" when it worked.
template <class Owner>
QCoro::Task<QString> toggleScreenShare(Owner& owner, bool sharing) {
    try {
        if (sharing) {
            auto stopping = owner.stopScreenShare();
            co_await std::move(stopping);
        } else {
            auto starting = owner.startScreenShare();
            co_await std::move(starting);
        }
    } catch (const std::exception& e) {
        co_return failureText(e);
    }
    co_return QString();
}

} // namespace corvane
