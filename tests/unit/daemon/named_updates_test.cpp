// The updates an answer names: what the daemon takes from a service it does not trust, and the
// notice's line that names them, on both the scheduler's and the companion's path. Virtual time only.
#include "unit/daemon/daemon_fixture.h"

#include "daemon/update_names.h"

namespace tw {
namespace {

using Access = autoUpdaterTestAccess;

// Builds one answer entry by plain concatenation with no escaping, so a caller can pass JSON
// escapes such as \r\n through as they are.
std::string entry(const std::string& bundle, const std::string& version, const std::string& available)
{
    return R"({"bundle":")" + bundle + R"(","version":")" + version + R"(","available":")" + available + R"("})";
}

std::string entries(int count, const std::string& prefix = "p")
{
    std::string list;
    // Comma-joined entries p0, p1 and so on, each at version 1 with 2 available; for count 3 that
    // is p0, p1 and p2.
    for (int i = 0; i < count; ++i)
        list += (i ? "," : "") + entry(prefix + std::to_string(i), "1", "2");
    return list;
}

// The identifiers of entries(count), sorted as a request's are kept.
std::vector<std::string> identifiers(int count, const std::string& prefix = "p")
{
    std::vector<std::string> sent;
    for (int i = 0; i < count; ++i)
        sent.push_back(prefix + std::to_string(i));
    // Sorting is by bytes, so for 12 packages the order is p0, p1, p10, p11, p2 and so on.
    std::sort(sent.begin(), sent.end());
    return sent;
}

// entries(count) as read: "identifier available", in their order.
std::vector<std::string> namedList(int count)
{
    std::vector<std::string> named;
    for (int i = 0; i < count; ++i)
        named.push_back("p" + std::to_string(i) + " 2");
    return named;
}

TEST(NamedUpdatesReaderTest, TakesOnlyWellFormedEntriesOfSentPackagesAndNeverFailsTheAnswer)
{
    const std::vector<std::string> sent { "com.a", "com.b", "com.c" };
    const std::string huge(40000, 'v');
    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> sent;
        std::vector<std::string> named; // "identifier available"
        int count;
    };
    // updateCount sets the count even when it is given as a string. Entries are read only from an
    // array of at most 200 elements, so 201 entries, or 200 plus one non-object, name nothing.
    // Within that limit, malformed entries and identifiers not in sent are skipped, the first
    // duplicate wins, and a later updates member replaces an earlier one.
    const Case cases[] = {
        { "no array: the count alone", R"({"updateCount":2})", sent, {}, 2 },
        { "in answer order", R"({"updateCount":2,"updates":[)" + entry("com.b", "1", "1.1") + "," + entry("com.a", "0", "3.0-1") + "]}", sent,
            { "com.b 1.1", "com.a 3.0-1" }, 2 },
        { "before the count, beside other members", R"({"x":{"updates":[1]},"updates":[)" + entry("com.c", "1", "2") + R"(],"updateCount":"1"})",
            sent, { "com.c 2" }, 1 },
        { "not an array", R"({"updateCount":1,"updates":{"bundle":"com.a","version":"1","available":"2"}})", sent, {}, 1 },
        { "not an array either", R"({"updateCount":1,"updates":"com.a"})", sent, {}, 1 },
        { "malformed entries skipped, good ones kept",
            R"({"updateCount":3,"updates":[1,"com.a",null,[],{"bundle":"com.a","version":"1"},{"bundle":"com.a","version":"1","available":2},)"
            R"({"bundle":["com.a"],"version":"1","available":"2"},{"bundle":"com.a","version":"1","available":{"v":"2"}},)"
                + entry("com.b", "1", "2") + "]}",
            sent, { "com.b 2" }, 3 },
        { "unknown members of an entry are passed over", R"({"updateCount":1,"updates":[{"bundle":"com.a","x":{"bundle":"com.b"},"version":"1","available":"2"}]})",
            sent, { "com.a 2" }, 1 },
        { "identifiers the request did not carry", R"({"updateCount":2,"updates":[)" + entry("com.evil", "1", "2") + "," + entry("com.c", "1", "9") + "]}",
            sent, { "com.c 9" }, 2 },
        { "duplicates: the first counts", R"({"updateCount":1,"updates":[)" + entry("com.a", "1", "2") + "," + entry("com.a", "1", "7") + "]}", sent,
            { "com.a 2" }, 1 },
        { "the last member of the name counts", R"({"updateCount":1,"updates":[)" + entry("com.a", "1", "2") + R"(],"updates":5})", sent, {}, 1 },
        { "a huge version is kept whole", R"({"updateCount":1,"updates":[)" + entry("com.a", "1", huge) + "]}", sent, { "com.a " + huge }, 1 },
        { "200 entries", R"({"updateCount":200,"updates":[)" + entries(200) + "]}", identifiers(200), namedList(200), 200 },
        { "201 entries: ignored, the count used", R"({"updateCount":201,"updates":[)" + entries(201) + "]}", identifiers(201), {}, 201 },
        { "200 entries and one that is not an object", R"({"updateCount":200,"updates":[)" + entries(200) + ",0]}", identifiers(200), {}, 200 },
        { "thousands of entries", R"({"updateCount":5,"updates":[)" + entries(3000) + "]}", identifiers(3000), {}, 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every body here must still parse, showing that a bad list never fails the answer.
        const auto answer = readAnswer(c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(updateCountOf(*answer), c.count);
        std::vector<std::string> named;
        // Joins each NamedUpdate into the "identifier available" form of the expected lists.
        for (const NamedUpdate& update : namedUpdatesOf(*answer, c.sent))
            named.push_back(update.identifier + " " + update.available);
        EXPECT_EQ(named, c.named);
    }
}

// A list of entries nested past the depth limit is no answer at all, as before.
TEST(NamedUpdatesReaderTest, DepthLimitStillHolds)
{
    std::string deep = R"({"updateCount":1,"updates":[{"bundle":)";
    // With kMaxAnswerDepth arrays opened inside an entry, on top of the object, list and entry
    // around them, readAnswer is expected to return nothing.
    for (int i = 0; i < kMaxAnswerDepth; ++i)
        deep += "[";
    // The whole answer is refused, its count included.
    EXPECT_FALSE(readAnswer(deep + "]}"));
}

constexpr const char* kSources = "deb https://repo.example.org/ ./\n";

// A daemon with checks on whose package database holds the given records; a manual check answered
// with body, on a device of the given system version.
struct NamedCheck {
    // Each NamedCheck owns its fake platform and daemon, so cases never share state; the whole
    // check runs in the constructor.
    FakePlatform fake;
    Platform platform = fake.platform();
    autoUpdater daemon { platform };

    NamedCheck(const std::string& status, const std::string& body, const char* systemVersion = "10.2")
    {
        fake.device.m_systemVersion = systemVersion;
        fake.reachability.m_failCreate = true; // no monitor: online
        fake.files.put(names::kSourcesListPath, kSources);
        fake.files.put(names::kPackageDatabasePath, status);
        // lastStartTime is now, so start-up arms the timer without a check, and the only request
        // is the one sent below.
        const PlistValue::Dict settings { { "enabled", true }, { "showBadge", true }, { "lastStartTime", fake.clock.now() } };
        fake.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(settings)));
        EXPECT_TRUE(daemon.init());
        fake.loop.runPending();
        Access::mRefresh(daemon) = 1;
        // With no monitor the daemon is online, so retrieveUpdates sends at once and exactly one
        // request is in flight to answer.
        daemon.retrieveUpdates();
        EXPECT_EQ(fake.http.inFlight(), 1u);
        fake.http.answer(200, body);
        // Runs the handling of the answer, which schedules the notice or posts it to the
        // companion.
        fake.loop.runPending();
    }

