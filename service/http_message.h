// The HTTP/1.1 the service speaks: request heads in, whole responses out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tw::service {

struct HttpRequestHead {
    std::string method;
    std::string path;  // the target before "?"
    std::string query; // after "?", without it
    std::vector<std::pair<std::string, std::string>> headers; // names in lower case, values trimmed

    std::optional<std::string_view> header(std::string_view lowerCaseName) const;
};

// The head without its closing empty line. nullopt when it is not an HTTP/1.x request head.
std::optional<HttpRequestHead> parseRequestHead(std::string_view head);

// A query parameter's value, percent-decoded ("+" stays "+"); nullopt when absent or badly encoded.
std::optional<std::string> queryParameter(std::string_view query, std::string_view name);

struct HttpResponse {
    int status { 200 };
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers; // besides the ones every response has
};

// A JSON response; for an error status the body is {"error": message}.
HttpResponse jsonResponse(int status, std::string body);
HttpResponse errorResponse(int status, std::string_view message);

// Status line, Content-Type (JSON), Content-Length, "Connection: close", the extra headers, the body.
std::string serializeResponse(const HttpResponse& response);

} // namespace tw::service
