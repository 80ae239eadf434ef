/*
 * Tests the check request the daemon sends and how it handles the answer. The CheckTest fixture
 * installs a package database and a sources list and treats the network as online. Each test
 * starts the daemon and triggers a check, then either decodes the gzipped JSON body it sent or
 * feeds an answer through the fake transport. It then inspects the settings file, the
 * notifications and the timers. gunzip is a separate zlib decoder, so the daemon's own gzipDeflate
 * is checked against it rather than against itself.
 */
#include "unit/daemon/daemon_fixture.h"

#include "daemon/check_request.h"
#include "shared/digest.h"
#include "shared/time_stamp.h"

#include <rapidjson/document.h>
#include <functional>
#include <set>
#include <zlib.h>

namespace tw {
namespace {

using Access = autoUpdaterTestAccess;

// Inflates a whole gzip stream in 64 KiB chunks and returns nullopt unless the stream ends cleanly
// with no input left over, so truncated or trailing data fails.
std::optional<std::string> gunzip(const std::string& data)
{
    z_stream stream {};
    // Window bits 31 (15 plus 16) tell zlib to expect a gzip header and trailer rather than a raw
    // zlib stream.
    if (inflateInit2(&stream, 31) != Z_OK)
        return std::nullopt;
    // zlib's input pointer is not const, but inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char chunk[65536];
    int rc = Z_OK;
    // Loops while inflate returns Z_OK; Z_STREAM_END, Z_BUF_ERROR on truncated input, or any error
    // ends the loop, and only Z_STREAM_END counts as success below.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        rc = inflate(&stream, Z_NO_FLUSH);
        // Appends only the bytes this call produced: the chunk size minus the space left unfilled.
        out.append(chunk, sizeof chunk - stream.avail_out);
    }
    const bool complete = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return complete ? std::optional(out) : std::nullopt;
}

// Four packages: the one marked deinstall is not sent, and "hidden" is left out when the settings
// name it, so a full request lists alpha and beta.
constexpr const char* kStatus = "Package: com.example.alpha\nStatus: install ok installed\nVersion: 1:2.0-1\n\n"
                                "Package: com.example.beta\nStatus: install ok installed\nVersion: 0.9\n\n"
                                "Package: com.example.gone\nStatus: deinstall ok config-files\nVersion: 3\n\n"
                                "Package: com.example.hidden\nStatus: install ok installed\nVersion: 5\n\n";
// Three repositories; the one with a "stable" suite gets its Release address under dists/stable,
// while the flat ones get it at their base.
constexpr const char* kSources = "deb https://repo.example.org/ ./\ndeb https://apt.example.net/ stable main\n"
                                 "deb https://private.example.com/ ./\n";

class CheckTest : public DaemonTest {
protected:
    void SetUp() override
    {
        // With no reachability monitor the daemon counts as online, so a trigger sends at once.
        fake.reachability.m_failCreate = true;
        fake.files.put(names::kPackageDatabasePath, kStatus);
        fake.files.put(names::kSourcesListPath, kSources);
    }
    // Decodes the i-th sent body; a body that fails to gunzip is flagged, and parsing empty text
    // leaves a null document.
    rapidjson::Document sentJSON(std::size_t i = 0)
    {
        auto json = gunzip(fake.http.m_sent.at(i).body);
        EXPECT_TRUE(json);
        rapidjson::Document document;
        document.Parse(json ? json->c_str() : "");
        return document;
    }
};

TEST_F(CheckTest, RequestCarriesExactlyTheMembersOfTheCheck)
{
    writeSettings({ { "hash", "device-secret" }, { "helpImprove", true }, { "com.example.hidden", false },
        { "https://private.example.com/", true } });
    start();
    command("Manual Refresh");
    ASSERT_EQ(fake.http.m_sent.size(), 1u);
    const HttpRequest& request = fake.http.m_sent[0];
    // The client id is the MD5 of the stored hash, and the URL key is the MD5 of that id between
    // the two salts.
    const std::string client = MD5String("device-secret");
    const std::string key = MD5String(std::string(names::kDefaultServiceKeySalt1) + client + names::kDefaultServiceKeySalt2);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, std::string(names::kDefaultServiceURL) + "/checkUpdatesV2.php?key=" + key);
    EXPECT_TRUE(request.headers.empty()) << "no content type or encoding on the current transport";

