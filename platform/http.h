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

// Why an exchange got no response.
enum class HttpFailure {
    None,        // a response arrived
    Offline,     // no name resolution or no route to the service
    TimedOut,    // connect, idle or whole-exchange time-out
    Refused,     // the service's host refused the connection
    Certificate, // the service's certificate was not trusted or not for its name
    TooLarge,    // the response body was larger than the limit
    Other,
};

struct HttpOutcome {
    // The response body, or nullopt when the exchange failed (no connection, TLS failure,
    // time-out, a body larger than the limit).
    std::optional<std::string> body;
    long status = 0;
    HttpFailure failure = HttpFailure::Other; // None exactly when body holds a response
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
