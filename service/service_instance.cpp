/*
 * Builds one service instance from its options, each part constructed from parts declared before
 * it, and takes it down through stop().
 */
#include "service/service_instance.h"

namespace tw::service {

// Members are built in declaration order, so each may take one built earlier; the server is built
// last, so health gets a function that asks it for its connections rather than the server itself.
ServiceInstance::ServiceInstance(const ServiceOptions& options)
    : m_source(m_loop, sourceSettings(options))
    , m_cache(m_source.reader(), options.cache)
    , m_endpoint(options.endpoint, m_cache)
    , m_health(m_cache, m_source, [this] { return m_server.connections(); })
    , m_routes(m_health, m_endpoint)
    , m_server(options.server, m_routes)
{
}

ServiceInstance::~ServiceInstance()
{
    stop();
}

SourceSettings ServiceInstance::sourceSettings(const ServiceOptions& options)
{
    SourceSettings settings;
    settings.fetch = options.fetch;
    settings.limits = options.limits;
    settings.freshFor = options.cache.freshFor;
    settings.failureFreshFor = options.cache.failureFreshFor;
    settings.redis = options.redis;
    return settings;
}

std::optional<std::uint16_t> ServiceInstance::start(std::string& error)
{
    return m_server.start(error);
}

void ServiceInstance::stop()
{
    m_cache.stop();
    m_source.stop();
    m_server.stop();
}

} // namespace tw::service
