// The WireGuard configuration text handed to the tunnel, and the redaction of
// the tools' output. The first byte says whether DNS servers are kept. Our
// own rendering of a text that reads must read to itself.

#include "fuzz_common.h"

#include "method_channel.h"
#include "wireguard_text.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const QByteArray bytes = fuzz::bytesOf(data + 1, size - 1);
    wireguard::redactToolOutput(bytes);
    const bool keepDns = data[0] & 1;
    wireguard::SafeConfig config;
    try {
        config = wireguard::readConfigText(QString::fromUtf8(bytes), keepDns);
    } catch (const PlatformException&) {
        return 0;
    }
    try {
        fuzz::require(wireguard::readConfigText(config.text, keepDns).text == config.text,
                      "the rendering reads to another text");
    } catch (const PlatformException&) {
        fuzz::fail("the rendering does not read");
    }
    return 0;
}