    auto json = sentJSON();
    ASSERT_TRUE(json.IsObject());
    EXPECT_EQ(json.MemberCount(), 6u); // "0" to "3", then two packages
    EXPECT_STREQ(json["0"].GetString(), client.c_str());
    // "1" matches the two package members here and is "0" when there are none; "3" follows
    // helpImprove.
    EXPECT_STREQ(json["1"].GetString(), "2");
    EXPECT_STREQ(json["3"].GetString(), "TRUE");
    ASSERT_TRUE(json["2"].IsArray());
    ASSERT_EQ(json["2"].Size(), 2u) << "the excluded repository is left out";
    // Each repository entry pairs the base address with its Release address; the private
    // repository is excluded by its settings key.
    EXPECT_STREQ(json["2"][0][0].GetString(), "https://repo.example.org/");
    EXPECT_STREQ(json["2"][0][1].GetString(), "https://repo.example.org/Release");
    EXPECT_STREQ(json["2"][1][1].GetString(), "https://apt.example.net/dists/stable/Release");
    std::map<std::string, std::string> packages;
    // Package members follow the four fixed ones and carry only bundle and version, with the
    // version's epoch kept.
    for (const char* member : { "4", "5" }) {
        ASSERT_TRUE(json.HasMember(member));
        const auto& entry = json[member];
        ASSERT_EQ(entry.MemberCount(), 2u);
        packages[entry["bundle"].GetString()] = entry["version"].GetString();
    }
    EXPECT_EQ(packages, (std::map<std::string, std::string> { { "com.example.alpha", "1:2.0-1" }, { "com.example.beta", "0.9" } }));
}

