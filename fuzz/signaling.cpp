// The signalling messages a peer device sends, one per text frame.

#include "fuzz_common.h"

#include "calls/signaling_messages.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<nlohmann::json> message = decodeSignalingFrame(QString::fromUtf8(fuzz::bytesOf(data, size)));
    if (!message)
        return 0;
    fuzz::require(message->is_object(), "a frame that is no object was taken");
    for (const char* key : {"type", "sdp", "candidate", "sdpMid"})
        messageText(*message, key);
    identityOf(*message);
    return 0;
}
