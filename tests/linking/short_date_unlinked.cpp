// The daemon does not link ICU; its short date loads ICU's formatting library on the first date.
// This program links the way the daemon does, so the date is formatted in a process that had no
// ICU until then, as the daemon's "Could not check for updates since ..." notice is.
#include "shared/short_date.h"

#include <cstdio>
#include <cstring>
#include <link.h>
#include <string>

namespace {

bool icuLoaded()
{
    return ::dl_iterate_phdr([](dl_phdr_info* info, std::size_t, void*) { return std::strstr(info->dlpi_name, "libicu") ? 1 : 0; }, nullptr) != 0;
}

} // namespace

int main()
{
    if (icuLoaded()) {
        std::puts("FAIL: ICU was loaded before the first date; this program no longer links as the daemon does");
        return 1;
    }
    const double evening = 787606140; // 2025-12-16 19:29 UTC, on the reference-date scale
    const std::string date = tw::formatShortDate(evening, "en_US", "UTC");
    const std::string dateTime = tw::formatShortDateTime(evening, "de_DE", "UTC");
    if (date != "12/16/25" || dateTime != "16.12.25, 19:29") {
        std::printf("FAIL: formatted \"%s\" and \"%s\"\n", date.c_str(), dateTime.c_str());
        return 1;
    }
    std::puts("ICU loaded on the first date; the dates are right");
    return 0;
}
