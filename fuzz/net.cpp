// What the network answers outside the HTTP client: a NAT-PMP reply datagram
// (the first two bytes give the internal port asked for), the body of the
// public-address service, and the endpoint text the port mapping reads.

#include "fuzz_common.h"

#include "utilities/net.h"

using namespace corvane;
using namespace corvane::net;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const quint16 internalPort = quint16(data[0] << 8 | data[1]);
    const QByteArray bytes = fuzz::bytesOf(data + 2, size - 2);
    parseNatPmpReply(bytes, internalPort);
    publicAddressIn(bytes);
    mappingPorts(QString::fromUtf8(bytes), internalPort);
    return 0;
}
