// The service over HTTPS on loopback, answering requests made the way the daemon makes them, from
// repositories served over loopback HTTP.
#include "daemon/auto_updater.h"
#include "daemon/request_body.h"
#include "shared/digest.h"
#include "shared/names.h"
#include "shared/sources_list.h"
#include "running_service.h"
#include "test_support.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace tw::service {
namespace {

const RequestKeySalts kSalts { names::kDefaultServiceKeySalt1, names::kDefaultServiceKeySalt2 };
constexpr std::size_t kMaxJsonBytes = 4 * 1024 * 1024; // smaller than the program's, to keep the test quick

// The service's own time limits, where a test does not shorten one to see it act: no work of a test
// reaches them on a machine of any speed, and what a test holds on purpose (a silent repository, an
// idle connection) stays held for longer than the test's clients wait (the hang guard).
constexpr std::chrono::seconds kBeyondAnyTest = 2 * tw::test::kHangGuard;

// What a test changes of the service's settings.
struct ServiceSetup {
    bool allowPrivate { true };
    std::size_t readers { 8 };
    std::size_t readersPerRequest { 3 };
    std::chrono::milliseconds repositoryBudget { kBeyondAnyTest };
    std::uint16_t publicLoopbackPort { 0 };
    std::chrono::milliseconds answerWithin { kBeyondAnyTest };
    std::chrono::milliseconds handshakeTimeout { kBeyondAnyTest };
    std::chrono::milliseconds headTimeout { kBeyondAnyTest };
};

// The service composed as its program composes it, with what a test changes of its settings.
class RunningService : public test::RunningService {
public:
    explicit RunningService(bool allowPrivate)
        : RunningService(ServiceSetup { allowPrivate })
    {
    }

    explicit RunningService(const ServiceSetup& setup)
        : test::RunningService(options(setup))
    {
    }

private:
    static ServiceOptions options(const ServiceSetup& setup)
    {
        ServiceOptions options = test::testOptions();
        options.fetch.allowPrivateAddresses = setup.allowPrivate;
        options.fetch.connectTimeout = options.fetch.totalTimeout = options.fetch.stallTimeout = kBeyondAnyTest;
        options.fetch.repositoryBudget = setup.repositoryBudget;
        options.fetch.publicLoopbackPortForTests = setup.publicLoopbackPort;
        options.cache.readers = setup.readers;
        options.cache.readersPerRequest = setup.readersPerRequest;
        options.endpoint = EndpointSettings { kSalts, kMaxJsonBytes, setup.answerWithin };
        options.server.handshakeTimeout = setup.handshakeTimeout;
        options.server.headTimeout = setup.headTimeout;
        options.server.idleTimeout = options.server.requestTimeout = kBeyondAnyTest;
        return options;
    }
};

// An update as the answer names it: identifier, version sent, newest version offered.
struct Named {
    std::string bundle;
    std::string version;
    std::string available;
};

// The answer's text as the service writes it (the texts here need no escaping).
std::string answerText(int updates, int checked, const std::vector<std::string>& unreadable, const std::vector<Named>& named = {})
{
    std::string text = R"({"updateCount":)" + std::to_string(updates) + R"(,"repositoriesChecked":)" + std::to_string(checked)
        + R"(,"repositoriesUnreadable":[)";
    for (std::size_t i = 0; i < unreadable.size(); ++i)
        text += (i ? ",\"" : "\"") + unreadable[i] + "\"";
    text += R"(],"updates":[)";
    for (std::size_t i = 0; i < named.size(); ++i)
        text += std::string(i ? "," : "") + R"({"bundle":")" + named[i].bundle + R"(","version":")" + named[i].version + R"(","available":")"
            + named[i].available + "\"}";
    return text + "]}";
}