// A manual check reads the settings file once, at its gate, and sends what the file holds then: a
// file changed between two checks is always seen, whatever the change.
TEST_F(CheckTest, EachManualCheckSendsTheSettingsAsTheyAreThen)
{
    using Settings = settings::Dict;
    // Returns a change that writes dict as the whole settings file, captured by value so each case
    // owns its copy.
    auto putSettings = [](const Settings& dict) {
        return [dict](FakeFiles& files) { files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(dict))); };
    };
    struct Case {
        const char* name;
        std::function<void(FakeFiles&)> change;
    };
    // Compared with the baseline (hash h, alpha excluded), each case changes one thing, or breaks
    // or removes the file.
    const Case cases[] = {
        { "a package excluded", putSettings({ { "hash", "h" }, { "com.example.alpha", true }, { "com.example.beta", true } }) },
        { "an exclusion taken back", putSettings({ { "hash", "h" } }) },
        { "a repository excluded", putSettings({ { "hash", "h" }, { "com.example.alpha", true }, { "https://repo.example.org/", true } }) },
        { "another device hash", putSettings({ { "hash", "h2" }, { "com.example.alpha", true } }) },
        { "another service", putSettings({ { "hash", "h" }, { "com.example.alpha", true }, { "serviceURL", "https://other.example.org" } }) },
        { "the file unreadable", [](FakeFiles& files) { files.put(names::kSettingsPath, "not a property list"); } },
        { "the file gone", [](FakeFiles& files) { files.remove(names::kSettingsPath); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform f;
        f.reachability.m_failCreate = true;
        f.files.put(names::kPackageDatabasePath, kStatus);
        f.files.put(names::kSourcesListPath, kSources);
        putSettings({ { "hash", "h" }, { "com.example.alpha", true } })(f.files);
        Platform p = f.platform();
        autoUpdater d(p);
        ASSERT_TRUE(d.init());
        f.loop.runPending();
        f.center.post(names::kManualRefresh, names::kCommandObject, {});
        f.loop.runPending();
        f.http.answer(200, R"({"updateCount":0})");
        f.loop.runPending();

        // The change comes after the first check is answered, and time moves on before the second
        // trigger, so the two manual checks are separate.
        c.change(f.files);
        f.loop.advanceBy(61);
        const auto now = settings::read(f.files, names::kSettingsPath);
        // The expected request is built by the same builder from the file as it reads now, or from
        // no settings when it can't be read.
        const CheckRequest expected = prepareCheckRequest(f.files, now ? &*now : nullptr, false);
        f.center.post(names::kManualRefresh, names::kCommandObject, {});
        f.loop.runPending();
        ASSERT_EQ(f.http.m_sent.size(), 2u);
        ASSERT_TRUE(expected.json);
        EXPECT_EQ(f.http.m_sent[1].url, expected.url);
        EXPECT_EQ(gunzip(f.http.m_sent[1].body), *expected.json);
        EXPECT_TRUE(f.http.m_sent[1].url != f.http.m_sent[0].url || f.http.m_sent[1].body != f.http.m_sent[0].body)
            << "the change shows in the request";
    }
}

// The settings share one dictionary with the exclusions: a package or repository that spells one
// of the system's own keys is never left out by that setting.
TEST_F(CheckTest, SystemKeysAreNeverExclusions)
{
    // Packages named "enabled" and "hash" and a repository named "onlyWIFI" spell settings keys,
    // and they must still be sent.
    fake.files.put(names::kPackageDatabasePath, std::string(kStatus) + "Package: enabled\nStatus: install ok installed\nVersion: 1\n\n"
        "Package: hash\nStatus: install ok installed\nVersion: 2\n\n");
    fake.files.put(names::kSourcesListPath, std::string(kSources) + "deb onlyWIFI ./\n");
    writeSettings({ { "enabled", false }, { "hash", "device-secret" }, { "onlyWIFI", false }, { "com.example.hidden", false } });
    start();
    command("Manual Refresh");
    auto json = sentJSON();
    ASSERT_TRUE(json.IsObject());
    std::set<std::string> packages;
    for (int member = 4; json.HasMember(std::to_string(member).c_str()); ++member)
        packages.insert(json[std::to_string(member).c_str()]["bundle"].GetString());
    // "hidden" is still left out, so exclusions by ordinary keys keep working.
    EXPECT_EQ(packages, (std::set<std::string> { "com.example.alpha", "com.example.beta", "enabled", "hash" }));
    // The repository spelled onlyWIFI is sent fourth, after the three from kSources.
    ASSERT_EQ(json["2"].Size(), 4u);
    EXPECT_STREQ(json["2"][3][0].GetString(), "onlyWIFI");
}

TEST_F(CheckTest, EmptyInventoryAndNoFilesStillSendFourMembers)
{
    // With no database, no sources and no stored hash, the client id is the MD5 of "temp".
    fake.files.remove(names::kPackageDatabasePath);
    fake.files.remove(names::kSourcesListPath);
    start();
    command("Manual Refresh");
    auto json = sentJSON();
    EXPECT_EQ(json.MemberCount(), 4u);
    EXPECT_STREQ(json["0"].GetString(), MD5String("temp").c_str());
    EXPECT_STREQ(json["1"].GetString(), "0");
    EXPECT_EQ(json["2"].Size(), 0u);
    EXPECT_STREQ(json["3"].GetString(), "FALSE");
}

TEST_F(CheckTest, LegacySystemsAnnounceJSON)
{
    // On this older system version the request carries a JSON content type, and the body is still
    // gzip.
    fake.device.m_systemVersion = "6.1.3";
    start();
    command("Manual Refresh");
    ASSERT_EQ(fake.http.m_sent.size(), 1u);
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(fake.http.m_sent[0].headers, (Headers { { "Content-Type", "application/json" } }));
    EXPECT_TRUE(gunzip(fake.http.m_sent[0].body));
}

TEST(Gzip, RoundTripsAtBufferEdges)
{
    // Bytes mixed by an index formula, so the input doesn't compress down to a simple run.
    std::string pattern;
    for (unsigned i = 0; i < 1u << 20; ++i)
        pattern += static_cast<char>((i * 7919u) ^ (i >> 3));
    // Sizes of one byte, one below 16384, 16384 itself, one above it, and 1 << 20.
    for (std::size_t size : { std::size_t(1), std::size_t(16383), std::size_t(16384), std::size_t(16385), std::size_t(1) << 20 }) {
        const std::string input = pattern.substr(0, size);
        auto compressed = autoUpdater::gzipDeflate(input);
        ASSERT_TRUE(compressed) << size;
        // 0x1f is the first byte of the gzip magic number, so the output is a gzip stream and not
        // raw zlib.
        EXPECT_EQ(static_cast<unsigned char>((*compressed)[0]), 0x1f);
        EXPECT_EQ(gunzip(*compressed), input) << size;
    }
    // Empty input yields an empty string, not a gzip stream of nothing.
    EXPECT_EQ(autoUpdater::gzipDeflate(""), std::string());
}

TEST_F(CheckTest, FailedExchangesAreRetriedAndNeverRecorded)
{
    struct Case {
        const char* name;
        std::optional<long> status; // none: no answer at all
        std::string body;
    };
    // Covers a missing answer, non-200 statuses, even one carrying a valid count, and a 200 whose
    // body nests 10000 arrays deep.
    const Case cases[] = {
        { "no answer", std::nullopt, "" },
        { "server error with a body", 500, R"({"updateCount":3})" },
        { "redirect", 302, "" },
        { "not found", 404, "<html>" },
        { "deeply nested", 200, std::string(10000, '[') },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform f;
        f.reachability.m_failCreate = true;
        f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(Dict { { "enabled", true }, { "lastStartTime", f.clock.now() } })));
        Platform p = f.platform();
        autoUpdater d(p);
        ASSERT_TRUE(d.init());
        f.loop.runPending();
        d.retrieveUpdates();
        c.status ? f.http.answer(*c.status, c.body) : f.http.fail();
        f.loop.runPending();
        auto stored = settings::read(f.files, names::kSettingsPath);
        // No lastUpdate and no notification: a failed exchange is not a check.
        EXPECT_EQ(stored->count("lastUpdate"), 0u);
        EXPECT_TRUE(f.notifications.m_scheduled.empty());
        ASSERT_TRUE(d.retryTimer());
        // The first retry waits 10 seconds, and advancing exactly that far sends the second
        // request.
        EXPECT_DOUBLE_EQ(d.retryTimer()->fireDate(), f.clock.now() + 10);
        EXPECT_EQ(f.loop.pendingTimerCount(), 1) << "only the retry";
        f.loop.advanceBy(10);
        EXPECT_EQ(f.http.m_sent.size(), 2u);
        f.http.answer(200, R"({"updateCount":0})");
        f.loop.runPending();
        // The successful retry clears the retry timer and records lastUpdate.
        EXPECT_FALSE(d.retryTimer());
        EXPECT_EQ(settings::read(f.files, names::kSettingsPath)->count("lastUpdate"), 1u);
    }
}

