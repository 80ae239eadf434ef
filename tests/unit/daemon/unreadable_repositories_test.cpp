// What the service says of the repositories it could not read: an answer that read none of them is
// a failed exchange, one that read some is a check with a note, and an answer that says nothing, or
// nothing usable, is taken as a plain count. Virtual time only.
#include "unit/daemon/daemon_fixture.h"

#include "shared/time_stamp.h"

namespace tw {
namespace {

using Access = autoUpdaterTestAccess;

constexpr const char* kA = "https://a.example.org/";
constexpr const char* kB = "https://b.example.net/";
constexpr const char* kC = "https://c.example.com/";
// Three repository lines, one per constant above, so each check sends three repositories and the
// unreadable counts below are measured against three.
constexpr const char* kSources = "deb https://a.example.org/ ./\ndeb https://b.example.net/ stable main\ndeb https://c.example.com/ ./\n";
constexpr const char* kNothingFound = "No new updates found.";

// Wraps text in double quotes without escaping, which is enough for the plain addresses used here.
std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// A daemon with checks on and three repositories, after one manual check answered with body.
struct AnsweredCheck {
    FakePlatform fake;
    Platform platform = fake.platform();
    autoUpdater daemon { platform };

    explicit AnsweredCheck(const std::string& body, const char* sources = kSources, PlistValue::Dict settings = {})
    {
        fake.reachability.m_failCreate = true; // no monitor: online
        fake.files.put(names::kSourcesListPath, sources);
        // notify0Updates on makes a manual zero-count answer produce a notification; lastStartTime
        // set to now makes init arm the timer instead of checking at once.
        settings.merge(PlistValue::Dict { { "enabled", true }, { "notify0Updates", true }, { "lastStartTime", fake.clock.now() } });
        fake.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(settings)));
        EXPECT_TRUE(daemon.init());
        fake.loop.runPending();
        // mRefresh set to 1 marks the check as manual, which the decision table ties to showing
        // "No new updates found.".
        Access::mRefresh(daemon) = 1;
        daemon.retrieveUpdates();
        EXPECT_EQ(fake.http.inFlight(), 1u);
        fake.http.answer(200, body);
        fake.loop.runPending();
    }

    // Rereads the file on every call; a missing or unreadable file reads as an empty dictionary.
    PlistValue::Dict file() { return settings::read(fake.files, names::kSettingsPath).value_or(PlistValue::Dict {}); }
    std::string text(const char* key)
    {
        auto dict = file();
        auto it = dict.find(key);
        // Returns different markers for a missing key and a non-text value, so an expectation can
        // tell the two apart.
        return it == dict.end() ? "<none>" : it->second.string() ? *it->second.string() : "<not text>";
    }
    std::optional<std::int64_t> number(const char* key)
    {
        auto dict = file();
        auto it = dict.find(key);
        // Only integer values count; a missing key or any other type gives nullopt.
        return it == dict.end() || !it->second.integer() ? std::nullopt : std::optional(*it->second.integer());
    }
    std::vector<std::string> addresses()
    {
        auto dict = file();
        auto it = dict.find(names::kUnreadableRepositories);
        std::vector<std::string> urls;
        // An entry that is not text becomes a marker, so a stray type shows up in the comparison
        // instead of vanishing.
        if (it != dict.end() && it->second.array()) {
            for (const auto& entry : *it->second.array())
                urls.push_back(entry.string() ? *entry.string() : "<not text>");
        }
        return urls;
    }
    std::string shown() const
    {
        // Only the most recently scheduled notification counts as shown; with none, the result is
        // an empty string.
        return fake.notifications.m_scheduled.empty() ? "" : fake.notifications.m_scheduled.back().notification.alertBody;
    }
    bool rearmed() const { return daemon.updateTimer() && daemon.updateTimer()->isValid(); }
    bool retrying() const { return daemon.retryTimer() && daemon.retryTimer()->isValid(); }
};