// Repositories of every layout over loopback, newer versions of some installed packages among them.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_repositories.put("/flat/Packages.gz", test::gzipped("Package: com.flat.newer\nVersion: 1.1\n\n"
                                                              "Package: com.flat.same\nVersion: 2.0\n\n"
                                                              "Package: com.shared\nVersion: 3.0~rc1\n"));
        m_repositories.put("/plain/Packages", "Package: com.plain.newer\nVersion: 1:0.1\n\nPackage: com.shared\nVersion: 3.0\n");
        m_repositories.put("/deb/dists/stable/Release", "Suite: stable\nComponents: main contrib\nArchitectures: iphoneos-arm\nSHA256:\n"
                                                        " 00 1 main/binary-iphoneos-arm/Packages\n"
                                                        " 00 1 contrib/binary-iphoneos-arm/Packages.gz\n");
        m_repositories.put("/deb/dists/stable/main/binary-iphoneos-arm/Packages", "Package: com.dists.main\nVersion: 1.0-2\n");
        m_repositories.put("/deb/dists/stable/contrib/binary-iphoneos-arm/Packages.gz",
            test::gzipped("Package: com.dists.contrib\nVersion: 0.9~beta\n\nPackage: com.shared\nVersion: 3.0\n"));
        m_repositories.put("/moved/Packages.gz", { 302, "", "file:///etc/passwd" });
    }

    // The sources list of a device using these repositories, and a few it cannot reach.
    std::string sourcesList(const std::string& host) const
    {
        const std::string base = "http://" + host + ":" + std::to_string(m_repositories.port());
        return "deb " + base + "/flat/ ./\n"
            + "deb " + base + "/plain ./\n"
            + "deb " + base + "/deb/ stable main contrib\n"
            + "deb " + base + "/moved/ ./\n"
            + "deb http://127.0.0.1:1/ ./\n"
            + "deb file:///etc/apt/ ./\n";
    }

    // The body and key exactly as the daemon makes them.
    struct Request {
        std::string target;
        std::string body;
    };
    Request deviceRequest(const std::string& host = "127.0.0.1") const
    {
        const std::string client = MD5String("temp");
        const std::vector<InstalledPackage> installed {
            { "com.flat.newer", "1.0" },        // 1.1 offered
            { "com.flat.same", "2.0" },         // the same offered
            { "com.plain.newer", "9.9" },       // an epoch makes 1:0.1 newer
            { "com.shared", "2.9" },            // newer in three repositories, counted once, named with the newest
            { "com.dists.main", "1.0-1" },      // a newer revision
            { "com.dists.contrib", "0.9~alpha" },
            { "com.not.offered", "1.0" },
            { "com.flat.newer.local", "0" },
        };
        const auto json = checkRequestJSON(client, installed, repositoryPairs(sourcesList(host), nullptr), false);
        return { "/checkUpdatesV2.php?key=" + requestKey(kSalts, client), *autoUpdater::gzipDeflate(*json) };
    }

    // The answer to deviceRequest(): the three repositories that can be read offer five updates, named
    // in request order; the moved one, the one nobody listens at and the file are named as unreadable,
    // in request order.
    std::string fiveUpdates() const
    {
        return answerText(5, 3, { m_repositories.url("/moved/"), "http://127.0.0.1:1/", "file:///etc/apt/" },
            { { "com.flat.newer", "1.0", "1.1" }, { "com.plain.newer", "9.9", "1:0.1" }, { "com.shared", "2.9", "3.0" },
                { "com.dists.main", "1.0-1", "1.0-2" }, { "com.dists.contrib", "0.9~alpha", "0.9~beta" } });
    }

    test::RepositoryServer m_repositories;
};


TEST_F(EndToEndTest, FindsUpdatesInFlatAndDistsRepositoriesAndReadsEachOnce)
{
    RunningService service(true);
    const auto request = deviceRequest();
    for (int i = 0; i < 2; ++i) {
        const auto answer = test::httpsRequest(service.port(), "POST", request.target, request.body);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, fiveUpdates());
    }
    EXPECT_EQ(m_repositories.hits("/flat/Packages.gz"), 1);
    EXPECT_EQ(m_repositories.hits("/plain/Packages.gz"), 1); // tried once, missing, then the plain file
    EXPECT_EQ(m_repositories.hits("/plain/Packages"), 1);
    EXPECT_EQ(m_repositories.hits("/deb/dists/stablecontrib/Release"), 1);
    EXPECT_EQ(m_repositories.hits("/deb/dists/stable/Release"), 1);
    EXPECT_EQ(m_repositories.hits("/deb/dists/stable/contrib/binary-iphoneos-arm/Packages.gz"), 1);
    EXPECT_EQ(m_repositories.hits("/moved/Packages.gz"), 1); // the redirect to a file is not followed
}

