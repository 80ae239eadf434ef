// Which network addresses the service may fetch from: repositories live on the public internet, so
// addresses of this host, of its own network and of special ranges are refused unless allowed.
#pragma once

#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace tw::service {

// True for a public unicast address. False for loopback, private, carrier-grade NAT, link-local,
// unique-local, site-local, multicast, broadcast, unspecified, documentation and reserved ranges, in
// IPv4 and IPv6 (IPv4-mapped, IPv4-compatible, NAT64 and 6to4 forms are judged by their IPv4
// address), and for anything that is not an IPv4 or IPv6 address.
bool isPublicAddress(const sockaddr* address, socklen_t length);

// The same for an address literal ("192.0.2.1", "::1"); false when the text is no address.
bool isPublicAddress(std::string_view literal);

// True when address is one of interfaces (the port and an IPv6 scope do not count).
bool isAmong(const sockaddr* address, socklen_t length, const std::vector<sockaddr_storage>& interfaces);

// The addresses of this host's network interfaces, as they are now.
std::vector<sockaddr_storage> hostInterfaceAddresses();

// Whether the service may fetch from address: a public address that is not one of this host's own
// (a public address of the host reaches the host itself, as loopback would).
bool mayFetchFrom(const sockaddr* address, socklen_t length);

} // namespace tw::service
