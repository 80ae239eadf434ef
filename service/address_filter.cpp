/*
 * Decides whether the service may connect to a socket address. isPublicAddress checks that the
 * length covers the family's structure, copies the address out and passes its bytes to isPublic4,
 * which matches a table of refused IPv4 blocks, or to isPublic6, which refuses special IPv6 ranges
 * and judges forms carrying an IPv4 address by that address. mayFetchFrom also refuses any address
 * that isAmong finds among the host's interfaces, read fresh by hostInterfaceAddresses at each
 * call. The literal overload parses text with inet_pton and then takes the same path.
 */
#include "service/address_filter.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

namespace tw::service {

namespace {

// A refused IPv4 block: the network in host byte order with its host bits zero, and the prefix as
// a bit count from 0 to 32.
struct Range4 {
    std::uint32_t network;
    int prefix;
};

// Packs four octets with the first one highest, in host byte order: ipv4(192, 168, 0, 0) is
// 0xC0A80000.
constexpr std::uint32_t ipv4(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Each network has zeros beyond its prefix, which the masked comparison in isPublic4 depends on;
// an entry with host bits set would never match anything.
constexpr std::array<Range4, 16> kRefused4 { {
    { ipv4(0, 0, 0, 0), 8 },       // "this network", unspecified
    { ipv4(10, 0, 0, 0), 8 },      // private
    { ipv4(100, 64, 0, 0), 10 },   // carrier-grade NAT
    { ipv4(127, 0, 0, 0), 8 },     // loopback
    { ipv4(169, 254, 0, 0), 16 },  // link-local
    { ipv4(172, 16, 0, 0), 12 },   // private
    { ipv4(192, 0, 0, 0), 24 },    // protocol assignments
    { ipv4(192, 0, 2, 0), 24 },    // documentation
    { ipv4(192, 88, 99, 0), 24 },  // 6to4 relay anycast
    { ipv4(192, 168, 0, 0), 16 },  // private
    { ipv4(198, 18, 0, 0), 15 },   // benchmarking
    { ipv4(198, 51, 100, 0), 24 }, // documentation
    { ipv4(203, 0, 113, 0), 24 },  // documentation
    { ipv4(224, 0, 0, 0), 4 },     // multicast
    { ipv4(240, 0, 0, 0), 4 },     // reserved, broadcast
    { ipv4(255, 255, 255, 255), 32 },
} };

bool isPublic4(std::uint32_t address)
{
    for (const auto& range : kRefused4) {
        const std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - range.prefix);
        if ((address & mask) == range.network)
            return false;
    }
    return true;
}

// bytes must hold four octets in network order, as inside an IPv6 address; the result is in the
// host order the table uses.
std::uint32_t embedded4(const unsigned char* bytes)
{
    return ipv4(bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Compares the first prefix.size() bytes, so bytes must have at least that many; the IPv6 callers
// pass all 16.
bool hasPrefix(const unsigned char* bytes, std::initializer_list<unsigned char> prefix)
{
    return std::memcmp(bytes, prefix.begin(), prefix.size()) == 0;
}

bool isPublic6(const unsigned char* b)
{
    static constexpr unsigned char kZeros[12] = {};
    // ::/96 holds the unspecified address, loopback and the old IPv4-compatible form.
    if (std::memcmp(b, kZeros, 12) == 0)
        return false;
    // ::ffff:a.b.c.d (IPv4-mapped) reaches the IPv4 address itself.
    if (std::memcmp(b, kZeros, 10) == 0 && b[10] == 0xff && b[11] == 0xff)
        return isPublic4(embedded4(b + 12));
    // 64:ff9b::/96 (NAT64) and 2002::/16 (6to4) carry an IPv4 address that a gateway would reach.
    if (hasPrefix(b, { 0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0 }))
        return isPublic4(embedded4(b + 12));
    // In 6to4 the IPv4 address follows the two prefix bytes, at bytes 2 to 5.
    if (hasPrefix(b, { 0x20, 0x02 }))
        return isPublic4(embedded4(b + 2));
    if (hasPrefix(b, { 0x00, 0x64, 0xff, 0x9b, 0x00, 0x01 })) // local-use NAT64
        return false;
    if (hasPrefix(b, { 0x01, 0x00, 0, 0, 0, 0, 0, 0 })) // discard
        return false;
    if (hasPrefix(b, { 0x20, 0x01, 0x0d, 0xb8 })) // documentation
        return false;
    if (hasPrefix(b, { 0x20, 0x01, 0x00, 0x00 })) // Teredo: the far end is not what it seems
        return false;
    if ((b[0] & 0xfe) == 0xfc) // fc00::/7 unique-local
        return false;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) // fe80::/10 link-local
        return false;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) // fec0::/10 site-local
        return false;
    if (b[0] == 0xff) // multicast
        return false;
    // Only the global unicast range 2000::/3 is public.
    return (b[0] & 0xe0) == 0x20;
}

} // namespace

// The length must cover the whole structure of its family; a shorter length, a null pointer or any
// other family gives false.
bool isPublicAddress(const sockaddr* address, socklen_t length)
{
    if (!address)
        return false;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in in;
        // Copied out rather than cast, so the caller's buffer needs no particular alignment.
        std::memcpy(&in, address, sizeof in);
        return isPublic4(ntohl(in.sin_addr.s_addr));
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6;
        std::memcpy(&in6, address, sizeof in6);
        return isPublic6(in6.sin6_addr.s6_addr);
    }
    return false;
}

