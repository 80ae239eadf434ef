#include "platform/linux/linux_http.h"

#include "platform/linux/https_url.h"

#include <malloc.h>

namespace tw {

LinuxHttpTransport::LinuxHttpTransport(RunLoop& loop, std::chrono::seconds connectTimeout, std::chrono::seconds idleTimeout,
    std::chrono::seconds totalTimeout)
    : m_loop(loop)
    , m_limits { connectTimeout, idleTimeout, totalTimeout }
{
    // OpenSSL sets itself up in the first exchange, not here: set up at start it held ~80 KiB of
    // private memory and ~1.8 MB of RSS in a daemon that had not checked yet, for ~1.5 ms of CPU
    // saved in the first check only.
}

LinuxHttpTransport::~LinuxHttpTransport()
{
    // Each exchange closes its connection (or drops the name it waits for) at once.
    for (auto& exchange : m_exchanges)
        exchange->https.abort();
    for (auto& exchange : m_exchanges)
        exchange->thread.join();
}

void LinuxHttpTransport::reapFinished()
{
    std::erase_if(m_exchanges, [](const std::unique_ptr<Exchange>& exchange) {
        if (!exchange->finished)
            return false;
        exchange->thread.join();
        return true;
    });
}

void LinuxHttpTransport::send(HttpRequest request, std::size_t maxBodyBytes, Completion completion)
{
    reapFinished();
    std::optional<HttpsUrl> url = parseHttpsUrl(request.url);
    if (!url) {
        m_loop.post([completion = std::move(completion)] { completion(HttpOutcome {}); });
        return;
    }
    auto exchange = std::make_unique<Exchange>();
    Exchange* running = exchange.get();
    // The completion lives in a shared slot so that it survives a thread that could not start.
    auto slot = std::make_shared<Completion>(std::move(completion));
    try {
        exchange->thread = std::thread([this, running, slot, url = std::move(*url), request = std::move(request), maxBodyBytes] {
            HttpOutcome outcome;
            try {
                outcome = running->https.perform(url, request, maxBodyBytes, m_limits);
            } catch (...) {
                outcome = HttpOutcome {};
            }
            RunLoop* loop = &m_loop;
            m_loop.post([slot, loop, outcome = std::move(outcome)]() mutable {
                (*slot)(std::move(outcome));
                // The exchange and the check's request are gone: once the loop has also done what
                // the answer queued, the memory they used goes back to the system while idle.
                loop->postWhenIdle([] { malloc_trim(0); });
            });
            running->finished = true;
        });
    } catch (...) {
        m_loop.post([slot] { (*slot)(HttpOutcome {}); });
        return;
    }
    m_exchanges.push_back(std::move(exchange));
}

} // namespace tw