TEST_F(EndToEndTest, RefusesRepositoriesOnPrivateAddressesUnlessAllowed)
{
    RunningService service(false);
    for (const char* host : { "127.0.0.1", "localhost" }) {
        SCOPED_TRACE(host);
        const auto request = deviceRequest(host);
        const auto answer = test::httpsRequest(service.port(), "POST", request.target, request.body);
        EXPECT_EQ(answer.status, 200);
        const std::string base = "http://" + std::string(host) + ":" + std::to_string(m_repositories.port());
        EXPECT_EQ(answer.body,
            answerText(0, 0, { base + "/flat/", base + "/plain", base + "/deb/", base + "/moved/", "http://127.0.0.1:1/", "file:///etc/apt/" }));
    }
    EXPECT_EQ(m_repositories.hits("/flat/Packages.gz") + m_repositories.hits("/plain/Packages") + m_repositories.hits("/deb/dists/stable/Release"), 0);
}

TEST_F(EndToEndTest, AnswersManyDevicesAtOnce)
{
    RunningService service(true);
    const auto request = deviceRequest();
    std::vector<test::HttpsAnswer> answers(12);
    std::vector<std::thread> devices;
    for (auto& answer : answers)
        devices.emplace_back([&] { answer = test::httpsRequest(service.port(), "POST", request.target, request.body); });
    for (auto& device : devices)
        device.join();
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, fiveUpdates());
    }
    EXPECT_EQ(m_repositories.hits("/flat/Packages.gz"), 1);
}

