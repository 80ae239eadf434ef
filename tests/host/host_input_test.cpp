// The settings host's readers of what a browser sends, and what it hands to other programs.
#include "platform/linux/linux_url_opener.h"
#include "settings-host/form.h"
#include "settings-host/pane_services.h"
#include "settings-host/beneath_root.h"
#include "settings-host/request_guard.h"
#include "settings-host/route_table.h"
#include "settings-host/wav_preview.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace tw::host {
namespace {

// '+' decodes to a space and %XX to one byte, so "a+b%20c" becomes "a b c" and escapes can produce
// raw multi-byte text.
TEST(Form, ReadsFieldsStrictly)
{
    EXPECT_EQ(parseForm(""), Form {});
    EXPECT_EQ(parseForm("row=3&value=true"), (Form { { "row", "3" }, { "value", "true" } }));
    EXPECT_EQ(parseForm("subject=a+b%20c&body=%0A%e2%82%ac"), (Form { { "subject", "a b c" }, { "body", "\n\xe2\x82\xac" } }));
    EXPECT_EQ(parseForm("empty="), (Form { { "empty", "" } }));
    // Refused in turn: a field without '=', an empty name, a bad or short escape, a repeated name,
    // empty fields at either end or in the middle, and a bare '%' as name.
    for (const char* broken : { "row", "=3", "row=%zz", "row=%2", "row=1&row=2", "row=1&", "&row=1", "a=1&&b=2", "%=1" })
        EXPECT_FALSE(parseForm(broken)) << broken;
}

TEST(Form, IntegerFieldsAreWholeDecimalNumbers)
{
    // Edge values: a sign is allowed, but trailing letters, an empty value, a number beyond 64
    // bits and a leading space are not, and an absent field also yields nothing.
    const Form form { { "a", "42" }, { "b", "-1" }, { "c", "1x" }, { "d", "" }, { "e", "99999999999999999999" }, { "f", " 1" } };
    EXPECT_EQ(integerField(form, "a"), 42);
    EXPECT_EQ(integerField(form, "b"), -1);
    for (const char* bad : { "c", "d", "e", "f", "missing" })
        EXPECT_FALSE(integerField(form, bad)) << bad;
}

// Splits at the first '?' and puts at most one name=value pair into query, which is all the key
// cases here need.
HttpRequest request(std::string method, std::string path, std::map<std::string, std::string> headers)
{
    HttpRequest r;
    r.method = std::move(method);
    const std::size_t query = path.find('?');
    r.path = path.substr(0, query);
    if (query != std::string::npos) {
        const std::string pair = path.substr(query + 1);
        r.query.emplace(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
    }
    r.headers = std::move(headers);
    return r;
}

// Members initialise in declaration order: sessions uses key and profile, guard uses sessions, and
// each create call fills its string with the new session's cookie. The second session supplies a
// real token that belongs to someone else.
struct GuardFixture {
    DeviceProfile profile = *deviceProfileNamed("iphone");
    // The key is 32 characters, so "short key" below drops exactly one.
    const std::string key = std::string(32, 'k');
    SessionTable sessions { key, profile, SessionLimits {}, 2 };
    RequestGuard guard { 8080, sessions, "<p>open the printed address</p>" };
    std::string cookie;
    Session* session = sessions.create(cookie);
    std::string other;
    Session* otherSession = sessions.create(other);
};

// Every request needs the session's cookie and our own Host; a change also our Origin and the
// session's token. The key of the printed address is traded for a cookie, at the page only.
TEST(RequestGuard, OnlyTheSessionsOfThePrintedAddressGetIn)
{
    GuardFixture f;
    const std::string host = "127.0.0.1:8080";
    const std::string origin = "http://" + host;
    // Another cookie comes first, so the guard must find its cookie by name.
    const std::string cookie = std::string("a=b; ") + kSessionCookie + "=" + f.cookie;
    const std::string token = f.session->token();
    using H = std::map<std::string, std::string>;
    const H reader { { "host", host }, { "cookie", cookie } };
    const H writer { { "host", host }, { "cookie", cookie }, { "origin", origin }, { kTokenHeader, token } };
    // Copies the headers and replaces one; an empty value removes the header instead, as in "no
    // Host".
    auto with = [](H headers, const std::string& name, const std::string& value) {
        if (value.empty())
            headers.erase(name);
        else
            headers[name] = value;
        return headers;
    };
    struct Case {
        const char* name;
        HttpRequest request;
        int status; // 0: let through to its route
    } cases[] = {
        { "page", request("GET", "/", reader), 0 },
        { "read", request("GET", "/api/screens/1/rows", reader), 0 },
        { "sound", request("GET", "/api/sounds/1.wav", reader), 0 },
        { "page without cookie", request("GET", "/", { { "host", host } }), 403 },
        { "read without cookie", request("GET", "/api/entries", { { "host", host } }), 403 },
        { "script without cookie", request("GET", "/app.js", { { "host", host } }), 403 },
        { "unknown cookie", request("GET", "/api/device", with(reader, "cookie", std::string(kSessionCookie) + "=" + std::string(32, '0'))), 403 },
        { "key elsewhere than the page", request("GET", "/api/device?key=" + f.key, { { "host", host } }), 403 },
        { "wrong key", request("GET", "/?key=" + std::string(32, 'x'), { { "host", host } }), 403 },
        { "short key", request("GET", "/?key=" + f.key.substr(1), { { "host", host } }), 403 },
        { "printed address", request("GET", "/?key=" + f.key, { { "host", host } }), 303 },
        { "printed address again", request("GET", "/?key=" + f.key, reader), 303 },
        { "localhost", request("GET", "/", with(reader, "host", "localhost:8080")), 421 },
        { "no Host", request("GET", "/", with(reader, "host", "")), 421 },
        { "rebound name", request("GET", "/", with(reader, "host", "evil.example:8080")), 421 },
        { "other port", request("GET", "/", with(reader, "host", "127.0.0.1:8081")), 421 },
        { "IPv6 loopback", request("GET", "/", with(reader, "host", "[::1]:8080")), 421 },
        { "change", request("POST", "/api/open", writer), 0 },
        { "change without cookie", request("POST", "/api/open", with(writer, "cookie", "")), 403 },
        { "change without token", request("POST", "/api/open", with(writer, kTokenHeader, "")), 403 },
        { "change with a short token", request("POST", "/api/open", with(writer, kTokenHeader, token.substr(1))), 403 },
        { "change with another session's token", request("POST", "/api/open", with(writer, kTokenHeader, f.otherSession->token())), 403 },
        { "change without Origin", request("POST", "/api/open", with(writer, "origin", "")), 403 },
        { "change from the other name", request("POST", "/api/open", with(writer, "origin", "http://localhost:8080")), 403 },
        { "change from https", request("POST", "/api/open", with(writer, "origin", "https://" + host)), 403 },
        { "change from another page", request("POST", "/api/open", with(writer, "origin", "http://127.0.0.1:9090")), 403 },
        { "other method", request("DELETE", "/api/open", writer), 405 },
    };
    for (const Case& c : cases) {
        const Admission admission = f.guard.admit(c.request);
        // An empty answerNow means the request goes on to its route, which the case table writes
        // as status 0.
        EXPECT_EQ(admission.answerNow ? admission.answerNow->status : 0, c.status) << c.name;
        // trusted is set exactly for requests let through and for the key trade answered 303.
        EXPECT_EQ(admission.trusted, c.status == 0 || c.status == 303) << c.name;
    }
    // The refusal tells a visitor what to do.
    EXPECT_EQ(f.guard.admit(cases[3].request).answerNow->body, "<p>open the printed address</p>");
}

TEST(RequestGuard, ThePrintedAddressIsTradedForAStrictCookieAndLeavesTheAddressBar)
{
    GuardFixture f;
    // The printed address carries the key as a query on the guard's own host and port.
    EXPECT_EQ(f.guard.printedAddress(), "http://127.0.0.1:8080/?key=" + f.key);
    const Admission traded = f.guard.admit(request("GET", "/?key=" + f.key, { { "host", "127.0.0.1:8080" } }));
    ASSERT_TRUE(traded.answerNow);
    // The answer's headers are copied into a map so they can be looked up by name.
    std::map<std::string, std::string> headers(traded.answerNow->headers.begin(), traded.answerNow->headers.end());
    EXPECT_EQ(headers["Location"], "/");
    const std::string& setCookie = headers["Set-Cookie"];
    EXPECT_NE(setCookie.find("; HttpOnly"), std::string::npos) << setCookie;
    EXPECT_NE(setCookie.find("; SameSite=Strict"), std::string::npos) << setCookie;
    // The cookie value is the part before the first attribute. It must be 32 characters, differ
    // from the key, and name a session the table can find.
    const std::string cookie = cookieValue(setCookie.substr(0, setCookie.find(';')), kSessionCookie);
    EXPECT_EQ(cookie.size(), 32u);
    EXPECT_NE(cookie, f.key);
    Session* session = f.sessions.find(cookie);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->token().size(), 32u);
    // The token is a separate 32-character value, not the cookie again.
    EXPECT_NE(session->token(), cookie);
    // Opening the printed address again in a browser that has a session keeps that session.
    const Admission again = f.guard.admit(request("GET", "/?key=" + f.key,
        { { "host", "127.0.0.1:8080" }, { "cookie", std::string(kSessionCookie) + "=" + cookie } }));
    // The repeat visit still gets a 303, but without a new Set-Cookie.
    for (const auto& [name, value] : again.answerNow->headers)
        EXPECT_NE(name, "Set-Cookie");
}

TEST(RequestGuard, CookiesAreFoundByName)
{
    EXPECT_EQ(cookieValue("tidewatch_session=abc", "tidewatch_session"), "abc");
    EXPECT_EQ(cookieValue("x=1; tidewatch_session=abc; y=2", "tidewatch_session"), "abc");
    // A longer cookie name that merely ends in the wanted name does not match. Empty or unmatched
    // input gives an empty string.
    EXPECT_EQ(cookieValue("xtidewatch_session=abc", "tidewatch_session"), "");
    EXPECT_EQ(cookieValue("", "tidewatch_session"), "");
}

TEST(RunKey, KeysAreFreshAnd128Bits)
{
    auto a = newRunKey();
    auto b = newRunKey();
    ASSERT_TRUE(a && b);
    // 32 lowercase hex characters hold 128 bits; two calls that differ show each key is fresh.
    EXPECT_EQ(a->size(), 32u);
    EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*a, *b);
}

