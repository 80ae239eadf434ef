// Decoding the text of files other programs write, and sorting texts for the screens.
#include "shared/localized_sort.h"
#include "shared/text_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

using namespace std::string_literals;

TEST(TextDecoding, EachEncodingDecodesStrictly)
{
    struct Case {
        std::string bytes;
        TextEncoding encoding;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        { "a\xC3\xA9", TextEncoding::UTF8, "a\xC3\xA9" },
        { "a\xE9", TextEncoding::UTF8, std::nullopt },
        { "abc", TextEncoding::ASCII, "abc" },
        { "a\xC3\xA9", TextEncoding::ASCII, std::nullopt },
        { "a\xE9\xFF", TextEncoding::ISOLatin1, "a\xC3\xA9\xC3\xBF" },
        { "\x1B$B$3$s\x1B(B!", TextEncoding::ISO2022JP, "\xE3\x81\x93\xE3\x82\x93!" },
        { "\x1B$B\xFF\xFF\x1B(B", TextEncoding::ISO2022JP, std::nullopt },
        { "caf\x8E \xA5", TextEncoding::MacOSRoman, "caf\xC3\xA9 \xE2\x80\xA2" },
        { "a\0\xE9\0"s, TextEncoding::UTF16LE, "a\xC3\xA9" },
        { "\0a\0"s, TextEncoding::UTF16BE, std::nullopt }, // a byte short
        { "\xD8\x3D\xDE\x00"s, TextEncoding::UTF16BE, "\xF0\x9F\x98\x80" },
        { "\0\0\0a"s, TextEncoding::UTF32BE, "a" },
        { "\0\0\x11\0"s, TextEncoding::UTF32LE, std::nullopt }, // above U+10FFFF
    };
    for (const auto& c : cases)
        EXPECT_EQ(decodeToUTF8(c.bytes, c.encoding), c.text) << c.bytes;

    // The first encoding that decodes wins.
    EXPECT_EQ(decodeFirstOf("\xE9", kTextFallbackEncodings), "\xC3\xA9");
    EXPECT_EQ(decodeFirstOf("\xE9", std::array { TextEncoding::UTF8, TextEncoding::MacOSRoman }), "\xC3\x88");
    EXPECT_EQ(decodeFirstOf("\xE9", std::array { TextEncoding::UTF8, TextEncoding::ASCII }), std::nullopt);
}

TEST(TextDecoding, ByteOrderMarksAndUTF16Lengths)
{
    EXPECT_EQ(detectByteOrderMark("\xEF\xBB\xBFx")->encoding, TextEncoding::UTF8);
    EXPECT_EQ(detectByteOrderMark("\xFF\xFE" "x")->encoding, TextEncoding::UTF16LE);
    EXPECT_EQ(detectByteOrderMark("\xFE\xFF")->encoding, TextEncoding::UTF16BE);
    EXPECT_EQ(detectByteOrderMark("\xFF\xFE\0\0"s)->encoding, TextEncoding::UTF32LE);
    EXPECT_EQ(detectByteOrderMark("\0\0\xFE\xFF"s)->encoding, TextEncoding::UTF32BE);
    EXPECT_FALSE(detectByteOrderMark("\xEF\xBB"));

    EXPECT_EQ(utf16Length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u); // a é € and a character above U+FFFF
    EXPECT_TRUE(hasUTF16LengthAtLeast("\xF0\x9F\x98\x80", 2));
    EXPECT_FALSE(hasUTF16LengthAtLeast("\xE2\x82\xAC\xE2\x82\xAC", 3));
    EXPECT_TRUE(hasUTF16LengthAtLeast(std::string(33, 'x'), 11));
}

TEST(LocalizedSort, IgnoresCaseButNotLettersInTheLocalesOrder)
{
    std::vector<std::string> texts { "\xC3\xB6l", "Zebra", "apple", "Apple", "ob", "\xC3\xA9t\xC3\xA9", "zoo" };
    auto english = texts;
    sortLocalizedCaseInsensitive(english, "en");
    EXPECT_EQ(english, (std::vector<std::string> { "apple", "Apple", "\xC3\xA9t\xC3\xA9", "ob", "\xC3\xB6l", "Zebra", "zoo" }));
    // Swedish sorts ö after z.
    auto swedish = texts;
    sortLocalizedCaseInsensitive(swedish, "sv");
    EXPECT_EQ(swedish, (std::vector<std::string> { "apple", "Apple", "\xC3\xA9t\xC3\xA9", "ob", "Zebra", "zoo", "\xC3\xB6l" }));
}

// Texts alike in their first letters are ordered by the rest; texts that differ in case only
// stay as given, or go by their bytes when asked.
TEST(LocalizedSort, OrdersBeyondCommonBeginningsAndBreaksTiesAsAsked)
{
    const std::vector<std::string_view> texts { "Tools for b", "tools for A", "Tools for a", "Tools", "Tools for a", "T" };
    EXPECT_EQ(localizedCaseInsensitiveOrder(texts, CollationTies::KeepOrder, "en"), (std::vector<std::size_t> { 5, 3, 1, 2, 4, 0 }));
    EXPECT_EQ(localizedCaseInsensitiveOrder(texts, CollationTies::ByBytes, "en"), (std::vector<std::size_t> { 5, 3, 2, 4, 1, 0 }));
}

} // namespace
} // namespace tw
