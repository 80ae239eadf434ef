// Who may talk to the settings host: only the person who started it, through its own page.
// Every request must name our loopback address as its Host (a rebound name, or another server
// answering for "localhost", is refused) and show a session cookie; the only way to a session is
// the key in the address the host printed. A change (POST) must also come from our own Origin and
// carry its session's token. Decided on the request head alone, before any body is read.
#pragma once

#include "settings-host/http_server.h"
#include "settings-host/sessions.h"

#include <cstdint>
#include <string>

namespace tw::host {

inline constexpr const char* kTokenHeader = "x-tidewatch-token";
inline constexpr const char* kSessionCookie = "tidewatch_session";
inline constexpr const char* kKeyParameter = "key";

class RequestGuard {
public:
    // forbiddenPage: the HTML that tells a visitor without a session to open the printed address.
    RequestGuard(std::uint16_t port, SessionTable& sessions, std::string forbiddenPage);

    // A refusal (or, for the printed address, the trade of its key for a session cookie), or
    // none: the request goes on to its route.
    Admission admit(const HttpRequest& head) const;
    // The session a request was admitted with; null when it has none (or it ended meanwhile).
    Session* sessionOf(const HttpRequest& request) const;

    // "http://127.0.0.1:PORT"
    std::string origin() const;
    // The address to print: the origin, the page, and the run's key.
    std::string printedAddress() const;

private:
    HttpResponse forbidden() const;
    HttpResponse trade(bool newSession) const;

    std::uint16_t m_port;
    SessionTable& m_sessions;
    std::string m_forbiddenPage;
};

// The value of a cookie in a Cookie header, or empty.
std::string cookieValue(const std::string& header, const std::string& name);

} // namespace tw::host
