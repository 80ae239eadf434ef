// The service's configuration: command-line options and an optional file of the same settings.
#pragma once

#include "service/check_endpoint.h"
#include "service/curl_fetcher.h"
#include "service/https_server.h"
#include "service/index_cache.h"
#include "service/redis_connection.h"

#include <optional>
#include <string>
#include <vector>

namespace tw::service {

// How the service ends on SIGTERM: its health checks fail at once, it goes on taking requests for
// grace (while the balancer notices), then takes no more and lets those under way finish, for at
// most limit.
struct DrainSettings {
    std::chrono::seconds grace { 0 };
    std::chrono::seconds limit { 60 };
};

struct ServiceOptions {
    ServerSettings server;
    EndpointSettings endpoint;
    CacheSettings cache;
    FetchSettings fetch;
    ReadLimits limits;
    std::optional<RedisSettings> redis;
    DrainSettings drain;
};

// Options, each also a "name = value" line of a configuration file ("#" starts a comment):
//   --cert FILE  --key FILE  --listen ADDRESS  --port N  --salt1 TEXT  --salt2 TEXT  --allow-private
//   --cache-ttl SECONDS  --cache-bytes N  --max-connections N  --readers N  --readers-per-request N
//   --repository-budget SECONDS  --answer-within SECONDS
//   --redis URL  --redis-timeout MILLISECONDS  --proxy-protocol  --drain-grace SECONDS  --drain-limit SECONDS
//   --config FILE (read where it stands; later options override it)
// nullopt with error set for an unknown option, a bad value, or a missing certificate or key.
std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string>& arguments, std::string& error);

extern const char* const kServiceUsage;

} // namespace tw::service
