// What the HTTPS server asks of the service behind it.
#pragma once

#include "service/http_message.h"

#include <optional>
#include <string_view>

namespace tw::service {

class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // A response decided on the head alone, so the body is never read; nullopt to read the body.
    virtual std::optional<HttpResponse> screen(const HttpRequestHead& head) = 0;
    // Called from the server's connection threads, several at once.
    virtual HttpResponse respond(const HttpRequestHead& head, std::string_view body) = 0;
};

} // namespace tw::service
