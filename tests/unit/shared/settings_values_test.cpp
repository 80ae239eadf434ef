/*
 * Checks how the settings readers boolValue, integerValue and realValue convert one stored value
 * of each kind: booleans, integers, reals, texts, containers, dates, data, and a missing key given
 * as a null pointer. Each Case row holds a value and the three results expected from it, and one
 * loop feeds every row to all three readers. The rows fix that reals truncate toward zero and
 * clamp to the int64 range, that NaN, infinities and non-scalar kinds give no result, and that
 * texts are read from their leading characters.
 */
#include "shared/settings_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace tw {
namespace {

using settings::boolValue;
using settings::integerValue;
using settings::realValue;

// The bounds that integer results clamp to: a real of 1e300 or a text of 40 digits gives kMax,
// their negatives kMin.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One row of the table; a nullopt result means the reader is expected to give nothing for that
// value.
struct Case {
    const char* name;
    std::optional<PlistValue> value; // nullopt: no such key
    std::optional<bool> asBool;
    std::optional<std::int64_t> asInteger;
    std::optional<double> asReal;
};

TEST(SettingsValues, ConvertNumbersTextsAndOtherKinds)
{
    // A real NaN or infinity is expected to give nothing from every reader, while the texts "inf"
    // and "nan" read as 0.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 2^63 is exact as a double while kMax is not, so kMin converts to exactly -twoTo63, and both
    // the text of kMax and any larger text read as a real of twoTo63.
    const double twoTo63 = 9223372036854775808.0;
    // For texts, the expected booleans agree with skipping spaces, one sign and leading zeros and
    // then taking a digit 1 to 9 or a y or t in either case as true: "000y" is true, while "+-1",
    // "-0.5" and "0x1A" are false. A text real that overflows gives nothing, and one that
    // underflows gives 0.
    const Case cases[] = {
        { "absent", std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { "true", PlistValue(true), true, 1, 1.0 },
        { "false", PlistValue(false), false, 0, 0.0 },
        { "integer 0", PlistValue(0), false, 0, 0.0 },
        { "integer -3", PlistValue(-3), true, -3, -3.0 },
        { "integer min", PlistValue(kMin), true, kMin, -twoTo63 },
        { "real 2.9", PlistValue(2.9), true, 2, 2.9 },
        { "real -2.9", PlistValue(-2.9), true, -2, -2.9 },
        { "real 0.4", PlistValue(0.4), true, 0, 0.4 },
        { "real 1e300", PlistValue(1e300), true, kMax, 1e300 },
        { "real -1e300", PlistValue(-1e300), true, kMin, -1e300 },
        { "real 2^63", PlistValue(twoTo63), true, kMax, twoTo63 },
        { "real -2^63", PlistValue(-twoTo63), true, kMin, -twoTo63 },
        { "NaN", PlistValue(nan), std::nullopt, std::nullopt, std::nullopt },
        { "inf", PlistValue(inf), std::nullopt, std::nullopt, std::nullopt },
        { "-inf", PlistValue(-inf), std::nullopt, std::nullopt, std::nullopt },
        { "text 6", PlistValue("6"), true, 6, 6.0 },
        { "text empty", PlistValue(""), false, 0, 0.0 },
        { "text without digits", PlistValue("abc"), false, 0, 0.0 },
        { "text +007", PlistValue(" +007"), true, 7, 7.0 },
        { "text yes", PlistValue("yes"), true, 0, 0.0 },
        { "text No", PlistValue("No"), false, 0, 0.0 },
        { "text t", PlistValue("t"), true, 0, 0.0 },
        { "text -0009", PlistValue("-0009"), true, -9, -9.0 },
        { "text 000", PlistValue("000"), false, 0, 0.0 },
        { "text 000y", PlistValue("000y"), true, 0, 0.0 },
        { "text two signs", PlistValue("+-1"), false, 0, 0.0 },
        { "text -0.5", PlistValue("-0.5"), false, 0, -0.5 },
        { "text .5", PlistValue(" .5"), false, 0, 0.5 },
        { "text -2.5x", PlistValue(" \t-2.5x"), true, -2, -2.5 },
        { "text 1e3", PlistValue("1e3"), true, 1, 1000.0 },
        { "text 1e", PlistValue("1e"), true, 1, 1.0 },
        { "text 0x1A", PlistValue("0x1A"), false, 0, 0.0 },
        { "text inf", PlistValue("inf"), false, 0, 0.0 },
        { "text nan", PlistValue("nan"), false, 0, 0.0 },
        { "text 1e300", PlistValue("1e300"), true, 1, 1e300 },
        { "text 1e999", PlistValue("1e999"), true, 1, std::nullopt },
        { "text 1e-999", PlistValue("1e-999"), true, 1, 0.0 },
        { "text int64 max", PlistValue("9223372036854775807"), true, kMax, 9223372036854775807.0 },
        { "text int64 min", PlistValue("-9223372036854775808"), true, kMin, -twoTo63 },
        { "text past int64", PlistValue("9223372036854775808"), true, kMax, twoTo63 },
        { "text 40 digits", PlistValue("1234567890123456789012345678901234567890"), true, kMax,
            1234567890123456789012345678901234567890.0 },
        { "text -40 digits", PlistValue("-9999999999999999999999999999999999999999"), true, kMin,
            -9999999999999999999999999999999999999999.0 },
        { "array", PlistValue(PlistValue::Array { PlistValue(1) }), std::nullopt, std::nullopt, std::nullopt },
        { "dict", PlistValue(PlistValue::Dict { { "a", PlistValue(1) } }), std::nullopt, std::nullopt, std::nullopt },
        { "date", PlistValue(PlistValue::Date { 5 }), std::nullopt, std::nullopt, std::nullopt },
        { "data", PlistValue(PlistValue::Data { "1" }), std::nullopt, std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        // A missing key reaches the readers as a null pointer, which is how the "absent" row is
        // passed.
        const PlistValue* value = c.value ? &*c.value : nullptr;
        // Streaming the row's name labels any failure with the case it came from.
        EXPECT_EQ(boolValue(value), c.asBool) << c.name;
        EXPECT_EQ(integerValue(value), c.asInteger) << c.name;
        EXPECT_EQ(realValue(value), c.asReal) << c.name;
    }
}

} // namespace
} // namespace tw
