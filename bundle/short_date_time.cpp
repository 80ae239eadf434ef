#include "bundle/short_date_time.h"

#include "shared/settings_file.h"
#include "shared/time_stamp.h"

#include <cmath>
#include <memory>
#include <string_view>
#include <unicode/udat.h>
#include <unicode/ustring.h>

namespace tw {

namespace {

// About 285,000 years either way: ICU's calendars are defined well beyond, and every such moment
// converts to milliseconds exactly.
constexpr double kLatestShownSeconds = 9e12;

bool startsWithDecimalNumber(std::string_view text)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos)
        return false;
    if (text[at] == '+' || text[at] == '-')
        ++at;
    if (at < text.size() && text[at] == '.')
        ++at;
    return at < text.size() && isDigit(text[at]);
}

struct DateFormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

std::optional<std::string> toUTF8(const std::u16string& text)
{
    const auto* chars = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t needed = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(nullptr, 0, &needed, chars, length, &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8.data(), needed, nullptr, chars, length, &status);
    if (U_FAILURE(status))
        return std::nullopt;
    return utf8;
}

} // namespace

std::optional<double> storedMoment(const PlistValue& value)
{
    // Booleans are no moments, though they read as numbers elsewhere.
    if (!(value.isInteger() || value.isReal() || value.isString()))
        return std::nullopt;
    if (const std::string* text = value.string(); text && !startsWithDecimalNumber(*text))
        return std::nullopt;
    std::optional<double> seconds = settings::realValue(&value);
    if (!seconds || !(std::fabs(*seconds) <= kLatestShownSeconds))
        return std::nullopt;
    return seconds;
}

std::optional<std::string> shortDateTimeText(double secondsSinceReference)
{
    if (!(std::fabs(secondsSinceReference) <= kLatestShownSeconds))
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    // Null locale and zone: the default ones, which ICU takes from the environment.
    std::unique_ptr<UDateFormat, DateFormatCloser> format(
        udat_open(UDAT_SHORT, UDAT_SHORT, nullptr, nullptr, -1, nullptr, 0, &status));
    if (U_FAILURE(status) || !format)
        return std::nullopt;
    const UDate moment = (secondsSinceReference + kReferenceDateUnixTime) * 1000.0;
    std::u16string text(64, u'\0');
    int32_t length = udat_format(format.get(), moment, reinterpret_cast<UChar*>(text.data()), static_cast<int32_t>(text.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        text.resize(static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        length = udat_format(format.get(), moment, reinterpret_cast<UChar*>(text.data()), length, nullptr, &status);
    }
    if (U_FAILURE(status) || length < 0)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(length));
    return toUTF8(text);
}

} // namespace tw
