// What instances read from one another and from the balancer in front: indexes in their shared form,
// and the PROXY protocol header that names a connection's client.
#include "service/index_codec.h"
#include "service/proxy_protocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace tw::service {
namespace {

// Grants requests until limit bytes have been granted in all and keeps the running total in taken,
// so a test can compare what the decoder charged with what it expected.
class CountingAllowance final : public MemoryAllowance {
public:
    explicit CountingAllowance(std::size_t limit)
        : m_limit(limit)
    {
    }
    bool take(std::size_t bytes) override
    {
        // Comparing with the remainder cannot overflow, because taken never exceeds m_limit; a
        // refused request leaves taken unchanged.
        if (bytes > m_limit - taken)
            return false;
        taken += bytes;
        return true;
    }
    std::size_t taken { 0 };

private:
    std::size_t m_limit;
};

// Names sharing a prefix ("com.example.alpha", "com.example.alphabet"), a version with a colon and
// a tilde, and a name and a version of several hundred bytes, so the round trip covers shared
// prefixes and long lengths.
RepositoryIndex sample()
{
    RepositoryIndex index;
    index.available = true;
    index.versions = { { "com.example.alpha", "1.0" }, { "com.example.alphabet", "2:1.0~beta" }, { "com.example.b", "0.9" },
        { "a", std::string(300, '7') }, { std::string(200, 'z'), "1" } };
    return index;
}

TEST(IndexCodecTest, ReadsBackWhatItWroteAndChargesItLikeARead)
{
    const auto index = sample();
    const std::string bytes = encodeIndex(index);
    EXPECT_EQ(bytes.substr(0, 5), std::string("TWIX\x01", 5));
    CountingAllowance allowance(1 << 20);
    // The second argument bounds how many names are accepted; the allowance is charged as entries
    // are read.
    const auto back = decodeIndex(bytes, 1000, &allowance);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->available);
    EXPECT_EQ(back->versions, index.versions);
    std::size_t charged = 0;
    for (const auto& [name, version] : index.versions)
        charged += entryFootprint(name.size(), version.size());
    // The amount charged must be exactly the sum of entryFootprint over the entries.
    EXPECT_EQ(allowance.taken, charged);

    // A repository that could not be read is shared as such, and names sharing a prefix store it once.
    const auto failed = decodeIndex(encodeIndex(RepositoryIndex {}), 1000);
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->available);
    RepositoryIndex similar;
    for (int i = 0; i < 100; ++i)
        similar.versions.emplace("com.example.some.long.name." + std::to_string(1000 + i), "1.0");
    // Raw, each entry is 34 bytes (a 31-byte name and "1.0"), 3400 in all; staying under 1200, 12
    // bytes an entry, holds only if the common 27-byte prefix is not stored again for each name.
    EXPECT_LT(encodeIndex(similar).size(), 100u * 12);
}

TEST(IndexCodecTest, RefusesWhatItDidNotWriteWhole)
{
    using namespace std::string_literals;
    const std::string good = encodeIndex(sample());
    ASSERT_TRUE(decodeIndex(good, 1000));
    // Each case differs from an acceptable input in the one way its label names, so a refusal
    // points at one check.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        { "empty", "" },
        { "cut short", good.substr(0, good.size() - 1) },
        { "cut in the header", good.substr(0, 5) },
        { "a byte too many", good + "x" },
        { "another format version", "TWIX\x02\x01\x00"s },
        { "another magic", "TWIY\x01\x01\x00"s },
        { "unknown flags", "TWIX\x01\x03\x00"s },
        { "names of a repository that could not be read", "TWIX\x01\x00\x01" "\x00\x01" "a\x01" "1"s },
        { "the same name twice", "TWIX\x01\x01\x02" "\x00\x01" "a\x01" "1" "\x01\x00\x01" "1"s },
        { "names out of order", "TWIX\x01\x01\x02" "\x00\x01" "b\x01" "1" "\x00\x01" "a\x01" "1"s },
        { "an empty name", "TWIX\x01\x01\x01" "\x00\x00\x01" "1"s },
        { "an empty version", "TWIX\x01\x01\x01" "\x00\x01" "a\x00"s },
        { "a prefix longer than the name before", "TWIX\x01\x01\x01" "\x05\x01" "a\x01" "1"s },
        { "more names than allowed", "TWIX\x01\x01\xe9\x07"s },
        { "a count that never ends", "TWIX\x01\x01\xff\xff\xff\xff\xff\xff"s },
        { "a version longer than any line", "TWIX\x01\x01\x01" "\x00\x01" "a\xff\xff\x7f"s },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(decodeIndex(c.bytes, 1000));
    }
    // Within the name bound but beyond the memory allowed: refused too.
    CountingAllowance scarce(entryFootprint(20, 5));
    EXPECT_FALSE(decodeIndex(good, 1000, &scarce));
}

