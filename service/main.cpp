// tidewatch-service: the reference update-check service. It answers a device's update check with
// the number of its packages for which its repositories offer a newer version, over HTTPS.
// Prints the port it listens on when ready. On SIGTERM or SIGINT it drains: its health checks fail,
// it stops taking connections after the drain grace, lets those under way finish within the drain
// limit, then stops; a second signal cuts the wait short.
#include "service/service_instance.h"
#include "service/service_options.h"

#include <csignal>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/resource.h>

using namespace tw::service;

namespace {

// Each connection and each fetch holds a descriptor: take all the system allows.
void raiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Waits for a stop signal until deadline (looks once when it is past); true when one came.
bool signalledBy(const sigset_t& signals, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec wait { static_cast<time_t>(seconds.count()), static_cast<long>(std::chrono::nanoseconds(left - seconds).count()) };
        if (sigtimedwait(&signals, nullptr, &wait) > 0)
            return true;
        if (left == std::chrono::steady_clock::duration::zero())
            return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string error;
    const auto options = parseServiceOptions(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "tidewatch-service: %s\n%s", error.c_str(), kServiceUsage);
        return 2;
    }

    // The stop signals go to the main thread's sigwait only, never to a worker in the middle of its work.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    raiseDescriptorLimit();

    ServiceInstance service(*options);
    const auto port = service.start(error);
    if (!port) {
        std::fprintf(stderr, "tidewatch-service: %s\n", error.c_str());
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(*port));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    service.startDraining();
    const auto now = std::chrono::steady_clock::now();
    bool cut = signalledBy(stopSignals, now + options->drain.grace);
    auto& server = service.server();
    server.stopAccepting();
    const auto limit = now + options->drain.grace + options->drain.limit;
    while (!cut && server.connections() > 0 && std::chrono::steady_clock::now() < limit) {
        server.waitForConnections(std::min(limit, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
        cut = signalledBy(stopSignals, std::chrono::steady_clock::now());
    }
    service.stop();
    return 0;
}
