// How a stored value reads as a Boolean, an integer or a real number. Numbers and texts are both
// accepted, as the platform's own conversions accept them; out-of-range values are clamped and
// non-finite ones count as absent.
#include "shared/settings_file.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <string_view>

namespace tw::settings {

namespace {

// These are the six characters that isspace accepts in the C locale, checked by hand so the
// process's locale never changes the result.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::size_t skipSpaces(std::string_view text, std::size_t at = 0)
{
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return at;
}

std::size_t skipDigits(std::string_view text, std::size_t at)
{
    while (at < text.size() && isDigit(text[at]))
        ++at;
    return at;
}

// Decides by the first character after spaces, one sign and leading zeros. "  -007" reaches '7'
// and is true, and "yes" and "True" are true. "0", "000" and an empty text reach the end and are
// false, and "0.5" stops at '.' and is false.
bool textBool(std::string_view text)
{
    std::size_t at = skipSpaces(text);
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    while (at < text.size() && text[at] == '0')
        ++at;
    if (at == text.size())
        return false;
    char c = text[at];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// The leading decimal integer, saturating instead of overflowing.
std::int64_t textInteger(std::string_view text)
{
    std::size_t at = skipSpaces(text);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    // 2^63, one past INT64_MAX, so that -9223372036854775808 can still be read exactly.
    constexpr std::uint64_t kMaxMagnitude = std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1;
    std::uint64_t magnitude = 0;
    for (; at < text.size() && isDigit(text[at]); ++at) {
        auto digit = std::uint64_t(text[at] - '0');
        // True exactly when magnitude * 10 + digit would pass kMaxMagnitude, tested without
        // overflowing. With magnitude 922337203685477580 and digit 8 the two sides are equal, so
        // 2^63 is reached. Any further digit saturates and ends the scan.
        if (magnitude > (kMaxMagnitude - digit) / 10) {
            magnitude = kMaxMagnitude;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == kMaxMagnitude ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(magnitude);
    // A positive 2^63 does not fit and clamps to INT64_MAX. Text with no leading digits gives 0.
    return magnitude >= kMaxMagnitude ? std::numeric_limits<std::int64_t>::max() : std::int64_t(magnitude);
}

locale_t cLocale()
{
    // Made once and kept for the process. If newlocale fails, it is zero and textReal falls back
    // to strtod in the current locale.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

// The leading decimal number ("[sign]digits[.digits][e[sign]digits]"), read in the C locale
// whatever the process's locale is. Hexadecimal, "inf" and "nan" are no decimal numbers here.
double textReal(std::string_view text)
{
    std::size_t start = skipSpaces(text);
    std::size_t at = start;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    std::size_t integerEnd = skipDigits(text, at);
    bool hasDigits = integerEnd > at;
    at = integerEnd;
    if (at < text.size() && text[at] == '.') {
        std::size_t fractionEnd = skipDigits(text, at + 1);
        hasDigits = hasDigits || fractionEnd > at + 1;
        at = fractionEnd;
    }
    // Text with neither integer nor fraction digits, such as "." or "-", reads as 0.
    if (!hasDigits)
        return 0;
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        std::size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-'))
            ++exponent;
        std::size_t exponentEnd = skipDigits(text, exponent);
        if (exponentEnd > exponent)
            at = exponentEnd;
    }
    // Only the scanned span goes to strtod. So "0x1A" is read as "0", and "1e" as "1", because an
    // exponent without digits is left off. A huge exponent such as "1e999" comes back infinite and
    // is dropped by finite() in realValue.
    std::string number(text.substr(start, at - start));
    if (locale_t locale = cLocale())
        return strtod_l(number.c_str(), nullptr, locale);
    return std::strtod(number.c_str(), nullptr);
}

std::optional<double> finite(double value)
{
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<bool> boolValue(const PlistValue* value)
{
    if (!value)
        return std::nullopt;
    if (const bool* b = value->boolean())
        return *b;
    if (const std::int64_t* i = value->integer())
        return *i != 0;
    if (const double* r = value->real()) {
        if (!std::isfinite(*r))
            return std::nullopt;
        return *r != 0;
    }
    if (const std::string* s = value->string())
        return textBool(*s);
    return std::nullopt;
}

std::optional<std::int64_t> integerValue(const PlistValue* value)
{
    if (!value)
        return std::nullopt;
    if (const bool* b = value->boolean())
        return *b ? 1 : 0;
    if (const std::int64_t* i = value->integer())
        return *i;
    if (const double* r = value->real()) {
        if (!std::isfinite(*r))
            return std::nullopt;
        // 2^63 is the first double past the range; every double below it converts exactly.
        constexpr double kLimit = 9223372036854775808.0;
        if (*r >= kLimit)
            return std::numeric_limits<std::int64_t>::max();
        if (*r <= -kLimit)
            return std::numeric_limits<std::int64_t>::min();
        // The cast truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<std::int64_t>(*r);
    }
    if (const std::string* s = value->string())
        return textInteger(*s);
    return std::nullopt;
}

std::optional<double> realValue(const PlistValue* value)
{
    if (!value)
        return std::nullopt;
    if (const bool* b = value->boolean())
        return *b ? 1.0 : 0.0;
    // An integer beyond 2^53 may be rounded to the nearest double.
    if (const std::int64_t* i = value->integer())
        return static_cast<double>(*i);
    if (const double* r = value->real())
        return finite(*r);
    if (const std::string* s = value->string())
        return finite(textReal(*s));
    return std::nullopt;
}

std::optional<int> minuteOfDayValue(const PlistValue* value)
{
    if (!value)
        return std::nullopt;
    double minutes = 0;
    // Only stored numbers count here: unlike the other readers, a Boolean or a text gives nullopt.
    if (const std::int64_t* integer = value->integer())
        minutes = static_cast<double>(*integer);
    else if (const double* real = value->real())
        minutes = *real;
    else
        return std::nullopt;
    // The negated test also rejects NaN, and only whole numbers pass. 1439 and 1439.0 pass, while
    // 1440, -1 and 90.5 give nullopt.
    if (!(minutes >= 0 && minutes < 24 * 60) || minutes != std::floor(minutes))
        return std::nullopt;
    return static_cast<int>(minutes);
}

} // namespace tw::settings
