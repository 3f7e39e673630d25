#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QLoggingCategory>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;

// Port mapping on the local router (NAT-PMP, RFC 6886) and the look-ups it
// needs: the machine's local IPv4 addresses and its public IPv4 address. And
// the accepting of a listening socket's connections.
//
// Everything outside the process is reached through a NetworkEnvironment, so
// that tests can point every address at loopback.
namespace corvane::net {

// The reply to one mapping request.
struct NatPmpResponse {
    int resultCode = 0;   // 16-bit result code; 0 means success
    int externalPort = 0; // 16-bit mapped external port
    quint32 lifetime = 0; // mapping lifetime in seconds
};

// What the helpers below reach outside the process.
struct NetworkEnvironment {
    // The gateway that the platform knows: on Linux the default route's, from
    // the kernel's routing table; or nothing.
    std::function<std::optional<QHostAddress>()> gateway;
    // Whether mapPortOnGateway also tries the gateways guessed from the
    // local addresses; not when the program was given its router.
    bool guessGateways = true;
    // The machine's addresses in interface order. The default lists every
    // interface address that is neither loopback nor link-local.
    std::function<QList<QHostAddress>()> localAddresses;
    // IPv4 addresses of a host name; an empty list when it does not resolve.
    // The default uses the system resolver, bounded by resolveTimeout.
    std::function<QCoro::Task<QList<QHostAddress>>(QString host)> resolve;