// A PROXY protocol version 2 header: the 12-byte signature, the version in the high four bits with
// the command in the low four, the family byte, then the address length as two big-endian bytes;
// 16 bytes of addresses give 0x00 and 0x10.
std::string proxyHeader(unsigned char command, unsigned char family, std::string addresses)
{
    std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
    header.push_back(static_cast<char>(0x20 | command));
    header.push_back(static_cast<char>(family));
    header.push_back(static_cast<char>(addresses.size() >> 8));
    header.push_back(static_cast<char>(addresses.size() & 0xff));
    return header + addresses;
}

TEST(ProxyProtocolTest, ReadsTheClientAddressOrRefusesTheHeader)
{
    // 192.0.2.7:4000 to 10.0.0.1:443, then a type-length-value record that is not needed.
    const std::string ipv4 = std::string("\xc0\x00\x02\x07\x0a\x00\x00\x01\x0f\xa0\x01\xbb", 12) + std::string("\x04\x00\x01x", 4);
    // Family 0x11 is TCP over IPv4 and command 1 is PROXY; the trailing record lies inside the
    // declared length and is passed over.
    const auto header = parseProxyHeader(proxyHeader(1, 0x11, ipv4));
    ASSERT_TRUE(header);
    EXPECT_FALSE(header->local);
    const auto& in = reinterpret_cast<const sockaddr_in&>(header->source);
    EXPECT_EQ(in.sin_family, AF_INET);
    EXPECT_EQ(ntohl(in.sin_addr.s_addr), 0xc0000207u);
    EXPECT_EQ(ntohs(in.sin_port), 4000);

    // Two 16-byte addresses and two 2-byte ports make 36 bytes; the source set here is 2001::5.
    std::string ipv6(36, '\0');
    ipv6[0] = '\x20';
    ipv6[1] = '\x01';
    ipv6[15] = '\x05';
    const auto six = parseProxyHeader(proxyHeader(1, 0x21, ipv6));
    ASSERT_TRUE(six);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6&>(six->source).sin6_family, AF_INET6);
    EXPECT_EQ(reinterpret_cast<const sockaddr_in6&>(six->source).sin6_addr.s6_addr[15], 5);

    // The balancer's own checks say LOCAL and name nobody.
    const auto local = parseProxyHeader(proxyHeader(0, 0x00, ""));
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->local);

    // Text of the older version, bytes that are no PROXY header, fewer than the 12 bytes IPv4
    // needs, the Unix-socket family, command 2, a byte past the declared length and a header past
    // kMaxProxyHeaderBytes must all be refused.
    const struct {
        const char* what;
        std::string bytes;
    } refused[] = {
        { "a version 1 header", "PROXY TCP4 192.0.2.7 10.0.0.1 4000 443\r\n" },
        { "a TLS hello", std::string("\x16\x03\x01\x02\x00", 5) + std::string(40, '\0') },
        { "addresses cut short", proxyHeader(1, 0x11, ipv4.substr(0, 8)) },
        { "a Unix socket", proxyHeader(1, 0x31, std::string(216, '\0')) },
        { "an unknown command", proxyHeader(2, 0x11, ipv4) },
        { "longer than it says", proxyHeader(1, 0x11, ipv4) + "x" },
        { "longer than allowed", proxyHeader(1, 0x11, ipv4 + std::string(kMaxProxyHeaderBytes, '\0')) },
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(parseProxyHeader(c.bytes));
    }
}

} // namespace
} // namespace tw::service