TEST_F(EndToEndTest, BadRequestsGetClearStatusesAndTheServiceGoesOn)
{
    RunningService service(true);
    const auto good = deviceRequest();
    const std::string client = MD5String("temp");
    const std::string keyed = "/checkUpdatesV2.php?key=" + requestKey(kSalts, client);
    auto json = [&](const std::string& text) { return *autoUpdater::gzipDeflate(text); };
    struct Case {
        const char* what;
        std::string method;
        std::string target;
        std::string body;
        long status;
    };
    const Case cases[] = {
        { "wrong key", "POST", "/checkUpdatesV2.php?key=" + requestKey(kSalts, MD5String("other")), good.body, 403 },
        { "no key", "POST", "/checkUpdatesV2.php", good.body, 403 },
        { "not gzip", "POST", keyed, "{\"0\":\"x\"}", 400 },
        { "not JSON", "POST", keyed, json("<html>"), 400 },
        { "wrong shape", "POST", keyed, json(R"({"0":")" + client + R"(","1":"3","2":[],"3":"FALSE"})"), 400 },
        { "huge body", "POST", keyed, std::string(9 * 1024 * 1024, 'x'), 413 },
        { "inflates too far", "POST", keyed, test::gzipped(std::string(kMaxJsonBytes + 1, ' ')), 413 },
        { "wrong method", "GET", keyed, "", 405 },
        { "wrong path", "POST", "/checkUpdates.php?key=x", good.body, 404 },
        { "head too large", "POST", keyed + "&pad=" + std::string(20000, 'p'), good.body, 431 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = test::httpsRequest(service.port(), c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body.rfind("{\"error\":", 0), 0u) << answer.body;
    }
    const auto answer = test::httpsRequest(service.port(), "POST", good.target, good.body);
    EXPECT_EQ(answer.body, fiveUpdates());
}

// A repository on a public address that redirects to an inside one is refused all the same: the
// address guard judges every connection, redirects included.
TEST_F(EndToEndTest, RedirectsFromAPublicRepositoryToAnInsideAddressAreRefused)
{
    test::RepositoryServer outside; // counts as public
    outside.put("/direct/Packages", "Package: com.direct\nVersion: 2.0\n");
    outside.put("/moved/Packages.gz", { 302, "", m_repositories.url("/flat/Packages.gz") });
    outside.put("/moved/Packages", { 301, "", m_repositories.url("/plain/Packages") });
    const std::string client = MD5String("redirected");
    const auto json = checkRequestJSON(client, { { "com.direct", "1.0" }, { "com.flat.newer", "1.0" }, { "com.plain.newer", "9.9" } },
        { { outside.url("/direct/"), outside.url("/direct/Release") }, { outside.url("/moved/"), outside.url("/moved/Release") } }, false);
    const std::string target = "/checkUpdatesV2.php?key=" + requestKey(kSalts, client);
    auto answerWith = [&](bool allowPrivate) {
        ServiceSetup setup;
        setup.allowPrivate = allowPrivate;
        setup.publicLoopbackPort = outside.port();
        RunningService service(setup);
        return test::httpsRequest(service.port(), "POST", target, *autoUpdater::gzipDeflate(*json)).body;
    };
    EXPECT_EQ(answerWith(false), answerText(1, 1, { outside.url("/moved/") }, { { "com.direct", "1.0", "2.0" } })); // from the public repository itself only
    EXPECT_EQ(outside.hits("/moved/Packages.gz"), 1);
    EXPECT_EQ(m_repositories.hits("/flat/Packages.gz") + m_repositories.hits("/plain/Packages"), 0);
    // Where inside addresses are allowed, the same redirects are followed.
    EXPECT_EQ(answerWith(true), answerText(2, 2, {}, { { "com.direct", "1.0", "2.0" }, { "com.flat.newer", "1.0", "1.1" } }));
}

// One device with one package and one repository: the request and the answer when the repository
// offers the package newer.
struct SmallRequest {
    std::string target;
    std::string body;
};
SmallRequest smallRequest(const std::vector<RepositoryPair>& repositories, const std::string& client = "small")
{
    const std::string identifier = MD5String(client);
    const auto json = checkRequestJSON(identifier, { { "com.example.tweak", "1.0" } }, repositories, false);
    return { "/checkUpdatesV2.php?key=" + requestKey(kSalts, identifier), *autoUpdater::gzipDeflate(*json) };
}
SmallRequest smallRequest(const std::string& repositoryURL, const std::string& releaseAddress, const std::string& client = "small")
{
    const std::string identifier = MD5String(client);
    const auto json = checkRequestJSON(identifier, { { "com.example.tweak", "1.0" } }, { { repositoryURL, releaseAddress } }, false);
    return { "/checkUpdatesV2.php?key=" + requestKey(kSalts, identifier), *autoUpdater::gzipDeflate(*json) };
}
const std::string kOneUpdate = answerText(1, 1, {}, { { "com.example.tweak", "1.0", "2.0" } });

// However long or odd the addresses a device sends, the list of those that could not be read stays
// valid JSON within what a device reads of an answer, and the count of repositories checked stays whole.
TEST_F(EndToEndTest, UnreadableAddressesStayWithinTheAnswersBound)
{
    RunningService service(true);
    std::vector<RepositoryPair> repositories { { "http://127.0.0.1:1/\"quoted\"\x01/", "http://127.0.0.1:1/Release" } };
    for (int i = 0; i < 80; ++i) {
        const std::string url = "http://127.0.0.1:1/" + std::string(3000, 'x') + std::to_string(i) + "/";
        repositories.push_back({ url, url + "Release" });
    }
    const auto request = smallRequest(repositories, "long addresses");
    const auto answer = test::httpsRequest(service.port(), "POST", request.target, request.body);
    EXPECT_LE(answer.body.size(), autoUpdater::kMaxAnswerBytes);
    rapidjson::Document document;
    ASSERT_FALSE(document.Parse(answer.body.c_str()).HasParseError()) << answer.body.substr(0, 200);
    EXPECT_EQ(document["repositoriesChecked"].GetInt(), 0);
    const auto& listed = document["repositoriesUnreadable"].GetArray();
    ASSERT_GE(listed.Size(), 5u);
    EXPECT_LE(listed.Size(), 50u);
    EXPECT_EQ(std::string(listed[0].GetString()), repositories[0].url);
    EXPECT_EQ(std::string(listed[1].GetString()), repositories[1].url);
}

// Up to 200 updates are named, in request order; past that the answer counts them and names none,
// as devices ignore a longer list.
TEST_F(EndToEndTest, NamesUpToTwoHundredUpdates)
{
    test::RepositoryServer repositories;
    std::string index;
    std::vector<InstalledPackage> installed;
    std::map<std::string, std::string> offered;
    for (int i = 0; i < 201; ++i) {
        const std::string name = "com.example.p" + std::to_string(i);
        offered[name] = "2.0-" + std::to_string(i);
        index += "Package: " + name + "\nVersion: " + offered[name] + "\n\n";
        installed.push_back({ name, "1.0" });
    }
    repositories.put("/many/Packages", index);
    RunningService service(true);
    const std::string client = MD5String("many");
    for (const std::size_t sent : { 200u, 201u }) {
        SCOPED_TRACE(sent);
        // Sent in reverse, so request order is not the index's.
        const std::vector<InstalledPackage> packages(installed.rbegin(), installed.rbegin() + static_cast<long>(sent));
        const auto json = checkRequestJSON(client, packages, { { repositories.url("/many/"), repositories.url("/many/Release") } }, false);
        const auto answer = test::httpsRequest(service.port(), "POST", "/checkUpdatesV2.php?key=" + requestKey(kSalts, client), *autoUpdater::gzipDeflate(*json));
        EXPECT_LE(answer.body.size(), autoUpdater::kMaxAnswerBytes);
        rapidjson::Document document;
        ASSERT_FALSE(document.Parse(answer.body.c_str()).HasParseError()) << answer.body.substr(0, 200);
        EXPECT_EQ(document["updateCount"].GetInt(), static_cast<int>(sent));
        if (sent > 200) {
            EXPECT_FALSE(document.HasMember("updates"));
            continue;
        }
        const auto& named = document["updates"].GetArray();
        ASSERT_EQ(named.Size(), sent);
        for (rapidjson::SizeType i = 0; i < named.Size(); ++i) {
            EXPECT_EQ(std::string(named[i]["bundle"].GetString()), packages[i].identifier);
            EXPECT_EQ(std::string(named[i]["version"].GetString()), "1.0");
            EXPECT_EQ(std::string(named[i]["available"].GetString()), offered[packages[i].identifier]);
        }
    }
}

// Processor time this process has used, the service's threads included.
std::chrono::duration<double> processorTime()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
}