TEST(UnreadableRepositoriesTest, AnswersAgainstWhatIsRecordedNotifiedAndRearmed)
{
    const std::string a = quoted(kA), b = quoted(kB), c = quoted(kC);
    // Four thousand quoted entries, none of them a sent address, make a long list that must still
    // fit the answer limit checked below.
    std::string thousands;
    for (int i = 0; i < 4000; ++i)
        thousands += "\"x" + std::to_string(i) + "\",";
    // The note appended to the nothing-found text when one of the three repositories is
    // unreadable.
    const std::string oneLine = std::string(kNothingFound) + "\n1 of 3 repositories could not be read.";
    struct Case {
        const char* what;
        std::string body;
        const char* result;          // "ok" or the failure's code
        std::optional<int> unreadable; // none: nothing recorded of the repositories
        std::vector<std::string> addresses;
        std::string shown;
    };
    // A usable repositoriesChecked sets the unreadable count to 3 minus it, so 2 gives 1. Only
    // when that value is absent or unusable (text, fraction, 1e300, above 3, negative, nested)
    // does an array of sent addresses count instead. Zero read is a failure whatever updateCount
    // claims. Stored addresses keep only sent ones, once each, in the answer's order, and no more
    // than the count, so [c, a] with one unreadable stores c.
    const Case cases[] = {
        { "fields absent", R"({"updateCount":0})", "ok", std::nullopt, {}, kNothingFound },
        { "all read", R"({"updateCount":0,"repositoriesChecked":3,"repositoriesUnreadable":[]})", "ok", 0, {}, kNothingFound },
        { "some read", R"({"updateCount":0,"repositoriesChecked":2,"repositoriesUnreadable":[)" + b + "]}", "ok", 1, { kB }, oneLine },
        { "some read, updates found", R"({"updateCount":2,"repositoriesChecked":1,"repositoriesUnreadable":[)" + a + "," + c + "]}", "ok", 2,
            { kA, kC }, "2 new updates available.\nOpen Cydia to update." },
        { "none read", R"({"updateCount":0,"repositoriesChecked":0,"repositoriesUnreadable":[)" + a + "," + b + "," + c + "]}",
            "repositories unreadable", 3, { kA, kB, kC }, "" },
        { "none read, said by the list alone", R"({"updateCount":0,"repositoriesUnreadable":[)" + c + "," + b + "," + a + "]}",
            "repositories unreadable", 3, { kC, kB, kA }, "" },
        { "none read, a count claimed all the same", R"({"updateCount":4,"repositoriesChecked":0})", "repositories unreadable", 3, {}, "" },
        // Hostile or malformed: never a failure of its own.
        { "negative count, the list decides", R"({"updateCount":0,"repositoriesChecked":-1,"repositoriesUnreadable":[)" + b + "]}", "ok", 1,
            { kB }, oneLine },
        { "count as text", R"({"updateCount":0,"repositoriesChecked":"0"})", "ok", std::nullopt, {}, kNothingFound },
        { "count above those sent", R"({"updateCount":0,"repositoriesChecked":7})", "ok", std::nullopt, {}, kNothingFound },
        { "fractional count", R"({"updateCount":0,"repositoriesChecked":2.5})", "ok", std::nullopt, {}, kNothingFound },
        { "huge count", R"({"updateCount":0,"repositoriesChecked":1e300})", "ok", std::nullopt, {}, kNothingFound },
        { "count of another type", R"({"updateCount":0,"repositoriesChecked":[0],"repositoriesUnreadable":{"a":1}})", "ok", std::nullopt, {},
            kNothingFound },
        { "count in a nested object", R"({"updateCount":0,"x":{"repositoriesChecked":0,"repositoriesUnreadable":[)" + a + "]}}", "ok",
            std::nullopt, {}, kNothingFound },
        { "addresses never sent and entries of other types", R"({"updateCount":0,"repositoriesChecked":2,"repositoriesUnreadable":)"
                R"(["https://evil.example/",5,null,{"u":1},[)" + a + "],\"\"]}",
            "ok", 1, {}, oneLine },
        { "thousands of entries, one sent, repeated", R"({"updateCount":0,"repositoriesChecked":2,"repositoriesUnreadable":[)" + thousands
                + b + "," + b + "]}",
            "ok", 1, { kB }, oneLine },
        { "more addresses named than could not be read", R"({"updateCount":0,"repositoriesChecked":2,"repositoriesUnreadable":[)" + c + ","
                + a + "]}",
            "ok", 1, { kC }, oneLine },
        { "all read by the count, the list naming one", R"({"updateCount":0,"repositoriesChecked":3,"repositoriesUnreadable":[)" + a + "]}",
            "ok", 0, {}, kNothingFound },
        { "list that is no array", R"({"updateCount":0,"repositoriesChecked":1,"repositoriesUnreadable":)" + a + "}", "ok", 2, {},
            std::string(kNothingFound) + "\n2 of 3 repositories could not be read." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every body fits under the daemon's answer limit, so each row tests content rather than
        // size.
        ASSERT_LE(c.body.size(), autoUpdater::kMaxAnswerBytes);
        AnsweredCheck check(c.body);
        EXPECT_EQ(check.text(names::kLastResult), c.result);
        EXPECT_EQ(check.number(names::kUnreadableRepositoryCount), c.unreadable);
        // The number sent, 3, is recorded only alongside an unreadable count.
        EXPECT_EQ(check.number(names::kRequestedRepositoryCount), c.unreadable ? std::optional<std::int64_t>(3) : std::nullopt);
        EXPECT_EQ(check.addresses(), c.addresses);
        EXPECT_EQ(check.shown(), c.shown);
        const bool ok = std::string(c.result) == "ok";
        // An ok result writes lastUpdate and a failure writes the failing-since mark instead, so
        // exactly one of the two appears.
        EXPECT_EQ(check.text(names::kLastUpdate) != "<none>", ok) << "only a check that read something is a check";
        EXPECT_EQ(check.text(names::kFailingSince) != "<none>", !ok);
        EXPECT_EQ(check.rearmed(), ok) << "the next periodic check";
        EXPECT_EQ(check.retrying(), !ok) << "a failure is retried";
        if (!ok) {
            // A first failure waits the base retry delay.
            EXPECT_DOUBLE_EQ(check.daemon.retryTimer()->fireDate() - check.fake.clock.now(), autoUpdater::kRetrySeconds);
        }
    }
}

TEST(UnreadableRepositoriesTest, WithoutRepositoriesSentAnAnswerOfNoneReadIsACheck)
{
    // An empty sources list sends no repositories, so zero read out of zero is a plain check and
    // nothing is recorded about repositories.
    AnsweredCheck check(R"({"updateCount":0,"repositoriesChecked":0,"repositoriesUnreadable":[]})", "");
    EXPECT_EQ(check.text(names::kLastResult), "ok");
    EXPECT_EQ(check.shown(), kNothingFound);
    EXPECT_FALSE(check.number(names::kUnreadableRepositoryCount));
}

// Answers that read nothing fail like any other exchange: the retries back off, nothing is recorded
// as a check, and the first answer that reads something ends the failing. An answer that says
// nothing of the repositories removes what an earlier one said.
TEST(UnreadableRepositoriesTest, NothingReadBacksOffUntilSomethingIsReadThenAPlainAnswerClearsTheNote)
{
    // Zero checked and no list makes every answer a failure.
    const std::string noneRead = R"({"updateCount":0,"repositoriesChecked":0})";
    AnsweredCheck check(noneRead);
    const std::string failingSince = check.text(names::kFailingSince);
    std::vector<double> waits;
    for (int retry = 0; retry < 3; ++retry) {
        // Measured before each advance, the wait doubles with every failure: 10, 20, then 40
        // seconds.
        waits.push_back(check.daemon.retryTimer()->fireDate() - check.fake.clock.now());
        ASSERT_TRUE(check.fake.loop.advanceToNextTimer());
        ASSERT_EQ(check.fake.http.inFlight(), 1u);
        check.fake.http.answer(200, noneRead);
        check.fake.loop.runPending();
        // The failing-since mark keeps the time of the first failure across all the retries.
        EXPECT_EQ(check.text(names::kFailingSince), failingSince);
    }
    EXPECT_EQ(waits, (std::vector<double> { 10, 20, 40 }));
    EXPECT_EQ(check.text(names::kLastUpdate), "<none>");
    // Although the check is manual, failed exchanges show nothing.
    EXPECT_TRUE(check.fake.notifications.m_scheduled.empty());

    // Something read at last: a check, and the manual check that started it all is answered.
    ASSERT_TRUE(check.fake.loop.advanceToNextTimer());
    // One repository read out of three gives 3 - 1 = 2 unreadable, matching the two addresses
    // named.
    check.fake.http.answer(200, R"({"updateCount":0,"repositoriesChecked":1,"repositoriesUnreadable":["https://a.example.org/","https://c.example.com/"]})");
    check.fake.loop.runPending();
    EXPECT_EQ(check.text(names::kLastResult), "ok");
    EXPECT_EQ(check.text(names::kFailingSince), "<none>");
    EXPECT_EQ(check.number(names::kUnreadableRepositoryCount), 2);
    EXPECT_EQ(check.shown(), std::string(kNothingFound) + "\n2 of 3 repositories could not be read.");
    EXPECT_TRUE(check.rearmed());
    EXPECT_EQ(check.daemon.consecutiveFailures(), 0);

    // A later answer carrying only updateCount removes all three repository marks, unlike the
    // transport failure below.
    check.daemon.retrieveUpdates();
    check.fake.http.answer(200, R"({"updateCount":0})");
    check.fake.loop.runPending();
    for (const char* key : { names::kRequestedRepositoryCount, names::kUnreadableRepositoryCount, names::kUnreadableRepositories })
        EXPECT_EQ(check.file().count(key), 0u) << key;
}

// A failure of the transport says nothing of the repositories: the marks of the last answer stay.
TEST(UnreadableRepositoriesTest, ATransportFailureKeepsTheLastAnswersNote)
{
    AnsweredCheck check(R"({"updateCount":0,"repositoriesChecked":2,"repositoriesUnreadable":["https://b.example.net/"]})");
    check.daemon.retrieveUpdates();
    // An offline transport failure records its code as the result, while the repository marks from
    // the earlier answer stay.
    check.fake.http.fail(HttpFailure::Offline);
    check.fake.loop.runPending();
    EXPECT_EQ(check.text(names::kLastResult), "offline");
    EXPECT_EQ(check.addresses(), std::vector<std::string> { kB });
    EXPECT_EQ(check.number(names::kUnreadableRepositoryCount), 1);
}

} // namespace
} // namespace tw
