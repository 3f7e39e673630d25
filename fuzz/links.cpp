// Links of the program's own form, as the system, the host's channel or a
// later instance hand them over.

#include "fuzz_common.h"

#include "screens/home/link_segments.h"

#include <QString>
#include <QUrl>

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    linkActionSegments(QUrl(text));
    linkActionSegments(QUrl(text, QUrl::StrictMode));
    return 0;
}
