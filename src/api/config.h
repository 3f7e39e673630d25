#pragma once

// The preferences file: "corvane/config.json" in the application-support
// folder, holding `config`.

#include "models/config.h"

#include <QCoroTask>
#include <QString>

namespace corvane {

// The default account-service URL: the configured base URL without trailing
// slashes. The device record and the preferences start with it.
QString defaultServerUrl();

// The defaults: every field as a fresh file has it, with one server, the
// default account-service URL, that remembers no account.
Config originalConfig();

// The current preferences. The defaults until loadConfig() has read the
// file; replaced by loadConfig() and deleteConfig(). Writers change it in
// memory and then call saveConfig().
inline Config config = originalConfig();

// The file's path; set by loadConfig(). Until then the saves use the same
// place under the current application-support folder.
inline QString configPath;

// Makes the folder, moves a file of an older version from the Documents
// folder (only when there is none in the support folder yet), then reads the
// file into `config`, or writes the defaults when there is none. A file that
// cannot be read is moved aside (to "config.json.damaged") and written again
// from the defaults. Fails when the folder cannot be made or the move fails;
// `config` then keeps what it held.
QCoro::Task<> loadConfig();

// Writes `config` to a new file; fails with "Config file already exists"
// when there is one, writing nothing.
QCoro::Task<> createConfig();

// Writes `config` whole, atomically and owner-only, replacing the file; done
// once the text is on the disk. Each save writes the record as it is when the
// save starts; the last save to finish is what the file holds.
QCoro::Task<> saveConfig();

// Deletes the file when there is one; `config` becomes the defaults.
QCoro::Task<> deleteConfig();

} // namespace corvane
