/*
 * Obtains a port mapping from the local router over NAT-PMP, finds the machine's local and public
 * IPv4 addresses, and accepts connections on a listening socket. The public coroutines take a
 * NetworkEnvironment by value, whose functions and limits say which gateway to ask, how to resolve
 * names and how long to wait. mapPortOnGateway gathers candidate gateways and hands them one at a
 * time to requestPortMapping, which sends natPmpRequest's bytes and filters answers through
 * parseNatPmpReply. The public address comes from a resolve step, an HTTP GET and publicAddressIn.
 * Acceptor shares no state with the rest.
 */
#include "utilities/net.h"

#include "utilities/async.h"
#include "utilities/background.h"
#include "utilities/debug.h"
#include "utilities/environment.h"
#include "utilities/exceptions.h"
#include "utilities/http.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QObject>
#include <QSocketNotifier>
#include <QUdpSocket>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/socket.h>

namespace corvane::net {

namespace {

QList<QHostAddress> interfaceAddresses() {
    QList<QHostAddress> found;
    try {
        const auto interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface& iface : interfaces) {
            if (iface.flags().testFlag(QNetworkInterface::IsLoopBack))
                continue;
            const auto entries = iface.addressEntries();
            for (const QNetworkAddressEntry& entry : entries) {
                const QHostAddress address = entry.ip();
                if (address.isLoopback() || address.isLinkLocal())
                    continue;
                found.append(address);
            }
        }
    } catch (...) {
        // A list cut short by a failure is thrown away, so callers see either the whole list or an
        // empty one.
        found.clear();
    }
    return found;
}

QList<QHostAddress> onlyIPv4(const QList<QHostAddress>& addresses) {
    QList<QHostAddress> out;
    for (const QHostAddress& a : addresses)
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            out.append(a);
    return out;
}

// A literal address skips the resolver: an IPv4 literal comes back as a list of one, an IPv6
// literal as an empty list. A time-out, a resolver error and a name with only IPv6 addresses also
// give an empty list, so callers need a single check.
QCoro::Task<QList<QHostAddress>> systemResolve(QString host, std::chrono::milliseconds timeout) {
    QHostAddress literal;
    if (literal.setAddress(host))
        co_return onlyIPv4({literal});

    Waker waker;
    auto result = std::make_shared<std::optional<QHostInfo>>();
    // The waker is the look-up's context object: once it is destroyed, Qt no longer calls the
    // callback, which keeps the raw pointer w from being used after this coroutine has ended.
    const int id = QHostInfo::lookupHost(host, &waker, [result, w = &waker](const QHostInfo& info) {
        *result = info;
        w->wake();
    });
    if (!result->has_value()) {
        auto waiting = waker.wait(timeout);
        const bool woke = co_await std::move(waiting);
        // The result is looked at again after a time-out, so an answer that arrived just as the
        // wait ran out is still used.
        if (!woke && !result->has_value()) {
            QHostInfo::abortHostLookup(id);
            qCDebug(lcTunnel) << "host look-up timed out for" << host;
            co_return QList<QHostAddress>{};
        }
    }
    if (!result->has_value() || (*result)->error() != QHostInfo::NoError)
        co_return QList<QHostAddress>{};
    QList<QHostAddress> addresses = onlyIPv4((*result)->addresses());
    co_return addresses;
}

// Built on first use, then replaced as a whole by setNetworkEnvironment. A coroutine already
// running keeps the copy it started with.
NetworkEnvironment& currentEnvironment() {
    static NetworkEnvironment env = defaultNetworkEnvironment();
    return env;
}

// What every request to the public-address service sends.
HttpHeaders publicAddressHeaders() {
    HttpHeaders headers;
    headers.insert(QStringLiteral("Accept"), QStringLiteral("application/json"));
    return headers;
}

void putBigEndian16(QByteArray& bytes, int at, quint16 value) {
    qToBigEndian<quint16>(value, reinterpret_cast<uchar*>(bytes.data()) + at);
}

} // namespace