// A Release of a hundred thousand short entries costs its reader a fraction of a second of
// processor time (a few seconds under the sanitizers), not the half minute that searching every
// entry among all the others took; the lone reader is then free for the next device. Processor
// time, not elapsed time, so a busy machine does not change the verdict.
TEST(ServiceUnderAttackTest, HugeReleaseIsReadInLinearTime)
{
    test::RepositoryServer repositories;
    // Entries of nine bytes each, all different: " 0 0 XYZ", so the whole fits the Release bound.
    const std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string release = "SHA256:\n";
    for (std::size_t i = 0; i < 116502; ++i)
        release.append(" 0 0 ").append({ alphabet[i / 3844], alphabet[i / 62 % 62], alphabet[i % 62], '\n' });
    ASSERT_LE(release.size(), ReadLimits {}.maxReleaseBytes);
    repositories.put("/huge/dists/stable/Release", release);
    repositories.put("/good/Packages", "Package: com.example.tweak\nVersion: 2.0\n");

    ServiceSetup setup;
    setup.readers = 1;
    RunningService service(setup);
    const auto huge = smallRequest(repositories.url("/huge/"), repositories.url("/huge/dists/stable/Release"));
    const auto before = processorTime();
    EXPECT_EQ(test::httpsRequest(service.port(), "POST", huge.target, huge.body).body,
        answerText(0, 0, { repositories.url("/huge/") }));
    EXPECT_LT((processorTime() - before).count(), 10.0);
    const auto good = smallRequest(repositories.url("/good/"), repositories.url("/good/Release"));
    EXPECT_EQ(test::httpsRequest(service.port(), "POST", good.target, good.body).body, kOneUpdate);
}

