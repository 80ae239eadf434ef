// Addresses the service refuses to fetch from unless told otherwise. Judged on literals only:
// nothing here connects anywhere.
#include "service/address_filter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tw::service {
namespace {

// Every literal here must be refused: loopback, private and shared ranges, link-local, multicast,
// broadcast, reserved and documentation blocks in both families, IPv6 forms that carry an inside
// IPv4 address (mapped, compatible, NAT64, 6to4, tunnel prefixes), and text that does not parse as
// an address at all.
TEST(AddressFilterTest, RefusesInsideAndSpecialAddresses)
{
    for (const char* address : {
             "127.0.0.1", "127.255.0.9", "10.0.0.1", "10.255.255.255", "172.16.0.1", "172.31.255.1", "192.168.1.1",
             "169.254.169.254", "100.64.0.1", "0.0.0.0", "0.1.2.3", "224.0.0.1", "239.255.255.250", "255.255.255.255",
             "240.0.0.1", "192.0.2.1", "198.18.0.1",
             "::", "::1", "fc00::1", "fd12:3456::1", "fe80::1", "febf::1", "fec0::1", "ff02::1", "2001:db8::1",
             "::ffff:127.0.0.1", "::ffff:10.0.0.1", "::ffff:169.254.169.254", "::127.0.0.1", "64:ff9b::a00:1",
             "2002:c0a8:101::1", "2001:0:4136:e378::1", "100::1", "4000::1",
             "not an address", "", "127.0.0.1.example" }) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(isPublicAddress(address));
    }
}

TEST(AddressFilterTest, AllowsPublicAddresses)
{
    // The IPv4 neighbours just outside refused ranges (172.15, 172.32, 192.169, 100.128) check the
    // range edges, and the mapped, NAT64 and 6to4 forms are allowed here because the IPv4 address
    // they carry is public.
    for (const char* address : { "93.184.216.34", "8.8.8.8", "172.32.0.1", "172.15.255.255", "192.169.0.1", "100.128.0.1", "11.0.0.1",
             "2606:4700:4700::1111", "2a00:1450:4001::1", "::ffff:93.184.216.34", "64:ff9b::808:808", "2002:5db8:d822::1" }) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(isPublicAddress(address));
    }
}

// Tries IPv4 first, then IPv6; a literal that parses as neither leaves the storage zeroed with no
// family set.
sockaddr_storage addressOf(const char* literal)
{
    sockaddr_storage address {};
    // Both views alias the same zeroed storage, and only the one whose parse succeeds gets its
    // family set.
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_pton(AF_INET, literal, &in->sin_addr) == 1)
        in->sin_family = AF_INET;
    else if (inet_pton(AF_INET6, literal, &in6->sin6_addr) == 1)
        in6->sin6_family = AF_INET6;
    return address;
}

TEST(AddressFilterTest, RefusesTheHostsOwnAddressesEvenWhenPublic)
{
    // A public address that is one of the host's interfaces reaches the host itself.
    const std::vector<sockaddr_storage> interfaces { addressOf("93.184.216.34"), addressOf("2606:4700::6810:85e5") };
    // Each literal equal to an interface address is found, in whichever family it was parsed.
    for (const char* own : { "93.184.216.34", "2606:4700::6810:85e5" }) {
        SCOPED_TRACE(own);
        const auto address = addressOf(own);
        EXPECT_TRUE(isAmong(reinterpret_cast<const sockaddr*>(&address), sizeof address, interfaces));
    }
    // Addresses one past each interface address are not among them, nor is the IPv4-mapped form of
    // a neighbour.
    for (const char* other : { "93.184.216.35", "2606:4700::6810:85e6", "::ffff:93.184.216.35" }) {
        SCOPED_TRACE(other);
        const auto address = addressOf(other);
        EXPECT_FALSE(isAmong(reinterpret_cast<const sockaddr*>(&address), sizeof address, interfaces));
    }
    // Whatever this host's interfaces are, none of their addresses may be fetched from.
    const auto own = hostInterfaceAddresses();
    EXPECT_FALSE(own.empty()); // loopback at least
    // mayFetchFrom must refuse each of the host's own addresses, whatever isPublicAddress would
    // say of them.
    for (const auto& address : own)
        EXPECT_FALSE(mayFetchFrom(reinterpret_cast<const sockaddr*>(&address), sizeof address));
    const auto outside = addressOf("8.8.8.8");
    // An outside public address may be fetched from only if this host does not own it, so the
    // expectation is derived from isAmong rather than fixed to true.
    EXPECT_EQ(mayFetchFrom(reinterpret_cast<const sockaddr*>(&outside), sizeof outside), !isAmong(reinterpret_cast<const sockaddr*>(&outside), sizeof outside, own));
}

} // namespace
} // namespace tw::service
