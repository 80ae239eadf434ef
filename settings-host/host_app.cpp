#include "settings-host/host_app.h"

#include "platform/linux/device_root.h"
#include "platform/linux/linux_platform.h"
#include "settings-host/json.h"
#include "settings-host/preference_entries.h"
#include "settings-host/web_assets.h"
#include "shared/names.h"

#include <algorithm>
#include <charconv>

namespace tw::host {

namespace {

// A form of the page is a handful of small fields; anything larger is not ours.
constexpr std::size_t kMaxBodyBytes = 16 * 1024;
// Long polls beyond this many are answered at once, so a stuck tab cannot hold every connection.
constexpr std::size_t kMaxWaiting = 16;

std::string replaceAll(std::string text, std::string_view from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

void addSecurityHeaders(HttpResponse& response)
{
    response.headers.emplace_back("Content-Security-Policy",
        "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; "
        "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("Cross-Origin-Resource-Policy", "same-origin");
    response.headers.emplace_back("Cache-Control", "no-store");
}

HostApp::HostApp(LinuxPlatform& platform, DeviceProfile device)
    : m_platform(platform)
    , m_device(std::move(device))
{
}

HostApp::~HostApp()
{
    m_server.reset(); // answers the waiting long polls while this object still lives
}

std::unique_ptr<HostApp> HostApp::start(LinuxPlatform& platform, DeviceProfile device, std::uint16_t port)
{
    auto token = makeRunToken();
    if (!token)
        return nullptr;
    std::unique_ptr<HostApp> app(new HostApp(platform, std::move(device)));
    HostApp* self = app.get();
    sd_event* event = platform.runLoop().event();
    app->m_server = HttpServer::start(event, port, kMaxBodyBytes, [self](const HttpRequest& request, Reply reply) {
        self->handle(request, std::move(reply));
    });
    if (!app->m_server)
        return nullptr;
    app->m_guard.emplace(app->m_server->port(), std::move(*token));
    app->m_watch = FileWatch::start(event, hostPath(names::kSettingsPath), [self] { self->settingsChanged(); });
    if (!app->m_watch)
        return nullptr;
    return app;
}

void HostApp::handle(const HttpRequest& request, Reply reply)
{
    std::optional<HttpResponse> response = m_guard->refusal(request);
    if (!response)
        response = route(request, reply);
    if (!response)
        return; // kept for later
    addSecurityHeaders(*response);
    reply.send(std::move(*response));
}

std::optional<HttpResponse> HostApp::route(const HttpRequest& request, Reply& reply)
{
    const std::string& path = request.path;
    const bool get = request.method == "GET" || request.method == "HEAD";
    auto wrongMethod = [](const char* allowed) {
        HttpResponse response = HttpResponse::text(405, std::string("use ") + allowed);
        response.headers.emplace_back("Allow", allowed);
        return response;
    };
    if (path == "/" || path == "/index.html")
        return get ? indexPage() : wrongMethod("GET");
    if (const WebAsset* asset = findWebAsset(path); asset && path != "/index.html") {
        if (!get)
            return wrongMethod("GET");
        HttpResponse response;
        response.contentType = std::string(asset->contentType);
        response.body = std::string(asset->body);
        return response;
    }
    if (path == "/api/device")
        return get ? deviceState() : wrongMethod("GET");
    if (path == "/api/device/rotate")
        return get ? wrongMethod("POST") : rotate();
    if (path == "/api/entries")
        return get ? entryList() : wrongMethod("GET");
    if (path == "/api/changes")
        return get ? changes(request, reply) : wrongMethod("GET");
    return HttpResponse::text(404, "no such page: " + path);
}

HttpResponse HostApp::indexPage() const
{
    const WebAsset* asset = findWebAsset("/index.html");
    HttpResponse response;
    response.contentType = std::string(asset->contentType);
    response.body = replaceAll(std::string(asset->body), "{{token}}", m_guard->token());
    response.body = replaceAll(std::move(response.body), "{{device}}", m_device.name);
    return response;
}

void HostApp::writeDevice(JsonWriter& json) const
{
    json.StartObject();
    json.Key("name");
    writeString(json, m_device.name);
    json.Key("model");
    writeString(json, m_device.model);
    json.Key("width");
    json.Double(m_device.width());
    json.Key("height");
    json.Double(m_device.height());
    json.Key("orientation");
    json.Int64(static_cast<std::int64_t>(m_device.orientation));
    // An iPad shows the root list beside the pane; the pane gets what its tables' frames span.
    json.Key("split");
    json.Bool(m_device.isPad());
    json.Key("detailWidth");
    json.Double(m_device.detailWidth());
    json.EndObject();
}

HttpResponse HostApp::deviceState() const
{
    JsonBuffer buffer;
    JsonWriter json(buffer);
    writeDevice(json);
    return jsonResponse(buffer);
}

HttpResponse HostApp::rotate()
{
    m_device.rotate();
    JsonBuffer buffer;
    JsonWriter json(buffer);
    json.StartObject();
    json.Key("device");
    writeDevice(json);
    json.EndObject();
    return jsonResponse(buffer);
}

HttpResponse HostApp::entryList()
{
    m_entries = readPreferenceEntries(m_files);
    JsonBuffer buffer;
    JsonWriter json(buffer);
    json.StartObject();
    json.Key("entries");
    json.StartArray();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        json.StartObject();
        json.Key("id");
        json.Uint64(i);
        json.Key("label");
        writeString(json, m_entries[i].label);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return jsonResponse(buffer);
}

HttpResponse HostApp::generationResponse() const
{
    JsonBuffer buffer;
    JsonWriter json(buffer);
    json.StartObject();
    json.Key("generation");
    json.Uint64(m_generation);
    json.EndObject();
    return jsonResponse(buffer);
}

std::optional<HttpResponse> HostApp::changes(const HttpRequest& request, Reply& reply)
{
    std::uint64_t since = 0;
    const std::string* text = request.queryValue("since");
    if (!text || std::from_chars(text->data(), text->data() + text->size(), since).ec != std::errc())
        return HttpResponse::text(400, "since must be a generation number");
    if (since != m_generation)
        return generationResponse();
    std::erase_if(m_waiting, [](const Reply& waiting) { return !waiting.isOpen(); });
    if (m_waiting.size() >= kMaxWaiting) {
        HttpResponse early = generationResponse();
        addSecurityHeaders(early);
        m_waiting.front().send(std::move(early));
        m_waiting.erase(m_waiting.begin());
    }
    m_waiting.push_back(reply);
    return std::nullopt;
}

void HostApp::settingsChanged()
{
    ++m_generation;
    std::vector<Reply> waiting;
    waiting.swap(m_waiting);
    for (Reply& reply : waiting) {
        HttpResponse response = generationResponse();
        addSecurityHeaders(response);
        reply.send(std::move(response));
    }
}

} // namespace tw::host
