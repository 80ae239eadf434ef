#include "settings-host/request_guard.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <sys/random.h>

namespace tw::host {

namespace {

// Equal texts in a time that does not depend on where they first differ.
bool sameSecret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

RequestGuard::RequestGuard(std::uint16_t port, std::string token)
    : m_port(port)
    , m_token(std::move(token))
{
}

namespace {

// Texts joined by appending: GCC 12 at -O3 misreads "literal" + std::string (-Wrestrict).
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::string text;
    for (std::string_view part : parts)
        text.append(part);
    return text;
}

} // namespace

std::string RequestGuard::origin() const
{
    return joined({ "http://127.0.0.1:", std::to_string(m_port) });
}

bool RequestGuard::isOwnHost(const std::string& host) const
{
    const std::string port = std::to_string(m_port);
    return host == joined({ "127.0.0.1:", port }) || host == joined({ "localhost:", port });
}

std::optional<HttpResponse> RequestGuard::refusal(const HttpRequest& request) const
{
    const std::string* host = request.header("host");
    if (!host || !isOwnHost(*host))
        return HttpResponse::text(421, joined({ "this host serves 127.0.0.1:", std::to_string(m_port), " only" }));
    if (request.method == "GET" || request.method == "HEAD")
        return std::nullopt;
    if (request.method != "POST")
        return HttpResponse::text(405, "only GET and POST");
    // The page's own origin is the address it was loaded from; both names of it are ours.
    const std::string* origin = request.header("origin");
    if (!origin || *origin != joined({ "http://", *host }))
        return HttpResponse::text(403, "a change must come from this host's own page (Origin)");
    const std::string* token = request.header(kTokenHeader);
    if (!token || !sameSecret(*token, m_token))
        return HttpResponse::text(403, "a change must carry this run's token");
    if (request.bodyTooLarge)
        return HttpResponse::text(413, "request body too large");
    return std::nullopt;
}

std::optional<std::string> makeRunToken()
{
    unsigned char bytes[32];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        return std::nullopt;
    std::string token;
    char hex[3];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        token += hex;
    }
    return token;
}

} // namespace tw::host
