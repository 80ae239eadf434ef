// Who may talk to the settings host: only the pane's own page in a browser on this machine.
// Every request must name our loopback address as its Host (a rebound name of another site is
// refused); a POST must come from our own Origin and carry the token of this run.
#pragma once

#include "settings-host/http_server.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tw::host {

inline constexpr const char* kTokenHeader = "x-tidewatch-token";

class RequestGuard {
public:
    RequestGuard(std::uint16_t port, std::string token);

    // The refusal of a request that must not be served, or nullopt. Every POST is a change.
    std::optional<HttpResponse> refusal(const HttpRequest& request) const;

    const std::string& token() const { return m_token; }
    // "http://127.0.0.1:PORT"
    std::string origin() const;

private:
    bool isOwnHost(const std::string& host) const;

    std::uint16_t m_port;
    std::string m_token;
};

// 32 random bytes as 64 hexadecimal digits, from the kernel's generator.
std::optional<std::string> makeRunToken();

} // namespace tw::host
