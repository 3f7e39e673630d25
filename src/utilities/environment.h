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
};

const Environment& environment();
void setEnvironment(Environment replacement);

// The host of the default account service: it names the settings file and is
// the status record's default `name`.
QString defaultServerHost();

} // namespace corvane
