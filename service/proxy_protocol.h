// The PROXY protocol header (version 2) that a load balancer such as HAProxy sends before a
// connection's own bytes, naming the address the connection really comes from.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include <sys/socket.h>

namespace tw::service {

constexpr std::size_t kProxyHeaderStart = 16; // signature, command, family, length
constexpr std::size_t kMaxProxyHeaderBytes = kProxyHeaderStart + 1024;

// The whole header's length from its first kProxyHeaderStart bytes; nullopt when they do not start
// a version 2 header, or announce one longer than kMaxProxyHeaderBytes.
std::optional<std::size_t> proxyHeaderLength(std::string_view start);

struct ProxyHeader {
    // The balancer speaking for itself (its health checks): no client address.
    bool local { false };
    sockaddr_storage source {}; // IPv4 or IPv6, when not local
};

// nullopt when header is not one whole version 2 header for a TCP connection (or a local one).
std::optional<ProxyHeader> parseProxyHeader(std::string_view header);

// Reads the header from a non-blocking socket by the deadline, not a byte beyond it.
std::optional<ProxyHeader> readProxyHeader(int socket, std::chrono::steady_clock::time_point deadline);

} // namespace tw::service
