#include "utilities/environment.h"

#include <QUrl>

#include <optional>

namespace corvane {

namespace {

std::optional<Environment>& current() {
    static std::optional<Environment> value;
    return value;
}

QString variable(const char* name, const char* fallback) {
    const QString set = qEnvironmentVariable(name);
    return set.isEmpty() ? QString::fromUtf8(fallback) : set;
}

// A port number, or 0 when unset or not a port.
int portVariable(const char* name) {
    bool ok = false;
    const int port = qEnvironmentVariable(name).toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : 0;
}

} // namespace

const Environment& environment() {
    if (!current()) {
        current() = Environment{
            variable("CORVANE_SERVER_URL", "https://account.corvane.net"),
            variable("CORVANE_WEBSITE_URL", "https://www.corvane.net"),
            qEnvironmentVariable("CORVANE_TUNNEL"),
            variable("CORVANE_PUBLIC_ADDRESS_HOST", "ip.corvane.net"),
            variable("CORVANE_HELP_URL", "https://help.corvane.net/agent/"),
            qEnvironmentVariable("CORVANE_TUNNEL_SOCKET"),
            portVariable("CORVANE_PUBLIC_ADDRESS_PORT"),
        };
    }
    return *current();
}

void setEnvironment(Environment replacement) { current() = std::move(replacement); }

QString defaultServerHost() { return QUrl(environment().serverUrl).host(); }

QString websiteHost() { return QUrl(environment().websiteUrl).host(); }

} // namespace corvane
