#pragma once

#include "models/json_codec.h"

namespace corvane {

// The update manifest on the maker's web site. An absent or null key reads as
// the empty text; a value that is not text makes the manifest unreadable.
struct UpdatesInfo {
    QString version;
    QString url;

    static UpdatesInfo fromJson(const nlohmann::json& object);
    OrderedJson toJson() const;
};

UpdatesInfo parseUpdatesInfo(const QString& text);

} // namespace corvane
