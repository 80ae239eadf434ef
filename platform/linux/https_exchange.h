// One HTTPS/1.1 exchange on the calling thread (Boost.Beast over OpenSSL), which any thread may
// abort. No proxy, no redirects, the peer verified against the device's trust store.
#pragma once

#include "platform/http.h"
#include "platform/linux/https_url.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace tw {

class HttpsExchange {
public:
    struct Limits {
        std::chrono::steady_clock::duration connect; // name, TCP and TLS
        std::chrono::steady_clock::duration idle;    // no byte moved either way
        std::chrono::steady_clock::duration total;
    };

    HttpsExchange();
    ~HttpsExchange();
    HttpsExchange(const HttpsExchange&) = delete;
    HttpsExchange& operator=(const HttpsExchange&) = delete;

    // Once, on the thread that runs the exchange; returns when it has ended.
    HttpOutcome perform(const HttpsUrl& url, const HttpRequest& request, std::size_t maxBodyBytes, const Limits& limits);
    // Any thread, any time: ends the exchange soon as a failure (at once when it has not begun).
    void abort();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tw
