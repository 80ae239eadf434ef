#include "platform/linux/https_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace tw {

namespace {

bool isHostNameCharacter(unsigned char c)
{
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
}

// Printable ASCII without space: what the request line may carry as the target.
bool isTargetCharacter(unsigned char c)
{
    return c > 0x20 && c < 0x7f;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

std::optional<std::uint16_t> portOf(std::string_view digits)
{
    // At most five digits keeps the value far from overflowing before the range check; "65536"
    // passes here and fails below, and "0" is refused.
    if (digits.empty() || digits.size() > 5)
        return std::nullopt;
    unsigned value = 0;
    for (unsigned char c : digits) {
        if (!std::isdigit(c))
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

std::optional<HttpsUrl> parseHttpsUrl(std::string_view url)
{
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size() || !equalsIgnoringCase(url.substr(0, scheme.size()), scheme))
        return std::nullopt;
    url.remove_prefix(scheme.size());
    // This runs before the fragment is cut, so a space even after '#' refuses the URL.
    if (url.empty() || !std::all_of(url.begin(), url.end(), isTargetCharacter))
        return std::nullopt;
    if (const std::size_t fragment = url.find('#'); fragment != std::string_view::npos)
        url = url.substr(0, fragment);
    const std::size_t authorityEnd = url.find_first_of("/?");
    const std::string_view authority = url.substr(0, authorityEnd);
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view() : url.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt;

    HttpsUrl parsed;
    std::string_view host;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = authority.substr(1, close - 1);
        rest = authority.substr(close + 1);
        in6_addr address;
        // A zone suffix such as "%eth0" is refused before inet_pton sees the text.
        if (host.find('%') != std::string_view::npos || ::inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1)
            return std::nullopt;
        parsed.isAddress = true;
    } else {
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        // Rest keeps its colon, so the check below sees ":8443" for "h:8443" and takes the port
        // from after it.
        rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), isHostNameCharacter))
            return std::nullopt;
        in_addr address;
        parsed.isAddress = ::inet_pton(AF_INET, std::string(host).c_str(), &address) == 1;
        // "127.1" and the like are addresses to some readers and names to others: neither here.
        const bool numeric = std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isdigit(c) || c == '.'; });
        if (numeric && !parsed.isAddress)
            return std::nullopt;
    }
    if (!rest.empty()) {
        // Anything after ']' other than a port, such as "[::1]x", is refused.
        if (rest.front() != ':')
            return std::nullopt;
        const auto port = portOf(rest.substr(1));
        if (!port)
            return std::nullopt;
        parsed.port = *port;
    }
    parsed.host.resize(host.size());
    std::transform(host.begin(), host.end(), parsed.host.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    parsed.hostField = authority.starts_with('[') ? "[" + parsed.host + "]" : parsed.host;
    if (parsed.port != 443)
        parsed.hostField += ":" + std::to_string(parsed.port);
    parsed.target = target.starts_with('/') ? std::string(target) : "/" + std::string(target);
    return parsed;
}

} // namespace tw