NetworkEnvironment defaultNetworkEnvironment() {
    NetworkEnvironment env;
    const QHostAddress given(environment().gatewayAddress);
    if (given.protocol() == QAbstractSocket::IPv4Protocol) {
        env.gateway = [given] { return std::optional<QHostAddress>(given); };
        env.guessGateways = false;
    } else {
        env.gateway = [] { return defaultRouteGatewayFromFile(QStringLiteral("/proc/net/route")); };
    }
    env.localAddresses = [] { return interfaceAddresses(); };
    env.publicAddressHost = environment().publicAddressHost;
    if (environment().publicAddressPort > 0)
        env.publicAddressPort = quint16(environment().publicAddressPort);
    // The limit is copied into the function here, so a later change to the environment's
    // resolveTimeout does not reach this resolver.
    const auto timeout = env.resolveTimeout;
    env.resolve = [timeout](QString host) { return systemResolve(std::move(host), timeout); };
    return env;
}

const NetworkEnvironment& networkEnvironment() { return currentEnvironment(); }

void setNetworkEnvironment(NetworkEnvironment environment) { currentEnvironment() = std::move(environment); }

// The zero fill supplies the reserved bytes 2 and 3 and the tail from byte 12. An internal port of
// 51820 (0xCA6C) puts CA 6C at bytes 4 and 5, and the lifetime 86400 (0x00015180) puts 00 01 51 80
// at bytes 8 to 11.
QByteArray natPmpRequest(quint16 suggestedExternalPort, quint16 internalPort) {
    QByteArray bytes(16, '\0');
    bytes[0] = 0; // version
    bytes[1] = 1; // map a UDP port
    putBigEndian16(bytes, 4, internalPort);
    putBigEndian16(bytes, 6, suggestedExternalPort);
    qToBigEndian<quint32>(kMappingLifetimeSeconds, reinterpret_cast<uchar*>(bytes.data()) + 8);
    return bytes;
}

std::optional<NatPmpResponse> parseNatPmpReply(const QByteArray& datagram, quint16 internalPort) {
    // Must come first: the fields below are read up to byte 15 without further size checks.
    if (datagram.size() < 16)
        return std::nullopt;
    const auto* p = reinterpret_cast<const uchar*>(datagram.constData());
    // A reply's opcode is the request's plus 128, so 129 answers the UDP mapping request, opcode
    // 1.
    if (p[0] != 0 || p[1] != 128 + 1)
        return std::nullopt;
    NatPmpResponse reply;
    reply.resultCode = qFromBigEndian<quint16>(p + 2);
    // A refusal becomes nothing as well, so requestPortMapping passes over it and waits on until
    // its deadline.
    if (reply.resultCode != 0)
        return std::nullopt;
    if (qFromBigEndian<quint16>(p + 8) != internalPort)
        return std::nullopt;
    reply.externalPort = qFromBigEndian<quint16>(p + 10);
    reply.lifetime = qFromBigEndian<quint32>(p + 12);
    return reply;
}

