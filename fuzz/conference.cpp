// The conference server's messages, one per text frame: every value the
// service takes from a message and from each entry of a room's peers, and a
// copy of the message as a whole. The seeds hold one nested far deeper than
// any parse may go (fuzz/corpus/conference/deep_nesting).

#include "fuzz_common.h"

#include "calls/conference_messages.h"

using namespace corvane;

namespace {

void readValues(const nlohmann::json& message) {
    conference::textOf(message, "type");
    conference::textOf(message, "sdp");
    conference::textOf(message, "candidate");
    fuzz::require(conference::idOf(message, "id").size() <= conference::kMaxIdLength, "an id beyond its bound");
    conference::idOf(message, "from");
    fuzz::require(conference::nameOf(message).size() <= conference::kMaxNameLength, "a name beyond its bound");
    conference::pictureOf(message);
    for (const char* key : {"audioMuted", "videoOff", "screenSharing"})
        conference::flagOf(message, key, false);
    conference::errorTextOf(message);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<nlohmann::json> message =
        conference::decodeMessage(QString::fromUtf8(fuzz::bytesOf(data, size)));
    if (!message)
        return 0;
    // Whatever is decoded may be copied, written and compared: each of these
    // recurses through the tree, so its depth must be bounded already.
    const nlohmann::json copy = *message;
    fuzz::require(copy == *message, "a copy differs from the message");
    (void)copy.dump();
    readValues(*message);
    const auto peers = message->find("peers");
    if (peers != message->end() && peers->is_array()) {
        for (const nlohmann::json& entry : *peers)
            if (entry.is_object())
                readValues(entry);
    }
    return 0;
}
