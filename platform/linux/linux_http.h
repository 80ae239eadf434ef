// HTTPS exchanges on libcurl, one worker thread per exchange; each outcome is posted to the run loop.
#pragma once

#include "platform/http.h"
#include "platform/run_loop.h"

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <thread>

namespace tw {

class LinuxHttpTransport final : public HttpTransport {
public:
    // Time-outs: connecting (name, TCP and TLS), idle (less than one byte per second over that span)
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
        std::thread thread;
        std::atomic<bool> finished { false };
    };
    HttpOutcome perform(const HttpRequest& request, std::size_t maxBodyBytes) const;
    void reapFinished();

    RunLoop& m_loop;
    const std::chrono::seconds m_connectTimeout;
    const std::chrono::seconds m_idleTimeout;
    const std::chrono::seconds m_totalTimeout;
    std::atomic<bool> m_aborting { false };
    std::list<std::unique_ptr<Exchange>> m_exchanges;
};

} // namespace tw
