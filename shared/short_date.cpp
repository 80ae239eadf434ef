#include "shared/short_date.h"

#include "shared/time_stamp.h"

#include <cmath>
#include <memory>
#include <unicode/udat.h>
#include <unicode/ustring.h>

namespace tw {

namespace {

struct FormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

std::string format(double secondsSinceReference, UDateFormatStyle timeStyle, const char* locale, const char* timeZone)
{
    if (!std::isfinite(secondsSinceReference))
        return {};
    UErrorCode status = U_ZERO_ERROR;
    std::u16string zone;
    if (timeZone) {
        zone.resize(64);
        int32_t length = 0;
        u_strFromUTF8(zone.data(), static_cast<int32_t>(zone.size()), &length, timeZone, -1, &status);
        if (U_FAILURE(status) || length > static_cast<int32_t>(zone.size()))
            return {};
        zone.resize(static_cast<std::size_t>(length));
    }
    std::unique_ptr<UDateFormat, FormatCloser> formatter(udat_open(timeStyle, UDAT_SHORT, locale,
        timeZone ? zone.data() : nullptr, timeZone ? static_cast<int32_t>(zone.size()) : -1, nullptr, -1, &status));
    if (U_FAILURE(status))
        return {};
    const UDate millis = (secondsSinceReference + kReferenceDateUnixTime) * 1000.0;
    std::u16string text(64, u'\0');
    int32_t length = udat_format(formatter.get(), millis, text.data(), static_cast<int32_t>(text.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        text.resize(static_cast<std::size_t>(length));
        length = udat_format(formatter.get(), millis, text.data(), length, nullptr, &status);
    }
    if (U_FAILURE(status))
        return {};
    text.resize(static_cast<std::size_t>(length));

    std::string utf8(static_cast<std::size_t>(length) * 3 + 1, '\0');
    int32_t utf8Length = 0;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8Length, text.data(), length, &status);
    if (U_FAILURE(status))
        return {};
    utf8.resize(static_cast<std::size_t>(utf8Length));
    return utf8;
}

} // namespace

std::string formatShortDate(double secondsSinceReference, const char* locale, const char* timeZone)
{
    return format(secondsSinceReference, UDAT_NONE, locale, timeZone);
}

std::string formatShortDateTime(double secondsSinceReference, const char* locale, const char* timeZone)
{
    return format(secondsSinceReference, UDAT_SHORT, locale, timeZone);
}

} // namespace tw
