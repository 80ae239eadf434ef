// Fetching a repository file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tw::service {

class Fetcher {
public:
    using Sink = std::function<bool(std::string_view)>;

    virtual ~Fetcher() = default;
    // Streams the body of a successful (2xx) answer for url into sink, at most maxBytes of it. False on
    // any failure: transport, status, bound, a refused address, or the sink refusing its bytes.
    virtual bool fetch(const std::string& url, std::size_t maxBytes, const Sink& sink) = 0;
};

} // namespace tw::service