TEST_F(CheckTest, OneCheckAtATimeAndOneRetry)
{
    start();
    command("Manual Refresh");
    // A second trigger and Enable while the manual check is in flight add no request.
    daemon->retrieveUpdates();
    command("Enable");
    EXPECT_EQ(fake.http.inFlight(), 1u);
    fake.http.fail();
    run();
    daemon->retrieveUpdates(); // starts a new check, superseding the retry
    EXPECT_FALSE(daemon->retryTimer());
    fake.http.fail();
    run();
    // Two failures in a row still leave a single pending timer.
    EXPECT_EQ(fake.loop.pendingTimerCount(), 1);
}

TEST_F(CheckTest, AManualTriggerJoiningACheckMakesItManual)
{
    writeSettings({ { "enabled", true }, { "lastStartTime", now() } });
    start();
    run();
    daemon->retrieveUpdates(); // periodic
    // The manual trigger joins the periodic check in flight, so the answer is handled as manual
    // and a zero count shows the nothing-found text.
    command("Manual Refresh");
    EXPECT_EQ(fake.http.inFlight(), 1u);
    answer(R"({"updateCount":0})");
    ASSERT_EQ(fake.notifications.m_scheduled.size(), 1u);
    EXPECT_EQ(fake.notifications.m_scheduled[0].notification.alertBody, "No new updates found.");
}

