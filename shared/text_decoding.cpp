/*
 * Validates byte buffers as UTF-8 and converts other encodings to UTF-8. ASCII runs are skipped a
 * word at a time, and each non-ASCII byte must begin a well-formed multibyte sequence. Encodings
 * other than UTF-8 and ASCII go through iconv, whose output buffer grows on demand and whose shift
 * state is flushed at the end. UTF-16 lengths are counted from lead bytes without decoding.
 */
#include "shared/text_decoding.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>

namespace tw {

namespace {

// A byte of 0x80 or above has its top bit set, so OR-ing words and masking with this finds any
// non-ASCII byte among eight at once.
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t load64(const unsigned char* p)
{
    std::uint64_t word;
    // memcpy reads the bytes whatever their alignment, without breaking aliasing rules.
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Index of the first byte at or after i that is not ASCII, or n. Most of a status file is ASCII,
// so this checks 32 bytes per step.
std::size_t skipASCII(const unsigned char* s, std::size_t i, std::size_t n)
{
    while (i + 32 <= n) {
        if ((load64(s + i) | load64(s + i + 8) | load64(s + i + 16) | load64(s + i + 24)) & kHighBits)
            break;
        i += 32;
    }
    // The tail of fewer than 32 bytes, and the block where a high byte was found, are scanned one
    // byte at a time, so the result is the exact index.
    while (i < n && s[i] < 0x80)
        ++i;
    return i;
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the well-formed sequence that starts at s[i] (a byte of 0x80 or above), 0 when none.
std::size_t multibyteSequenceLength(const unsigned char* s, std::size_t i, std::size_t n)
{
    const unsigned char lead = s[i];
    std::size_t length;
    // Only the second byte's range narrows, for E0, ED, F0 and F4 leads; any later byte just has
    // to be a continuation byte.
    unsigned char secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0; // overlong
        else if (lead == 0xED)
            secondHigh = 0x9F; // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90; // overlong
        else if (lead == 0xF4)
            secondHigh = 0x8F; // above U+10FFFF
    } else
        return 0;
    // The length test comes first, so no byte at or past n is read: E2 82 at the end of the buffer
    // returns 0.
    if (n - i < length || s[i + 1] < secondLow || s[i + 1] > secondHigh)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!isContinuation(s[i + k]))
            return 0;
    }
    return length;
}

bool isASCII(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    return skipASCII(s, 0, bytes.size()) == bytes.size();
}

const char* iconvName(TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::UTF8:
        return "UTF-8";
    case TextEncoding::ASCII:
        return "ASCII";
    case TextEncoding::ISOLatin1:
        return "ISO-8859-1";
    case TextEncoding::ISO2022JP:
        return "ISO-2022-JP";
    case TextEncoding::MacOSRoman:
        return "MACINTOSH";
    case TextEncoding::UTF16LE:
        return "UTF-16LE";
    case TextEncoding::UTF16BE:
        return "UTF-16BE";
    case TextEncoding::UTF32LE:
        return "UTF-32LE";
    case TextEncoding::UTF32BE:
        return "UTF-32BE";
    }
    return nullptr;
}

class IconvDescriptor {
public:
    explicit IconvDescriptor(const char* from)
        : m_descriptor(iconv_open("UTF-8", from))
    {
    }
    ~IconvDescriptor()
    {
        if (isOpen())
            iconv_close(m_descriptor);
    }
    IconvDescriptor(const IconvDescriptor&) = delete;
    IconvDescriptor& operator=(const IconvDescriptor&) = delete;

    // iconv_open reports failure as (iconv_t)-1, so only an open descriptor is closed.
    bool isOpen() const { return m_descriptor != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_descriptor; }

private:
    iconv_t m_descriptor;
};

