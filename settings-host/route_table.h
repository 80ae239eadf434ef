// A table of routes: a method, a path pattern, and what answers it; one line per endpoint. A
// pattern's "{id}" stands for a decimal number and may be followed by a suffix in the same segment
// ("/api/sounds/{id}.wav").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tw::host {

template<typename Handler>
struct Route {
    const char* method; // "GET" (HEAD too) or "POST"
    const char* pattern;
    Handler handler;
};

// The path's number when it fits the pattern.
bool matchPattern(std::string_view pattern, std::string_view path, std::uint64_t& id);

// The route of a request: its handler and the number in its path; without one, `allowed` names the
// methods of a path that exists (an answer of 405) or is empty (404).
template<typename Handler>
struct RouteLookup {
    const Route<Handler>* route = nullptr;
    std::uint64_t id = 0;
    std::string allowed;
};

template<typename Handler>
RouteLookup<Handler> findRoute(std::span<const Route<Handler>> routes, const std::string& method, const std::string& path)
{
    RouteLookup<Handler> lookup;
    const std::string_view asked = method == "HEAD" ? std::string_view("GET") : std::string_view(method);
    for (const Route<Handler>& route : routes) {
        std::uint64_t id = 0;
        if (!matchPattern(route.pattern, path, id))
            continue;
        if (asked == route.method) {
            lookup.route = &route;
            lookup.id = id;
            return lookup;
        }
        if (lookup.allowed.find(route.method) == std::string::npos)
            lookup.allowed += lookup.allowed.empty() ? route.method : std::string(", ") + route.method;
    }
    return lookup;
}

} // namespace tw::host
