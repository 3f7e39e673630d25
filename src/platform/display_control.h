#pragma once

// The display while a call is on the screen: kept awake, and the system's
// full-screen mode without its bars. The program's control asks the desktop's
// screen saver over D-Bus to stay off; the desktop has no system bars, so the
// full-screen request changes nothing there. Tests install a recording fake.

#include <QString>

#include <memory>

namespace corvane {

class DisplayControl {
public:
    virtual ~DisplayControl() = default;
    // Keeps the display awake for `reason` until the hold is released; holds
    // of several screens are independent. Never fails: where the desktop
    // cannot be asked, it is only logged.
    virtual int holdAwake(const QString& reason) = 0;
    // Lets the display sleep again as far as `hold` is concerned; an unknown
    // or released hold does nothing.
    virtual void releaseAwake(int hold) = 0;
    // The full-screen mode without system bars (true), or the edge-to-edge
    // mode (false).
    virtual void setImmersive(bool immersive) = 0;
};

// The installed control; the desktop's until a test installs its own.
DisplayControl& displayControl();
// Installs `control` (not owned); null goes back to the desktop's.
void setDisplayControl(DisplayControl* control);

} // namespace corvane
