// The settings host's readers of what a browser sends, and what it hands to other programs.
#include "platform/linux/linux_url_opener.h"
#include "settings-host/form.h"
#include "settings-host/pane_services.h"
#include "settings-host/request_guard.h"
#include "settings-host/wav_preview.h"

#include <gtest/gtest.h>

namespace tw::host {
namespace {

TEST(Form, ReadsFieldsStrictly)
{
    EXPECT_EQ(parseForm(""), Form {});
    EXPECT_EQ(parseForm("row=3&value=true"), (Form { { "row", "3" }, { "value", "true" } }));
    EXPECT_EQ(parseForm("subject=a+b%20c&body=%0A%e2%82%ac"), (Form { { "subject", "a b c" }, { "body", "\n\xe2\x82\xac" } }));
    EXPECT_EQ(parseForm("empty="), (Form { { "empty", "" } }));
    for (const char* broken : { "row", "=3", "row=%zz", "row=%2", "row=1&row=2", "row=1&", "&row=1", "a=1&&b=2", "%=1" })
        EXPECT_FALSE(parseForm(broken)) << broken;
}

TEST(Form, IntegerFieldsAreWholeDecimalNumbers)
{
    const Form form { { "a", "42" }, { "b", "-1" }, { "c", "1x" }, { "d", "" }, { "e", "99999999999999999999" }, { "f", " 1" } };
    EXPECT_EQ(integerField(form, "a"), 42);
    EXPECT_EQ(integerField(form, "b"), -1);
    for (const char* bad : { "c", "d", "e", "f", "missing" })
        EXPECT_FALSE(integerField(form, bad)) << bad;
}

HttpRequest request(std::string method, std::map<std::string, std::string> headers)
{
    HttpRequest r;
    r.method = std::move(method);
    r.path = "/api/open";
    r.headers = std::move(headers);
    return r;
}

TEST(RequestGuard, OnlyOurOwnPageChangesAnything)
{
    const std::string token(64, 'a');
    RequestGuard guard(8080, token);
    const std::string host = "127.0.0.1:8080";
    struct Case {
        const char* name;
        HttpRequest request;
        int status; // 0: let through
    } cases[] = {
        { "GET", request("GET", { { "host", host } }), 0 },
        { "GET by the other name", request("GET", { { "host", "localhost:8080" } }), 0 },
        { "GET without Host", request("GET", {}), 421 },
        { "GET of a rebound name", request("GET", { { "host", "evil.example:8080" } }), 421 },
        { "GET of another port", request("GET", { { "host", "127.0.0.1:8081" } }), 421 },
        { "POST", request("POST", { { "host", host }, { "origin", "http://" + host }, { kTokenHeader, token } }), 0 },
        { "POST by the other name", request("POST", { { "host", "localhost:8080" }, { "origin", "http://localhost:8080" }, { kTokenHeader, token } }), 0 },
        { "POST from the other name's page", request("POST", { { "host", host }, { "origin", "http://localhost:8080" }, { kTokenHeader, token } }), 403 },
        { "POST without Origin", request("POST", { { "host", host }, { kTokenHeader, token } }), 403 },
        { "POST from https", request("POST", { { "host", host }, { "origin", "https://" + host }, { kTokenHeader, token } }), 403 },
        { "POST without token", request("POST", { { "host", host }, { "origin", "http://" + host } }), 403 },
        { "POST with a short token", request("POST", { { "host", host }, { "origin", "http://" + host }, { kTokenHeader, token.substr(1) } }), 403 },
        { "DELETE", request("DELETE", { { "host", host }, { "origin", "http://" + host }, { kTokenHeader, token } }), 405 },
    };
    for (const Case& c : cases) {
        auto refusal = guard.refusal(c.request);
        EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.name;
    }
    HttpRequest huge = cases[5].request;
    huge.bodyTooLarge = true;
    EXPECT_EQ(guard.refusal(huge)->status, 413);
}

TEST(RequestGuard, TokensAreFreshAndLong)
{
    auto a = makeRunToken();
    auto b = makeRunToken();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 64u);
    EXPECT_NE(*a, *b);
}

TEST(UrlOpener, OpensOnlyWebAndMailAddresses)
{
    for (const char* yes : { "https://example.org/a?b=c", "http://example.org/", "HTTPS://EXAMPLE.ORG", "mailto:a@example.org?subject=x" })
        EXPECT_TRUE(isOpenableAddress(yes)) << yes;
    for (const char* no : { "file:///etc/passwd", "javascript:alert(1)", "--help", "", "ftp://example.org", "https://example.org/\nx", "https:/x" })
        EXPECT_FALSE(isOpenableAddress(no)) << no;
}

TEST(Mailto, RecipientsSubjectAndBodyAreEncoded)
{
    EXPECT_EQ(mailtoAddress({ "help@example.org" }, "Mooringbell: 1.1.4", "\n\n###\nVersion: 1.1.4&x=y"),
        "mailto:help@example.org?subject=Mooringbell%3A%201.1.4&body=%0A%0A%23%23%23%0AVersion%3A%201.1.4%26x%3Dy");
    EXPECT_EQ(mailtoAddress({ "a@x.org", "b?c@x.org" }, "", ""), "mailto:a@x.org,b%3Fc@x.org?subject=&body=");
}

} // namespace
} // namespace tw::host

namespace tw::host {
namespace {

TEST(WavPreview, BundleSoundsBecomeWavAndAnythingElseIsSilent)
{
    auto wav = wavFromSoundFile(std::string(TW_SOURCE_DIR) + "/resources/Woohoo.caf");
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->substr(0, 4), "RIFF");
    EXPECT_EQ(wav->substr(8, 4), "WAVE");
    EXPECT_GT(wav->size(), 10000u);
    EXPECT_FALSE(wavFromSoundFile(std::string(TW_SOURCE_DIR) + "/resources/missing.caf"));
    EXPECT_FALSE(wavFromSoundFile(std::string(TW_SOURCE_DIR) + "/README.md"));
    EXPECT_FALSE(wavFromSoundFile(std::string(TW_SOURCE_DIR) + "/resources"));
    EXPECT_FALSE(wavFromSoundFile("/dev/zero"));
}

} // namespace
} // namespace tw::host
