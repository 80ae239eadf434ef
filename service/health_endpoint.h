// GET /health: whether this instance takes requests, and how its caches and its connection to the
// shared cache stand, for a load balancer's checks and an operator's eyes. 200 while it serves,
// 503 once it drains before stopping. Redis being down does not make an instance unhealthy: it
// answers without it.
#pragma once

#include "service/http_message.h"
#include "service/index_cache.h"
#include "service/index_source.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>

namespace tw::service {

class HealthEndpoint {
public:
    HealthEndpoint(IndexCache& cache, IndexSource& source, std::function<std::size_t()> connections)
        : m_cache(cache)
        , m_source(source)
        , m_connections(std::move(connections))
    {
    }

    // Any thread. From here on the checks fail, so the balancer sends new requests elsewhere.
    void startDraining() { m_draining = true; }

    // The answer to a request for path, or nullopt when path is not this endpoint's.
    std::optional<HttpResponse> respond(const HttpRequestHead& head) const;

    static constexpr std::string_view kPath = "/health";

private:
    IndexCache& m_cache;
    IndexSource& m_source;
    std::function<std::size_t()> m_connections;
    std::atomic<bool> m_draining { false };
};

} // namespace tw::service
