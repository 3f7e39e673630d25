/*
 * Reads the program's settings from environment variables on first use and keeps them in one
 * shared value. environment() fills that value only while it is empty, so one placed earlier by
 * setEnvironment() means the variables are never read.
 */
#include "utilities/environment.h"

#include <QUrl>

#include <optional>

namespace corvane {

namespace {

std::optional<Environment>& current() {
    static std::optional<Environment> value;
    return value;
}

// A variable set to the empty string counts as unset.
QString variable(const char* name, const char* fallback) {
    const QString set = qEnvironmentVariable(name);
    return set.isEmpty() ? QString::fromUtf8(fallback) : set;
}

// A port number, or `fallback` when unset or not a port.
int portVariable(const char* name, int fallback = 0) {
    bool ok = false;
    // Unset or non-numeric text leaves `ok` false; "70000" parses but fails the range check, so
    // both give the fallback.
    const int port = qEnvironmentVariable(name).toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : fallback;
}

} // namespace

const Environment& environment() {
    if (!current()) {
        // The values are matched to Environment's fields by position, so keep both orders the
        // same.
        current() = Environment{
            variable("CORVANE_SERVER_URL", "https://account.corvane.net"),
            variable("CORVANE_WEBSITE_URL", "https://www.corvane.net"),
            qEnvironmentVariable("CORVANE_TUNNEL"),
            variable("CORVANE_PUBLIC_ADDRESS_HOST", "ip.corvane.net"),
            variable("CORVANE_HELP_URL", "https://help.corvane.net/agent/"),
            qEnvironmentVariable("CORVANE_TUNNEL_SOCKET"),
            portVariable("CORVANE_PUBLIC_ADDRESS_PORT"),
            qEnvironmentVariable("CORVANE_SIGNALING_ADDRESS"),
            portVariable("CORVANE_SIGNALING_PORT", 3000),
            portVariable("CORVANE_PEER_SIGNALING_PORT", 3000),
            variable("CORVANE_MEDIA", "devices"),
            variable("CORVANE_TEST_CAMERA", "smpte"),
            variable("CORVANE_TEST_SCREEN", "colors"),
            qEnvironmentVariable("CORVANE_TEST_CAMERA_SIZE"),
            qEnvironmentVariable("CORVANE_GATEWAY_ADDRESS"),
        };
    }
    return *current();
}

// References handed out earlier by environment() stay valid and show the new values.
void setEnvironment(Environment replacement) { current() = std::move(replacement); }

QString defaultServerHost() { return QUrl(environment().serverUrl).host(); }

QString websiteHost() { return QUrl(environment().websiteUrl).host(); }

} // namespace corvane
