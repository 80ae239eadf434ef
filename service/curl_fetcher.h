// Fetching over HTTP and HTTPS with libcurl's multi interface, many transfers at once on one event
// loop, guarded against being turned on the service's own network.
#pragma once

#include "service/event_loop.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

typedef void CURLM;

namespace tw::service {

struct FetchSettings {
    // Let repositories on loopback and private networks be fetched (local demos and tests).
    bool allowPrivateAddresses { false };
    std::chrono::seconds connectTimeout { 10 };
    std::chrono::seconds totalTimeout { 30 };
    std::chrono::seconds stallTimeout { 15 }; // no byte moved for this long ends the transfer
    // For all the fetches of one repository: a repository that answers slowly or not at all holds
    // a fetch no longer than this, however many files it has.
    std::chrono::milliseconds repositoryBudget { std::chrono::seconds(20) };
    long maxRedirects { 5 };
    // Tests only: connections to 127.0.0.1 on this port (when not 0) count as going to a public
    // address, so what the guard does with a public repository's redirects can be shown on loopback.
    std::uint16_t publicLoopbackPortForTests { 0 };
};

// Everything here runs on the loop's thread: the constructor and destructor included.
class CurlFetcher {
public:
    using Sink = std::function<bool(std::string_view)>;
    using Done = std::function<void(bool fetched)>;

    CurlFetcher(EventLoop& loop, FetchSettings settings);
    // Ends the transfers under way without calling their done.
    ~CurlFetcher();
    CurlFetcher(const CurlFetcher&) = delete;
    CurlFetcher& operator=(const CurlFetcher&) = delete;

    // Fetches url: the body of a successful (2xx) answer goes to sink, at most maxBytes of it; done
    // comes once, on the loop, never from within fetch(): true when the whole body came. Anything
    // else (transport, status, bound, a refused address, the sink refusing its bytes, the deadline)
    // is false. Redirects are followed within the same guard.
    void fetch(const std::string& url, std::size_t maxBytes, std::chrono::steady_clock::time_point deadline, Sink sink, Done done);
    // Ends every transfer under way now; each one's done gets false.
    void cancelAll();
    std::size_t inFlight() const { return m_transfers.size(); }

    const FetchSettings& settings() const { return m_settings; }

private:
    struct Transfer;

    void act(int socket, int events);
    void collectFinished();
    void finish(void* easy, bool fetched);

    static int onSocket(void* easy, int socket, int what, void* self, void* socketData);
    static int onTimer(CURLM* multi, long milliseconds, void* self);

    EventLoop& m_loop;
    FetchSettings m_settings;
    CURLM* m_multi { nullptr };
    LoopTimer m_timer;
    std::map<void*, std::unique_ptr<Transfer>> m_transfers; // by easy handle
    std::map<int, std::unique_ptr<LoopWatch>> m_sockets;    // the ones libcurl wants watched
};

} // namespace tw::service
