// The status rows show the daemon's stored times in the short date and time styles of the current
// locale and time zone, the minute in which the stored second falls; anything else reads "Disabled".
#include "pane_fixture.h"
#include "root_rows.h"

#include <cmath>
#include <limits>
#include <unicode/ucal.h>
#include <unicode/uloc.h>

namespace tw::test {
namespace {

// Sets ICU's default locale and time zone, the ones the rows format with, for one test.
class IcuDefaults {
public:
    // Saves the current default locale and zone before applying the test's own, so the destructor
    // can put them back even when a check fails midway.
    IcuDefaults(const char* locale, const char16_t* zone)
        : m_savedLocale(uloc_getDefault())
    {
        UErrorCode status = U_ZERO_ERROR;
        // The zone ID is read into a buffer of 128 UTF-16 units and then trimmed to the length ICU
        // reports; on any failure the saved zone stays empty.
        m_savedZone.resize(128);
        // The casts bridge char16_t, which the std::u16string holds, and ICU's UChar, which its
        // API takes.
        int32_t length = ucal_getDefaultTimeZone(reinterpret_cast<UChar*>(m_savedZone.data()), 128, &status);
        m_savedZone.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
        set(locale, zone);
    }
    // Restores the locale, then the zone, as set does. Each test declares this object before its
    // controller, so the controller is destroyed first, while the test's defaults still apply.
    ~IcuDefaults() { set(m_savedLocale.c_str(), m_savedZone.c_str()); }

private:
    // Each ICU call gets a freshly zeroed status, because ICU functions return at once when handed
    // a failure code, so a bad locale would otherwise also skip the zone.
    static void set(const char* locale, const char16_t* zone)
    {
        UErrorCode status = U_ZERO_ERROR;
        uloc_setDefault(locale, &status);
        // A non-fatal failure: the test goes on, and its texts show what the unknown locale or
        // zone produced.
        EXPECT_TRUE(U_SUCCESS(status));
        status = U_ZERO_ERROR;
        ucal_setDefaultTimeZone(reinterpret_cast<const UChar*>(zone), &status);
        EXPECT_TRUE(U_SUCCESS(status));
    }
    // Defaults found at construction and restored by the destructor; the zone is kept in UTF-16,
    // the form ICU uses for zone IDs.
    std::string m_savedLocale;
    std::u16string m_savedZone;
};

// Fixture for every test in this file; it only adds a way to read both time rows at once.
class StatusRowsTest : public PaneTest {
protected:
    // Both rows' texts, through the rows of the plist as the host draws them.
    std::pair<PlistValue, PlistValue> statusTexts(tidewatchController& controller)
    {
        // Finds each row by the getter selector it is bound to and calls that getter as the host
        // would, so the texts come from the row definitions. The first of the pair is the last
        // update, the second the next update.
        return { controller.performGetter(*rowBoundTo(controller, "lastUpdateForSpecifier:")),
            controller.performGetter(*rowBoundTo(controller, "nextUpdateForSpecifier:")) };
    }
};

// 800000040 is 2026-05-09 06:14:00 UTC.
struct TimeCase {
    const char* name;
    const char* locale;
    const char16_t* zone;
    // Stored as is, so the same instant can be given as text, as an integer or as a fraction.
    PlistValue stored;
    // Expected text of both rows, since each case stores the same value under both keys.
    const char* shown;
};

// Runs the time test once per TimeCase, on top of StatusRowsTest.
class StatusTimes : public StatusRowsTest, public ::testing::WithParamInterface<TimeCase> { };

TEST_P(StatusTimes, ShowTheStoredMinuteInTheLocalesShortStyles)
{
    // Declared first so it is destroyed last, after the controller.
    IcuDefaults defaults(GetParam().locale, GetParam().zone);
    auto controller = openPane();
    // A copy of the file the fixture wrote, so only the two time keys change.
    auto settings = *settingsFile();
    settings["lastUpdate"] = GetParam().stored;
    settings["nextUpdate"] = GetParam().stored;
    putSettings(settings);

    // Both rows read the same stored value, so both must show the same text.
    EXPECT_EQ(statusTexts(*controller), std::make_pair(PlistValue(GetParam().shown), PlistValue(GetParam().shown)));
}

// 800000040 is a whole minute (60 × 13333334), so 800000099 is its last second and 800000039 the
// last second of the minute before. Both ends of a minute show that minute. The same stamp shows
// as 2:14 in New York and 08:14 in Berlin. The fraction 800000039.9 stays in minute 13, so
// fractions are cut down, not rounded.
INSTANTIATE_TEST_SUITE_P(Locales, StatusTimes,
    ::testing::Values(
        // en_US puts a narrow no-break space before AM and PM.
        TimeCase { "UsMinuteStart", "en_US", u"America/New_York", "800000040", "5/9/26, 2:14\u202fAM" },
        TimeCase { "UsLastSecondOfMinute", "en_US", u"America/New_York", "800000099", "5/9/26, 2:14\u202fAM" },
        TimeCase { "UsSecondBefore", "en_US", u"America/New_York", "800000039", "5/9/26, 2:13\u202fAM" },
        TimeCase { "UsReferenceDateIsTheEveningBefore", "en_US", u"America/New_York", "0", "12/31/00, 7:00\u202fPM" },
        TimeCase { "GermanMinuteStart", "de_DE", u"Europe/Berlin", "800000040", "09.05.26, 08:14" },
        TimeCase { "GermanLastSecondOfMinute", "de_DE", u"Europe/Berlin", "800000099", "09.05.26, 08:14" },
        TimeCase { "GermanWinterTime", "de_DE", u"Europe/Berlin", "786000000", "28.11.25, 06:20" },
        TimeCase { "GermanStoredAsNumber", "de_DE", u"Europe/Berlin", std::int64_t(800000040), "09.05.26, 08:14" },
        TimeCase { "GermanStoredAsFraction", "de_DE", u"Europe/Berlin", 800000039.9, "09.05.26, 08:13" }),
    [](const auto& info) { return std::string(info.param.name); });

// A stored value that both time rows must refuse.
struct UnusableCase {
    const char* name;
    PlistValue stored; // null: the key is absent
};

class UnusableTimes : public StatusRowsTest, public ::testing::WithParamInterface<UnusableCase> { };

TEST_P(UnusableTimes, ReadDisabled)
{
    // A fixed locale and zone, so a value wrongly accepted would show as a formatted time rather
    // than Disabled.
    IcuDefaults defaults("en_US", u"America/New_York");
    auto controller = openPane();
    auto settings = *settingsFile();
    // In the null case neither key is written, and the file stays as the fixture made it.
    if (!GetParam().stored.isNull()) {
        settings["lastUpdate"] = GetParam().stored;
        settings["nextUpdate"] = GetParam().stored;
    }
    putSettings(settings);

    // Refused values give the same text in both rows.
    EXPECT_EQ(statusTexts(*controller), std::make_pair(PlistValue("Disabled"), PlistValue("Disabled")));
}

// Only a decimal stamp as text or a finite number in range is accepted. A plist date, data,
// containers, booleans, empty or padded text, text with words, NaN and infinity in either form,
// 1e300 in either form, the lowest 64-bit integer and "-1" are refused, even where they carry the
// same 800000040.
INSTANTIATE_TEST_SUITE_P(Values, UnusableTimes,
    ::testing::Values(
        UnusableCase { "Absent", PlistValue() },
        UnusableCase { "Date", PlistValue::Date { 800000040 } },
        UnusableCase { "Data", PlistValue::Data { "800000040" } },
        UnusableCase { "Array", PlistValue::Array { "800000040" } },
        UnusableCase { "Dictionary", PlistValue::Dict { { "t", "800000040" } } },
        UnusableCase { "Boolean", true },
        UnusableCase { "EmptyText", "" },
        UnusableCase { "Word", "soon" },
        UnusableCase { "NotANumberText", "nan" },
        UnusableCase { "InfinityText", "inf" },
        UnusableCase { "NotANumber", std::numeric_limits<double>::quiet_NaN() },
        UnusableCase { "Infinity", std::numeric_limits<double>::infinity() },
        UnusableCase { "FarFuture", 1e300 },
        UnusableCase { "FarFutureText", "1e300" },
        UnusableCase { "FarPast", std::numeric_limits<std::int64_t>::min() },
        // Read by the same rule as the daemon's other stored times: only a stamp as it writes them.
        UnusableCase { "BeforeReferenceDate", "-1" },
        UnusableCase { "TextWithBlanks", " 800000040 " },
        UnusableCase { "TextWithWords", "800000040 seconds" }),
    [](const auto& info) { return std::string(info.param.name); });

// The last attempt's row: what the daemon recorded of its last exchange, in words.
struct AttemptCase {
    const char* name;
    // Keys merged into the settings file; an empty dict leaves the file as the fixture wrote it.
    PlistValue::Dict stored;
    // Expected text of the last attempt's row.
    const char* shown;
};

class LastAttempt : public StatusRowsTest, public ::testing::WithParamInterface<AttemptCase> { };

TEST_P(LastAttempt, TellsTheOutcomeInWords)
{
    // The expected texts use the en_US short styles in New York time, where 800000040 shows as
    // 2:14 AM.
    IcuDefaults defaults("en_US", u"America/New_York");
    auto controller = openPane();
    auto settings = *settingsFile();
    // Each key overwrites or adds to the fixture's settings; keys not named keep their values.
    for (const auto& [key, value] : GetParam().stored)
        settings[key] = value;
    putSettings(settings);

    // Only the row bound to lastAttemptForSpecifier: is read; the update rows are not checked
    // here.
    EXPECT_EQ(controller->performGetter(*rowBoundTo(*controller, "lastAttemptForSpecifier:")), PlistValue(GetParam().shown));
}

// 800000040 is 5/9/26, 2:14 AM in New York; 799913640 a day earlier.
INSTANTIATE_TEST_SUITE_P(Outcomes, LastAttempt,
    ::testing::Values(
        AttemptCase { "NoAttemptYet", {}, "None yet" },
        AttemptCase { "Success", { { "lastAttempt", "800000040" }, { "lastResult", "ok" } }, "Checked 5/9/26, 2:14\u202fAM" },
        AttemptCase { "TimedOut", { { "lastAttempt", "800000040" }, { "lastResult", "timed out" }, { "failingSince", "799913640" } },
            "Failing since 5/8/26, 2:14\u202fAM: the service did not answer" },
        AttemptCase { "HttpStatus", { { "lastAttempt", "800000040" }, { "lastResult", "http 503" }, { "failingSince", std::int64_t(799913640) } },
            "Failing since 5/8/26, 2:14\u202fAM: the service answered with error 503" },
        AttemptCase { "Offline", { { "lastAttempt", "800000040" }, { "lastResult", "offline" }, { "failingSince", "800000040" } },
            "Failing since 5/9/26, 2:14\u202fAM: no network connection" },
        AttemptCase { "Certificate", { { "lastAttempt", "800000040" }, { "lastResult", "certificate" }, { "failingSince", "800000040" } },
            "Failing since 5/9/26, 2:14\u202fAM: the service's certificate is not trusted" },
        // A failure without its start reads as failing since the attempt.
        AttemptCase { "FailureWithoutStart", { { "lastAttempt", "800000040" }, { "lastResult", "bad answer" } },
            "Failing since 5/9/26, 2:14\u202fAM: the service's answer could not be read" },
        // Values of the wrong type or out of range count as absent.
        AttemptCase { "UnknownCode", { { "lastAttempt", "800000040" }, { "lastResult", "exploded" }, { "failingSince", "800000040" } },
            "Failing since 5/9/26, 2:14\u202fAM: the check did not finish" },
        AttemptCase { "StartOfWrongType", { { "lastAttempt", "800000040" }, { "lastResult", "refused" }, { "failingSince", true } },
            "Failing since 5/9/26, 2:14\u202fAM: the service refused the connection" },
        // What the last answer said of the repositories.
        AttemptCase { "SomeRepositoriesUnread",
            { { "lastAttempt", "800000040" }, { "lastResult", "ok" }, { "requestedRepositoryCount", 25 }, { "unreadableRepositoryCount", 2 } },
            "Checked 5/9/26, 2:14\u202fAM; 2 of 25 repositories could not be read" },
        AttemptCase { "AllRepositoriesRead",
            { { "lastAttempt", "800000040" }, { "lastResult", "ok" }, { "requestedRepositoryCount", 25 }, { "unreadableRepositoryCount", 0 } },
            "Checked 5/9/26, 2:14\u202fAM" },
        AttemptCase { "NoRepositoryRead",
            { { "lastAttempt", "800000040" }, { "lastResult", "repositories unreadable" }, { "failingSince", "799913640" },
                { "requestedRepositoryCount", 3 }, { "unreadableRepositoryCount", 3 } },
            "Failing since 5/8/26, 2:14\u202fAM: none of the 3 repositories could be read" },
        AttemptCase { "NoRepositoryReadCountsAbsent", { { "lastAttempt", "800000040" }, { "lastResult", "repositories unreadable" } },
            "Failing since 5/9/26, 2:14\u202fAM: none of the repositories could be read" },
        // More unreadable than asked about, or counts of the wrong type: no note.
        AttemptCase { "UnreadableAboveRequested",
            { { "lastAttempt", "800000040" }, { "lastResult", "ok" }, { "requestedRepositoryCount", 2 }, { "unreadableRepositoryCount", 3 } },
            "Checked 5/9/26, 2:14\u202fAM" },
        AttemptCase { "CountsAsText",
            { { "lastAttempt", "800000040" }, { "lastResult", "ok" }, { "requestedRepositoryCount", "25" }, { "unreadableRepositoryCount", "2" } },
            "Checked 5/9/26, 2:14\u202fAM" },
        AttemptCase { "AttemptAsWord", { { "lastAttempt", "yesterday" }, { "lastResult", "ok" } }, "None yet" },
        AttemptCase { "AttemptFarFuture", { { "lastAttempt", 1e300 }, { "lastResult", "ok" } }, "None yet" }),
    [](const auto& info) { return std::string(info.param.name); });

// Three unreadable states in turn, all through one controller: text that is not a property list, a
// FIFO at the settings path, and no file at all.
TEST_F(StatusRowsTest, AnUnreadableFileReadsDisabled)
{
    IcuDefaults defaults("en_US", u"America/New_York");
    auto controller = openPane();
    const std::pair<PlistValue, PlistValue> disabled { "Disabled", "Disabled" };
    // Written after the pane opened, so the text comes from what the draw reads, not from what was
    // read at opening.
    fake.files.put(kSettings, "garbage");
    EXPECT_EQ(statusTexts(*controller), disabled);
    // Replaces the file with a FIFO of empty content; the rows must still read Disabled.
    fake.files.put(kSettings, "", FakeFiles::Kind::Fifo);
    EXPECT_EQ(statusTexts(*controller), disabled);
    // With the path removed the keys are absent, which reads as Disabled like the other two
    // states.
    fake.files.remove(kSettings);
    EXPECT_EQ(statusTexts(*controller), disabled);
}

// Nothing is cached: the next draw shows what the daemon wrote meanwhile.
TEST_F(StatusRowsTest, EachDrawReadsTheFileAfresh)
{
    IcuDefaults defaults("de_DE", u"Europe/Berlin");
    auto controller = openPane();
    // The fixture's file holds no times yet, so both rows start as Disabled.
    EXPECT_EQ(statusTexts(*controller), std::make_pair(PlistValue("Disabled"), PlistValue("Disabled")));
    auto settings = *settingsFile();
    settings["lastUpdate"] = "800000040";
    // 43200 s, twelve hours, after the last update, so Berlin shows 08:14 and 20:14.
    settings["nextUpdate"] = "800043240";
    putSettings(settings);
    fake.loop.runPending(); // the next draw comes in a later turn of the host's loop
    // The same controller now shows the new times, which proves the file was read again.
    EXPECT_EQ(statusTexts(*controller), std::make_pair(PlistValue("09.05.26, 08:14"), PlistValue("09.05.26, 20:14")));
}

// The version row's value, checked both through its bound getter and by a direct call.
TEST_F(StatusRowsTest, VersionRowShowsTheVersion)
{
    auto controller = openPane();
    // A row of another kind with no properties; the version getter answers the same for it, so the
    // answer does not depend on which row asks.
    PSSpecifier unrelated(PSCellType::TitleValue, {});
    EXPECT_EQ(controller->performGetter(*rowBoundTo(*controller, "valueForSpecifier:")), PlistValue("1.1.4"));
    EXPECT_EQ(controller->valueForSpecifier(unrelated), "1.1.4");
}

} // namespace
} // namespace tw::test