TEST(RouteTable, PatternsMatchWholePathsAndNumbers)
{
    std::uint64_t id = 0;
    EXPECT_TRUE(matchPattern("/api/device", "/api/device", id));
    EXPECT_FALSE(matchPattern("/api/device", "/api/device/", id));
    EXPECT_TRUE(matchPattern("/api/screens/{id}/rows", "/api/screens/12/rows", id));
    EXPECT_EQ(id, 12u);
    EXPECT_TRUE(matchPattern("/api/sounds/{id}.wav", "/api/sounds/3.wav", id));
    EXPECT_EQ(id, 3u);
    // {id} takes only a non-empty run of decimal digits that fits in 64 bits, with no sign and no
    // extra characters. The whole path must match, so a trailing slash or a missing segment fails.
    for (const char* no : { "/api/screens//rows", "/api/screens/-1/rows", "/api/screens/1x/rows", "/api/screens/99999999999999999999/rows",
             "/api/screens/1/rows/", "/api/screens/1", "/api/screens/+1/rows" })
        EXPECT_FALSE(matchPattern("/api/screens/{id}/rows", no, id)) << no;
    using H = int;
    const Route<H> routes[] = { { "GET", "/a/{id}", 1 }, { "POST", "/a/{id}", 2 }, { "POST", "/b", 3 } };
    // HEAD is served by the GET route. A path that matches only under other methods reports them
    // in allowed, as "POST" here. A path matching nothing leaves allowed empty.
    EXPECT_EQ(findRoute<H>(routes, "HEAD", "/a/7").route->handler, 1);
    EXPECT_EQ(findRoute<H>(routes, "POST", "/a/7").id, 7u);
    EXPECT_EQ(findRoute<H>(routes, "GET", "/b").allowed, "POST");
    EXPECT_EQ(findRoute<H>(routes, "GET", "/c").allowed, "");
}

