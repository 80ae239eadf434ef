// Turning the bytes of a file that another program wrote into UTF-8 text: validation, the
// fallback chain of encodings, byte-order marks, and UTF-16 lengths of UTF-8 text.
#pragma once

#include <cstddef>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw {

enum class TextEncoding {
    UTF8,
    ASCII,
    ISOLatin1,
    ISO2022JP,
    MacOSRoman,
    UTF16LE,
    UTF16BE,
    UTF32LE,
    UTF32BE,
};

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut off.
// A zero byte is the character U+0000.
bool isValidUTF8(std::string_view bytes);

// The bytes decoded strictly from the encoding and re-encoded as UTF-8; nullopt when they do not
// decode without error.
std::optional<std::string> decodeToUTF8(std::string_view bytes, TextEncoding);

// The bytes decoded by the first encoding of the list that decodes them without error, as UTF-8.
// Valid UTF-8 given for TextEncoding::UTF8 is handed back without a copy.
std::optional<std::string> decodeFirstOf(std::string bytes, std::span<const TextEncoding> encodings);

// The order in which the readers of the package database and the sources list try encodings.
// ISO Latin 1 decodes every byte sequence, so the two after it are never reached in practice.
inline constexpr std::array<TextEncoding, 5> kTextFallbackEncodings = {
    TextEncoding::UTF8, TextEncoding::ASCII, TextEncoding::ISOLatin1, TextEncoding::ISO2022JP, TextEncoding::MacOSRoman,
};

struct ByteOrderMark {
    TextEncoding encoding;
    std::size_t length;
};
// The byte-order mark that starts the bytes (UTF-32 before UTF-16, whose marks it extends).
std::optional<ByteOrderMark> detectByteOrderMark(std::string_view bytes);

// Length in UTF-16 code units of UTF-8 text: one per character, two above U+FFFF. Bytes that are
// not UTF-8 count loosely (a stray continuation byte counts nothing) but never out of bounds.
std::size_t utf16Length(std::string_view utf8);
// Whether UTF-8 text has at least count UTF-16 code units. Constant time for long texts: a
// character takes at most three bytes per code unit, so 3 * count bytes always suffice.
bool hasUTF16LengthAtLeast(std::string_view utf8, std::size_t count);

} // namespace tw