TEST_F(CheckTest, AnswerWritesTimesInOneWrite)
{
    writeSettings({ { "enabled", true }, { "lastStartTime", now() } });
    start();
    run();
    // Set through the access hook after start, bypassing the file; for this value the test expects
    // nextUpdate 3600 seconds after the answer.
    Access::updateInterval(*daemon) = 1800;
    daemon->retrieveUpdates();
    // Writes are counted from here, so only the handling of the answer is measured.
    const int writesBefore = fake.files.writeCount(names::kSettingsPath);
    answer(R"({"updateCount":0})");
    EXPECT_EQ(settingsText("lastUpdate"), formatTimeStamp(now()));
    EXPECT_EQ(settingsText("nextUpdate"), formatTimeStamp(now() + 3600));
    EXPECT_EQ(fake.files.writeCount(names::kSettingsPath) - writesBefore, 1) << "the answer's record and the arming's, merged";
}

TEST_F(CheckTest, TimeStampsCountFromTheReferenceDate)
{
    // With the clock at 100, lastUpdate is stored as "100": stamps count seconds from the clock's
    // zero.
    fake.clock.set(100);
    start();
    writeSettings({});
    daemon->retrieveUpdates();
    answer(R"({"updateCount":0})");
    EXPECT_EQ(settingsText("lastUpdate"), "100");
}

TEST_F(CheckTest, UpdateCountValues)
{
    struct Case {
        const char* body;
        int count;
    };
    // Text counts take their leading integer after spaces and a sign, so " +12abc" gives 12, and
    // 2.9 truncates to 2. Plus and minus 1e300 clamp to the int limits. null, an array, an object,
    // a top-level array or string, and unparsable text give 0. Only the top-level updateCount is
    // read.
    const Case cases[] = {
        { R"({"updateCount":"3"})", 3 }, { R"({"updateCount":2.9})", 2 }, { R"({})", 0 }, { R"({"updateCount":-4})", -4 },
        { R"({"updateCount":" +12abc"})", 12 }, { R"({"updateCount":null})", 0 }, { R"({"updateCount":[5]})", 0 },
        { R"({"updateCount":{"n":5}})", 0 }, { R"([{"updateCount":5}])", 0 }, { "garbage", 0 }, { R"("7")", 0 },
        { R"({"updateCount":1e300})", 2147483647 }, { R"({"updateCount":-1e300})", -2147483647 - 1 },
        { R"({"x":{"updateCount":9},"updateCount":4})", 4 },
    };
    start();
    // One daemon serves every row, and each check is answered before the next one starts.
    for (const auto& c : cases) {
        daemon->retrieveUpdates();
        answer(c.body);
        EXPECT_EQ(daemon->updateCount(), c.count) << c.body;
    }
}

