#include "shared/short_date.h"

#include "shared/time_stamp.h"

#include <cmath>
#include <dlfcn.h>
#include <memory>
#include <unicode/udat.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

// ICU's entry points carry its version in their names; this spells a name as the headers do.
#define TW_ICU_SYMBOL_TEXT(name) #name
#define TW_ICU_SYMBOL(name) TW_ICU_SYMBOL_TEXT(name)

namespace tw {

namespace {

// ICU's formatting library is loaded on the first date formatted, not linked: the daemon formats a
// date only for the rare notice that checks have long been failing, and ICU's libraries would
// otherwise be resident (their relocated data private) for the whole life of an idle process.
struct DateFunctions {
    decltype(&udat_open) open = nullptr;
    decltype(&udat_format) format = nullptr;
    decltype(&udat_close) close = nullptr;
    decltype(&u_strFromUTF8) fromUTF8 = nullptr;
    decltype(&u_strToUTF8) toUTF8 = nullptr;
};

template <typename Function>
bool resolve(void* library, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(::dlsym(library, name));
    return function != nullptr;
}

// Null when ICU cannot be loaded. Loaded once and kept: ICU's own caches live as long as it does.
const DateFunctions* dateFunctions()
{
    static const DateFunctions* const loaded = []() -> const DateFunctions* {
        void* library = ::dlopen("libicui18n.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        static DateFunctions functions;
        // A library's handle finds the symbols of the libraries it depends on too (libicuuc here).
        if (!resolve(library, TW_ICU_SYMBOL(udat_open), functions.open) || !resolve(library, TW_ICU_SYMBOL(udat_format), functions.format)
            || !resolve(library, TW_ICU_SYMBOL(udat_close), functions.close)
            || !resolve(library, TW_ICU_SYMBOL(u_strFromUTF8), functions.fromUTF8)
            || !resolve(library, TW_ICU_SYMBOL(u_strToUTF8), functions.toUTF8))
            return nullptr;
        return &functions;
    }();
    return loaded;
}

std::string format(double secondsSinceReference, UDateFormatStyle timeStyle, const char* locale, const char* timeZone)
{
    const DateFunctions* icu = dateFunctions();
    if (!icu || !std::isfinite(secondsSinceReference))
        return {};
    struct FormatCloser {
        decltype(&udat_close) close;
        void operator()(UDateFormat* format) const { close(format); }
    };
    UErrorCode status = U_ZERO_ERROR;
    std::u16string zone;
    if (timeZone) {
        zone.resize(64);
        int32_t length = 0;
        icu->fromUTF8(zone.data(), static_cast<int32_t>(zone.size()), &length, timeZone, -1, &status);
        if (U_FAILURE(status) || length > static_cast<int32_t>(zone.size()))
            return {};
        zone.resize(static_cast<std::size_t>(length));
    }
    std::unique_ptr<UDateFormat, FormatCloser> formatter(icu->open(timeStyle, UDAT_SHORT, locale,
        timeZone ? zone.data() : nullptr, timeZone ? static_cast<int32_t>(zone.size()) : -1, nullptr, -1, &status), FormatCloser { icu->close });
    if (U_FAILURE(status))
        return {};
    const UDate millis = (secondsSinceReference + kReferenceDateUnixTime) * 1000.0;
    std::u16string text(64, u'\0');
    int32_t length = icu->format(formatter.get(), millis, text.data(), static_cast<int32_t>(text.size()), nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        text.resize(static_cast<std::size_t>(length));
        length = icu->format(formatter.get(), millis, text.data(), length, nullptr, &status);
    }
    if (U_FAILURE(status))
        return {};
    text.resize(static_cast<std::size_t>(length));

    std::string utf8(static_cast<std::size_t>(length) * 3 + 1, '\0');
    int32_t utf8Length = 0;
    icu->toUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &utf8Length, text.data(), length, &status);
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