// Requests naming silent repositories hold only their share of the readers: a healthy repository
// that another device asks for is read at once. The silent ones hold their readers for longer than
// the healthy request's client waits, so a starved request fails on a machine of any speed.
// However many requests wait on repositories that never answer, each holds only its share of the
// reads, and a device whose repository answers is not queued behind them. With the service's own
// readers, 64 such requests at once (as many readers as requests once took a thread each would
// leave the device no answer).
TEST(ServiceUnderAttackTest, SilentRepositoriesOfOtherRequestsDoNotDelayAHealthyOne)
{
    const struct {
        int hostile;
        std::size_t readers;
        std::size_t readersPerRequest;
    } cases[] = {
        { 4, 12, 2 },
        { 64, CacheSettings {}.readers, CacheSettings {}.readersPerRequest },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.hostile) + " hostile requests");
        test::RepositoryServer repositories;
        repositories.put("/good/Packages", "Package: com.example.tweak\nVersion: 2.0\n");
        std::optional<test::SilentServer> silent(std::in_place);
        ServiceSetup setup;
        setup.readers = c.readers;
        setup.readersPerRequest = c.readersPerRequest;
        RunningService service(setup);

        std::vector<std::thread> hostile;
        for (int h = 0; h < c.hostile; ++h) {
            std::vector<RepositoryPair> silentRepositories;
            for (int r = 0; r < 8; ++r) {
                const std::string url = silent->url("/h" + std::to_string(h) + "r" + std::to_string(r) + "/");
                silentRepositories.push_back({ url, url + "dists/stable/Release" });
            }
            const auto request = smallRequest(silentRepositories, "hostile" + std::to_string(h));
            hostile.emplace_back([&service, request, h] {
                test::httpsRequest(service.port(), "POST", request.target, request.body,
                    { "127.0.1." + std::to_string(h + 1), "", kBeyondAnyTest.count() });
            });
        }
        // Every hostile request has its share of readers waiting on silent repositories.
        const std::size_t held = c.hostile * c.readersPerRequest;
        EXPECT_EQ(silent->waitForConnections(held), held);
        const auto good = smallRequest(repositories.url("/good/"), repositories.url("/good/Release"), "good");
        EXPECT_EQ(test::httpsRequest(service.port(), "POST", good.target, good.body, { "127.0.0.2" }).body, kOneUpdate);
        // The silent repositories go away: the hostile requests end.
        silent.reset();
        for (auto& thread : hostile)
            thread.join();
    }
}

// A TCP connection from source (a loopback address) to the service; -1 when it cannot be made.
int connectFrom(const char* source, std::uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from {}, to {};
    from.sin_family = to.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(port);
    if (socket >= 0
        && (::bind(socket, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0
            || ::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)) {
        ::close(socket);
        return -1;
    }
    return socket;
}

TEST(ServiceUnderAttackTest, ConnectionsHeldByOnePeerLeaveRoomForOthers)
{
    test::RepositoryServer repositories;
    repositories.put("/good/Packages", "Package: com.example.tweak\nVersion: 2.0\n");
    RunningService service(ServiceSetup {});
    // As many connections as the service serves at once, from one address: half idle, half with the
    // first byte of a handshake.
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) {
        const int socket = connectFrom("127.0.0.1", service.port());
        if (socket >= 0 && i % 2)
            ::send(socket, "\x16", 1, MSG_NOSIGNAL);
        held.push_back(socket);
    }
    // Were they all served, they would hold the service for longer than this client waits.
    const auto good = smallRequest(repositories.url("/good/"), repositories.url("/good/Release"));
    const auto answer = test::httpsRequest(service.port(), "POST", good.target, good.body, { "127.0.0.2" });
    EXPECT_EQ(answer.body, kOneUpdate);
    for (const int socket : held)
        ::close(socket);
}

// Sends the next byte every tenth of a second until the peer answers or closes; true when it did.
// Gives up after the hang guard; the bytes given last longer than that.
bool dribbleUntilAnswered(int socket, const std::string& bytes, const std::function<bool(char)>& sendByte)
{
    const auto giveUp = std::chrono::steady_clock::now() + tw::test::kHangGuard;
    for (std::size_t sent = 0; sent < bytes.size() && std::chrono::steady_clock::now() < giveUp; ++sent) {
        if (!sendByte(bytes[sent]))
            return true;
        pollfd readable { socket, POLLIN, 0 };
        if (::poll(&readable, 1, 100) > 0)
            return true;
    }
    return false;
}

