#pragma once

#include <QLoggingCategory>

// The bridge's own log category ("corvane.tunnel.plugin"). It is defined in this
// library so that the library needs nothing of corvane_core at link time.
// Never log a key or a configuration text (it holds the private key): only
// method names, tunnel names, states and error codes.
Q_DECLARE_LOGGING_CATEGORY(lcTunnelPlugin)
