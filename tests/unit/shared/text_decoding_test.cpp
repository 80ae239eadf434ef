// Decoding the text of files other programs write, and sorting texts for the screens.
#include "shared/localized_sort.h"
#include "shared/text_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <numeric>
#include <random>
#include <string>
#include <unicode/ucol.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>

namespace tw {
namespace {

using namespace std::string_literals;

// decodeToUTF8 gives nullopt instead of replacing bytes the chosen encoding cannot take.
TEST(TextDecoding, EachEncodingDecodesStrictly)
{
    struct Case {
        std::string bytes;
        TextEncoding encoding;
        std::optional<std::string> text;
    };
    // The rows reject invalid UTF-8, bytes above 0x7F in ASCII, invalid bytes inside an
    // ISO-2022-JP escape, an odd UTF-16 length and a UTF-32 value above U+10FFFF; every byte is
    // valid Latin-1, and a UTF-16 surrogate pair gives one four-byte UTF-8 character.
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
    // UTF-8 rejects the lone byte, so Mac OS Roman decides, and its result differs from the
    // Latin-1 one: the order of the list changes the text.
    EXPECT_EQ(decodeFirstOf("\xE9", std::array { TextEncoding::UTF8, TextEncoding::MacOSRoman }), "\xC3\x88");
    // When every encoding in the list fails, the result is nullopt.
    EXPECT_EQ(decodeFirstOf("\xE9", std::array { TextEncoding::UTF8, TextEncoding::ASCII }), std::nullopt);
}

TEST(TextDecoding, ByteOrderMarksAndUTF16Lengths)
{
    EXPECT_EQ(detectByteOrderMark("\xEF\xBB\xBFx")->encoding, TextEncoding::UTF8);
    EXPECT_EQ(detectByteOrderMark("\xFF\xFE" "x")->encoding, TextEncoding::UTF16LE);
    EXPECT_EQ(detectByteOrderMark("\xFE\xFF")->encoding, TextEncoding::UTF16BE);
    // These four bytes also begin with the UTF-16LE mark; the longer UTF-32LE mark is expected to
    // win.
    EXPECT_EQ(detectByteOrderMark("\xFF\xFE\0\0"s)->encoding, TextEncoding::UTF32LE);
    EXPECT_EQ(detectByteOrderMark("\0\0\xFE\xFF"s)->encoding, TextEncoding::UTF32BE);
    // An incomplete UTF-8 mark gives no result.
    EXPECT_FALSE(detectByteOrderMark("\xEF\xBB"));

    // utf16Length counts UTF-16 code units: 1 + 1 + 1 + 2 = 5.
    EXPECT_EQ(utf16Length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u); // a é € and a character above U+FFFF
    EXPECT_TRUE(hasUTF16LengthAtLeast("\xF0\x9F\x98\x80", 2));
    // Two three-byte characters are only 2 units although they take 6 bytes, so units are counted,
    // not bytes.
    EXPECT_FALSE(hasUTF16LengthAtLeast("\xE2\x82\xAC\xE2\x82\xAC", 3));
    // 33 one-byte characters are 33 units, at least 11.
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
    // Only the locale changes the order: the same texts sorted for "sv" place the text beginning
    // with ö last.
    sortLocalizedCaseInsensitive(swedish, "sv");
    EXPECT_EQ(swedish, (std::vector<std::string> { "apple", "Apple", "\xC3\xA9t\xC3\xA9", "ob", "Zebra", "zoo", "\xC3\xB6l" }));
}

// Texts alike in their first letters are ordered by the rest; texts that differ in case only
// stay as given, or go by their bytes when asked.
TEST(LocalizedSort, OrdersBeyondCommonBeginningsAndBreaksTiesAsAsked)
{
    // Rows 1, 2 and 4 are equal ignoring case. KeepOrder leaves them as 1, 2, 4; ByBytes puts 2
    // and 4 before 1 because 'T' (0x54) is below 't' (0x74); ByBytesLastOfEqual keeps only index 4
    // of the identical texts 2 and 4.
    const std::vector<std::string_view> texts { "Tools for b", "tools for A", "Tools for a", "Tools", "Tools for a", "T" };
    EXPECT_EQ(localizedCaseInsensitiveOrder(texts, CollationTies::KeepOrder, "en"), (std::vector<std::size_t> { 5, 3, 1, 2, 4, 0 }));
    EXPECT_EQ(localizedCaseInsensitiveOrder(texts, CollationTies::ByBytes, "en"), (std::vector<std::size_t> { 5, 3, 2, 4, 1, 0 }));
    EXPECT_EQ(localizedCaseInsensitiveOrder(texts, CollationTies::ByBytesLastOfEqual, "en"), (std::vector<std::size_t> { 5, 3, 4, 1, 0 }));
}

// Random texts: ASCII of every kind (controls, punctuation, digits, both cases, letters some
// locales join, as in "ch", "aa" and "ll"), some with accented or other letters, some alike in
// long beginnings or differing in case only, some longer than a name usually is.
std::vector<std::string> randomTexts(std::mt19937& random, std::size_t count)
{
    // The spaces let a text hold several words, and the digits and punctuation mix with the
    // letters.
    const std::string letters = "aAbBcChHlLsSzZ  -.1209";
    const std::string others[] = { "\xC3\xA9", "\xC3\x85", "\xC5\x82", "\xCE\xB1", "\xE3\x81\x82", "l\xC2\xB7", "e\xCC\x81" };
    const std::string beginnings[] = { "", "Package manager for ", "package Manager For " };
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        // The shared beginnings give many texts a long common start.
        std::string text = beginnings[random() % 3];
        // One text in eight is 200 to 399 pieces long; the rest are 0 to 13.
        const std::size_t length = random() % 8 == 0 ? 200 + random() % 200 : random() % 14;
        for (std::size_t at = 0; at < length; ++at) {
            // A piece is from others one time in 16, any byte 1 to 127 three times in 16, and from
            // letters otherwise.
            const unsigned kind = random() % 16;
            if (kind == 0)
                text += others[random() % std::size(others)];
            else if (kind < 4)
                text += static_cast<char>(1 + random() % 127);
            else
                text += letters[random() % letters.size()];
        }
        texts.push_back(text);
        // One text in eight is pushed again, half the time with the case of its ASCII letters
        // flipped by XOR 0x20, so both identical texts and case-only twins occur.
        if (random() % 8 == 0) {
            if (random() % 2)
                std::transform(text.begin(), text.end(), text.begin(), [](char c) { return c ^ (std::isalpha(static_cast<unsigned char>(c)) ? 0x20 : 0); });
            texts.push_back(text);
        }
    }
    return texts;
}

// The order is that of the collator's own keys, in collations with and without tailoring and with
// their options set otherwise, however each text's key is made.
TEST(LocalizedSort, OrdersAsTheCollatorComparesTexts)
{
    // The root collation, tailored locales and ones whose options are set by -u- keywords.
    const char* const locales[] = { "", "en", "da", "cs", "es@collation=traditional", "fr_CA", "sv", "en-u-kn", "en-u-ka-shifted",
        "en-u-kc", "en-u-kr-latn-digit" };
    // A fixed seed makes the texts the same on every run; each locale gets new texts because the
    // generator goes on.
    std::mt19937 random(19);
    for (const char* locale : locales) {
        const std::vector<std::string> texts = randomTexts(random, 1500);
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        UErrorCode status = U_ZERO_ERROR;
        UCollator* collator = ucol_open(locale, &status);
        ASSERT_TRUE(U_SUCCESS(status)) << locale;
        // Secondary strength makes the collator ignore case while accents still count, which is
        // the comparison the sort is held to.
        ucol_setStrength(collator, UCOL_SECONDARY);
        // Each text's key from the collator, as UTF-16.
        std::vector<std::string> keys;
        for (const std::string& text : texts) {
            // UTF-16 never needs more units than UTF-8 has bytes, so text.size() units are always
            // enough.
            std::u16string units(text.size(), u'\0');
            int32_t length = 0;
            // ICU calls do nothing once status holds a failure, so the single check after the loop
            // covers every conversion.
            u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, text.data(), static_cast<int32_t>(text.size()), &status);
            // The buffer allows 4 bytes per input byte plus 16; ucol_getSortKey returns the key's
            // length, and resize trims the buffer to it.
            std::string key(4 * text.size() + 16, '\0');
            key.resize(static_cast<std::size_t>(ucol_getSortKey(collator, units.data(), length, reinterpret_cast<uint8_t*>(key.data()),
                static_cast<int32_t>(key.size()))));
            keys.push_back(key);
        }
        ASSERT_TRUE(U_SUCCESS(status)) << locale;
        std::vector<std::size_t> expected(texts.size());
        std::iota(expected.begin(), expected.end(), 0);
        // A stable sort by key keeps texts with equal keys in input order, which is what KeepOrder
        // must give.
        std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        EXPECT_EQ(localizedCaseInsensitiveOrder(views, CollationTies::KeepOrder, locale), expected) << locale;
        // Ties between equal keys then go by the texts' bytes, the ByBytes expectation.
        std::stable_sort(expected.begin(), expected.end(),
            [&](std::size_t a, std::size_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : texts[a] < texts[b]; });
        EXPECT_EQ(localizedCaseInsensitiveOrder(views, CollationTies::ByBytes, locale), expected) << locale;
        // After the byte tie-break, identical texts sit next to each other, so keeping each one
        // not followed by the same text keeps the last of each run.
        const auto repeatedLater = [&](std::size_t at) { return at + 1 < expected.size() && texts[expected[at]] == texts[expected[at + 1]]; };
        std::vector<std::size_t> lastOfEqual;
        for (std::size_t at = 0; at < expected.size(); ++at) {
            if (!repeatedLater(at))
                lastOfEqual.push_back(expected[at]);
        }
        // Proves the random texts held identical ones, so the last-of-equal case is really
        // exercised.
        EXPECT_LT(lastOfEqual.size(), expected.size()) << locale;
        EXPECT_EQ(localizedCaseInsensitiveOrder(views, CollationTies::ByBytesLastOfEqual, locale), lastOfEqual) << locale;
        ucol_close(collator);
    }
}

// What ASCII keys made without the collator rest on: the root collation joins no ASCII characters.
TEST(LocalizedSort, TheRootCollationJoinsNoASCIICharacters)
{
    UErrorCode status = U_ZERO_ERROR;
    // Keys made without the collator are only right if no run of ASCII characters sorts as one
    // unit in the root collation.
    UCollator* root = ucol_open("", &status);
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(root, contractions, nullptr, true, &status);
    ASSERT_TRUE(U_SUCCESS(status));
    for (int32_t item = 0; item < uset_getItemCount(contractions); ++item) {
        UChar32 first = 0, last = 0;
        // uset_getItem gives 0 for a range of code points and the length for a string, so only
        // strings are checked.
        std::u16string text(64, u'\0');
        const int32_t length = uset_getItem(contractions, item, &first, &last, text.data(), static_cast<int32_t>(text.size()), &status);
        text.resize(static_cast<std::size_t>(std::max(length, 0)));
        // Fails on any contraction made only of ASCII code units.
        EXPECT_FALSE(length > 0 && std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; })) << item;
    }
    uset_close(contractions);
    ucol_close(root);
}

} // namespace
} // namespace tw
