/*
 * Ties the settings host together. start() makes a run key, the change feed on the settings file,
 * the heap trimmer and the HTTP server, in that order. The server admits a request head through
 * the guard and passes whole requests to handle(). handle() finds the session, matches a route or
 * a static asset, parses a POST form, clears the services' effects and calls the route's member
 * handler. A handler returns its response, or nullopt when it keeps the reply to answer later, as
 * changes() does. answer() adds the session's adopted effects and the current generation to the
 * JSON the API routes return.
 */
#include "settings-host/host_app.h"

#include "platform/linux/device_root.h"
#include "platform/linux/linux_platform.h"
#include "settings-host/route_table.h"
#include "settings-host/web_assets.h"
#include "shared/names.h"

#include <charconv>

namespace tw::host {

namespace {

// Sessions at once: a browser or two, and the scripts that click through the pane.
constexpr std::size_t kMaxSessions = 8;

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again; replaceAll("{{token}}x", "{{token}}", "ab") gives "abx".
std::string replaceAll(std::string text, std::string_view from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A missing asset gives empty text rather than an error.
std::string pageText(std::string_view path)
{
    const WebAsset* asset = findWebAsset(path);
    return asset ? std::string(asset->body) : std::string();
}

bool isFormBody(const HttpRequest& request)
{
    // A POST with an empty body passes whatever its content type; a non-empty body must be
    // declared url-encoded.
    const std::string* type = request.header("content-type");
    return request.body.empty() || (type && type->starts_with("application/x-www-form-urlencoded"));
}

} // namespace

// A POST's body is a form; GET never changes anything.
std::span<const Route<HostApp::Handler>> HostApp::routes()
{
    // Each entry maps a method and path pattern to a member handler; findRoute matches against
    // these and also reports which methods a known path allows.
    static constexpr Route<Handler> kRoutes[] = {
        { "GET", "/", &HostApp::page },
        { "GET", "/index.html", &HostApp::page },
        { "GET", "/api/device", &HostApp::device },
        { "POST", "/api/device/rotate", &HostApp::rotate },
        { "GET", "/api/entries", &HostApp::entries },
        { "GET", "/api/changes", &HostApp::changes },
        { "POST", "/api/open", &HostApp::open },
        { "GET", "/api/screens/{id}", &HostApp::screen },
        { "GET", "/api/screens/{id}/rows", &HostApp::rows },
        { "POST", "/api/screens/{id}/set", &HostApp::set },
        { "POST", "/api/screens/{id}/select", &HostApp::select },
        { "POST", "/api/screens/{id}/choose", &HostApp::choose },
        { "POST", "/api/screens/{id}/flip", &HostApp::flip },
        { "POST", "/api/screens/{id}/close", &HostApp::close },
        { "POST", "/api/alerts/{id}/press", &HostApp::pressAlert },
        { "POST", "/api/mail/{id}/finish", &HostApp::finishMail },
        { "GET", "/api/sounds/{id}.wav", &HostApp::sound },
    };
    return kRoutes;
}

// These headers go out with every response through the server options. Scripts, styles, images,
// media and connections are limited to this origin, and no page may frame this one.
HttpHeaders securityHeaders()
{
    return {
        { "Content-Security-Policy",
            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; media-src 'self'; "
            "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'" },
        { "X-Content-Type-Options", "nosniff" },
        { "Referrer-Policy", "no-referrer" },
        { "X-Frame-Options", "DENY" },
        { "Cross-Origin-Resource-Policy", "same-origin" },
        { "Cache-Control", "no-store" },
    };
}

// m_services is built from m_profile, and m_loader from parts of m_services, so each of those must
// exist before the next is made.
HostApp::HostApp(LinuxPlatform& platform, DeviceProfile profile, std::string key)
    : m_profile(std::move(profile))
    , m_services(platform.bus() ? platform.bus()->bus() : nullptr, platform.platform(), m_profile)
    , m_loader(m_services.files(), m_services.services())
    , m_sessions(std::move(key), m_profile, SessionLimits {}, kMaxSessions, [this](Session& gone) {
        // The session-end callback may run when there is no feed, hence the check; otherwise it
        // refuses the ended session's waiting polls.
        if (m_feed)
            m_feed->forget(&gone);
    })
{
}

HostApp::~HostApp()
{
    m_server.reset(); // answers the waiting long polls while this object still lives
    m_feed.reset();
}

std::unique_ptr<HostApp> HostApp::start(LinuxPlatform& platform, DeviceProfile profile, std::uint16_t port)
{
    // Without a run key the host does not start.
    auto key = newRunKey();
    if (!key)
        return nullptr;
    std::unique_ptr<HostApp> app(new HostApp(platform, std::move(profile), std::move(*key)));
    HostApp* self = app.get();
    sd_event* event = platform.runLoop().event();
    // The feed's bound on waiting polls per session comes from the session limits.
    app->m_feed = ChangeFeed::start(event, hostPath(names::kSettingsPath), app->m_sessions.limits().waitingPolls);
    app->m_heapTrim = HeapTrim::start(event);
    if (!app->m_feed || !app->m_heapTrim)
        return nullptr;
    HttpServerOptions options;
    options.port = port;
    options.headers = securityHeaders();
    app->m_server = HttpServer::start(
        event, std::move(options), [self](const HttpRequest& head) { return self->m_guard->admit(head); },
        [self](const HttpRequest& request, Reply reply) { self->handle(request, std::move(reply)); });
    if (!app->m_server)
        return nullptr;
    // The guard takes the server's port, so it can only be made once the server exists.
    app->m_guard.emplace(app->m_server->port(), app->m_sessions, pageText("/forbidden.html"));
    return app;
}

void HostApp::handle(const HttpRequest& request, Reply reply)
{
    Session* session = m_guard->sessionOf(request);
    // A request with no session gets 403 rather than a route.
    if (!session) { // it ended while the body came in
        reply.send(HttpResponse::text(403, "this session has ended; open the address tidewatch-settings printed"));
        return;
    }
    const auto lookup = findRoute<Handler>(routes(), request.method, request.path);
    if (!lookup.route) {
        // The page's files, besides its two pages (which the host fills in).
        if (const WebAsset* asset = findWebAsset(request.path); asset && !request.path.ends_with(".html")) {
            if (request.method == "POST") {
                HttpResponse response = HttpResponse::text(405, "use GET");
                response.headers.emplace_back("Allow", "GET");
                reply.send(std::move(response));
                return;
            }
            HttpResponse response;
            response.contentType = std::string(asset->contentType);
            response.body = std::string(asset->body);
            reply.send(std::move(response));
            return;
        }
        // An empty allowed list means no route knows this path under any method, so the answer is
        // 404; otherwise it is 405 with an Allow header.
        if (lookup.allowed.empty()) {
            reply.send(HttpResponse::text(404, "no such page: " + request.path));
            return;
        }
        HttpResponse response = HttpResponse::text(405, "use " + lookup.allowed);
        response.headers.emplace_back("Allow", lookup.allowed);
        reply.send(std::move(response));
        return;
    }
    Form form;
    if (request.method == "POST") {
        if (!isFormBody(request)) {
            reply.send(HttpResponse::text(415, "the page sends application/x-www-form-urlencoded forms"));
            return;
        }
        std::optional<Form> parsed = parseForm(request.body);
        if (!parsed) {
            reply.send(HttpResponse::text(400, "broken form"));
            return;
        }
        form = std::move(*parsed);
    }
    // The effects are cleared before each handler, so answer() reports only what this call caused.
    m_services.effects() = {};
    Call call { request, *session, lookup.id, form, reply };
    // The matched route's handler is called on this object; nullopt means the handler has taken
    // the reply and will answer it itself.
    std::optional<HttpResponse> response = (this->*(lookup.route->handler))(call);
    if (response)
        reply.send(std::move(*response));
}

HttpResponse HostApp::answer(Session& session, Answer parts)
{
    const ShownEffects shown = session.adopt(m_services.effects());
    // Reading the queued file events first makes the returned generation include a settings write
    // this call just made.
    m_feed->catchUp();
    parts.generation = m_feed->generation();
    parts.effects = &shown;
    HttpResponse response;
    response.contentType = "application/json";
    response.body = answerJson(parts, m_profile);
    return response;
}

std::optional<HttpResponse> HostApp::page(Call& call)
{
    HttpResponse response;
    response.contentType = "text/html; charset=utf-8";
    // Every "{{token}}" in the page becomes this session's token.
    response.body = replaceAll(pageText("/index.html"), "{{token}}", call.session.token());
    return response;
}

std::optional<HttpResponse> HostApp::device(Call& call)
{
    Answer parts;
    parts.device = &m_profile;
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::rotate(Call& call)
{
    // The profile is shared, so a rotation turns the navigation of every session, not only the
    // caller's.
    m_profile.rotate();
    // As UIKit does: the device's notification first, then the turn of the interface.
    m_services.notificationCenter().postNotificationName(UIDeviceOrientationDidChangeNotification);
    m_sessions.forEach([](Session& session) { session.navigation().rotated(); });
    Answer parts;
    parts.device = &m_profile;
    parts.navigation = &call.session.navigation();
    return answer(call.session, parts);
}

// Read afresh: the list the page shows is the one the ids refer to.
std::optional<HttpResponse> HostApp::entries(Call& call)
{
    // The list is kept in a member so the pointer placed in the answer stays valid while answer()
    // turns it into JSON.
    m_entries = readPreferenceEntries(m_services.files());
    Answer parts;
    parts.entries = &m_entries;
    return answer(call.session, parts);
}

std::optional<HttpResponse> HostApp::changes(Call& call)
{
    std::uint64_t since = 0;
    const std::string* text = call.request.queryValue("since");
    // A missing or non-numeric `since` is refused with 400.
    if (!text || std::from_chars(text->data(), text->data() + text->size(), since).ec != std::errc())
        return HttpResponse::text(400, "since must be a generation number");
    // The feed now answers this reply later; returning nullopt keeps handle() from sending
    // anything now.
    m_feed->wait(&call.session, since, call.reply);
    return std::nullopt;
}

} // namespace tw::host
