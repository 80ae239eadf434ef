/*
 * Checks how single stored property-list values are read back, how the repository fields combine
 * into a CheckStatus, and how short dates are shown. Each stored* reader takes a pointer to one
 * value and gives an empty optional for a null pointer or a wrong type, text or range. The date
 * formatters are given the locale and time zone explicitly, so the results do not depend on the
 * machine.
 */
#include "shared/check_status.h"
#include "shared/short_date.h"
#include "shared/time_stamp.h"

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
    // Text counts only as bare digits: an empty string, a unit, a leading space or a minus sign
    // gives no time, as do negative numbers, 5e9, infinity, booleans, arrays and dates.
    for (const auto& c : cases)
        EXPECT_EQ(storedTime(&c.value), c.time);
    EXPECT_EQ(storedTime(nullptr), std::nullopt);
}

TEST(CheckStatus, StoredCountsAndResults)
{
    const PlistValue three(3);
    EXPECT_EQ(storedCount(&three), 3);
    // Counts must be integers that fit std::int32_t: -1 and 2^31 are refused, and so are the text
    // "3", the double 3.0 and true.
    for (const PlistValue& bad : { PlistValue(-1), PlistValue(std::int64_t { 1 } << 31), PlistValue("3"), PlistValue(3.0), PlistValue(true) })
        EXPECT_EQ(storedCount(&bad), std::nullopt);

    for (const char* good : { "ok", "offline", "timed out", "refused", "certificate", "bad answer", "failed", "http 503", "http 302",
             "repositories unreadable" }) {
        const PlistValue value(good);
        EXPECT_EQ(storedResult(&value), std::string(good));
    }
    // Results match exactly, case included: an "http " result needs a number of the accepted kind,
    // so 5033, 999, letters or nothing after the space are refused, as is a number value.
    for (const PlistValue& bad : { PlistValue("OK"), PlistValue("http 5033"), PlistValue("http 999"), PlistValue("http abc"),
             PlistValue("http "), PlistValue(200) })
        EXPECT_EQ(storedResult(&bad), std::nullopt);
}

// Both counts or neither, the unreadable no more than those asked about; the addresses are the texts
// of the list.
TEST(CheckStatus, TheLastAnswersRepositories)
{
    const struct {
        const char* what;
        PlistValue requested, unreadable, addresses;
        std::optional<std::int32_t> shownUnreadable;
        std::vector<std::string> shownAddresses;
    } cases[] = {
        { "some", 3, 2, PlistValue::Array { "https://a/", 7, "https://b/" }, 2, { "https://a/", "https://b/" } },
        { "none unreadable, no list", 3, 0, PlistValue(), 0, {} },
        { "list of another type", 3, 1, "https://a/", 1, {} },
        { "more unreadable than asked about", 1, 2, PlistValue::Array { "https://a/" }, std::nullopt, {} },
        { "a count missing", PlistValue(), 2, PlistValue::Array { "https://a/" }, std::nullopt, {} },
        { "counts as text", "3", "2", PlistValue::Array { "https://a/" }, std::nullopt, {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlistValue::Dict dict;
        for (const auto& [key, value] : { std::pair { "requestedRepositoryCount", &c.requested }, std::pair { "unreadableRepositoryCount", &c.unreadable },
                 std::pair { "unreadableRepositories", &c.addresses } }) {
            // Null inputs are left out of the dictionary, so a missing key is how a missing count
            // is tested.
            if (!value->isNull())
                dict[key] = *value;
        }
        const CheckStatus status = readCheckStatus(dict);
        EXPECT_EQ(status.unreadableRepositories, c.shownUnreadable);
        // The requested count is kept exactly when the unreadable count is, so the two are shown
        // together or not at all.
        EXPECT_EQ(status.requestedRepositories.has_value(), c.shownUnreadable.has_value());
        EXPECT_EQ(status.unreadableAddresses, c.shownAddresses);
    }
    EXPECT_EQ(unreadableRepositoriesText(2, 25), "2 of 25 repositories could not be read");
    // The noun follows the requested total: a total of one takes the singular.
    EXPECT_EQ(unreadableRepositoriesText(1, 1), "1 of 1 repository could not be read");
}

TEST(CheckStatus, ShortDatesFollowTheLocaleAndTimeZone)
{
    const double evening = 787606140; // 2025-12-16 19:29 UTC, on the reference-date scale
    EXPECT_EQ(formatShortDate(evening, "en_US", "UTC"), "12/16/25");
    EXPECT_EQ(formatShortDate(evening, "de_DE", "UTC"), "16.12.25");
    EXPECT_EQ(formatShortDate(evening, "en_US", "Asia/Tokyo"), "12/17/25");
    // The expected text has a narrow no-break space before PM.
    EXPECT_EQ(formatShortDateTime(evening, "en_US", "UTC"), "12/16/25, 7:29\u202fPM");
}

} // namespace
} // namespace tw
