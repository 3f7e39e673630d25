/*
 * Holds one process-wide set of folders in a function-local optional, which folders() fills on
 * first use and setFolders() overwrites. The environment is read only during that fill, so later
 * changes to it have no effect.
 */
#include "platform/folders.h"

#include <QDir>
#include <QStandardPaths>

#include <optional>

namespace corvane::platform {

namespace {

std::optional<Folders>& current() {
    static std::optional<Folders> value;
    return value;
}

QString fromEnvironment(const char* name, QStandardPaths::StandardLocation fallback) {
    const QString set = qEnvironmentVariable(name);
    return set.isEmpty() ? QStandardPaths::writableLocation(fallback) : set;
}

} // namespace

const Folders& folders() {
    if (!current()) {
        // The "/corvane" suffix goes only onto the system location; a folder named by the variable
        // is taken as it stands.
        current() = Folders{
            fromEnvironment("CORVANE_APP_SUPPORT_DIR", QStandardPaths::GenericDataLocation) +
                (qEnvironmentVariableIsEmpty("CORVANE_APP_SUPPORT_DIR") ? QStringLiteral("/corvane") : QString()),
            fromEnvironment("CORVANE_DOCUMENTS_DIR", QStandardPaths::DocumentsLocation),
            QDir::tempPath(),
        };
    }
    return *current();
}

void setFolders(Folders replacement) { current() = std::move(replacement); }

} // namespace corvane::platform