TEST(UrlOpener, OpensOnlyWebAndMailAddresses)
{
    // The scheme is compared without regard to case. Only http, https and mailto pass; a newline
    // anywhere, a single slash after the scheme, an option-like string and the empty string are
    // refused.
    for (const char* yes : { "https://example.org/a?b=c", "http://example.org/", "HTTPS://EXAMPLE.ORG", "mailto:a@example.org?subject=x" })
        EXPECT_TRUE(isOpenableAddress(yes)) << yes;
    for (const char* no : { "file:///etc/passwd", "javascript:alert(1)", "--help", "", "ftp://example.org", "https://example.org/\nx", "https:/x" })
        EXPECT_FALSE(isOpenableAddress(no)) << no;
}

TEST(Mailto, RecipientsSubjectAndBodyAreEncoded)
{
    // The subject and body are percent-encoded, including ':', space, '#', '&', '=' and newlines,
    // so body text cannot add query fields of its own.
    EXPECT_EQ(mailtoAddress({ "help@example.org" }, "Mooringbell: 1.1.4", "\n\n###\nVersion: 1.1.4&x=y"),
        "mailto:help@example.org?subject=Mooringbell%3A%201.1.4&body=%0A%0A%23%23%23%0AVersion%3A%201.1.4%26x%3Dy");
    // Recipients are joined by commas; a '?' inside one becomes %3F while '@' is kept.
    EXPECT_EQ(mailtoAddress({ "a@x.org", "b?c@x.org" }, "", ""), "mailto:a@x.org,b%3Fc@x.org?subject=&body=");
}

