// One instance of the service, composed: its event loop for fetching, where its indexes come from,
// its cache, its endpoints and its HTTPS server.
#pragma once

#include "service/check_endpoint.h"
#include "service/event_loop.h"
#include "service/health_endpoint.h"
#include "service/https_server.h"
#include "service/index_cache.h"
#include "service/index_source.h"
#include "service/service_options.h"
#include "service/service_routes.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tw::service {

class ServiceInstance {
public:
    explicit ServiceInstance(const ServiceOptions& options);
    // stop()
    ~ServiceInstance();
    ServiceInstance(const ServiceInstance&) = delete;
    ServiceInstance& operator=(const ServiceInstance&) = delete;

    // The port it listens on, or nullopt with error telling why.
    std::optional<std::uint16_t> start(std::string& error);

    // The first half of a graceful end: the health checks fail from here on.
    void startDraining() { m_health.startDraining(); }
    // Whatever still waits for a repository is answered with what there is, the fetching ends, and
    // so do the connections.
    void stop();

    HttpsServer& server() { return m_server; }
    IndexCache& cache() { return m_cache; }

private:
    static SourceSettings sourceSettings(const ServiceOptions& options);

    EventLoop m_loop;
    IndexSource m_source;
    IndexCache m_cache;
    CheckEndpoint m_endpoint;
    HealthEndpoint m_health;
    ServiceRoutes m_routes;
    HttpsServer m_server;
};

} // namespace tw::service
