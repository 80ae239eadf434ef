/*
 * Checks three small helpers against fixed expectations: MD5 digests as upper-case hex, version
 * comparison and whole-second time-stamp text.
 */
#include "shared/digest.h"
#include "shared/system_version.h"
#include "shared/time_stamp.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Digest, MatchesKnownValuesAndStopsAtZeroByte)
{
    EXPECT_EQ(MD5String(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(MD5String("temp"), "3D801AA532C1CEC3EE82D87A99FDF63F");
    EXPECT_EQ(MD5String("abc"), "900150983CD24FB0D6963F7D28E17F72");
    // Seven bytes with a zero at index 3 hash like "abc", so the input ends at the first zero
    // byte.
    EXPECT_EQ(MD5String(std::string_view("abc\0def", 7)), MD5String("abc"));
}

TEST(SystemVersion, ComparesDigitRunsAsNumbers)
{
    struct Case {
        const char* version;
        const char* than;
        bool below;
    };
    const Case cases[] = {
        { "7.1.2", "8.0", true }, { "8.0", "8.0", false }, { "8.4", "9.0", true }, { "10.3", "8.0", false },
        { "9.3.5", "9.0", false }, { "6.1", "7.0", true }, { "10.2", "9.0", false }, { "8", "8.0", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(versionIsBelow(c.version, c.than), c.below) << c.version << " vs " << c.than;
}

TEST(TimeStamp, WholeSecondsWithoutDecimalPoint)
{
    EXPECT_EQ(formatTimeStamp(100), "100");
    EXPECT_EQ(formatTimeStamp(100.4), "100");
    // Fractions round to the nearest second: .4 goes down and .6 goes up.
    EXPECT_EQ(formatTimeStamp(787000000.6), "787000001");
    EXPECT_EQ(formatTimeStamp(-3), "-3");
}

} // namespace
} // namespace tw
