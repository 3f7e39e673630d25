#pragma once

// The connection flags that the sync runs and the VPN panel share. Process
// wide, event-loop thread only. (`refreshNeeded` and `lastEnabled` live with
// the account client in api/api.h.)

#include <QString>

namespace corvane {

// A sync run is under way.
inline bool inRefresh = false;
// The tunnel status read by the last run starts with
// "ConnectionStatus.connect"; the panel clears it too.
inline bool isConnected = false;
// The tunnel status read by the last run is "ConnectionStatus.unknown".
inline bool statusUnknown = false;
// The tunnel status text read by the last run; empty until the first run.
inline QString lastStatus;
// The connection state that the runs last acted on; the panel sets it after
// a successful enable.
inline bool wasConnected = false;
// A panel enable or disable is under way.
inline bool inPanelAction = false;

} // namespace corvane
