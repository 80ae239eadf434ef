// From "Manual Refresh" posted on the bus to the daemon's request on the wire, for one running
// daemon whose service URL is https://127.0.0.1:PORT. This program is the service: it listens on
// PORT, posts the command itself (no poster start-up in the figure) and stamps, from the post:
//   connect   the first byte of the connection (the TLS hello: everything the daemon does before
//             the network is in here)
//   request   the first byte of the HTTP request, once TLS is through
//   whole     the last byte of the request's body
// then answers 503 and prints the three in milliseconds on one line. Each wait is bounded.
// Given the daemon's process id, it also prints the CPU time that the daemon (all its threads and
// child processes) spent from the post to "connect" and to "whole": figures that a loaded machine
// does not inflate. A thread or child that ends before a stamp is not counted; the exchange's own
// live until the answer.
// With --post NAME it posts that command instead ("Enable" starts a check that is not manual), so
// that a script can have the daemon make a check before the one it measures.
//
//   refresh_to_wire [--post NAME] PORT CERT KEY [DAEMON_PID]
#include "platform/linux/linux_platform.h"
#include "shared/names.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// Only a hung daemon takes this long.
constexpr int kHangGuardMs = 60000;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool readable(int fd)
{
    pollfd wait { fd, POLLIN, 0 };
    return ::poll(&wait, 1, kHangGuardMs) == 1;
}

int listenOn(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0
        || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        return -1;
    return fd;
}

// The request's length once its header is complete: header plus Content-Length; 0 before.
std::size_t requestLength(const std::string& received)
{
    const auto end = received.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    std::size_t length = 0;
    for (std::size_t at = received.find("\r\n"); at < end; at = received.find("\r\n", at + 2)) {
        static const char kName[] = "content-length:";
        if (::strncasecmp(received.c_str() + at + 2, kName, sizeof kName - 1) == 0)
            length = std::strtoul(received.c_str() + at + 2 + sizeof kName - 1, nullptr, 10);
    }
    return end + 4 + length;
}

// Nanoseconds on a CPU of the process's threads and, through them, of its child processes.
long long cpuNanoseconds(const std::string& pid)
{
    long long total = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task", error)) {
        long long onCpu = 0;
        if (std::ifstream(task.path() / "schedstat") >> onCpu)
            total += onCpu;
        std::ifstream children(task.path() / "children");
        for (std::string child; children >> child;)
            total += cpuNanoseconds(child);
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    std::string command = tw::names::kManualRefresh;
    if (argc > 2 && std::string(argv[1]) == "--post") {
        command = argv[2];
        argc -= 2;
        argv += 2;
    }
    if (argc != 4 && argc != 5) {
        std::fputs("usage: refresh_to_wire [--post NAME] PORT CERT KEY [DAEMON_PID]\n", stderr);
        return 2;
    }
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate_chain_file(context, argv[2]) != 1
        || SSL_CTX_use_PrivateKey_file(context, argv[3], SSL_FILETYPE_PEM) != 1) {
        std::fputs("refresh_to_wire: cannot load the certificate\n", stderr);
        return 1;
    }
    const int listener = listenOn(std::atoi(argv[1]));
    if (listener < 0) {
        std::perror("refresh_to_wire: listen");
        return 1;
    }
    auto host = tw::LinuxPlatform::create();
    tw::Platform platform = host ? host->platform() : tw::Platform {};
    if (!platform.distributedCenter) {
        std::fputs("refresh_to_wire: no session bus\n", stderr);
        return 1;
    }

    const std::string daemon = argc == 5 ? argv[4] : "";
    const long long cpuAtPost = daemon.empty() ? 0 : cpuNanoseconds(daemon);
    const Clock::time_point posted = Clock::now();
    platform.distributedCenter->post(command, tw::names::kCommandObject, tw::PlistValue());
    sd_bus_flush(host->bus()->bus());

    if (!readable(listener)) {
        std::fputs("refresh_to_wire: no connection\n", stderr);
        return 1;
    }
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0 || !readable(connection)) {
        std::fputs("refresh_to_wire: nothing sent\n", stderr);
        return 1;
    }
    const double connectMs = millisecondsSince(posted);
    const long long cpuAtConnect = daemon.empty() ? 0 : cpuNanoseconds(daemon);

    // Blocking TLS on a socket with a receive time-out: a daemon that stops half-way ends the run.
    const timeval guard { kHangGuardMs / 1000, 0 };
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    SSL* ssl = SSL_new(context);
    if (!ssl || SSL_set_fd(ssl, connection) != 1 || SSL_accept(ssl) != 1) {
        std::fputs("refresh_to_wire: TLS failed\n", stderr);
        ERR_print_errors_fp(stderr);
        return 1;
    }
    std::string received;
    double requestMs = 0;
    char buffer[16384];
    while (requestLength(received) == 0 || received.size() < requestLength(received)) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0) {
            std::fputs("refresh_to_wire: the request ended early\n", stderr);
            return 1;
        }
        if (received.empty())
            requestMs = millisecondsSince(posted);
        received.append(buffer, static_cast<std::size_t>(got));
    }
    const double wholeMs = millisecondsSince(posted);
    const long long cpuAtWhole = daemon.empty() ? 0 : cpuNanoseconds(daemon);

    static const char kAnswer[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    SSL_write(ssl, kAnswer, sizeof kAnswer - 1);
    SSL_shutdown(ssl);
    SSL_free(ssl);
    ::close(connection);
    ::close(listener);
    SSL_CTX_free(context);
    std::printf("%.3f %.3f %.3f", connectMs, requestMs, wholeMs);
    if (!daemon.empty())
        std::printf(" %.3f %.3f", static_cast<double>(cpuAtConnect - cpuAtPost) / 1e6, static_cast<double>(cpuAtWhole - cpuAtPost) / 1e6);
    std::printf("\n");
    return 0;
}
