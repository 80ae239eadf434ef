#include "settings-host/host_app.h"

#include "platform/linux/device_root.h"
#include "platform/linux/linux_platform.h"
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
    , m_uiDevice(m_device)
    , m_alerts(m_effects)
    , m_mail(m_effects)
{
    sd_bus* bus = platform.bus() ? platform.bus()->bus() : nullptr;
    m_sound = std::make_unique<HostSystemSound>(bus, m_effects);
    m_urlOpener = std::make_unique<LinuxUrlOpener>(bus);
    const Platform services = platform.platform();
    m_services.files = &m_files;
    m_services.distributedCenter = services.distributedCenter;
    m_services.darwinNotify = services.darwinNotify;
    m_services.systemSound = m_sound.get();
    m_services.device = &m_uiDevice;
    m_services.urlOpener = m_urlOpener.get();
    m_services.alertPresenter = &m_alerts;
    m_services.mailComposer = &m_mail;
    m_services.notificationCenter = &m_notificationCenter;
    m_services.runLoop = services.runLoop;
    m_services.clock = services.clock;
    m_pane = std::make_unique<PaneHost>(m_files, m_services, m_device, m_effects, m_alerts, m_mail, *m_sound, *m_urlOpener);
}

HostApp::~HostApp()
{
    m_server.reset(); // answers the waiting long polls while this object still lives
    m_pane.reset(); // the bundle's objects go before the services they use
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
    m_effects = {};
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
    return routePane(request, get);
}

namespace {

// "/api/screens/12/rows" with prefix "/api/screens/" gives 12 and "rows"; false when the path
// does not start with the prefix and a number.
bool splitIdPath(const std::string& path, std::string_view prefix, std::uint64_t& id, std::string& rest)
{
    if (!path.starts_with(prefix))
        return false;
    const char* begin = path.data() + prefix.size();
    const char* end = path.data() + path.size();
    auto [next, error] = std::from_chars(begin, end, id);
    if (error != std::errc() || next == begin)
        return false;
    rest.assign(next, end);
    return true;
}

bool isFormBody(const HttpRequest& request)
{
    const std::string* type = request.header("content-type");
    return request.body.empty() || (type && type->starts_with("application/x-www-form-urlencoded"));
}

} // namespace

std::optional<HttpResponse> HostApp::routePane(const HttpRequest& request, bool get)
{
    const std::string& path = request.path;
    std::uint64_t id = 0;
    std::string rest;
    enum class Op { None, Open, Screen, Rows, Set, Select, Choose, Flip, Close, Alert, Mail, Sound } op = Op::None;
    if (path == "/api/open")
        op = Op::Open;
    else if (splitIdPath(path, "/api/screens/", id, rest))
        op = rest.empty() ? Op::Screen : rest == "/rows" ? Op::Rows : rest == "/set" ? Op::Set : rest == "/select" ? Op::Select
            : rest == "/choose" ? Op::Choose : rest == "/flip" ? Op::Flip : rest == "/close" ? Op::Close : Op::None;
    else if (splitIdPath(path, "/api/alerts/", id, rest) && rest == "/press")
        op = Op::Alert;
    else if (splitIdPath(path, "/api/mail/", id, rest) && rest == "/finish")
        op = Op::Mail;
    else if (splitIdPath(path, "/api/sounds/", id, rest) && rest == ".wav")
        op = Op::Sound;
    if (op == Op::None)
        return HttpResponse::text(404, "no such page: " + path);
    const bool readOnly = op == Op::Screen || op == Op::Rows || op == Op::Sound;
    if (readOnly != get) {
        HttpResponse response = HttpResponse::text(405, readOnly ? "use GET" : "use POST");
        response.headers.emplace_back("Allow", readOnly ? "GET" : "POST");
        return response;
    }
    if (op == Op::Screen)
        return m_pane->screen(id);
    if (op == Op::Rows)
        return m_pane->rows(id, request);
    if (op == Op::Sound)
        return m_pane->sound(id);
    if (!isFormBody(request))
        return HttpResponse::text(415, "the page sends application/x-www-form-urlencoded forms");
    std::optional<Form> form = parseForm(request.body);
    if (!form)
        return HttpResponse::text(400, "broken form");
    switch (op) {
    case Op::Open:
        return open(*form);
    case Op::Set:
        return m_pane->set(id, *form);
    case Op::Select:
        return m_pane->select(id, *form);
    case Op::Choose:
        return m_pane->choose(id, *form);
    case Op::Flip:
        return m_pane->flip(id, *form);
    case Op::Close:
        return m_pane->close(id);
    case Op::Alert:
        return m_pane->pressAlert(id, *form);
    case Op::Mail:
        return m_pane->finishMail(id, *form);
    default:
        return HttpResponse::text(404, "no such page: " + path);
    }
}

HttpResponse HostApp::open(const Form& form)
{
    auto entry = integerField(form, "entry");
    if (m_entries.empty())
        m_entries = readPreferenceEntries(m_files);
    if (!entry || *entry < 0 || static_cast<std::uint64_t>(*entry) >= m_entries.size())
        return HttpResponse::text(400, "entry out of range");
    return m_pane->open(m_entries[static_cast<std::size_t>(*entry)]);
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
    // As UIKit does: the device's notification first, then the turn of the interface.
    m_notificationCenter.postNotificationName(UIDeviceOrientationDidChangeNotification);
    m_pane->rotated();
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