QCoro::Task<NatPmpResponse> requestPortMapping(int suggestedExternalPort, QHostAddress gateway, int internalPort,
                                               NetworkEnvironment env) {
    // Checked before the casts to quint16 below, which would silently turn 65536 into port 0.
    if (suggestedExternalPort < 0 || suggestedExternalPort > 65535 || internalPort < 0 || internalPort > 65535)
        throw Exception(QStringLiteral("Port out of range."));
    if (gateway.protocol() != QAbstractSocket::IPv4Protocol)
        throw Exception(QStringLiteral("The gateway is not an IPv4 address."));

    const auto timeout = env.natPmpTimeout;
    const QString timeoutText = QStringLiteral("UDP socket read timed out after %1 milliseconds.")
                                    .arg(static_cast<qint64>(timeout.count()));

    QUdpSocket socket;
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        throw Exception(socket.errorString());

    const QByteArray request = natPmpRequest(quint16(suggestedExternalPort), quint16(internalPort));
    qCDebug(lcTunnel) << "NAT-PMP request to" << gateway.toString() << "internal port" << internalPort
                      << "suggested" << suggestedExternalPort;
    if (socket.writeDatagram(request, gateway, env.natPmpPort) != request.size())
        throw Exception(socket.errorString());

    Waker waker;
    QObject::connect(&socket, &QUdpSocket::readyRead, &waker, &Waker::wake);
    QObject::connect(&socket, &QUdpSocket::errorOccurred, &waker, &Waker::wake);

    // Fixed once for the whole request, so ignored datagrams do not extend it: with the default
    // 500 ms, a stray one after 200 ms leaves 300 ms to wait. The steady clock keeps changes of
    // the system time out of it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Empties the queue before each wait. QUdpSocket does not emit readyRead for later
        // datagrams while one is left unread, so a leftover could stall the loop until the
        // deadline.
        while (socket.hasPendingDatagrams()) {
            QByteArray datagram(int(qMax<qint64>(socket.pendingDatagramSize(), 0)), '\0');
            QHostAddress sender;
            quint16 senderPort = 0;
            const qint64 read = socket.readDatagram(datagram.data(), datagram.size(), &sender, &senderPort);
            if (read < 0) {
                const QString error = socket.errorString();
                qCDebug(lcTunnel) << "NAT-PMP socket error:" << error;
                throw Exception(error);
            }
            datagram.truncate(int(read));
            // The tolerant comparison lets a sender reported in IPv4-mapped IPv6 form equal the
            // plain IPv4 gateway.
            if (!sender.isEqual(gateway, QHostAddress::TolerantConversion) || senderPort != env.natPmpPort) {
                qCDebug(lcTunnel) << "NAT-PMP datagram from" << sender.toString() << senderPort << "ignored";
                continue;
            }
            const auto reply = parseNatPmpReply(datagram, quint16(internalPort));
            if (!reply) {
                qCDebug(lcTunnel) << "NAT-PMP datagram of" << datagram.size() << "bytes not accepted";
                continue;
            }
            qCDebug(lcTunnel) << "NAT-PMP mapped external port" << reply->externalPort << "lifetime"
                              << reply->lifetime;
            NatPmpResponse accepted = *reply;
            co_return accepted;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Tested after the queue is drained, so a reply that came at the last moment still counts.
        // The cast cuts fractions, so less than one millisecond left is a time-out.
        if (left.count() <= 0) {
            qCDebug(lcTunnel) << "NAT-PMP request to" << gateway.toString() << "timed out";
            throw Exception(timeoutText);
        }
        auto waiting = waker.wait(left);
        co_await std::move(waiting);
        // UnknownSocketError is what a socket without an error reports. While datagrams are
        // pending the error is held back, so that the loop reads those first.
        if (socket.error() != QAbstractSocket::UnknownSocketError && !socket.hasPendingDatagrams()) {
            const QString error = socket.errorString();
            qCDebug(lcTunnel) << "NAT-PMP socket error:" << error;
            throw Exception(error);
        }
    }
}

// Worked example on a little-endian machine: the gateway text 0101A8C0 becomes the number
// 0x0101A8C0, whose bytes in memory are C0 A8 01 01; read as big-endian they give 192.168.1.1.
// Flags 0003 qualify, 0001 do not, because such a route names no gateway.
std::optional<QHostAddress> defaultRouteGateway(const QString& table) {
    constexpr uint kRouteUp = 0x1;    // RTF_UP
    constexpr uint kViaGateway = 0x2; // RTF_GATEWAY
    const auto hex32 = [](const QString& field, bool* ok) {
        *ok = field.size() == 8;
        return *ok ? field.toUInt(ok, 16) : 0u;
    };
    std::optional<QHostAddress> best;
    uint bestMetric = 0;
    const QStringList lines = table.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
        const QStringList fields = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Guards the indexing up to fields[7]. The table's heading line has enough fields but
        // fails the hex parsing below, so it needs no case of its own.
        if (fields.size() < 8)
            continue;
        bool ok[5] = {};
        const uint destination = hex32(fields[1], &ok[0]);
        const uint gateway = hex32(fields[2], &ok[1]);
        const uint flags = fields[3].toUInt(&ok[2], 16);
        const uint metric = fields[6].toUInt(&ok[3], 10);
        const uint mask = hex32(fields[7], &ok[4]);
        if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }))
            continue;
        if (destination != 0 || mask != 0 || gateway == 0 ||
            (flags & (kRouteUp | kViaGateway)) != (kRouteUp | kViaGateway))
            continue;
        // Only a strictly lower metric replaces the route held so far: of 600, 100 and 100, the
        // second line wins.
        if (best && metric >= bestMetric)
            continue;
        // The kernel prints the address's bytes, in network order, as one
        // number in the host's order.
        best = QHostAddress(qFromBigEndian<quint32>(gateway));
        bestMetric = metric;
    }
    return best;
}

