// Which network addresses the service may fetch from: repositories live on the public internet, so
// addresses of this host, of its own network and of special ranges are refused unless allowed.
#pragma once

#include <string_view>

#include <sys/socket.h>

namespace tw::service {

// True for a public unicast address. False for loopback, private, carrier-grade NAT, link-local,
// unique-local, site-local, multicast, broadcast, unspecified, documentation and reserved ranges, in
// IPv4 and IPv6 (IPv4-mapped, IPv4-compatible, NAT64 and 6to4 forms are judged by their IPv4
// address), and for anything that is not an IPv4 or IPv6 address.
bool isPublicAddress(const sockaddr* address, socklen_t length);

// The same for an address literal ("192.0.2.1", "::1"); false when the text is no address.
bool isPublicAddress(std::string_view literal);

} // namespace tw::service