TEST_F(CheckTest, DecisionTable)
{
    struct Case {
        int count;
        bool enabled;
        int manual;
        bool notify0;
        const char* shown; // "" for nothing
        bool rearmed;
    };
    const char* updates = "3 new updates available.\nOpen Cydia to update.";
    // In these rows a positive count is shown whether manual or not; zero is shown only for a
    // manual check with notify0 set; a negative count shows nothing; the timer rearms only when
    // enabled and the count is not negative.
    const Case cases[] = {
        { 3, true, 0, true, updates, true },
        { 3, true, 1, true, updates, true },
        { 3, false, 0, true, updates, false },
        { 3, false, 1, false, updates, false },
        { 0, true, 0, true, "", true },
        { 0, true, 1, true, "No new updates found.", true },
        { 0, true, 1, false, "", true },
        { 0, false, 1, true, "No new updates found.", false },
        { 0, false, 0, true, "", false },
        { -1, true, 1, true, "", false },
        { -1, false, 0, true, "", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " enabled " << c.enabled << " manual " << c.manual << " notify0 " << c.notify0);
        FakePlatform f;
        f.reachability.m_failCreate = true;
        // A next check from before: an answer while checks are off removes it.
        f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(Dict { { "nextUpdate", "1" } })));
        Platform p = f.platform();
        autoUpdater d(p);
        ASSERT_TRUE(d.init());
        // The flags are set through the access hook after init, so the file's missing enabled key
        // has no effect.
        Access::enabled(d) = c.enabled;
        Access::notify0Updates(d) = c.notify0;
        Access::mRefresh(d) = c.manual;
        d.retrieveUpdates();
        f.http.answer(200, "{\"updateCount\":" + std::to_string(c.count) + "}");
        f.loop.runPending();
        EXPECT_EQ(f.notifications.m_scheduled.empty() ? std::string() : f.notifications.m_scheduled[0].notification.alertBody, c.shown);
        EXPECT_EQ(f.notifications.m_scheduled.size() <= 1, true);
        EXPECT_EQ(d.updateTimer() && d.updateTimer()->isValid(), c.rearmed);
        // The answer clears the manual flag in every row.
        EXPECT_EQ(d.mRefresh(), 0);
        auto stored = *settings::read(f.files, names::kSettingsPath);
        EXPECT_EQ(stored.count("lastUpdate"), 1u);
        // lastUpdate is written even for a negative count; nextUpdate remains only when enabled,
        // and then as a new value replacing the stale one.
        EXPECT_EQ(stored.count("nextUpdate"), c.enabled ? 1u : 0u);
        if (c.enabled && stored.count("nextUpdate")) {
            EXPECT_NE(stored.at("nextUpdate"), PlistValue("1")) << "the next check is the new one";
        }
    }
}

// Handing the notification over can take up to 30 s. The pane's "Load Settings" and "Disable" in
// that time leave a disabled daemon without a timer, a new wake event or a next check in the file,
// however the wait ends.
TEST_F(CheckTest, DisableDuringTheNotificationWaitLeavesNoSchedule)
{
    // Tries both ends of the wait: the scheduler completing the notification, or the full
    // kSchedulerWaitSeconds running out.
    for (const bool schedulerAnswers : { true, false }) {
        SCOPED_TRACE(schedulerAnswers ? "the scheduler answers" : "the wait times out");
        FakePlatform f;
        f.reachability.m_failCreate = true;
        // Notifications stay pending until completePending, which holds the daemon in its wait.
        f.notifications.m_completeAtOnce = false;
        f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(Dict { { "enabled", true } })));
        Platform p = f.platform();
        autoUpdater d(p);
        ASSERT_TRUE(d.init());
        f.loop.runPending();
        // With no lastStartTime, init checks at once.
        ASSERT_EQ(f.http.m_sent.size(), 1u);
        f.http.answer(200, R"({"updateCount":2})");
        f.loop.runPending();
        ASSERT_EQ(f.notifications.m_scheduled.size(), 1u);

        Dict turnedOff = *settings::read(f.files, names::kSettingsPath); // as the pane writes it
        turnedOff["enabled"] = false;
        f.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(turnedOff)));
        // Same order as the pane uses: the file first, then "Load Settings", then "Disable".
        for (const char* name : { "Load Settings", "Disable" }) {
            f.center.post(name, names::kCommandObject, {});
            f.loop.runPending();
        }
        if (schedulerAnswers) {
            f.notifications.completePending();
            f.loop.runPending();
        } else
            f.loop.advanceBy(autoUpdater::kSchedulerWaitSeconds);

        // However the wait ends, nothing may be scheduled again.
        EXPECT_FALSE(d.updateTimer());
        EXPECT_EQ(f.loop.pendingTimerCount(), 0);
        EXPECT_TRUE(f.power.m_events.empty());
        EXPECT_EQ(settings::read(f.files, names::kSettingsPath)->count("nextUpdate"), 0u);
    }
}

// Checks are off by default, yet a direct retrieveUpdates still sends a request.
TEST_F(CheckTest, ACheckWhileDisabledStillSends)
{
    start();
    daemon->retrieveUpdates();
    EXPECT_EQ(fake.http.m_sent.size(), 1u);
}

} // namespace
} // namespace tw
