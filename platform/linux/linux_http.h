// HTTPS exchanges, one worker thread per exchange; each outcome is posted to the run loop.
#pragma once

#include "platform/http.h"
#include "platform/linux/https_exchange.h"
#include "platform/run_loop.h"

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <thread>

namespace tw {

class LinuxHttpTransport final : public HttpTransport {
public:
    // Time-outs: connecting (name, TCP and TLS), idle (no byte moved either way over that span)
    // and the whole exchange. Each one ends the exchange as a failure.
    explicit LinuxHttpTransport(RunLoop& loop, std::chrono::seconds connectTimeout = std::chrono::seconds(30),
        std::chrono::seconds idleTimeout = std::chrono::seconds(60),
        std::chrono::seconds totalTimeout = std::chrono::seconds(120));
    // Aborts the exchanges still running and waits for their threads; their completions are still
    // posted (as failures) so each runs exactly once, provided the loop outlives the transport.
    ~LinuxHttpTransport() override;

    LinuxHttpTransport(const LinuxHttpTransport&) = delete;
    LinuxHttpTransport& operator=(const LinuxHttpTransport&) = delete;

    // Loop thread only. Only "https:" URLs are attempted; any other fails without a connection.
    void send(HttpRequest request, std::size_t maxBodyBytes, Completion completion) override;

private:
    struct Exchange {
        HttpsExchange https;
        std::thread thread;
        std::atomic<bool> finished { false };
    };
    void reapFinished();

    RunLoop& m_loop;
    const HttpsExchange::Limits m_limits;
    std::list<std::unique_ptr<Exchange>> m_exchanges;
};

} // namespace tw
