// What the HTTPS server asks of the service behind it.
#pragma once

#include "service/http_message.h"

#include <cstddef>
#include <optional>
#include <string_view>

namespace tw::service {

// A request's body as it arrives, so a handler need not hold it whole.
class RequestBody {
public:
    virtual ~RequestBody() = default;
    // The next bytes (at least one), 0 at the body's end, -1 when it cannot be read (the peer went
    // or took too long; the server then answers for itself, whatever the handler returns).
    virtual long read(char* buffer, std::size_t size) = 0;
};

class HttpHandler {
public:
    virtual ~HttpHandler() = default;
    // A response decided on the head alone, so the body is never read; nullopt to read the body.
    virtual std::optional<HttpResponse> screen(const HttpRequestHead& head) = 0;
    // Called from the server's connection threads, several at once.
    virtual HttpResponse respond(const HttpRequestHead& head, RequestBody& body) = 0;
};

} // namespace tw::service
