// The settings host's web side: routes each request of the page to the device, the pane and the
// change feed, after the guard has let it through. Everything runs on the loop thread.
#pragma once

#include "platform/linux/linux_files.h"
#include "platform/linux/linux_url_opener.h"
#include "settings-host/device_profile.h"
#include "settings-host/file_watch.h"
#include "settings-host/http_server.h"
#include "settings-host/json.h"
#include "settings-host/pane_host.h"
#include "settings-host/pane_services.h"
#include "settings-host/preference_entries.h"
#include "settings-host/request_guard.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tw {
class LinuxPlatform;
}

namespace tw::host {

class HostApp {
public:
    // Null when the server or the settings watch cannot be set up.
    static std::unique_ptr<HostApp> start(LinuxPlatform& platform, DeviceProfile device, std::uint16_t port);
    ~HostApp();

    // "http://127.0.0.1:PORT"
    std::string origin() const { return m_guard->origin(); }

private:
    HostApp(LinuxPlatform& platform, DeviceProfile device);
    void handle(const HttpRequest& request, Reply reply);
    std::optional<HttpResponse> route(const HttpRequest& request, Reply& reply);
    std::optional<HttpResponse> routePane(const HttpRequest& request, bool get);
    HttpResponse indexPage() const;
    HttpResponse deviceState() const;
    void writeDevice(JsonWriter& json) const;
    HttpResponse rotate();
    HttpResponse open(const Form& form);
    // Reads the entries afresh: the list the page shows is the one the ids refer to.
    HttpResponse entryList();
    // The long poll: answers when the settings file's generation moves past `since`.
    std::optional<HttpResponse> changes(const HttpRequest& request, Reply& reply);
    HttpResponse generationResponse() const;
    void settingsChanged();

    LinuxPlatform& m_platform;
    DeviceProfile m_device;
    // What the bundle is given; declared before the pane, which must go first.
    LinuxFiles m_files;
    Effects m_effects;
    HostDevice m_uiDevice;
    HostNotificationCenter m_notificationCenter;
    HostAlertPresenter m_alerts;
    HostMailComposer m_mail;
    std::unique_ptr<HostSystemSound> m_sound;
    std::unique_ptr<LinuxUrlOpener> m_urlOpener;
    PaneServices m_services;
    std::unique_ptr<PaneHost> m_pane;

    std::optional<RequestGuard> m_guard;
    std::unique_ptr<HttpServer> m_server;
    std::unique_ptr<FileWatch> m_watch;
    std::vector<PreferenceEntry> m_entries;
    std::uint64_t m_generation = 1;
    std::vector<Reply> m_waiting;
};

// The headers that every answer carries: a strict Content-Security-Policy and friends.
void addSecurityHeaders(HttpResponse& response);

} // namespace tw::host
