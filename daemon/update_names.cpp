/*
 * Turns untrusted text into one line of plain text, and builds the notice's line that names
 * updates. decodeOne checks one UTF-8 sequence at a time. plainLine walks the text with it: it
 * folds spaces and line-breaking characters into single inner spaces, turns each bad byte into a
 * replacement, and cuts the text at a character limit. namedUpdatesLine passes every name and
 * version through plainLine before it joins them.
 */
#include "daemon/update_names.h"

#include <algorithm>

namespace tw {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// Length of the well-formed UTF-8 sequence at the start of text and its code point; 0 when the
// bytes there are not UTF-8.
std::size_t decodeOne(std::string_view text, char32_t& codePoint)
{
    // The cast to unsigned keeps the comparisons with 0x80 and the masks correct where char is
    // signed.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4. A continuation byte (10xxxxxx), or 0xF8 and above, gives 0.
    std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut off by the end of text is rejected before any byte past the end is read. text
    // must not be empty, because byte(0) is read unconditionally.
    if (length == 0 || length > text.size())
        return 0;
    codePoint = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    static constexpr char32_t kShortest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values above the Unicode range and
    // surrogate halves.
    if (codePoint < kShortest[length] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// Characters that would break the line or turn the text around.
bool breaksPlainLine(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E)
        || (c >= 0x2066 && c <= 0x2069);
}

} // namespace

// Example: "  a\nb  " gives "a b". The leading spaces set no pending space while line is empty,
// the newline makes one pending before b, and the trailing spaces stay pending and are never
// written.
std::string plainLine(std::string_view text, std::size_t maxCharacters)
{
    std::string line;
    std::size_t characters = 0;
    bool pendingSpace = false;
    for (std::size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const std::size_t length = decodeOne(text.substr(at), c);
        // A byte that is not UTF-8 becomes one replacement, and the walk moves on by a single
        // byte.
        const std::string_view piece = length ? text.substr(at, length) : kReplacement;
        at += length ? length : 1;
        if (length && (c == ' ' || breaksPlainLine(c))) {
            pendingSpace = !line.empty();
            continue;
        }
        // The limit counts the pending space as well as the new character, and the ellipsis itself
        // is not counted. With a limit of 3, "abcd" gives "abc" plus the ellipsis, while "abc"
        // stays "abc" because the cut happens only when another visible character follows.
        if (characters + (pendingSpace ? 1 : 0) + 1 > maxCharacters) {
            line += kEllipsis;
            return line;
        }
        if (pendingSpace) {
            line += ' ';
            ++characters;
            pendingSpace = false;
        }
        line += piece;
        ++characters;
    }
    return line;
}

std::string namedUpdatesLine(const std::vector<NamedUpdate>& updates, const std::map<std::string, std::string>& displayNames,
    std::int64_t total, const std::set<std::string>& marked)
{
    if (updates.empty())
        return {};
    const std::size_t shown = std::min(updates.size(), kUpdatesNamedInNotice);
    std::string line;
    for (std::size_t i = 0; i < shown; ++i) {
        const NamedUpdate& update = updates[i];
        const auto found = displayNames.find(update.identifier);
        std::string name = plainLine(found != displayNames.end() ? found->second : update.identifier, kMaxShownCharacters);
        // A display name that is empty after cleaning, such as one of only spaces, falls back to
        // the identifier.
        if (name.empty())
            name = plainLine(update.identifier, kMaxShownCharacters);
        if (i > 0)
            line += ", ";
        line += name;
        if (const std::string version = plainLine(update.available, kMaxShownCharacters); !version.empty())
            line += " " + version;
        if (marked.count(update.identifier))
            line += " (skipped)";
    }
    // Example: 5 updates with total 2 gives max 5 minus 3 shown, so "and 2 more"; total 10 gives
    // 7.
    const std::int64_t more = std::max<std::int64_t>(total, static_cast<std::int64_t>(updates.size())) - static_cast<std::int64_t>(shown);
    if (more > 0)
        line += " and " + std::to_string(more) + " more";
    return line + ".";
}

} // namespace tw
