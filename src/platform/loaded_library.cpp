#include "platform/loaded_library.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

namespace corvane::platform {

QStringList libraryPlaces(const QString& given, const QString& fileName, const QString& installed) {
    QStringList places{QCoreApplication::applicationDirPath() + QLatin1Char('/') + fileName, installed};
    if (!given.isEmpty())
        places.prepend(given);
    return places;
}

QFunctionPointer findLibraryEntry(const char* entryName, const QStringList& places, const char* what, QString* why) {
    // Linked into this process (a test).
    if (auto linked = reinterpret_cast<QFunctionPointer>(dlsym(RTLD_DEFAULT, entryName)))
        return linked;
    QStringList failures;
    for (const QString& path : places) {
        if (!QFileInfo::exists(path))
            continue;
        // Kept loaded for the life of the process. Every symbol is bound at
        // once, so that a library that does not fit this program fails here
        // and not in the middle of its use.
        auto* library = new QLibrary(path);
        library->setLoadHints(QLibrary::ResolveAllSymbolsHint);
        if (library->load()) {
            if (QFunctionPointer entry = library->resolve(entryName))
                return entry;
            failures << path + QStringLiteral(": no entry point");
        } else {
            failures << library->errorString();
        }
        delete library;
    }
    *why = failures.isEmpty() ? QStringLiteral("the %1 library is not installed").arg(QLatin1String(what))
                              : failures.join(QStringLiteral("; "));
    return nullptr;
}

} // namespace corvane::platform
