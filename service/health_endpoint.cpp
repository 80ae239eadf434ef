/*
 * Builds the /health answer as JSON: a status, the connection count, cache figures and, only when
 * the shared source is on, its counters. The HTTP status follows the draining flag.
 */
#include "service/health_endpoint.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tw::service {

std::optional<HttpResponse> HealthEndpoint::respond(const HttpRequestHead& head) const
{
    if (head.path != kPath)
        return std::nullopt;
    // A request for this path with another method gets a 405 with an Allow header, rather than
    // falling through to other handlers.
    if (head.method != "GET") {
        auto response = errorResponse(405, "only GET is served here");
        response.headers.emplace_back("Allow", "GET");
        return response;
    }
    // The flag is read once, so the status text and the HTTP status cannot disagree if draining
    // starts partway through the answer.
    const bool draining = m_draining;
    const auto source = m_source.health();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
    auto number = [&](const char* key, std::uint64_t value) {
        json.Key(key);
        json.Uint64(value);
    };
    json.StartObject();
    json.Key("status");
    json.String(draining ? "draining" : "serving");
    // Without a connection counter the count reads 0.
    number("connections", m_connections ? m_connections() : 0);
    json.Key("cache");
    json.StartObject();
    number("indexes", m_cache.entries());
    number("bytes", m_cache.bytes());
    number("readsUnderWay", m_cache.readsUnderWay());
    number("readsWaiting", m_cache.readsWaiting());
    number("fetching", source.fetching);
    json.EndObject();
    json.Key("redis");
    json.StartObject();
    json.Key("state");
    // When sharing is off, state reads "off" and the counters are left out.
    json.String(source.shared ? source.connection.c_str() : "off");
    if (source.shared) {
        number("found", source.found);
        number("missing", source.missing);
        number("refused", source.refused);
        number("unreachable", source.unreachable);
        number("stored", source.stored);
        number("waitingForOthers", source.waitingShared);
    }
    json.EndObject();
    json.EndObject();
    return jsonResponse(draining ? 503 : 200, std::string(buffer.GetString(), buffer.GetSize()));
}

} // namespace tw::service
