#pragma once

#include <QString>

namespace corvane::platform {

// The standard folders the program writes to.
struct Folders {
    // Per-user application data: the settings, preferences and key store.
    QString applicationSupport;
    // The user's documents folder, where older versions kept their files.
    QString documents;
    QString temporary;
};

// Made on first use from CORVANE_APP_SUPPORT_DIR and CORVANE_DOCUMENTS_DIR
// when they are set, else from the system's standard locations.
const Folders& folders();

// Replaces the folders (tests, before the first use of any file).
void setFolders(Folders replacement);

} // namespace corvane::platform