    std::vector<LocalNotification> scheduled() const
    {
        std::vector<LocalNotification> shown;
        for (const auto& s : fake.notifications.m_scheduled)
            shown.push_back(s.notification);
        return shown;
    }
    std::vector<PlistValue::Dict> companionPosts() const
    {
        std::vector<PlistValue::Dict> posts;
        for (const auto& n : fake.center.posted()) {
            // Only companion notices with a dictionary payload count; any other post on the center
            // is skipped.
            if (n.name == names::kShowNotification && n.userInfo.dict())
                posts.push_back(*n.userInfo.dict());
        }
        return posts;
    }
};

std::string textOf(const PlistValue::Dict& dict, const char* key)
{
    const PlistValue* value = valueFor(dict, key);
    return value && value->string() ? *value->string() : std::string("<none>");
}

std::string record(const std::string& identifier, const std::string& version, const std::string& name = "")
{
    // A dpkg-style status record; the Name line is written only when a name is given, so an
    // unnamed package shows by its identifier.
    return "Package: " + identifier + "\nStatus: install ok installed\nVersion: " + version + "\n" + (name.empty() ? "" : "Name: " + name + "\n")
        + "\n";
}

TEST(NamedUpdatesNoticeTest, ThirdLineNamesUpToThreeThenCountsTheRest)
{
    // The two lines every notice carries after the count; a single update reads update in the
    // singular.
    const std::string twoLines = "new updates available.\nOpen Cydia to update.";
    // Forty installed packages, some with names; the service names all forty, newest first.
    std::string status;
    std::vector<NamedUpdate> forty;
    for (int i = 0; i < 40; ++i) {
        const std::string identifier = "com.example.p" + std::to_string(i);
        // Only p0 and p1 carry names, Weather and Notes; package i is offered as 1.(i+1), so p2
        // shows as com.example.p2 1.3.
        status += record(identifier, "1.0", i == 0 ? "Weather" : i == 1 ? "Notes" : "");
        forty.push_back({ identifier, "1.0", "1." + std::to_string(i + 1) });
    }
    auto answer = [](int count, const std::vector<NamedUpdate>& named) {
        std::string list;
        for (const auto& update : named)
            list += (list.empty() ? "" : ",") + entry(update.identifier, update.version, update.available);
        return R"({"updateCount":)" + std::to_string(count) + R"(,"updates":[)" + list + "]}";
    };
    struct Case {
        const char* what;
        std::string body;
        std::string shown;
    };
    // The third line names at most three updates, in answer order, and counts the rest from
    // updateCount, not from the list: six counted with two named gives "and 4 more", and forty
    // gives 40 - 3 = 37.
    const Case cases[] = {
        { "no array: the two lines alone", R"({"updateCount":40})", "40 " + twoLines },
        { "an empty array: the two lines alone", answer(40, {}), "40 " + twoLines },
        { "one named, by its database name", answer(1, { forty[0] }), "1 new update available.\nOpen Cydia to update.\nWeather 1.1." },
        { "three named, the third by its identifier", answer(3, { forty[0], forty[1], forty[2] }),
            "3 " + twoLines + "\nWeather 1.1, Notes 1.2, com.example.p2 1.3." },
        { "forty named", answer(40, forty), "40 " + twoLines + "\nWeather 1.1, Notes 1.2, com.example.p2 1.3 and 37 more." },
        { "two named of six counted", answer(6, { forty[1], forty[0] }), "6 " + twoLines + "\nNotes 1.2, Weather 1.1 and 4 more." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NamedCheck check(status, c.body);
        ASSERT_EQ(check.scheduled().size(), 1u);
        EXPECT_EQ(check.scheduled()[0].alertBody, c.shown);
        EXPECT_EQ(check.scheduled()[0].applicationIconBadgeNumber, check.daemon.updateCount()) << "the badge follows the count";

        // Below 8.0 the companion shows the same text.
        NamedCheck old(status, c.body, "7.1.2");
        // Exactly one post is expected, with the badge written as the decimal count.
        ASSERT_EQ(old.companionPosts().size(), 1u);
        EXPECT_EQ(textOf(old.companionPosts()[0], names::kBodyKey), c.shown);
        EXPECT_EQ(textOf(old.companionPosts()[0], names::kBadgeKey), std::to_string(old.daemon.updateCount()));
    }
}

TEST(NamedUpdatesNoticeTest, NamesAndVersionsShowAsPlainTextOnOneLine)
{
    // Names with control bytes, markup, a U+202E override and a U+2028 separator, the last one
    // followed by 100 letters.
    const std::string status = record("com.a", "1", "Line\x01" "break\tand\x7f more") + record("com.b", "1", "<b>Tools & Co</b>")
        + record("com.c", "1", "\xe2\x80\xae" "desrever\xe2\x80\xa8 " + std::string(100, 'x'));
    // Versions with JSON-escaped CR and LF, and U+0085 and U+2029 placed around 9.
    const std::string body = R"({"updateCount":3,"updates":[)" + entry("com.a", "1", R"(2\r\n3)") + "," + entry("com.b", "1", "1.0<i>")
        + "," + entry("com.c", "1", R"(\u0085\u2029 9 )") + "]}";
    NamedCheck check(status, body);
    // Controls and separators become single spaces and are trimmed, and the U+202E is gone. The
    // long name keeps kMaxShownCharacters characters, 9 for "desrever " and the rest x, then an
    // ellipsis.
    ASSERT_EQ(check.scheduled().size(), 1u);
    // Markup is plain text here; the desktop seam escapes it for a body read as markup.
    EXPECT_EQ(check.scheduled()[0].alertBody, "3 new updates available.\nOpen Cydia to update.\nLine break and more 2 3, <b>Tools & Co</b> 1.0<i>, desrever "
            + std::string(kMaxShownCharacters - 9, 'x') + "\xe2\x80\xa6 9.");
}

TEST(PlainLineTest, KeepsTextAndCutsAtCharacters)
{
    struct Case {
        std::string text;
        std::size_t most;
        std::string line;
    };
    const Case cases[] = {
        { "Weather", 64, "Weather" },
        { "  two\n\nlines  ", 64, "two lines" },
        { "\xc3\xa9t\xc3\xa9 caf\xc3\xa9", 64, "\xc3\xa9t\xc3\xa9 caf\xc3\xa9" },
        { "\xc3\xa9t\xc3\xa9 caf\xc3\xa9", 5, "\xc3\xa9t\xc3\xa9 c\xe2\x80\xa6" },
        { "abc\xff\xc3", 64, "abc\xef\xbf\xbd\xef\xbf\xbd" },
        { "\xed\xa0\x80", 64, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" }, // an encoded surrogate is no character
        { "\n\t", 64, "" },
    };
    // Whitespace is trimmed and each run of it collapses to one space. Most counts characters, not
    // bytes, and a cut text ends in U+2026 after that many characters, as in "été c…" for 5. Each
    // invalid byte, including the three of an encoded surrogate, becomes U+FFFD.
    for (const Case& c : cases)
        EXPECT_EQ(plainLine(c.text, c.most), c.line) << c.text;
}

} // namespace
} // namespace tw