// Compares only the family and the address bytes, so port, flow information and scope may differ.
// A null address, an empty list or a length too short for the family gives false.
bool isAmong(const sockaddr* address, socklen_t length, const std::vector<sockaddr_storage>& interfaces)
{
    if (!address)
        return false;
    for (const auto& candidate : interfaces) {
        if (candidate.ss_family != address->sa_family)
            continue;
        if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
            sockaddr_in a, b;
            std::memcpy(&a, address, sizeof a);
            std::memcpy(&b, &candidate, sizeof b);
            if (a.sin_addr.s_addr == b.sin_addr.s_addr)
                return true;
        } else if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
            sockaddr_in6 a, b;
            std::memcpy(&a, address, sizeof a);
            std::memcpy(&b, &candidate, sizeof b);
            if (std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0)
                return true;
        }
    }
    return false;
}

// Returns an empty list when getifaddrs fails. Entries with no address or of other families are
// skipped, and each kept address sits in a zeroed sockaddr_storage, copied at its family's size.
std::vector<sockaddr_storage> hostInterfaceAddresses()
{
    std::vector<sockaddr_storage> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || (entry->ifa_addr->sa_family != AF_INET && entry->ifa_addr->sa_family != AF_INET6))
            continue;
        sockaddr_storage address {};
        std::memcpy(&address, entry->ifa_addr, entry->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
        addresses.push_back(address);
    }
    // The addresses were copied out, so the list can be freed before returning.
    freeifaddrs(list);
    return addresses;
}

// Because of the &&, the interfaces are read only for an address that is already public.
bool mayFetchFrom(const sockaddr* address, socklen_t length)
{
    // Interfaces are read at each connection: addresses come and go.
    return isPublicAddress(address, length) && !isAmong(address, length, hostInterfaceAddresses());
}

bool isPublicAddress(std::string_view literal)
{
    // inet_pton needs a terminated string, which a string_view does not promise.
    const std::string text(literal);
    sockaddr_in in {};
    if (inet_pton(AF_INET, text.c_str(), &in.sin_addr) == 1) {
        in.sin_family = AF_INET;
        return isPublicAddress(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    }
    sockaddr_in6 in6 {};
    if (inet_pton(AF_INET6, text.c_str(), &in6.sin6_addr) == 1) {
        in6.sin6_family = AF_INET6;
        return isPublicAddress(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
    }
    return false;
}

} // namespace tw::service
