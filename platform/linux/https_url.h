// The parts of an "https:" URL that an exchange needs. Anything this reader does not take apart
// (another scheme, user information, a malformed host or port, spaces or control characters) is
// refused, so a URL is sent only as it was meant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct HttpsUrl {
    std::string host;    // a name in lowercase, or an IP address without brackets
    bool isAddress = false;
    std::uint16_t port = 443;
    std::string target;  // path and query, "/" at least; the fragment is dropped
    std::string hostField; // the Host header: the host as written (brackets kept), ":port" unless 443
};

std::optional<HttpsUrl> parseHttpsUrl(std::string_view url);

} // namespace tw