std::optional<QHostAddress> defaultRouteGatewayFromFile(const QString& path) {
    // A routing table of some thousand routes; more is not read.
    constexpr qint64 kMostRead = 1 << 20;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return defaultRouteGateway(QString::fromLatin1(file.read(kMostRead)));
}

std::optional<QHostAddress> guessGateway(const QHostAddress& local) {
    if (local.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    const QStringList parts = local.toString().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    QHostAddress gateway;
    if (!gateway.setAddress(parts[0] + QLatin1Char('.') + parts[1] + QLatin1Char('.') + parts[2] +
                            QStringLiteral(".1")))
        return std::nullopt;
    return gateway;
}

// The requests run one after another and each silent gateway costs a full natPmpTimeout: three of
// them take about 1.5 seconds at the default 500 ms.
QCoro::Task<std::optional<NatPmpResponse>> mapPortOnGateway(int suggestedExternalPort, int internalPort,
                                                            NetworkEnvironment env) {
    QList<QHostAddress> gateways;
    const std::optional<QHostAddress> known = env.gateway ? env.gateway() : std::nullopt;
    if (known && !known->isNull())
        gateways.append(*known);
    QList<QHostAddress> locals;
    if (env.guessGateways)
        locals = co_await getLocalIPv4Addresses(env);
    for (const QHostAddress& local : locals) {
        const auto guessed = guessGateway(local);
        if (!guessed)
            co_return std::nullopt;
        if (!gateways.contains(*guessed))
            gateways.append(*guessed);
    }
    for (const QHostAddress& gateway : gateways) {
        try {
            QHostAddress target = gateway;
            NatPmpResponse reply = co_await requestPortMapping(suggestedExternalPort, target, internalPort, env);
            if (reply.resultCode == 0) {
                std::optional<NatPmpResponse> found = reply;
                co_return found;
            }
        } catch (const std::exception& e) {
            qCDebug(lcTunnel) << "no port mapping from" << gateway.toString() << ":" << e.what();
        }
    }
    co_return std::nullopt;
}

QCoro::Task<QList<QHostAddress>> getLocalIPv4Addresses(NetworkEnvironment env) {
    try {
        QList<QHostAddress> all = env.localAddresses ? env.localAddresses() : QList<QHostAddress>{};
        QList<QHostAddress> addresses = onlyIPv4(all);
        co_return addresses;
    } catch (...) {
        co_return QList<QHostAddress>{};
    }
}

// Resolves the service's name first and connects to the resulting number, so the request travels
// over IPv4 and the service sees an IPv4 caller. Only the first resolved address is tried.
QCoro::Task<std::optional<QHostAddress>> getIPv4Address(NetworkEnvironment env) {
    try {
        if (!env.resolve)
            co_return std::nullopt;
        const QString host = env.publicAddressHost;
        QList<QHostAddress> resolved = co_await env.resolve(host);
        const QList<QHostAddress> addresses = onlyIPv4(resolved);
        if (addresses.isEmpty()) {
            qCDebug(lcTunnel) << "public-address service" << host << "did not resolve";
            co_return std::nullopt;
        }
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(addresses.first().toString());
        if (env.publicAddressPort)
            url.setPort(*env.publicAddressPort);
        url.setPath(QStringLiteral("/"));
        HttpHeaders headers = publicAddressHeaders();
        // The URL carries a number, so the service's name has to travel in this header for a
        // server that chooses its site by name.
        headers.insert(QStringLiteral("Host"), host);
        const auto timeout = env.publicAddressTimeout;
        HttpResponse response = co_await xhttp().get(url, headers, timeout);
        if (response.statusCode != 200) {
            qCDebug(lcTunnel) << "public-address service answered" << response.statusCode;
            co_return std::nullopt;
        }
        const std::optional<QString> ip = publicAddressIn(response.bodyBytes);
        QHostAddress address;
        if (!ip || !address.setAddress(*ip) || address.protocol() != QAbstractSocket::IPv4Protocol) {
            qCDebug(lcTunnel) << "public-address reply without a valid ip," << redact::body(response.bodyBytes);
            co_return std::nullopt;
        }
        std::optional<QHostAddress> found = address;
        co_return found;
    } catch (const std::exception& e) {
        qCDebug(lcTunnel) << "public-address look-up failed:" << e.what();
    } catch (...) {
        qCDebug(lcTunnel) << "public-address look-up failed";
    }
    co_return std::nullopt;
}

std::optional<QString> publicAddressIn(const QByteArray& body) {
    nlohmann::json json;
    try {
        json = decodeJson(body);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // An array or a bare value goes straight to end() and is refused like an object without the
    // member.
    const auto ip = json.is_object() ? json.find("ip") : json.end();
    if (ip == json.end() || !ip->is_string())
        return std::nullopt;
    return QString::fromStdString(ip->get<std::string>());
}

QUrl publicAddressServiceUrl(const NetworkEnvironment& env) {
    QUrl url;
    url.setScheme(isLoopbackHost(env.publicAddressHost) ? QStringLiteral("http") : QStringLiteral("https"));
    url.setHost(env.publicAddressHost);
    if (env.publicAddressPort)
        url.setPort(*env.publicAddressPort);
    url.setPath(QStringLiteral("/"));
    return url;
}

QCoro::Task<PublicAddressReply> queryPublicAddressService(NetworkEnvironment env) {
    const QUrl url = publicAddressServiceUrl(env);
    const HttpHeaders headers = publicAddressHeaders();
    QElapsedTimer clock;
    clock.start();
    HttpResponse response = co_await xhttp().get(url, headers, env.publicAddressCheckTimeout);
    PublicAddressReply reply;
    // Read as soon as the reply is in, before anything is moved out of it. The conversion cuts
    // fractions: 1999 ns become 1 µs.
    reply.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(clock.nsecsElapsed()));
    reply.statusCode = response.statusCode;
    reply.body = std::move(response.bodyBytes);
    co_return reply;
}

// With listen port 500, "host" gives {500, 500} and "host:41641" gives {41641, 500}; with listen
// port 0 the latter gives {41641, 41641}. Text from a second colon on is left out, so
// "host:41641:x" reads as 41641, while "host:" has no number and suggests 0.
MappingPorts mappingPorts(const QString& endpoint, int listenPort) {
    const int colon = endpoint.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return {listenPort, listenPort};
    const int next = endpoint.indexOf(QLatin1Char(':'), colon + 1);
    const QString text = endpoint.mid(colon + 1, next < 0 ? -1 : next - colon - 1);
    bool ok = false;
    int port = text.toInt(&ok);
    if (!ok)
        port = 0;
    return {port, listenPort != 0 ? listenPort : port};
}

// The descriptor must be non-blocking: acceptWaiting calls accept4 until it reports an empty
// queue, and on a blocking socket that last call would hold up the event loop. Both handlers
// capture this; the notifier and the timer are members, so their connections end with the object.
Acceptor::Acceptor(int fd, int flags, std::function<void(int)> take, const QLoggingCategory& category,
                   const char* warning)
    : m_fd(fd), m_flags(flags), m_take(std::move(take)), m_category(category), m_warning(warning),
      m_notifier(std::make_unique<QSocketNotifier>(qintptr(fd), QSocketNotifier::Read)) {
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { acceptWaiting(); });
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetry);
    QObject::connect(&m_retry, &QTimer::timeout, &m_retry, [this] {
        // Enabled before the accept, not after: when the accept fails again, acceptWaiting
        // switches the notifier off, and that must be the last word.
        m_notifier->setEnabled(true);
        acceptWaiting();
    });
}

// Defined here, where QSocketNotifier is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
Acceptor::~Acceptor() = default;

void Acceptor::acceptWaiting() {
    for (;;) {
        const int connection = ::accept4(m_fd, nullptr, nullptr, m_flags);
        if (connection >= 0) {
            // The callback must not destroy this Acceptor, because the loop goes on using its
            // members.
            m_take(connection);
            continue;
        }
        const int error = errno;
        // An interrupted call or a peer that gave up while queued says nothing about the
        // connections behind it, so the next accept follows at once.
        if (error == EINTR || error == ECONNABORTED)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        qCWarning(m_category) << m_warning << std::strerror(error);
        // The waiting connection keeps the socket readable, so an enabled notifier would fire
        // again and again and keep the event loop busy until the cause is gone.
        m_notifier->setEnabled(false);
        m_retry.start();
        return;
    }
}

} // namespace corvane::net
