// The program as an operator runs it behind a load balancer: its health checks, and its graceful
// end on SIGTERM.
#include "daemon/auto_updater.h"
#include "daemon/request_body.h"
#include "service/check_request.h"
#include "shared/digest.h"
#include "shared/names.h"
#include "running_service.h"
#include "test_support.h"
#include "tests/support/hang_guard.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tw::service {
namespace {

// Polls for a condition, with a bound that only keeps a broken service from hanging the test.
bool eventually(const std::function<bool()>& condition)
{
    const auto until = std::chrono::steady_clock::now() + tw::test::kHangGuard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class Program {
public:
    explicit Program(const std::vector<std::string>& extra)
    {
        std::vector<std::string> arguments { TW_SERVICE_EXECUTABLE, "--cert", test::testCertificates().certificate(), "--key",
            test::testCertificates().key(), "--allow-private", "--port", "0" };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (auto& argument : arguments)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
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
        m_port = static_cast<std::uint16_t>(std::atoi(line.c_str()));
    }

    ~Program()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    std::uint16_t port() const { return m_port; }
    void signal(int number) const { kill(m_pid, number); }

    // The exit status once it ends (the bound only guards against a hung child).
    int exitStatus()
    {
        int status = -1;
        if (!eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }))
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid { -1 };
    std::uint16_t m_port { 0 };
};

// A connection to the service on loopback; -1 when refused.
int connectTo(std::uint16_t port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

bool refusesConnections(std::uint16_t port)
{
    const int socket = connectTo(port);
    if (socket >= 0)
        ::close(socket);
    return socket < 0;
}

std::string check(std::uint16_t port, const std::string& repositoryURL)
{
    const std::string identifier = MD5String("program");
    const auto json = checkRequestJSON(identifier, { { "com.example.tweak", "1.0" } }, { { repositoryURL, repositoryURL + "Release" } }, false);
    const RequestKeySalts salts { names::kDefaultServiceKeySalt1, names::kDefaultServiceKeySalt2 };
    return test::httpsRequest(port, "POST", "/checkUpdatesV2.php?key=" + requestKey(salts, identifier), *autoUpdater::gzipDeflate(*json)).body;
}

TEST(ServiceProgramTest, ReportsItsHealthAndDrainsOnTerm)
{
    test::RepositoryServer repositories;
    repositories.put("/slow/Packages", "Package: com.example.tweak\nVersion: 2.0\n");
    repositories.hold("/slow/Packages.gz");

    // Told to stop while a device waits for a repository: it takes no new connections at once
    // (nothing to wait for without a balancer), and the device still gets its whole answer.
    Program program({});
    ASSERT_GT(program.port(), 0);
    const auto healthy = test::httpsRequest(program.port(), "GET", "/health");
    EXPECT_EQ(healthy.status, 200);
    EXPECT_NE(healthy.body.find(R"("status":"serving")"), std::string::npos) << healthy.body;
    EXPECT_NE(healthy.body.find(R"("redis":{"state":"off"})"), std::string::npos) << healthy.body;
    std::string answer;
    std::thread device([&] { answer = check(program.port(), repositories.url("/slow/")); });
    ASSERT_TRUE(eventually([&] { return repositories.hits("/slow/Packages.gz") == 1; }));
    program.signal(SIGTERM);
    EXPECT_TRUE(eventually([&] { return refusesConnections(program.port()); }));
    repositories.release();
    device.join();
    EXPECT_EQ(answer, R"({"updateCount":1,"repositoriesChecked":1,"repositoriesUnreadable":[],"updates":[{"bundle":"com.example.tweak","version":"1.0","available":"2.0"}]})");
    EXPECT_EQ(program.exitStatus(), 0);

    // With a grace for the balancer to notice, the checks fail while requests are still taken; a
    // second signal ends the wait.
    Program graceful({ "--drain-grace", "600" });
    graceful.signal(SIGTERM);
    EXPECT_TRUE(eventually([&] { return test::httpsRequest(graceful.port(), "GET", "/health").status == 503; }));
    const auto draining = test::httpsRequest(graceful.port(), "GET", "/health");
    EXPECT_NE(draining.body.find(R"("status":"draining")"), std::string::npos) << draining.body;
    graceful.signal(SIGTERM);
    EXPECT_EQ(graceful.exitStatus(), 0);
}

// The PROXY protocol header HAProxy sends for a client at 192.0.2.last.
std::string proxyHeaderFor(int last)
{
    std::string header("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c", 16);
    return header + std::string { '\xc0', 0, 2, static_cast<char>(last), 10, 0, 0, 1, 0x0f, static_cast<char>(0xa0), 1, static_cast<char>(0xbb) };
}

// The status of GET /health over a connection that starts with prefix; 0 when there is no answer.
long healthAfter(std::uint16_t port, const std::string& prefix)
{
    const int socket = connectTo(port);
    if (socket < 0)
        return 0;
    long status = 0;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(context);
    SSL_set_fd(ssl, socket);
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    char answer[64] {};
    if (::send(socket, prefix.data(), prefix.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(prefix.size()) && SSL_connect(ssl) == 1
        && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0 && SSL_read(ssl, answer, sizeof answer - 1) > 12)
        status = std::atol(answer + 9);
    SSL_free(ssl);
    SSL_CTX_free(context);
    ::close(socket);
    return status;
}

// Behind a balancer every connection comes from the balancer's address: the client it names in the
// PROXY protocol header is the one whose connections are counted.
TEST(ServiceProgramTest, CountsConnectionsByTheClientTheBalancerNames)
{
    ServiceOptions options = test::testOptions();
    options.server.proxyProtocol = true;
    options.server.headTimeout = 2 * tw::test::kHangGuard; // the held connections outlast the test, however slow
    test::RunningService service(options);
    // As many connections as one client may hold, each counted once its handshake is done.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    std::vector<std::pair<int, SSL*>> held;
    for (std::size_t i = 0; i < options.server.maxConnectionsPerPeer; ++i) {
        const int socket = connectTo(service.port());
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, socket);
        const std::string header = proxyHeaderFor(1);
        ASSERT_EQ(::send(socket, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
        ASSERT_EQ(SSL_connect(ssl), 1);
        held.emplace_back(socket, ssl);
    }
    EXPECT_EQ(healthAfter(service.port(), proxyHeaderFor(1)), 0); // one more for that client: closed unanswered
    EXPECT_EQ(healthAfter(service.port(), proxyHeaderFor(2)), 200);
    const std::string local("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16); // the balancer's own check
    EXPECT_EQ(healthAfter(service.port(), local), 200);
    EXPECT_EQ(healthAfter(service.port(), ""), 0); // no header at all
    for (auto& [socket, ssl] : held) {
        SSL_free(ssl);
        ::close(socket);
    }
    SSL_CTX_free(context);
}

} // namespace
} // namespace tw::service
