#pragma once

#include <QString>

namespace corvane {

// This build's version: the project's version in CMake and the build number
// (CORVANE_BUILD_NUMBER), joined by "+", such as "0.1.0+1".
QString buildVersion();

} // namespace corvane