std::optional<std::string> convertWithIconv(std::string_view bytes, const char* from)
{
    IconvDescriptor converter(from);
    if (!converter.isOpen())
        return std::nullopt;
    // The first guess is a quarter more than the input plus slack; on E2BIG the buffer doubles and
    // the loop resumes from where in, inLeft and used stopped.
    std::string output(bytes.size() + bytes.size() / 4 + 64, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t inLeft = bytes.size();
    std::size_t used = 0;
    bool flushing = false;
    for (;;) {
        char* out = output.data() + used;
        std::size_t outLeft = output.size() - used;
        // A null input flushes the converter's shift state once all input is consumed.
        const std::size_t result = flushing ? iconv(converter.get(), nullptr, nullptr, &out, &outLeft)
                                            : iconv(converter.get(), &in, &inLeft, &out, &outLeft);
        // used is recomputed after every call, so output written before an E2BIG is kept when the
        // buffer grows.
        used = output.size() - outLeft;
        if (result != static_cast<std::size_t>(-1)) {
            if (flushing)
                break;
            flushing = true;
            continue;
        }
        // Any other error makes the whole conversion fail instead of yielding partial text.
        if (errno != E2BIG)
            return std::nullopt; // an invalid or cut-off sequence
        output.resize(output.size() * 2);
    }
    output.resize(used);
    return output;
}

} // namespace

bool isValidUTF8(std::string_view bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    // skipASCII returns n once the rest is ASCII, which ends the loop; empty input is valid.
    while ((i = skipASCII(s, i, n)) < n) {
        const std::size_t length = multibyteSequenceLength(s, i, n);
        if (!length)
            return false;
        i += length;
    }
    return true;
}

std::optional<std::string> decodeToUTF8(std::string_view bytes, TextEncoding encoding)
{
    switch (encoding) {
    case TextEncoding::UTF8:
        return isValidUTF8(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    case TextEncoding::ASCII:
        return isASCII(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    default:
        return convertWithIconv(bytes, iconvName(encoding));
    }
}

std::optional<std::string> decodeFirstOf(std::string bytes, std::span<const TextEncoding> encodings)
{
    for (TextEncoding encoding : encodings) {
        if (encoding == TextEncoding::UTF8 || encoding == TextEncoding::ASCII) {
            // Already UTF-8 when it decodes: hand the buffer itself on.
            if (encoding == TextEncoding::UTF8 ? isValidUTF8(bytes) : isASCII(bytes))
                return bytes;
            continue;
        }
        // A failing encoding moves on to the next; nullopt only when every one fails, or the list
        // is empty.
        if (auto text = convertWithIconv(bytes, iconvName(encoding)))
            return text;
    }
    return std::nullopt;
}

std::optional<ByteOrderMark> detectByteOrderMark(std::string_view bytes)
{
    auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
    using namespace std::string_view_literals;
    if (startsWith("\xEF\xBB\xBF"sv))
        return ByteOrderMark { TextEncoding::UTF8, 3 };
    if (startsWith("\xFF\xFE\x00\x00"sv))
        return ByteOrderMark { TextEncoding::UTF32LE, 4 };
    if (startsWith("\x00\x00\xFE\xFF"sv))
        return ByteOrderMark { TextEncoding::UTF32BE, 4 };
    if (startsWith("\xFF\xFE"sv))
        return ByteOrderMark { TextEncoding::UTF16LE, 2 };
    if (startsWith("\xFE\xFF"sv))
        return ByteOrderMark { TextEncoding::UTF16BE, 2 };
    return std::nullopt;
}

std::size_t utf16Length(std::string_view utf8)
{
    std::size_t units = 0;
    for (char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Each byte that is not a continuation starts a character and counts one; a lead of F0 or
        // above adds a second unit. Example: "aé😀" counts 1 + 1 + 2 = 4.
        units += !isContinuation(byte) + (byte >= 0xF0);
    }
    return units;
}

bool hasUTF16LengthAtLeast(std::string_view utf8, std::size_t count)
{
    // For a count of 4 and 12 bytes, 12 / 3 = 4, so this returns true without scanning; shorter
    // texts are counted in full.
    if (utf8.size() / 3 >= count)
        return true;
    return utf16Length(utf8) >= count;
}

} // namespace tw
