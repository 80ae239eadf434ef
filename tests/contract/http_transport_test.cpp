// The HTTPS transport against the local stand-in service: the good exchange and a matrix of faults.
// A test of a time-out shortens that one alone (connect 2 s, idle 3 s, whole exchange 6 s), so the
// matrix stays fast; every other limit is one no exchange reaches, however busy the machine.
#include "contract/certificate_maker.h"
#include "contract/stand_in_process.h"
#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_http.h"
#include "platform/linux/linux_run_loop.h"
#include "shared/digest.h"
#include "shared/names.h"
#include "support/hang_guard.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tw {
namespace {

using namespace std::chrono_literals;

// The cap passed to every send: answers longer than 64 KiB end as TooLarge in the fault cases that
// test it.
constexpr std::size_t kAnswerLimit = 64 * 1024;

struct TimeLimits {
    std::chrono::seconds connect;
    std::chrono::seconds idle;
    std::chrono::seconds total;
};
// How long a test waits for an exchange to end. The transport's limits that a test does not check
// lie beyond it, so an exchange that ends in time was ended by the one short limit under test.
constexpr auto kDeadline = test::kHangGuard;
// Each limit not under test is set to twice the test's own deadline. It can never end an exchange
// before runUntil gives up.
constexpr auto kBeyondTheTest = 2 * kDeadline;
constexpr TimeLimits kGenerous { kBeyondTheTest, kBeyondTheTest, kBeyondTheTest };
constexpr TimeLimits kShortConnect { 2s, kBeyondTheTest, kBeyondTheTest };
constexpr TimeLimits kShortIdle { kBeyondTheTest, 3s, kBeyondTheTest };
// Each test of a time-out shortens one limit and leaves the other two beyond the test.
constexpr TimeLimits kShortTotal { kBeyondTheTest, kBeyondTheTest, 6s };

// Runs the host run loop on the test thread until done() holds; false when the deadline passed.
template<typename Done> bool runUntil(LinuxRunLoop& loop, Done done, std::chrono::seconds limit)
{
    bool late = false;
    // The timer sets late and stops the loop. run() returns at every stop, so the loop is
    // re-entered until done() holds or the deadline fires.
    auto deadline = loop.scheduleTimer(LinuxClock().now() + static_cast<double>(limit.count()), 0, [&] {
        late = true;
        loop.stop();
    });
    while (!done() && !late)
        loop.run();
    // The timer is invalidated so it cannot stop a later run. done() is checked once more so that
    // a completion arriving together with the deadline still counts.
    deadline->invalidate();
    return done();
}

// Runs what is already queued on the loop, then returns.
void drain(LinuxRunLoop& loop)
{
    // The stop is queued behind everything already posted. run() returns only after those items
    // have run.
    loop.post([&] { loop.stop(); });
    loop.run();
}

std::string gzip(const std::string& text)
{
    z_stream stream {};
    // A windowBits value of 31, which is 15 + 16, selects the gzip wrapper rather than zlib's.
    // deflateBound sizes the buffer so that the single Z_FINISH call completes, and the output is
    // then cut to total_out.
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, text.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Peak resident memory of this process, in KiB.
long peakResidentKiB()
{
    // VmHWM is the peak resident set in kB. atol skips the spaces after the six-character prefix
    // and stops at " kB". The function gives 0 when the line is absent.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// A loopback port that refuses connections: bound, never listening, held while the test runs.
class RefusingPort {
public:
    // The port is left at 0, so the kernel picks a free loopback port, and getsockname reads it
    // back. The socket never listens, so connections to it are refused. m_port stays 0 if bind or
    // getsockname fails, and the tests check for that.
    RefusingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(m_fd); }
    int fd() const { return m_fd; }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

class HttpTransportTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_directory = new test::TemporaryDirectory;
        const std::string dir = s_directory->path();
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(test::makeTestCertificates(dir)) << "openssl could not make the test certificates";
        ASSERT_TRUE(std::filesystem::exists(test::standInProgram())) << "build stand_in_service first";
        // The device's trust store holds the test CA alone.
        std::filesystem::create_directories(dir + "/root/etc/ssl/certs");
        std::filesystem::copy_file(dir + "/ca.crt", dir + "/root/etc/ssl/certs/ca-certificates.crt");
        s_service = new test::StandInService({ dir + "/server.crt", dir + "/server.key", dir + "/mode",
            dir + "/requests.jsonl", dir + "/access.jsonl" });
        s_rogue = new test::StandInService({ dir + "/rogue-server.crt", dir + "/rogue-server.key", "", "",
            dir + "/rogue-access.jsonl" });
        ASSERT_NE(s_service->port(), 0);
        ASSERT_NE(s_rogue->port(), 0);
    }
    static void TearDownTestSuite()
    {
        delete s_rogue;
        delete s_service;
        delete s_directory;
        s_rogue = s_service = nullptr;
        s_directory = nullptr;
    }
    // The previous device root is saved so TearDown can restore it. The three logs are deleted so
    // each test sees only its own requests, and the mode is reset to "count:0".
    void SetUp() override
    {
        ASSERT_TRUE(m_loop);
        if (const char* root = std::getenv("TIDEWATCH_DEVICE_ROOT"))
            m_savedRoot = root;
        ::setenv("TIDEWATCH_DEVICE_ROOT", (dir() + "/root").c_str(), 1);
        std::filesystem::remove(dir() + "/access.jsonl");
        std::filesystem::remove(dir() + "/rogue-access.jsonl");
        std::filesystem::remove(dir() + "/requests.jsonl");
        setMode("count:0");
    }
    void TearDown() override
    {
        if (m_savedRoot)
            ::setenv("TIDEWATCH_DEVICE_ROOT", m_savedRoot->c_str(), 1);
        else
            ::unsetenv("TIDEWATCH_DEVICE_ROOT");
    }

    static std::string dir() { return s_directory->path(); }
    // The mode is written to the file handed to the service as its mode path, ending in a newline.
    static void setMode(const std::string& mode) { ASSERT_TRUE(test::writeFile(dir() + "/mode", mode + "\n")); }

    // A check request as the daemon makes it: key from the client identifier, gzip JSON body.
    static HttpRequest checkRequest(const test::StandInService& service, const std::string& json)
    {
        // The key is the MD5 of salt 1, then the MD5 of the client identifier, then salt 2. It is
        // appended to the check path, and the body is the gzip of the JSON.
        const std::string client = MD5String(names::kUnhashedClient);
        const std::string key = MD5String(std::string(names::kDefaultServiceKeySalt1) + client + names::kDefaultServiceKeySalt2);
        return HttpRequest { "POST", service.url(std::string(names::kCheckPath) + key), {}, gzip(json) };
    }
    static std::string smallJson()
    {
        return "{\"0\":\"" + MD5String(names::kUnhashedClient) + "\",\"1\":\"0\",\"2\":[],\"3\":\"FALSE\"}";
    }

    struct Result {
        int completions = 0;
        bool onLoopThread = false;
        HttpOutcome outcome;
    };
    // Sends one request and runs the loop until the completion ran (or the deadline passed).
    Result exchange(HttpRequest request, const TimeLimits& limits = kGenerous, std::size_t limit = kAnswerLimit)
    {
        Result result;
        {
            LinuxHttpTransport transport(*m_loop, limits.connect, limits.idle, limits.total);
            transport.send(std::move(request), limit, [&](HttpOutcome outcome) {
                ++result.completions;
                result.onLoopThread = std::this_thread::get_id() == m_loopThread;
                result.outcome = std::move(outcome);
                m_loop->stop();
            });
            EXPECT_TRUE(runUntil(*m_loop, [&] { return result.completions > 0; }, kDeadline)) << "the exchange did not end";
        }
        // The transport is gone and its threads joined: nothing more may arrive.
        drain(*m_loop);
        EXPECT_EQ(result.completions, 1);
        EXPECT_TRUE(result.onLoopThread);
        return result;
    }

    // Each line is parsed as its own JSON document, one per request the service saw.
    std::vector<rapidjson::Document> accessLog(const std::string& name = "access.jsonl")
    {
        std::vector<rapidjson::Document> entries;
        std::ifstream file(dir() + "/" + name);
        std::string line;
        while (std::getline(file, line)) {
            entries.emplace_back();
            entries.back().Parse(line.c_str());
        }
        return entries;
    }

    static test::TemporaryDirectory* s_directory;
    static test::StandInService* s_service;
    static test::StandInService* s_rogue;
    // The loop is created per test, and SetUp asserts that creation succeeded.
    std::unique_ptr<LinuxRunLoop> m_loop = LinuxRunLoop::create();
    std::thread::id m_loopThread = std::this_thread::get_id();
    std::optional<std::string> m_savedRoot;
};

test::TemporaryDirectory* HttpTransportTest::s_directory = nullptr;
test::StandInService* HttpTransportTest::s_service = nullptr;
test::StandInService* HttpTransportTest::s_rogue = nullptr;

TEST_F(HttpTransportTest, GoodExchangeSendsOnlyItsOwnHeadersAndTheBodyIntact)
{
    // Over 1 MiB compressed, where an HTTP client may add "Expect: 100-continue" of its own.
    std::mt19937 random(7);
    // 3 Mi random hex digits carry 4 bits in each 8-bit byte, so gzip cannot shrink them far below
    // half, which keeps the body over 1 MiB. Seed 7 makes the body the same on every run.
    std::string noise;
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        noise.push_back("0123456789abcdef"[random() % 16]);
    const std::string json = "{\"0\":\"" + MD5String(names::kUnhashedClient)
        + "\",\"1\":\"1\",\"2\":[[\"http://apt.example/\",\"http://apt.example/./Release\"]],\"3\":\"TRUE\","
          "\"4\":{\"bundle\":\"" + noise + "\",\"version\":\"1.0\"}}";
    HttpRequest request = checkRequest(*s_service, json);
    ASSERT_GT(request.body.size(), 1024u * 1024u);
    setMode("count:3");

    Result result = exchange(request);
    ASSERT_TRUE(result.outcome.body);
    EXPECT_EQ(result.outcome.status, 200);
    EXPECT_EQ(*result.outcome.body, "{\"updateCount\":3}");

    // The service recorded the inflated JSON exactly, followed by a newline. The request arrived
    // once and intact.
    EXPECT_EQ(test::readFile(dir() + "/requests.jsonl"), json + "\n");
    auto log = accessLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_STREQ(log[0]["method"].GetString(), "POST");
    const auto& headers = log[0]["headers"];
    for (const char* unwanted : { "content-type", "expect", "content-encoding", "accept", "transfer-encoding" })
        EXPECT_FALSE(headers.HasMember(unwanted)) << unwanted;
    EXPECT_TRUE(headers.HasMember("host"));
    // content-length equals the compressed size, and no transfer-encoding is sent: the body goes
    // with a fixed length.
    EXPECT_EQ(std::string(headers["content-length"].GetString()), std::to_string(request.body.size()));
}

TEST_F(HttpTransportTest, HeadersOfTheRequestAreSentAsGiven)
{
    HttpRequest request = checkRequest(*s_service, smallJson());
    // A caller's header is passed through with its value unchanged. The log's header names are
    // lowercase.
    request.headers = { { "Content-Type", "application/json" } };
    ASSERT_TRUE(exchange(request).outcome.body);
    auto log = accessLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_STREQ(log[0]["headers"]["content-type"].GetString(), "application/json");
}

TEST_F(HttpTransportTest, ServiceRefusesAWrongKeyOrABodyThatIsNotGzip)
{
    HttpRequest wrongKey = checkRequest(*s_service, smallJson());
    // Flipping the URL's last character, the key's last digit, gives 403 with a body. A body that
    // is plain JSON rather than gzip gives 400, and neither request is recorded.
    wrongKey.url.back() = wrongKey.url.back() == '0' ? '1' : '0';
    Result refused = exchange(wrongKey);
    EXPECT_EQ(refused.outcome.status, 403);
    EXPECT_TRUE(refused.outcome.body);

    HttpRequest plain = checkRequest(*s_service, smallJson());
    plain.body = smallJson();
    EXPECT_EQ(exchange(plain).outcome.status, 400);
    EXPECT_TRUE(test::readFile(dir() + "/requests.jsonl").empty()) << "only accepted requests are recorded";
}

struct Fault {
    const char* name;
    const char* mode;
    // status is the expected answer status. body, when not null, is the exact answer expected, and
    // failure is the failure kind expected.
    long status; // 0: the exchange fails
    const char* body;
    HttpFailure failure = HttpFailure::None;
    TimeLimits limits = kGenerous; // short only where a time-out must end the exchange
};

void PrintTo(const Fault& fault, std::ostream* out)
{
    *out << fault.name;
}

class HttpFaultTest : public HttpTransportTest, public testing::WithParamInterface<Fault> { };

TEST_P(HttpFaultTest, EndsAsFailureUnlessAnAnswerArrived)
{
    const Fault& fault = GetParam();
    setMode(fault.mode);
    // The peak is taken before the exchange. The check below allows it to grow by under 32 MiB,
    // whatever the service sends.
    const long peakBefore = peakResidentKiB();
    Result result = exchange(checkRequest(*s_service, smallJson()), fault.limits);
    // However much the service sends, the answer held in memory stays near its limit.
    EXPECT_LT(peakResidentKiB() - peakBefore, 32 * 1024);
    EXPECT_EQ(result.outcome.failure, fault.failure);
    if (fault.status == 0) {
        EXPECT_FALSE(result.outcome.body);
    } else {
        EXPECT_EQ(result.outcome.status, fault.status);
        ASSERT_TRUE(result.outcome.body);
        if (fault.body) {
            EXPECT_EQ(*result.outcome.body, std::string(fault.body));
        }
    }
    // The service saw the one request and nothing else: a redirect is not followed.
    EXPECT_EQ(accessLog().size(), 1u);
}

// Trace: "silent" sends nothing, so the 3 s idle limit ends it. "slow:2" sends a byte every 2 s,
// under the idle limit, so only the 6 s total limit ends it. The status, garbage and redirect
// modes are answers, passed on with their status. "endless" and "deep" end as TooLarge under
// generous limits.
INSTANTIATE_TEST_SUITE_P(Faults, HttpFaultTest,
    testing::Values(Fault { "NoAnswer", "silent", 0, nullptr, HttpFailure::TimedOut, kShortIdle },
        Fault { "OneByteEveryTwoSeconds", "slow:2", 0, nullptr, HttpFailure::TimedOut, kShortTotal },
        Fault { "ErrorStatusWithBody", "status:500", 500, nullptr }, Fault { "Garbage", "garbage", 200, nullptr },
        Fault { "EndlessBody", "endless", 0, nullptr, HttpFailure::TooLarge },
        Fault { "DeeplyNestedJson", "deep", 0, nullptr, HttpFailure::TooLarge },
        Fault { "Redirect", "redirect", 302, "{}" }),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

TEST_F(HttpTransportTest, ConnectionRefusedFails)
{
    RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    HttpRequest request = checkRequest(*s_service, smallJson());
    request.url = "https://127.0.0.1:" + std::to_string(refusing.port()) + names::kCheckPath + "0";
    const HttpOutcome outcome = exchange(request).outcome;
    EXPECT_FALSE(outcome.body);
    EXPECT_EQ(outcome.failure, HttpFailure::Refused);
}

TEST_F(HttpTransportTest, HandshakeThatNeverStartsHitsTheConnectTimeout)
{
    // In "mute" mode the service never starts the handshake. Only the 2 s connect limit can end
    // the exchange.
    setMode("mute");
    const HttpOutcome outcome = exchange(checkRequest(*s_service, smallJson()), kShortConnect).outcome;
    EXPECT_FALSE(outcome.body);
    EXPECT_EQ(outcome.failure, HttpFailure::TimedOut);
}

TEST_F(HttpTransportTest, CertificateOutsideTheDeviceTrustStoreFailsBeforeAnyRequest)
{
    // The rogue service's certificate does not verify against the device store. The failure is
    // Certificate, and the rogue's access log stays empty because no request was sent.
    const HttpOutcome outcome = exchange(checkRequest(*s_rogue, smallJson())).outcome;
    EXPECT_FALSE(outcome.body);
    EXPECT_EQ(outcome.failure, HttpFailure::Certificate);
    EXPECT_TRUE(accessLog("rogue-access.jsonl").empty());
}

// What is at the device's trust store path, given the test CA's PEM and a bundle of other CAs.
struct TrustStore {
    const char* name;
    std::function<void(const std::string& path, const std::string& ca, const std::string& others)> make;
    bool verifies;
};

void PrintTo(const TrustStore& store, std::ostream* out)
{
    *out << store.name;
}

std::string withIssuerInTheMiddle(const std::string& others, const std::string& ca)
{
    // The CA is inserted before the first "-----BEGIN" at or after the halfway offset. It
    // therefore sits between other authorities rather than first or last.
    const std::size_t middle = others.find("-----BEGIN", others.size() / 2);
    return others.substr(0, middle) + ca + others.substr(middle);
}

class HttpTrustStoreTest : public HttpTransportTest, public testing::WithParamInterface<TrustStore> { };

TEST_P(HttpTrustStoreTest, VerifiesTheServiceOnlyWithItsIssuerInTheStore)
{
    // The 150 other authorities are made once, on first use, and shared by every store case.
    static const std::string others = test::otherAuthorities(150);
    // Each store is built under its own root, and the device root variable is pointed at it.
    // TearDown restores the variable afterwards.
    const std::string root = dir() + "/root-" + GetParam().name;
    const std::string path = root + "/etc/ssl/certs/ca-certificates.crt";
    std::filesystem::create_directories(root + "/etc/ssl/certs");
    GetParam().make(path, test::readFile(dir() + "/ca.crt"), others);
    ::setenv("TIDEWATCH_DEVICE_ROOT", root.c_str(), 1);

    const HttpOutcome outcome = exchange(checkRequest(*s_service, smallJson())).outcome;
    if (GetParam().verifies) {
        EXPECT_EQ(outcome.status, 200);
        EXPECT_TRUE(outcome.body);
    } else {
        EXPECT_FALSE(outcome.body);
        EXPECT_EQ(outcome.failure, HttpFailure::Certificate);
        EXPECT_TRUE(accessLog().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, HttpTrustStoreTest,
    testing::Values(
        TrustStore { "IssuerAmongManyAuthorities", [](const std::string& path, const std::string& ca, const std::string& others) {
                        test::writeFile(path, withIssuerInTheMiddle(others, ca)); }, true },
        TrustStore { "DecoyOfTheIssuersNameFirst", [](const std::string& path, const std::string& ca, const std::string& others) {
                        // The decoy carries the issuer's subject name but a new key and is placed
                        // first. A lookup that stopped at the first name match would find the
                        // wrong certificate, yet verification must still succeed.
                        std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_mem_buf(ca.data(), static_cast<int>(ca.size())), BIO_free);
                        test::Certificate issuer(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr));
                        test::Key decoyKey = test::newKey();
                        const std::string decoy = test::pemOf(test::makeCertificate(X509_get_subject_name(issuer.get()), decoyKey.get(), true).get());
                        test::writeFile(path, decoy + withIssuerInTheMiddle(others, ca)); }, true },
        TrustStore { "ManyAuthoritiesWithoutTheIssuer", [](const std::string& path, const std::string&, const std::string& others) {
                        test::writeFile(path, others); }, false },
        // Past 1 MiB, or through a symlink, the store is loaded whole as a CA file.
        TrustStore { "IssuerInAStoreOverOneMebibyte", [](const std::string& path, const std::string& ca, const std::string& others) {
                        // Comment lines are added until the text passes 1 MiB, putting the whole
                        // store over that size.
                        std::string comments;
                        while (comments.size() <= 1024 * 1024)
                            comments += "# text between certificates, which readers skip\n";
                        test::writeFile(path, comments + withIssuerInTheMiddle(others, ca)); }, true },
        TrustStore { "SymlinkToAStoreWithTheIssuer", [](const std::string& path, const std::string& ca, const std::string& others) {
                        test::writeFile(path + ".real", withIssuerInTheMiddle(others, ca));
                        std::filesystem::create_symlink(path + ".real", path); }, true },
        // Anything but a file leaves the host's own store, which does not hold the test CA.
        TrustStore { "Directory", [](const std::string& path, const std::string&, const std::string&) {
                        std::filesystem::create_directories(path); }, false },
        TrustStore { "Fifo", [](const std::string& path, const std::string&, const std::string&) {
                        ::mkfifo(path.c_str(), 0600); }, false }),
    [](const testing::TestParamInfo<TrustStore>& info) { return std::string(info.param.name); });

TEST_F(HttpTransportTest, NameNotInTheCertificateFails)
{
    HttpRequest request = checkRequest(*s_service, smallJson());
    request.url.replace(request.url.find("127.0.0.1"), 9, "127.0.0.2");
    EXPECT_FALSE(exchange(request).outcome.body);
    EXPECT_TRUE(accessLog().empty());
}

// A host given by name is looked up (off the exchange's own thread), sent as the server's name
// and checked against the certificate; a name that does not resolve is "offline".
TEST_F(HttpTransportTest, NamedHostIsLookedUpAndChecked)
{
    struct Case {
        const char* host;
        HttpFailure failure;
    };
    // "LocalHost" must match as "localhost" does. Both cases expect the Host header
    // "localhost:<port>", so the name is sent lowercased. A name under .invalid does not resolve,
    // which counts as Offline.
    for (const Case& c : { Case { "localhost", HttpFailure::None }, Case { "LocalHost", HttpFailure::None },
             Case { "no-such-host.invalid", HttpFailure::Offline } }) {
        std::filesystem::remove(dir() + "/access.jsonl");
        HttpRequest request = checkRequest(*s_service, smallJson());
        request.url.replace(request.url.find("127.0.0.1"), 9, c.host);
        const HttpOutcome outcome = exchange(request).outcome;
        EXPECT_EQ(outcome.failure, c.failure) << c.host;
        EXPECT_EQ(outcome.body.has_value(), c.failure == HttpFailure::None) << c.host;
        auto log = accessLog();
        ASSERT_EQ(log.size(), c.failure == HttpFailure::None ? 1u : 0u) << c.host;
        if (!log.empty()) {
            EXPECT_EQ(std::string(log[0]["headers"]["host"].GetString()), "localhost:" + std::to_string(s_service->port()));
        }
    }
}

TEST_F(HttpTransportTest, OnlyHttpsIsAttempted)
{
    // A plain listener: any attempt would sit in its queue.
    RefusingPort port;
    ASSERT_EQ(::listen(port.fd(), 4), 0);
    for (const char* scheme : { "http", "ftp", "file", "" }) {
        HttpRequest request = checkRequest(*s_service, smallJson());
        request.url = std::string(scheme) + (*scheme ? "://" : "") + "127.0.0.1:" + std::to_string(port.port()) + "/x";
        EXPECT_FALSE(exchange(request).outcome.body) << scheme;
    }
    pollfd pending { port.fd(), POLLIN, 0 };
    EXPECT_EQ(::poll(&pending, 1, 0), 0) << "a connection was attempted";
}

TEST_F(HttpTransportTest, LineBreakInAHeaderFailsWithoutSending)
{
    HttpRequest request = checkRequest(*s_service, smallJson());
    // A CR LF inside a header value fails the exchange before anything is sent, so the service
    // logs nothing.
    request.headers = { { "X-Note", "a\r\nX-Injected: 1" } };
    EXPECT_FALSE(exchange(request).outcome.body);
    EXPECT_TRUE(accessLog().empty());
}

TEST_F(HttpTransportTest, DestroyingTheTransportEndsExchangesInFlightWithOneFailureEach)
{
    setMode("silent");
    int completions = 0;
    // body starts as "unset", so the final check proves the completion ran and cleared it.
    std::optional<std::string> body = "unset";
    {
        LinuxHttpTransport transport(*m_loop, kGenerous.connect, kGenerous.idle, kGenerous.total);
        transport.send(checkRequest(*s_service, smallJson()), kAnswerLimit, [&](HttpOutcome outcome) {
            ++completions;
            body = outcome.body;
        });
        // Let the request reach the service first.
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        // The test polls the access log every 10 ms, up to the deadline, until the service has
        // seen the request. Only then is the transport destroyed while the exchange is still open.
        while (accessLog().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(accessLog().size(), 1u);
    }
    // The failure was posted before the destructor returned.
    drain(*m_loop);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(body);
}

} // namespace
} // namespace tw
