// One HTTP exchange with the update-check service.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tw {

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers; // only these are sent
    std::string body;
};

struct HttpOutcome {
    // The response body, or nullopt when the exchange failed (no connection, TLS failure,
    // time-out, a body larger than the limit).
    std::optional<std::string> body;
    long status = 0;
};

class HttpTransport {
public:
    using Completion = std::function<void(HttpOutcome)>;
    virtual ~HttpTransport() = default;
    // Starts the exchange and returns at once. The completion runs exactly once, on the run loop.
    // A response body larger than maxBodyBytes makes the exchange fail.
    virtual void send(HttpRequest request, std::size_t maxBodyBytes, Completion completion) = 0;
};

} // namespace tw
