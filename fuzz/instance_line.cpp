// The lines a later instance sends on the instance socket, cut at the same
// length as the socket's reads.

#include "fuzz_common.h"

#include "platform/instance_line.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr qsizetype kMaxLine = 4096;
    const QByteArray bytes = fuzz::bytesOf(data, size);
    for (const QByteArray& line : bytes.split('\n')) {
        const platform::InstanceLine read = platform::readInstanceLine(line.left(kMaxLine));
        if (read.kind == platform::InstanceLine::Kind::Link)
            fuzz::require(read.link.isValid(), "an invalid link was taken");
    }
    return 0;
}
