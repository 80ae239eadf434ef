/*
 * Parses HTTP/1.x request heads into method, path, query and lower-cased headers, reads query
 * parameters, and writes JSON responses that always carry "Connection: close". parseRequestHead
 * refuses anything outside a narrow form. The response helpers build on jsonResponse, and
 * serializeResponse puts the fixed headers before any extra ones.
 */
#include "service/http_message.h"

#include "shared/percent_decoding.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>

namespace tw::service {

namespace {

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// True for a non-empty run of HTTP token characters. It checks the method and header names.
bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// Tab is allowed because header values may hold it. Every other C0 byte and DEL counts as control.
bool hasControl(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; });
}

// A status missing from the table still goes out, with the phrase "Unknown".
const char* reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Unknown";
    }
}

} // namespace

// Returns the first header with exactly that name, so repeats after it are not seen. Callers pass
// lower case because parseRequestHead stores names that way.
std::optional<std::string_view> HttpRequestHead::header(std::string_view lowerCaseName) const
{
    for (const auto& [name, value] : headers) {
        if (name == lowerCaseName)
            return std::string_view(value);
    }
    return std::nullopt;
}

std::optional<HttpRequestHead> parseRequestHead(std::string_view head)
{
    HttpRequestHead request;
    // With no CRLF, lineEnd is npos, the whole head is the request line, and the header loop never
    // runs.
    std::size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const std::size_t firstSpace = requestLine.find(' ');
    const std::size_t lastSpace = requestLine.rfind(' ');
    // The target may not hold spaces, so the first and last spaces split method, target and
    // version. A single space means a part is missing.
    if (firstSpace == std::string_view::npos || firstSpace == lastSpace)
        return std::nullopt;
    const std::string_view method = requestLine.substr(0, firstSpace);
    const std::string_view target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::string_view version = requestLine.substr(lastSpace + 1);
    if (!isToken(method) || target.empty() || target.front() != '/' || target.find(' ') != std::string_view::npos
        || hasControl(target) || (version != "HTTP/1.1" && version != "HTTP/1.0"))
        return std::nullopt;
    request.method.assign(method);
    const std::size_t question = target.find('?');
    request.path.assign(target.substr(0, question));
    if (question != std::string_view::npos)
        request.query.assign(target.substr(question + 1));

    // Each round drops the previous line and its CRLF. The last header line has no CRLF after it,
    // since the closing empty line is not part of head.
    while (lineEnd != std::string_view::npos) {
        head.remove_prefix(lineEnd + 2);
        lineEnd = head.find("\r\n");
        const std::string_view line = head.substr(0, lineEnd);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon)) || hasControl(line))
            return std::nullopt; // also folded lines, which HTTP/1.1 no longer allows
        std::string name(line.substr(0, colon));
        // ASCII-only lower-casing that does not depend on the locale.
        std::transform(name.begin(), name.end(), name.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        request.headers.emplace_back(std::move(name), std::string(trim(line.substr(colon + 1))));
    }
    return request;
}

std::optional<std::string> queryParameter(std::string_view query, std::string_view name)
{
    while (!query.empty()) {
        const std::size_t end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        // A pair with no '&' after it is the last one, so the whole rest is dropped.
        query.remove_prefix(end == std::string_view::npos ? query.size() : end + 1);
        const std::size_t equals = pair.find('=');
        if (pair.substr(0, equals) != name)
            continue;
        // Only the first pair with the name counts. A bare name with no '=', as "a" in "a&b=1",
        // decodes an empty value.
        return percentDecode(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
    }
    return std::nullopt;
}

HttpResponse jsonResponse(int status, std::string body)
{
    return HttpResponse { status, std::move(body), {} };
}

HttpResponse errorResponse(int status, std::string_view message)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("error");
    writer.String(message.data(), static_cast<rapidjson::SizeType>(message.size()));
    writer.EndObject();
    return jsonResponse(status, std::string(buffer.GetString(), buffer.GetSize()));
}

std::string serializeResponse(const HttpResponse& response)
{
    // The status line takes its phrase from the reason table; the fixed headers follow, then the
    // extra ones unchanged.
    std::string text = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
    text += "Content-Type: application/json\r\n";
    text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    text += "Connection: close\r\n";
    text += "Cache-Control: no-store\r\n";
    for (const auto& [name, value] : response.headers)
        text += name + ": " + value + "\r\n";
    text += "\r\n";
    text += response.body;
    return text;
}

} // namespace tw::service
