// tidewatch-service: the reference update-check service. It answers a device's update check with
// the number of its packages for which its repositories offer a newer version, over HTTPS.
// Prints the port it listens on when ready; stops on SIGTERM or SIGINT.
#include "service/service_options.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>

using namespace tw::service;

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

    const FetchSettings fetch = options->fetch;
    const ReadLimits limits = options->limits;
    IndexCache cache(
        [fetch, limits](const std::string& url, const std::string& release, const std::atomic<bool>& stopping, MemoryAllowance& allowance) {
            CurlFetcher fetcher(fetch, &stopping);
            return readRepository(url, release, fetcher, limits, &allowance);
        },
        options->cache);
    CheckEndpoint endpoint(options->endpoint, cache);
    HttpsServer server(options->server, endpoint);
    const auto port = server.start(error);
    if (!port) {
        std::fprintf(stderr, "tidewatch-service: %s\n", error.c_str());
        return 1;
    }
    std::printf("%u\n", static_cast<unsigned>(*port));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    server.stop();
    return 0;
}
