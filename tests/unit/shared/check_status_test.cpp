#include "shared/check_status.h"
#include "shared/short_date.h"

#include <gtest/gtest.h>

#include <limits>

namespace tw {
namespace {

TEST(CheckStatus, StoredTimesAreNumbersOrStampTextsInRange)
{
    const struct {
        PlistValue value;
        std::optional<double> time;
    } cases[] = {
        { "787545600", 787545600.0 }, { std::int64_t { 787545600 }, 787545600.0 }, { 0.5, 0.5 }, { 0, 0.0 },
        { "", {} }, { "12 days", {} }, { " 12", {} }, { "-5", {} }, { -5, {} }, { 5e9, {} }, { true, {} },
        { PlistValue::Array {}, {} }, { PlistValue::Date { 100 }, {} }, { std::numeric_limits<double>::infinity(), {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(storedTime(&c.value), c.time);
    EXPECT_EQ(storedTime(nullptr), std::nullopt);
}

TEST(CheckStatus, StoredCountsAndResults)
{
    const PlistValue three(3);
    EXPECT_EQ(storedCount(&three), 3);
    for (const PlistValue& bad : { PlistValue(-1), PlistValue(std::int64_t { 1 } << 31), PlistValue("3"), PlistValue(3.0), PlistValue(true) })
        EXPECT_EQ(storedCount(&bad), std::nullopt);

    for (const char* good : { "ok", "offline", "timed out", "refused", "certificate", "bad answer", "failed", "http 503", "http 302" }) {
        const PlistValue value(good);
        EXPECT_EQ(storedResult(&value), std::string(good));
    }
    for (const PlistValue& bad : { PlistValue("OK"), PlistValue("http 5033"), PlistValue("http 999"), PlistValue("http abc"),
             PlistValue("http "), PlistValue(200) })
        EXPECT_EQ(storedResult(&bad), std::nullopt);
}

TEST(CheckStatus, ShortDatesFollowTheLocaleAndTimeZone)
{
    const double evening = 787606140; // 2025-12-16 19:29 UTC, on the reference-date scale
    EXPECT_EQ(formatShortDate(evening, "en_US", "UTC"), "12/16/25");
    EXPECT_EQ(formatShortDate(evening, "de_DE", "UTC"), "16.12.25");
    EXPECT_EQ(formatShortDate(evening, "en_US", "Asia/Tokyo"), "12/17/25");
    EXPECT_EQ(formatShortDateTime(evening, "en_US", "UTC"), "12/16/25, 7:29\u202fPM");
}

} // namespace
} // namespace tw
