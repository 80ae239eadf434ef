// What the service answers on each path: the health checks, and the devices' update checks.
#pragma once

#include "service/check_endpoint.h"
#include "service/health_endpoint.h"
#include "service/http_handler.h"

namespace tw::service {

class ServiceRoutes final : public HttpHandler {
public:
    ServiceRoutes(HealthEndpoint& health, CheckEndpoint& check)
        : m_health(health)
        , m_check(check)
    {
    }

    std::optional<HttpResponse> screen(const HttpRequestHead& head) override
    {
        if (auto health = m_health.respond(head))
            return health;
        return m_check.screen(head);
    }

    HttpResponse respond(const HttpRequestHead& head, RequestBody& body) override { return m_check.respond(head, body); }

private:
    HealthEndpoint& m_health;
    CheckEndpoint& m_check;
};

} // namespace tw::service
