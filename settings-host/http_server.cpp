#include "settings-host/http_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <systemd/sd-event.h>

namespace tw::host {

namespace {

// A connection that moves no byte for this long while its body or answer is under way is closed;
// a suspended long poll never times out. Heads have their own, shorter deadline.
constexpr unsigned kInactivitySeconds = 60;
// libmicrohttpd accepts a few more than the budget, so the budget sees the newcomer and chooses
// whom to close; beyond this it refuses them itself.
constexpr std::size_t kAcceptHeadroom = 16;
// Each connection's memory for its head: enough for any request of the page, with room to spare.
constexpr std::size_t kConnectionMemory = 64 * 1024;
// The page's addresses are short; a longer one is no request of ours, and its connection is
// closed as soon as its request line is in (libmicrohttpd would hold it, unanswered).
constexpr std::size_t kMaxAddressBytes = 8 * 1024;

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

ConnectionBudget::Id idOf(MHD_Connection* connection)
{
    return reinterpret_cast<ConnectionBudget::Id>(connection);
}

} // namespace

// One request and its answer, shared by the connection and any Reply that a handler kept.
struct Exchange {
    HttpServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    HttpRequest request;
    std::optional<HttpResponse> response;
    bool closeAfter = false; // a refusal: the connection ends with it
    bool queued = false; // libmicrohttpd has the answer
    bool handled = false; // the handler has seen the request
    bool suspended = false;
    bool closed = false; // the connection is gone
    bool answered = false;
};

const std::string* HttpRequest::header(const std::string& lowerName) const
{
    auto it = headers.find(lowerName);
    return it == headers.end() ? nullptr : &it->second;
}

const std::string* HttpRequest::queryValue(const std::string& name) const
{
    auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
}

HttpResponse HttpResponse::text(int status, std::string body)
{
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    response.body += '\n';
    return response;
}

bool Reply::isOpen() const
{
    return m_exchange && !m_exchange->closed && !m_exchange->answered;
}

void Reply::send(HttpResponse response) const
{
    if (!isOpen())
        return;
    Exchange& exchange = *m_exchange;
    exchange.answered = true;
    exchange.response = std::move(response);
    if (exchange.suspended) {
        exchange.suspended = false;
        MHD_resume_connection(exchange.connection);
        exchange.server->kick();
    }
}

struct ServerCallbacks {
    static MHD_Result queue(Exchange& exchange)
    {
        const HttpResponse& r = *exchange.response;
        MHD_Response* response = MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()), MHD_RESPMEM_MUST_COPY);
        if (!response)
            return MHD_NO;
        MHD_add_response_header(response, "Content-Type", r.contentType.c_str());
        for (const auto& [name, value] : exchange.server->m_options.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        for (const auto& [name, value] : r.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        if (exchange.closeAfter)
            MHD_add_response_header(response, "Connection", "close");
        const MHD_Result result = MHD_queue_response(exchange.connection, static_cast<unsigned>(r.status), response);
        MHD_destroy_response(response);
        exchange.queued = result == MHD_YES;
        return result;
    }

    static std::shared_ptr<Exchange>& holderOf(void** state) { return *static_cast<std::shared_ptr<Exchange>*>(*state); }

    // The head is complete: admit or refuse before a byte of the body is read.
    static MHD_Result begin(HttpServer& server, MHD_Connection* connection, const char* url, const char* method, void** state)
    {
        auto holder = new std::shared_ptr<Exchange>(std::make_shared<Exchange>());
        *state = holder;
        Exchange& exchange = **holder;
        exchange.server = &server;
        exchange.connection = connection;
        exchange.request.method = method;
        exchange.request.path = url;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, &collectHeader, &exchange.request.headers);
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &collectQuery, &exchange.request.query);
        Admission admission = server.m_admit(exchange.request);
        server.m_budget.headComplete(idOf(connection), admission.trusted);
        if (admission.answerNow) {
            exchange.handled = exchange.answered = exchange.closeAfter = true;
            exchange.response = std::move(admission.answerNow);
            return queue(exchange);
        }
        // A declared size over the limit is refused before a byte of it is read.
        if (const std::string* length = exchange.request.header("content-length")) {
            char* end = nullptr;
            const unsigned long long declared = std::strtoull(length->c_str(), &end, 10);
            if (declared > server.m_options.maxBodyBytes) {
                exchange.request.bodyTooLarge = true;
                exchange.handled = exchange.answered = exchange.closeAfter = true;
                exchange.response = HttpResponse::text(413, "request body too large");
                return queue(exchange);
            }
        }
        return MHD_YES;
    }

    static MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
        const char* uploadData, size_t* uploadSize, void** state)
    {
        auto& server = *static_cast<HttpServer*>(cls);
        if (!*state)
            return begin(server, connection, url, method, state);
        Exchange& exchange = *holderOf(state);
        if (exchange.queued) { // answered before its body came in: the rest is dropped with the connection
            *uploadSize = 0;
            return MHD_YES;
        }
        if (*uploadSize) {
            // A body without a declared size that grows past the limit (from an admitted page) is
            // read to its end and dropped (libmicrohttpd answers only once the upload is complete).
            if (exchange.request.bodyTooLarge || exchange.request.body.size() + *uploadSize > server.m_options.maxBodyBytes) {
                exchange.request.bodyTooLarge = true;
                std::string().swap(exchange.request.body);
            } else {
                exchange.request.body.append(uploadData, *uploadSize);
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        if (exchange.response)
            return queue(exchange);
        if (exchange.handled)
            return MHD_YES;
        exchange.handled = true;
        if (exchange.request.bodyTooLarge) {
            exchange.answered = exchange.closeAfter = true;
            exchange.response = HttpResponse::text(413, "request body too large");
            return queue(exchange);
        }
        server.m_handler(exchange.request, Reply(holderOf(state)));
        if (exchange.response)
            return queue(exchange);
        // The handler keeps the reply: the connection sleeps until it answers.
        exchange.suspended = true;
        MHD_suspend_connection(connection);
        server.m_suspended.push_back(holderOf(state));
        return MHD_YES;
    }

    // Header names are case-insensitive; a repeated header or query name keeps its first value.
    static MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value)
    {
        if (key)
            static_cast<std::map<std::string, std::string>*>(cls)->emplace(lowerCase(key), value ? value : "");
        return MHD_YES;
    }

    static MHD_Result collectQuery(void* cls, MHD_ValueKind, const char* key, const char* value)
    {
        if (key)
            static_cast<std::map<std::string, std::string>*>(cls)->emplace(key, value ? value : "");
        return MHD_YES;
    }

    // A request is over (answered, or its connection gone); a connection that stays owes its next head.
    static void onCompleted(void* cls, MHD_Connection* connection, void** state, MHD_RequestTerminationCode code)
    {
        auto& server = *static_cast<HttpServer*>(cls);
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
            server.m_budget.awaitingHead(idOf(connection), server.now());
        auto* holder = static_cast<std::shared_ptr<Exchange>*>(*state);
        if (!holder)
            return;
        (*holder)->closed = true;
        delete holder;
        *state = nullptr;
    }

    static void onConnection(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
    {
        auto& server = *static_cast<HttpServer*>(cls);
        const ConnectionBudget::Id id = idOf(connection);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            server.m_budget.closed(id);
            server.m_sockets.erase(id);
            return;
        }
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        server.m_sockets[id] = info ? info->connect_fd : -1;
        server.closeConnections(server.m_budget.accepted(id, server.now()));
    }

    // Paths and query values are taken as sent, escapes and all: the page's own are plain, and a
    // decoded "%00" or "%2F" could make one path look like another.
    static size_t keepEscapes(void*, MHD_Connection*, char* text)
    {
        return std::strlen(text);
    }

    static void* onRequestLine(void* cls, const char* uri, MHD_Connection* connection)
    {
        auto& server = *static_cast<HttpServer*>(cls);
        if (uri && std::strlen(uri) > kMaxAddressBytes)
            server.closeConnections({ idOf(connection) });
        return nullptr; // no state yet: the head is not complete
    }

    static int onIo(sd_event_source*, int, uint32_t, void* userdata)
    {
        static_cast<HttpServer*>(userdata)->serve();
        return 0;
    }

    static int onTimer(sd_event_source*, uint64_t, void* userdata)
    {
        static_cast<HttpServer*>(userdata)->serve();
        return 0;
    }
};