// A file opened for the browser: the sound preview serves nothing that a link beneath the device
// root points at, whether the link is a directory on the way or the file itself.
class BeneathRoot : public ::testing::Test {
protected:
    // Builds root/Library/Sounds with a real sound, plus a copy outside the root in secret. Three
    // links lead out: an absolute directory link, a relative directory link and a file link.
    void SetUp() override
    {
        char pattern[] = "/tmp/tw-beneath-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        top = pattern;
        root = top + "/root";
        namespace fs = std::filesystem;
        fs::create_directories(root + "/Library/Sounds");
        fs::create_directories(top + "/secret");
        fs::copy_file(std::string(TW_SOURCE_DIR) + "/resources/Woohoo.caf", root + "/Library/Sounds/Woohoo.caf");
        fs::copy_file(std::string(TW_SOURCE_DIR) + "/resources/Woohoo.caf", top + "/secret/Woohoo.caf");
        fs::create_directory_symlink(top + "/secret", root + "/Library/Linked");
        // Resolved from root/Library/Sounds, the three ".." steps climb to Library, then root,
        // then top, so the link reaches top/secret.
        fs::create_directory_symlink("../../../secret", root + "/Library/Sounds/Relative");
        fs::create_symlink(top + "/secret/Woohoo.caf", root + "/Library/Sounds/Link.caf");
    }
    // Removing top also removes root, secret and every link.
    void TearDown() override { std::filesystem::remove_all(top); }

    std::string top;
    std::string root;
};

TEST_F(BeneathRoot, OnlyFilesBeneathTheRootWithoutLinksOpen)
{
    // Closes any descriptor it got, so each check leaks nothing and reports only whether the open
    // succeeded.
    auto opens = [](int fd) {
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    };
    EXPECT_TRUE(opens(openBeneath(root, "/Library/Sounds/Woohoo.caf")));
    // Repeated slashes and "." components are accepted.
    EXPECT_TRUE(opens(openBeneath(root, "//Library/./Sounds/Woohoo.caf")));
    // Refused: each of the three links, ".." climbing out, a missing file, a path without its
    // leading slash, and the empty path.
    for (const char* refused : { "/Library/Linked/Woohoo.caf", "/Library/Sounds/Relative/Woohoo.caf", "/Library/Sounds/Link.caf",
             "/Library/Sounds/../../../secret/Woohoo.caf", "/../secret/Woohoo.caf", "/Library/Sounds/missing.caf", "Library/Sounds/Woohoo.caf", "" })
        EXPECT_FALSE(opens(openBeneath(root, refused))) << refused;
    // The walk that stands in where the kernel lacks openat2 refuses the same.
    const int rootDirectory = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(rootDirectory, 0);
    // The walk takes a directory descriptor and a path relative to it, with no leading slash. It
    // refuses the same links and climbs, and also a path that ends in a directory.
    EXPECT_TRUE(opens(openBeneathByWalk(rootDirectory, "Library/Sounds/Woohoo.caf")));
    for (const char* refused : { "Library/Linked/Woohoo.caf", "Library/Sounds/Relative/Woohoo.caf", "Library/Sounds/Link.caf",
             "Library/Sounds/../../../secret/Woohoo.caf", "../secret/Woohoo.caf", "Library/Sounds/", "Library/Sounds/missing.caf" })
        EXPECT_FALSE(opens(openBeneathByWalk(rootDirectory, refused))) << refused;
    ::close(rootDirectory);
}

TEST_F(BeneathRoot, BundleSoundsBecomeWavAndAnythingElseIsSilent)
{
    auto wav = wavFromSoundFile(openBeneath(root, "/Library/Sounds/Woohoo.caf"));
    ASSERT_TRUE(wav);
    // A RIFF file starts with "RIFF" at bytes 0–3, and "WAVE" follows the 4-byte size at bytes
    // 8–11.
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    EXPECT_EQ(wav->substr(8, 4), "WAVE");
    EXPECT_GT(wav->size(), 10000u);
    // An invalid descriptor, a text file, a directory and an endless device each give nothing.
    EXPECT_FALSE(wavFromSoundFile(-1));
    EXPECT_FALSE(wavFromSoundFile(::open((std::string(TW_SOURCE_DIR) + "/README.md").c_str(), O_RDONLY | O_CLOEXEC)));
    EXPECT_FALSE(wavFromSoundFile(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    EXPECT_FALSE(wavFromSoundFile(::open("/dev/zero", O_RDONLY | O_CLOEXEC)));
}

} // namespace
} // namespace tw::host
