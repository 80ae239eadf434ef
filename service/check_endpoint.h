// POST /checkUpdatesV2.php?key=K: a device's update check, answered with the count of updates and
// what became of the repositories: {"updateCount": N, "repositoriesChecked": C,
// "repositoriesUnreadable": [the repository URLs that could not be read, as sent], "updates": [each
// update found: {"bundle", "version" sent, "available"}, in request order; left out when there are
// too many to name]}.
#pragma once

#include "service/check_request.h"
#include "service/http_handler.h"
#include "service/index_cache.h"
#include "service/update_counter.h"

#include <chrono>
#include <cstddef>

namespace tw::service {

struct EndpointSettings {
    RequestKeySalts salts;
    std::size_t maxJsonBytes { 64 * 1024 * 1024 };
    // Devices give up on an answer that takes a minute; repositories not read by then count nothing.
    std::chrono::milliseconds answerWithin { std::chrono::seconds(45) };
    CountLimits countLimits;
};

class CheckEndpoint final : public HttpHandler {
public:
    CheckEndpoint(EndpointSettings settings, IndexCache& cache)
        : m_settings(std::move(settings))
        , m_cache(cache)
    {
    }

    std::optional<HttpResponse> screen(const HttpRequestHead& head) override;
    HttpResponse respond(const HttpRequestHead& head, RequestBody& body) override;

private:
    EndpointSettings m_settings;
    IndexCache& m_cache;
};

} // namespace tw::service