    // The web service that answers a GET with the caller's public IPv4
    // address as JSON {"ip": "..."}. The default environment takes its host
    // and port from the program's Environment. Without a port each request
    // goes to its scheme's own (80 for the look-up by address, 443 for the
    // service's own address).
    QString publicAddressHost = QStringLiteral("ip.corvane.net");
    std::optional<quint16> publicAddressPort;
    // The look-up by address, and each request to the service's own address.
    std::chrono::milliseconds publicAddressTimeout{10'000};
    std::chrono::milliseconds publicAddressCheckTimeout{5'000};
    std::chrono::milliseconds resolveTimeout{5'000};

    // The router's NAT-PMP server port and how long one request waits.
    quint16 natPmpPort = 5351;
    std::chrono::milliseconds natPmpTimeout{500};
};

// The real machine: the default route's gateway from /proc/net/route, the
// interfaces of QNetworkInterface and the system resolver.
NetworkEnvironment defaultNetworkEnvironment();

// The process-wide environment the helpers use by default. Event-loop thread
// only; tests replace it with setNetworkEnvironment and put it back after.
const NetworkEnvironment& networkEnvironment();
void setNetworkEnvironment(NetworkEnvironment environment);

inline constexpr quint32 kMappingLifetimeSeconds = 86'400;

// The 16-byte mapping request for a UDP port: version 0, opcode 1, reserved 0,
// internal port, suggested external port, lifetime 86400 (big-endian), then
// four zero bytes after the 12 bytes of the RFC's request.
QByteArray natPmpRequest(quint16 suggestedExternalPort, quint16 internalPort);

// A reply accepted for a request of `internalPort`: at least 16 bytes, version
// 0, opcode 129, result 0 and that internal port. Anything else is nothing.
std::optional<NatPmpResponse> parseNatPmpReply(const QByteArray& datagram, quint16 internalPort);

// Asks `gateway` to map a public UDP port to `internalPort`. Sent once; only
// an accepted reply (see parseNatPmpReply) from the gateway's address and
// NAT-PMP port completes it, every other datagram is ignored. Fails with an
// Exception "UDP socket read timed out after <ms> milliseconds." when no
// accepted reply came within the environment's time-out, or on a socket error.
QCoro::Task<NatPmpResponse> requestPortMapping(int suggestedExternalPort, QHostAddress gateway,
                                               int internalPort,
                                               NetworkEnvironment env = networkEnvironment());

// The gateway guessed for a local IPv4 address a.b.c.d: a.b.c.1. Nothing for
// an address that is not IPv4.
std::optional<QHostAddress> guessGateway(const QHostAddress& local);

// The gateway of the default route in `table`, the text of the kernel's
// routing table (/proc/net/route): of the lines whose destination and mask
// are 00000000 and whose flags hold RTF_UP and RTF_GATEWAY, the one with the
// lowest metric (the first of equals). Addresses are hex in the host's byte
// order (little-endian on PCs). Lines that do not read so are passed over;
// nothing when no line names a gateway.
std::optional<QHostAddress> defaultRouteGateway(const QString& table);
// The same, read from the file at `path`; nothing when it cannot be read.
std::optional<QHostAddress> defaultRouteGatewayFromFile(const QString& path);

// Asks the gateway that the environment knows first, then the guessed
// gateway of each local IPv4 address in turn (each gateway once), one after
// another, until one maps the port. A failed request counts as no reply.
// Nothing when none did.
QCoro::Task<std::optional<NatPmpResponse>> mapPortOnGateway(int suggestedExternalPort, int internalPort,
                                                            NetworkEnvironment env = networkEnvironment());

// The environment's local addresses that are IPv4, in order. Never fails:
// any failure answers an empty list.
QCoro::Task<QList<QHostAddress>> getLocalIPv4Addresses(NetworkEnvironment env = networkEnvironment());

// The device's public IPv4 address from the public-address service, or
// nothing on any failure (no address resolved, a status other than 200, a body
// without a valid "ip"). Never fails.
QCoro::Task<std::optional<QHostAddress>> getIPv4Address(NetworkEnvironment env = networkEnvironment());

// The text of the "ip" member of a public-address reply body that is a JSON
// object with a text "ip"; nothing otherwise.
std::optional<QString> publicAddressIn(const QByteArray& body);

// The public-address service's own address: "https://" + its host name (and
// the environment's port). A loopback host, such as a stand-in on this
// machine, has no certificate to show and is reached over plain http.
QUrl publicAddressServiceUrl(const NetworkEnvironment& env = networkEnvironment());

// One reply of the public-address service and how long it took, from just
// before the request went out to the arrival of the whole reply.
struct PublicAddressReply {
    int statusCode = 0;
    QByteArray body;
    std::chrono::microseconds elapsed{0};
};

// One GET of the service's own address (publicAddressServiceUrl) with
// "Accept: application/json", bounded by publicAddressCheckTimeout. Every
// status is a reply; fails when no whole reply arrived in time.
QCoro::Task<PublicAddressReply> queryPublicAddressService(NetworkEnvironment env = networkEnvironment());

// The ports a VPN endpoint asks for. Without ":" in the endpoint both are the
// listen port; otherwise the suggested external port is the number after the
// first ":" (0 when not a number) and the internal port is the listen port,
// or that number when the listen port is 0.
struct MappingPorts {
    int suggestedExternalPort = 0;
    int internalPort = 0;
    bool operator==(const MappingPorts&) const = default;
};
MappingPorts mappingPorts(const QString& endpoint, int listenPort);

// Takes the connections of the listening socket `fd` as they arrive, with
// accept4's `flags`, for as long as it lives; the socket stays its owner's.
// Each descriptor goes to `take`, whose it is from then on: a socket object
// that refuses a descriptor has closed it already. When an accept fails (out
// of descriptors, most likely) it logs `warning` and the error in `category`
// and tries again kRetry later: the connection waits in the socket's queue
// meanwhile, and the socket never stops listening.
class Acceptor {
public:
    // How long after a failed accept the next try comes.
    static constexpr std::chrono::milliseconds kRetry{500};

    Acceptor(int fd, int flags, std::function<void(int)> take, const QLoggingCategory& category,
             const char* warning);
    ~Acceptor();
    Acceptor(const Acceptor&) = delete;
    Acceptor& operator=(const Acceptor&) = delete;

private:
    // Accepts every connection that waits, until none does or an accept
    // fails.
    void acceptWaiting();

    int m_fd;
    int m_flags;
    std::function<void(int)> m_take;
    const QLoggingCategory& m_category;
    const char* m_warning;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_retry;
};

} // namespace corvane::net
