#pragma once

#include <QString>

namespace corvane {

// Addresses of the outside world, read once from the environment at first
// use. Tests replace them before first use.
struct Environment {
    // Base URL (scheme and host) of the default account service:
    // CORVANE_SERVER_URL.
    QString serverUrl;
    // Base URL of the maker's web site, which serves the update manifest:
    // CORVANE_WEBSITE_URL.
    QString websiteUrl;
    // The tunnel native side: "simulated" (the scripted state machine, only by
    // that name) or "wireguard" (real WireGuard through wg-quick: through the
    // tunnel helper, or in this process when it runs as root); unset means
    // "wireguard". Where WireGuard cannot be used, no tunnel runs and the
    // program says why. CORVANE_TUNNEL.
    QString tunnelSide;
    // The host of the public-address service that answers a GET with the
    // caller's public IPv4 address: CORVANE_PUBLIC_ADDRESS_HOST.
    QString publicAddressHost = QStringLiteral("ip.corvane.net");
    // The help pages' address, ending in "/": CORVANE_HELP_URL.
    QString helpUrl = QStringLiteral("https://help.corvane.net/agent/");
    // Where the tunnel helper listens; "" for the installed helper's socket:
    // CORVANE_TUNNEL_SOCKET.
    QString tunnelSocket;
    // The port of the public-address service; 0 for the scheme's own (a
    // service on this machine listens elsewhere): CORVANE_PUBLIC_ADDRESS_PORT.
    int publicAddressPort = 0;
    // Where the call-signalling listener binds: an IP address, "" for every
    // IPv4 address (CORVANE_SIGNALING_ADDRESS), and its port
    // (CORVANE_SIGNALING_PORT).
    QString signalingAddress;
    int signalingPort = 3000;
    // The port of the peers' listeners, where calls and chats are dialled:
    // CORVANE_PEER_SIGNALING_PORT.
    int peerSignalingPort = 3000;
    // Where calls take their camera, microphone and screens: "devices" (the
    // machine's own; also when unset) or "test" (generated pictures and a
    // quiet tone): CORVANE_MEDIA.
    QString mediaSources = QStringLiteral("devices");
    // The test camera: a videotestsrc pattern ("smpte", "red", "ball", ...),
    // or "refused" (access denied) or "missing" (no camera):
    // CORVANE_TEST_CAMERA.
    QString testCamera = QStringLiteral("smpte");
    // The test screen: a videotestsrc pattern, or "none" (no screen to
    // share): CORVANE_TEST_SCREEN.
    QString testScreen = QStringLiteral("colors");
    // The test camera's picture size and rate, "WIDTHxHEIGHT" or
    // "WIDTHxHEIGHT@RATE" ("1280x720@30"); unset for 640 by 480 at 30 a
    // second: CORVANE_TEST_CAMERA_SIZE.
    QString testCameraSize;
    // The router asked for port mappings (NAT-PMP), an IPv4 address; unset
    // for the default route's gateway and the gateways guessed from the
    // machine's addresses: CORVANE_GATEWAY_ADDRESS.
    QString gatewayAddress;
};

const Environment& environment();
void setEnvironment(Environment replacement);

// The host of the default account service: it names the settings file and is
// the status record's default `name`.
QString defaultServerHost();

// The host of the maker's web site: links of the program's web form and
// download addresses are on it.
QString websiteHost();

} // namespace corvane
