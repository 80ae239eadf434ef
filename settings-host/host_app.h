// The settings host's composition: the device profile, the services handed to the bundles, the
// sessions and their guard, the change feed and the web server, and the route table that sends
// each admitted request to its handler. Everything runs on the loop thread.
#pragma once

#include "settings-host/bundle_loader.h"
#include "settings-host/change_feed.h"
#include "settings-host/device_profile.h"
#include "settings-host/form.h"
#include "settings-host/heap_trim.h"
#include "settings-host/http_server.h"
#include "settings-host/pane_services.h"
#include "settings-host/preference_entries.h"
#include "settings-host/request_guard.h"
#include "settings-host/route_table.h"
#include "settings-host/sessions.h"
#include "settings-host/wire_format.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tw {
class LinuxPlatform;
}

namespace tw::host {

class HostApp {
public:
    // Null when the server, the run's key or the settings watch cannot be set up.
    static std::unique_ptr<HostApp> start(LinuxPlatform& platform, DeviceProfile profile, std::uint16_t port);
    ~HostApp();

    // "http://127.0.0.1:PORT/?key=...": the only way in.
    std::string printedAddress() const { return m_guard->printedAddress(); }

    // One admitted request on its way through a handler.
    struct Call {
        const HttpRequest& request;
        Session& session;
        std::uint64_t id; // the number in the path, if its pattern has one
        const Form& form; // a POST's fields
        Reply& reply;
    };
    using Handler = std::optional<HttpResponse> (HostApp::*)(Call&);

private:
    // Every endpoint, once: method, path pattern, handler.
    static std::span<const Route<Handler>> routes();
    HostApp(LinuxPlatform& platform, DeviceProfile profile, std::string key);
    void handle(const HttpRequest& request, Reply reply);
    // An answer to the page: what the bundle presented is taken over by the session, and the
    // settings file's generation includes the request's own write.
    HttpResponse answer(Session& session, Answer parts);

    // The host's own pages and device (host_app.cpp).
    std::optional<HttpResponse> page(Call& call);
    std::optional<HttpResponse> device(Call& call);
    std::optional<HttpResponse> rotate(Call& call);
    std::optional<HttpResponse> entries(Call& call);
    std::optional<HttpResponse> changes(Call& call);
    // The pane's screens (pane_routes.cpp).
    std::optional<HttpResponse> open(Call& call);
    std::optional<HttpResponse> screen(Call& call);
    std::optional<HttpResponse> rows(Call& call);
    std::optional<HttpResponse> set(Call& call);
    std::optional<HttpResponse> select(Call& call);
    std::optional<HttpResponse> choose(Call& call);
    std::optional<HttpResponse> flip(Call& call);
    std::optional<HttpResponse> close(Call& call);
    std::optional<HttpResponse> pressAlert(Call& call);
    std::optional<HttpResponse> finishMail(Call& call);
    std::optional<HttpResponse> sound(Call& call);

    DeviceProfile m_profile;
    // What the bundles are given; declared before everything the bundles make, which goes first.
    HostPaneServices m_services;
    BundleLoader m_loader;
    std::vector<PreferenceEntry> m_entries;
    SessionTable m_sessions;
    std::unique_ptr<ChangeFeed> m_feed;
    // Screens that were made or closed may have left much behind.
    std::unique_ptr<HeapTrim> m_heapTrim;
    std::optional<RequestGuard> m_guard;
    std::unique_ptr<HttpServer> m_server;
};

// The headers that every answer carries: a strict Content-Security-Policy and friends.
HttpHeaders securityHeaders();

} // namespace tw::host