HttpServer::HttpServer(HttpServerOptions options)
    : m_options(std::move(options))
    , m_budget(m_options.maxConnections, m_options.headDeadlineUsec)
{
}

std::unique_ptr<HttpServer> HttpServer::start(sd_event* event, HttpServerOptions options, HttpAdmit admit, HttpHandler handler)
{
    std::unique_ptr<HttpServer> server(new HttpServer(std::move(options)));
    server->m_event = event;
    server->m_admit = std::move(admit);
    server->m_handler = std::move(handler);

    sockaddr_in address { };
    address.sin_family = AF_INET;
    address.sin_port = htons(server->m_options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto acceptLimit = static_cast<unsigned>(server->m_options.maxConnections + kAcceptHeadroom);
    server->m_daemon = MHD_start_daemon(MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, server->m_options.port, nullptr, nullptr,
        &ServerCallbacks::onRequest, server.get(),
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
        MHD_OPTION_NOTIFY_COMPLETED, &ServerCallbacks::onCompleted, server.get(),
        MHD_OPTION_NOTIFY_CONNECTION, &ServerCallbacks::onConnection, server.get(),
        MHD_OPTION_CONNECTION_TIMEOUT, kInactivitySeconds,
        MHD_OPTION_CONNECTION_LIMIT, acceptLimit,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_URI_LOG_CALLBACK, &ServerCallbacks::onRequestLine, server.get(),
        MHD_OPTION_UNESCAPE_CALLBACK, &ServerCallbacks::keepEscapes, nullptr,
        MHD_OPTION_END);
    if (!server->m_daemon)
        return nullptr;
    const MHD_DaemonInfo* info = MHD_get_daemon_info(server->m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    server->m_port = info ? info->port : server->m_options.port;
    const MHD_DaemonInfo* epoll = MHD_get_daemon_info(server->m_daemon, MHD_DAEMON_INFO_EPOLL_FD);
    if (!epoll || sd_event_add_io(event, &server->m_ioSource, epoll->epoll_fd, EPOLLIN, &ServerCallbacks::onIo, server.get()) < 0)
        return nullptr;
    if (sd_event_add_time(event, &server->m_timerSource, CLOCK_MONOTONIC, 0, 0, &ServerCallbacks::onTimer, server.get()) < 0)
        return nullptr;
    sd_event_source_set_enabled(server->m_timerSource, SD_EVENT_OFF);
    // MHD's "now" timeouts (data it has read but not yet handled) must not wait for a coalesced wake-up.
    sd_event_source_set_time_accuracy(server->m_timerSource, 1);
    server->serve();
    return server;
}

HttpServer::~HttpServer()
{
    // Long polls still waiting are answered, so the server never stops with a suspended connection.
    for (auto& weak : m_suspended)
        if (auto exchange = weak.lock())
            Reply(exchange).send(HttpResponse::text(503, "the settings host is stopping"));
    if (m_daemon) {
        MHD_run(m_daemon);
        MHD_stop_daemon(m_daemon);
    }
    sd_event_source_disable_unref(m_ioSource);
    sd_event_source_disable_unref(m_timerSource);
}

std::uint64_t HttpServer::now() const
{
    uint64_t now = 0;
    sd_event_now(m_event, CLOCK_MONOTONIC, &now);
    return now;
}

void HttpServer::closeConnections(const std::vector<ConnectionBudget::Id>& ids)
{
    for (ConnectionBudget::Id id : ids) {
        auto it = m_sockets.find(id);
        if (it != m_sockets.end() && it->second >= 0)
            shutdown(it->second, SHUT_RDWR);
    }
    if (!ids.empty())
        kick();
}

void HttpServer::serve()
{
    closeConnections(m_budget.overdue(now()));
    m_kicked = false;
    MHD_run(m_daemon);
    std::erase_if(m_suspended, [](const std::weak_ptr<Exchange>& weak) {
        auto exchange = weak.lock();
        return !exchange || !exchange->suspended;
    });
    if (m_kicked) {
        // A reply was sent while the server ran: it goes out on the next turn of the loop.
        kick();
        return;
    }
    std::optional<std::uint64_t> due = m_budget.nextDeadline();
    MHD_UNSIGNED_LONG_LONG timeoutMs = 0;
    if (MHD_get_timeout(m_daemon, &timeoutMs) == MHD_YES) {
        const std::uint64_t mhdDue = now() + timeoutMs * 1000;
        due = due ? std::min(*due, mhdDue) : mhdDue;
    }
    if (!due) {
        // Nothing is due: no wake-up until a socket has something.
        sd_event_source_set_enabled(m_timerSource, SD_EVENT_OFF);
        return;
    }
    sd_event_source_set_time(m_timerSource, *due);
    sd_event_source_set_enabled(m_timerSource, SD_EVENT_ONESHOT);
}

void HttpServer::kick()
{
    m_kicked = true;
    sd_event_source_set_time(m_timerSource, now());
    sd_event_source_set_enabled(m_timerSource, SD_EVENT_ONESHOT);
}

} // namespace tw::host
