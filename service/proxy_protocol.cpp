/*
 * Reads and parses a PROXY protocol version 2 header from an accepted socket to learn the client's
 * real source address. readProxyHeader receives the fixed start, then uses proxyHeaderLength to
 * learn how much more to read, then calls parseProxyHeader on exactly those bytes. LOCAL headers
 * are marked as local. TCP over IPv4 and IPv6 give a source address and port; every other case
 * gives nullopt.
 */
#include "service/proxy_protocol.h"

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>

namespace tw::service {

namespace {

// The twelve-byte signature that every version 2 header opens with.
constexpr std::string_view kSignature { "\r\n\r\n\0\r\nQUIT\n", 12 };
constexpr unsigned char kVersion2 = 0x20;
constexpr unsigned char kLocal = 0x0;
constexpr unsigned char kProxy = 0x1;
constexpr unsigned char kTcp4 = 0x11;
constexpr unsigned char kTcp6 = 0x21;

unsigned char byteAt(std::string_view text, std::size_t at)
{
    return static_cast<unsigned char>(text[at]);
}

} // namespace

std::optional<std::size_t> proxyHeaderLength(std::string_view start)
{
    if (start.size() < kProxyHeaderStart || start.substr(0, kSignature.size()) != kSignature || (byteAt(start, 12) & 0xf0) != kVersion2)
        return std::nullopt;
    // Bytes 14 and 15 give, high byte first, the number of address bytes; 0x00 0x0C adds 12 to the
    // fixed start.
    const std::size_t length = kProxyHeaderStart + (std::size_t(byteAt(start, 14)) << 8 | byteAt(start, 15));
    if (length > kMaxProxyHeaderBytes)
        return std::nullopt;
    return length;
}

std::optional<ProxyHeader> parseProxyHeader(std::string_view header)
{
    const auto length = proxyHeaderLength(header);
    // The header must be exactly one whole header, no shorter or longer.
    if (!length || *length != header.size())
        return std::nullopt;
    const unsigned char command = byteAt(header, 12) & 0x0f;
    const unsigned char family = byteAt(header, 13);
    const std::string_view addresses = header.substr(kProxyHeaderStart);
    ProxyHeader result;
    if (command == kLocal) {
        result.local = true; // whatever follows is to be ignored
        return result;
    }
    if (command != kProxy)
        return std::nullopt;
    // Source address, destination address, source port, destination port; type-length-value
    // records may follow and are not needed.
    if (family == kTcp4 && addresses.size() >= 12) {
        auto& in = reinterpret_cast<sockaddr_in&>(result.source);
        in.sin_family = AF_INET;
        std::memcpy(&in.sin_addr, addresses.data(), 4);
        std::memcpy(&in.sin_port, addresses.data() + 8, 2);
        return result;
    }
    // IPv6 needs 36 bytes: two 16-byte addresses, then the source port at offset 32.
    if (family == kTcp6 && addresses.size() >= 36) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(result.source);
        in6.sin6_family = AF_INET6;
        std::memcpy(&in6.sin6_addr, addresses.data(), 16);
        std::memcpy(&in6.sin6_port, addresses.data() + 32, 2);
        return result;
    }
    return std::nullopt;
}

std::optional<ProxyHeader> readProxyHeader(int socket, std::chrono::steady_clock::time_point deadline)
{
    std::string header;
    std::size_t wanted = kProxyHeaderStart;
    while (header.size() < wanted) {
        char buffer[kMaxProxyHeaderBytes];
        // It asks only for what the header still lacks, so no byte after the header is taken from
        // the socket.
        const ssize_t got = ::recv(socket, buffer, wanted - header.size(), 0);
        if (got > 0) {
            header.append(buffer, static_cast<std::size_t>(got));
            if (header.size() == kProxyHeaderStart) {
                const auto length = proxyHeaderLength(header);
                if (!length)
                    return std::nullopt;
                wanted = *length;
            }
            continue;
        }
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            return std::nullopt;
        // The time left is rounded up to whole milliseconds; once the deadline passes, or poll
        // times out or fails, the read gives up.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd readable { socket, POLLIN, 0 };
        if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0)
            return std::nullopt;
    }
    return parseProxyHeader(header);
}

} // namespace tw::service
