/*
 * Decides for each request whether it is answered at once or let through as trusted: the Host
 * header must name this loopback port, only GET, HEAD and POST pass, the printed address with its
 * key is traded for a session cookie, and every other request needs that cookie. Changes, which
 * are POSTs, must also come from this host's origin and carry the session's token. The guard only
 * reads the session table, except when a key is traded and a session is created.
 */
#include "settings-host/request_guard.h"

#include <initializer_list>
#include <string_view>

namespace tw::host {

namespace {

// Texts joined by appending: GCC 12 at -O3 misreads "literal" + std::string (-Wrestrict).
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (std::string_view part : parts)
        text.append(part);
    return text;
}

// The only paths where the key parameter is traded; a key on any other path is ignored.
bool isPage(const std::string& path)
{
    return path == "/" || path == "/index.html";
}

} // namespace

// Splits the header at each semicolon, drops leading spaces and returns the value of the first
// pair whose name matches exactly: for "a=1; sid=xy" and the name sid it returns "xy". No match
// gives an empty string.
std::string cookieValue(const std::string& header, const std::string& name)
{
    std::string_view rest(header);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find(';'), rest.size());
        std::string_view pair = rest.substr(0, end);
        rest.remove_prefix(end == rest.size() ? end : end + 1);
        while (!pair.empty() && pair.front() == ' ')
            pair.remove_prefix(1);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return std::string(pair.substr(equals + 1));
    }
    return {};
}

RequestGuard::RequestGuard(std::uint16_t port, SessionTable& sessions, std::string forbiddenPage)
    : m_port(port)
    , m_sessions(sessions)
    , m_forbiddenPage(std::move(forbiddenPage))
{
}

std::string RequestGuard::origin() const
{
    return joined({ "http://127.0.0.1:", std::to_string(m_port) });
}

std::string RequestGuard::printedAddress() const
{
    return joined({ origin(), "/?", kKeyParameter, "=", m_sessions.key() });
}

HttpResponse RequestGuard::forbidden() const
{
    HttpResponse response;
    response.status = 403;
    response.contentType = "text/html; charset=utf-8";
    response.body = m_forbiddenPage;
    return response;
}

// The printed address: its key becomes a cookie, and the page is asked for again without the key,
// so the key leaves the address bar and the history.
HttpResponse RequestGuard::trade(bool newSession) const
{
    HttpResponse response = HttpResponse::text(303, "see /");
    response.headers.emplace_back("Location", "/");
    // A cookie is made only when the request had no session; a request that already has one is
    // just redirected. Failing to create a session answers 503 with no redirect.
    if (newSession) {
        std::string cookie;
        if (!m_sessions.create(cookie))
            return HttpResponse::text(503, "no random numbers for a session");
        response.headers.emplace_back("Set-Cookie", joined({ kSessionCookie, "=", cookie, "; Path=/; HttpOnly; SameSite=Strict" }));
    }
    return response;
}

Session* RequestGuard::sessionOf(const HttpRequest& request) const
{
    const std::string* header = request.header("cookie");
    const std::string cookie = header ? cookieValue(*header, kSessionCookie) : std::string();
    // A missing header or an empty cookie value skips the table lookup and means no session.
    return cookie.empty() ? nullptr : m_sessions.find(cookie);
}

Admission RequestGuard::admit(const HttpRequest& head) const
{
    Admission admission;
    const std::string* host = head.header("host");
    // The Host header must match exactly, so localhost with the port, or any other address, is
    // refused with 421.
    if (!host || *host != joined({ "127.0.0.1:", std::to_string(m_port) })) {
        admission.answerNow = HttpResponse::text(421, joined({ "this host serves 127.0.0.1:", std::to_string(m_port), " only" }));
        return admission;
    }
    const bool read = head.method == "GET" || head.method == "HEAD";
    if (!read && head.method != "POST") {
        admission.answerNow = HttpResponse::text(405, "only GET and POST");
        return admission;
    }
    Session* session = sessionOf(head);
    const std::string* key = head.queryValue(kKeyParameter);
    // With a session already in its cookie the key is not checked and the page is only redirected;
    // without one the key must be the table's.
    if (read && isPage(head.path) && key) {
        if (!session && !m_sessions.isKey(*key)) {
            admission.answerNow = forbidden();
            return admission;
        }
        admission.trusted = true;
        admission.answerNow = trade(!session);
        return admission;
    }
    if (!session) {
        admission.answerNow = forbidden();
        return admission;
    }
    // The page's own origin is the address it was loaded from (a page on another port of this
    // machine counts as the same site to the browser, which sends it our cookie).
    const std::string* origin = head.header("origin");
    const std::string* token = head.header(kTokenHeader);
    // Reads need only the session; a POST must also name this origin exactly and carry a token
    // equal to the session's, compared with sameSecret.
    if (!read && (!origin || *origin != this->origin()))
        admission.answerNow = HttpResponse::text(403, "a change must come from this host's own page (Origin)");
    else if (!read && (!token || !sameSecret(*token, session->token())))
        admission.answerNow = HttpResponse::text(403, "a change must carry its page's token");
    else
        admission.trusted = true;
    return admission;
}

} // namespace tw::host
