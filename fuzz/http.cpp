// A response as the HTTP client takes it apart: the header lines up to the
// first empty line ("name: value"), then the body, decoded by the charset of
// its Content-Type.

#include "fuzz_common.h"

#include "utilities/exceptions.h"
#include "utilities/http.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = fuzz::bytesOf(data, size);
    const qsizetype end = bytes.indexOf("\n\n");
    QList<std::pair<QByteArray, QByteArray>> raw;
    for (const QByteArray& line : bytes.left(end < 0 ? bytes.size() : end).split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0)
            raw.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    HttpResponse response;
    response.statusCode = 200;
    response.headers = responseHeaders(raw);
    response.bodyBytes = end < 0 ? QByteArray() : bytes.mid(end + 2);
    response.bodyExcerpt();
    try {
        response.body();
    } catch (const Exception&) {
    }
    return 0;
}
