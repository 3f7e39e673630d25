// The preferences file. A file that reads must write a text that reads back
// to the same preferences.

#include "fuzz_common.h"

#include "models/config.h"
#include "models/json_codec.h"
#include "utilities/exceptions.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Config config;
    try {
        config = parseConfig(QString::fromUtf8(fuzz::bytesOf(data, size)));
    } catch (const Exception&) {
        return 0;
    }
    const QByteArray written = encodeJson(config.toJson());
    try {
        fuzz::require(parseConfig(QString::fromUtf8(written)) == config, "preferences read back changed");
    } catch (const Exception&) {
        fuzz::fail("written preferences do not read back");
    }
    return 0;
}
