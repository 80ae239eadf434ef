// Fetching over HTTP and HTTPS with libcurl, guarded against being turned on the service's own network.
#pragma once

#include "service/fetcher.h"

#include <atomic>
#include <chrono>
#include <cstdint>

typedef void CURL;

namespace tw::service {

struct FetchSettings {
    // Let repositories on loopback and private networks be fetched (local demos and tests).
    bool allowPrivateAddresses { false };
    std::chrono::seconds connectTimeout { 10 };
    std::chrono::seconds totalTimeout { 30 };
    std::chrono::seconds stallTimeout { 15 }; // no byte moved for this long ends the transfer
    // For all the fetches of one fetcher, that is of one repository: a repository that answers
    // slowly or not at all holds a reader no longer than this, however many files it has.
    std::chrono::milliseconds repositoryBudget { std::chrono::seconds(20) };
    long maxRedirects { 5 };
    // Tests only: connections to 127.0.0.1 on this port (when not 0) count as going to a public
    // address, so what the guard does with a public repository's redirects can be shown on loopback.
    std::uint16_t publicLoopbackPortForTests { 0 };
};

// One fetcher holds one connection cache: fetches in a row from the same host reuse the connection.
// Not for use by two threads at once.
class CurlFetcher final : public Fetcher {
public:
    // A transfer ends early once stopping becomes true. The repository budget runs from here.
    CurlFetcher(FetchSettings settings, const std::atomic<bool>* stopping = nullptr);
    ~CurlFetcher() override;
    CurlFetcher(const CurlFetcher&) = delete;
    CurlFetcher& operator=(const CurlFetcher&) = delete;

    bool fetch(const std::string& url, std::size_t maxBytes, const Sink& sink) override;

private:
    FetchSettings m_settings;
    const std::atomic<bool>* m_stopping;
    std::chrono::steady_clock::time_point m_deadline;
    CURL* m_curl { nullptr };
};

} // namespace tw::service
