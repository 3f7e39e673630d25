#include "utilities/version.h"

namespace corvane {

// CORVANE_BUILD_VERSION is given to this file alone by the build, so that a
// new version or build number recompiles only it.
QString buildVersion() {
    return QStringLiteral(CORVANE_BUILD_VERSION);
}

} // namespace corvane
