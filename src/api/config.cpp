/*
 * Keeps the preferences as one JSON file that mirrors the process-wide config. loadConfig() is
 * meant to come first: it prepares the folder, sets configPath, brings in a file from the
 * Documents folder and fills config, or falls back to the defaults. Saving writes the whole of
 * config, so a change is made in memory first and then saved.
 */
#include "api/config.h"

#include "platform/data_protection.h"
#include "platform/folders.h"
#include "utilities/debug.h"
#include "utilities/environment.h"

#include <QFile>

namespace corvane {

namespace {

QString folder() {
    return platform::folders().applicationSupport + QStringLiteral("/corvane");
}

// A configPath that is set takes precedence; before loadConfig() has set it, the same default
// location is worked out here.
QString currentPath() {
    return configPath.isEmpty() ? folder() + QStringLiteral("/config.json") : configPath;
}

QString formerPath() {
    return platform::folders().documents + QStringLiteral("/config.json");
}

void write(const QString& path) {
    platform::writeFileAtomically(path, encodeJson(config.toJson()));
}

// Keeps a file that could not be read next to the new one, replacing an
// older damaged copy, so that what it held can still be looked at.
void moveAside(const QString& path) {
    const QString aside = path + QStringLiteral(".damaged");
    // QFile::rename() does not overwrite, so an older copy has to go first.
    QFile::remove(aside);
    if (!QFile::rename(path, aside))
        qCWarning(lcApp) << "the damaged preferences file could not be moved aside";
}

} // namespace

QString defaultServerUrl() {
    QString url = environment().serverUrl;
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

Config originalConfig() {
    Config defaults;
    defaults.servers.insert(defaultServerUrl(), prefs::Server{});
    return defaults;
}

QCoro::Task<> loadConfig() {
    const QString dir = folder();
    platform::makeOwnFolder(dir);
    configPath = dir + QStringLiteral("/config.json");

    const QString former = formerPath();
    // A file already at the new place wins and is not overwritten by the former one.
    if (QFile::exists(former) && !QFile::exists(configPath)) {
        const std::optional<QByteArray> old = platform::readFileNoFollow(former);
        if (old) {
            // Written before the former file is removed, so a failed write leaves the old one
            // intact.
            platform::writeFileAtomically(configPath, *old);
            if (!QFile::remove(former))
                qCWarning(lcApp) << "the preferences file of the Documents folder could not be removed";
            qCInfo(lcApp) << "preferences file moved from the Documents folder";
        }
    }

    if (!QFile::exists(configPath)) {
        co_await createConfig();
        co_return;
    }
    // co_await is not allowed inside a handler, so the flag carries the failure out.
    bool unreadable = false;
    try {
        const std::optional<QByteArray> stored = platform::readFileNoFollow(configPath);
        const QString text = QString::fromUtf8(stored.value_or(QByteArray()));
        Config loaded = co_await decodeConfigInBackground(text);
        // Reached after complete decoding, so a damaged file does not leave config half changed.
        config = std::move(loaded);
    } catch (const platform::UnsafeFileException&) {
        // A link in place of the file: it is neither read nor replaced.
        throw;
    } catch (const std::exception& e) {
        qCWarning(lcApp).noquote() << "the preferences file cannot be read, starting from the defaults:"
                                   << failureText(e);
        unreadable = true;
    }
    if (unreadable) {
        // This order is needed: deleteConfig() would delete the damaged file, and createConfig()
        // throws if one still exists.
        moveAside(configPath);
        co_await deleteConfig();
        co_await createConfig();
    }
}

QCoro::Task<> createConfig() {
    const QString path = currentPath();
    if (QFile::exists(path))
        throw Exception(QStringLiteral("Config file already exists"));
    write(path);
    co_return;
}

QCoro::Task<> saveConfig() {
    write(currentPath());
    co_return;
}

QCoro::Task<> deleteConfig() {
    const QString path = currentPath();
    if (QFile::exists(path) && !QFile::remove(path))
        throw Exception(QStringLiteral("could not delete %1").arg(path));
    // Comes after the removal, so a file that cannot be deleted leaves config unchanged.
    config = originalConfig();
    co_return;
}

} // namespace corvane
