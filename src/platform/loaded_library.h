#pragma once

// The libraries that the program loads when it first needs them (the web
// views, the call media): where they are looked for and how their entry
// point is found.

#include <QFunctionPointer>
#include <QString>
#include <QStringList>

namespace corvane::platform {

// The places of the library `fileName`: `given` first (when not empty), then
// beside the executable (the build tree), then `installed` (where it is
// installed, fixed when the program is built).
QStringList libraryPlaces(const QString& given, const QString& fileName, const QString& installed);

// The extern "C" function `entryName` of a loaded library: from the process
// itself when a program or test links the library, otherwise from the first
// of `places` that loads. The library stays loaded for the life of the
// process. Null when none has it, with the reasons in `why` ("the `what`
// library is not installed" when there is none).
QFunctionPointer findLibraryEntry(const char* entryName, const QStringList& places, const char* what, QString* why);

} // namespace corvane::platform
