// The transport's reading of a URL: what it connects to, what it asks for, and what it refuses
// before any connection.
#include "platform/linux/https_url.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

struct UrlCase {
    const char* url;
    bool accepted;
    const char* host = "";
    bool isAddress = false;
    int port = 443;
    const char* target = "";
    const char* hostField = "";
};

void PrintTo(const UrlCase& c, std::ostream* out)
{
    *out << '"' << c.url << '"';
}

class HttpsUrlTest : public testing::TestWithParam<UrlCase> { };

TEST_P(HttpsUrlTest, ReadsOrRefuses)
{
    const UrlCase& expected = GetParam();
    const auto url = parseHttpsUrl(expected.url);
    ASSERT_EQ(url.has_value(), expected.accepted);
    if (!url)
        return;
    EXPECT_EQ(url->host, expected.host);
    EXPECT_EQ(url->isAddress, expected.isAddress);
    EXPECT_EQ(url->port, expected.port);
    EXPECT_EQ(url->target, expected.target);
    EXPECT_EQ(url->hostField, expected.hostField);
}

INSTANTIATE_TEST_SUITE_P(Urls, HttpsUrlTest,
    testing::Values(UrlCase { "https://api.example.com/checkUpdatesV2.php?key=ab", true, "api.example.com", false, 443,
                        "/checkUpdatesV2.php?key=ab", "api.example.com" },
        UrlCase { "HTTPS://Api.Example.COM:8443", true, "api.example.com", false, 8443, "/", "api.example.com:8443" },
        UrlCase { "https://127.0.0.1:4443/a/b#part", true, "127.0.0.1", true, 4443, "/a/b", "127.0.0.1:4443" },
        UrlCase { "https://host?q=1", true, "host", false, 443, "/?q=1", "host" },
        UrlCase { "https://[::1]:8443/x", true, "::1", true, 8443, "/x", "[::1]:8443" },
        UrlCase { "https://[2001:DB8::1]/", true, "2001:db8::1", true, 443, "/", "[2001:db8::1]" },
        // Refused: other schemes, no host, user information, bad ports, text a request line cannot carry.
        UrlCase { "http://api.example.com/", false }, UrlCase { "ftp://api.example.com/", false },
        UrlCase { "api.example.com/x", false }, UrlCase { "https:/api.example.com/", false },
        UrlCase { "https://", false }, UrlCase { "https:///path", false }, UrlCase { "https://:443/", false },
        UrlCase { "https://user:secret@api.example.com/", false }, UrlCase { "https://api.example.com:0/", false },
        UrlCase { "https://api.example.com:65536/", false }, UrlCase { "https://api.example.com:44a/", false },
        UrlCase { "https://api.example.com:/", false }, UrlCase { "https://api.example.com/a b", false },
        UrlCase { "https://api.example.com/a\r\nX-Injected: 1", false }, UrlCase { "https://api.exa%6dple.com/", false },
        UrlCase { "https://[::1/", false }, UrlCase { "https://[not-an-address]/", false },
        UrlCase { "https://[fe80::1%25eth0]/", false }, UrlCase { "https://[::1]x/", false },
        UrlCase { "https://127.1/", false }, UrlCase { "https://999.0.0.1/", false }));

} // namespace
} // namespace tw