TEST(ServiceUnderAttackTest, DawdlingOverTheHandshakeOrTheHeadEndsTheConnection)
{
    // The two deadlines under test are short; the service's other limits are beyond the test.
    ServiceSetup setup;
    setup.handshakeTimeout = setup.headTimeout = std::chrono::seconds(1);
    RunningService service(setup);

    // A ClientHello record of the largest size announced, its bytes trickling in.
    const int handshaking = connectFrom("127.0.0.3", service.port());
    ASSERT_GE(handshaking, 0);
    const std::string hello = std::string("\x16\x03\x01\x40\x00", 5) + std::string(0x4000, '\0');
    EXPECT_TRUE(dribbleUntilAnswered(handshaking, hello, [&](char c) { return ::send(handshaking, &c, 1, MSG_NOSIGNAL) == 1; }));
    char byte;
    EXPECT_LE(::recv(handshaking, &byte, 1, 0), 0); // closed, not answered
    ::close(handshaking);

    // A handshake done, then the head a byte at a time: a 408 and the end.
    const int heading = connectFrom("127.0.0.4", service.port());
    ASSERT_GE(heading, 0);
    // TLS 1.2: a TLS 1.3 server sends session tickets after the handshake, which would read as an
    // answer to the dribbling.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, heading);
    ASSERT_EQ(SSL_connect(ssl), 1);
    const std::string head = "POST /checkUpdatesV2.php?key=" + std::string(4000, 'k') + " HTTP/1.1\r\n";
    EXPECT_TRUE(dribbleUntilAnswered(heading, head, [&](char c) { return SSL_write(ssl, &c, 1) == 1; }));
    char answer[64] {};
    EXPECT_GT(SSL_read(ssl, answer, sizeof answer - 1), 0);
    EXPECT_EQ(std::string(answer).substr(0, 12), "HTTP/1.1 408");
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(heading);
}

TEST(ServiceUnderAttackTest, Tls12OffersOnlyForwardSecretAuthenticatedEncryption)
{
    RunningService service(true);
    const struct {
        const char* cipher;
        bool accepted;
    } cases[] = {
        { "ECDHE-ECDSA-AES128-GCM-SHA256", true },
        { "ECDHE-ECDSA-AES256-GCM-SHA384", true },
        { "ECDHE-ECDSA-CHACHA20-POLY1305", true },
        { "ECDHE-ECDSA-AES128-SHA", false },    // CBC
        { "ECDHE-ECDSA-AES256-SHA384", false }, // CBC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cipher);
        const auto answer = test::httpsRequest(service.port(), "GET", "/", "", { "", c.cipher });
        EXPECT_EQ(answer.status, c.accepted ? 404 : 0);
    }
}

// The program itself: configuration file, port on stdout, a request, a clean stop.
TEST_F(EndToEndTest, ProgramPrintsItsPortServesAndStopsOnTerm)
{
    char directory[] = "/tmp/tw-service-config-XXXXXX";
    ASSERT_TRUE(mkdtemp(directory));
    const std::string config = std::string(directory) + "/service.conf";
    std::ofstream(config) << "# test service\ncert = " << test::testCertificates().certificate() << "\nkey = "
                          << test::testCertificates().key() << "\nallow-private\n"
                          << "repository-budget = " << kBeyondAnyTest.count() << "\nanswer-within = " << kBeyondAnyTest.count() << "\n";

    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl(TW_SERVICE_EXECUTABLE, TW_SERVICE_EXECUTABLE, "--config", config.c_str(), "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // The port line comes once the service listens; the bound only guards against a hung child.
    std::string line;
    char c;
    pollfd readable { out[0], POLLIN, 0 };
    while (line.find('\n') == std::string::npos && poll(&readable, 1, tw::test::kHangGuardMilliseconds) == 1 && read(out[0], &c, 1) == 1)
        line += c;
    close(out[0]);
    const int port = std::atoi(line.c_str());
    ASSERT_GT(port, 0) << line;

    const auto request = deviceRequest();
    const auto answer = test::httpsRequest(static_cast<std::uint16_t>(port), "POST", request.target, request.body);
    EXPECT_EQ(answer.body, fiveUpdates());

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::remove(config.c_str());
    rmdir(directory);
}

} // namespace
} // namespace tw::service
