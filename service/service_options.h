// The service's configuration: command-line options and an optional file of the same settings.
#pragma once

#include "service/check_endpoint.h"
#include "service/curl_fetcher.h"
#include "service/https_server.h"
#include "service/index_cache.h"

#include <optional>
#include <string>
#include <vector>

namespace tw::service {

struct ServiceOptions {
    ServerSettings server;
    EndpointSettings endpoint;
    CacheSettings cache;
    FetchSettings fetch;
    ReadLimits limits;
};

// Options, each also a "name = value" line of a configuration file ("#" starts a comment):
//   --cert FILE  --key FILE  --listen ADDRESS  --port N  --salt1 TEXT  --salt2 TEXT  --allow-private
//   --cache-ttl SECONDS  --cache-bytes N  --max-connections N  --readers N  --readers-per-request N
//   --repository-budget SECONDS  --answer-within SECONDS
//   --config FILE (read where it stands; later options override it)
// nullopt with error set for an unknown option, a bad value, or a missing certificate or key.
std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string>& arguments, std::string& error);

extern const char* const kServiceUsage;

} // namespace tw::service
