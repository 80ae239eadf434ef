// The host's web server: libmicrohttpd in external epoll mode, driven by the run loop's sd-event,
// so every request is handled on the loop thread and an idle server sleeps. Loopback only.
// A request is admitted as soon as its head is complete, before any body is read; connections
// are kept within a budget (a deadline for each request head, strangers closed first when full).
#pragma once

#include "settings-host/connection_budget.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct MHD_Daemon;
struct MHD_Connection;
typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace tw::host {

struct HttpRequest {
    std::string method;
    std::string path; // without the query
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    // The body passed the server's limit; it was not kept.
    bool bodyTooLarge = false;

    const std::string* header(const std::string& lowerName) const;
    const std::string* queryValue(const std::string& name) const;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    HttpHeaders headers;

    static HttpResponse text(int status, std::string body);
};

struct Exchange;

// The answer to one request. A handler answers at once, or keeps the reply and answers later
// (a long poll); until then the connection is suspended and costs no wake-up. Answers after the
// first, and answers to a peer that went away, are dropped.
class Reply {
public:
    explicit Reply(std::shared_ptr<Exchange> exchange) : m_exchange(std::move(exchange)) { }
    void send(HttpResponse response) const;
    // The peer is still there and nothing was sent yet.
    bool isOpen() const;

private:
    std::shared_ptr<Exchange> m_exchange;
};

// What the server decides on a request whose head is complete, before reading its body: an answer
// now (a refusal, mostly) is sent at once and its connection closed; a trusted request (one that
// showed a session) marks its connection as one to keep when the server is full.
struct Admission {
    std::optional<HttpResponse> answerNow;
    bool trusted = false;
};

struct HttpServerOptions {
    std::uint16_t port = 0; // 0: any free one
    std::size_t maxBodyBytes = 16 * 1024;
    std::size_t maxConnections = 64;
    std::uint64_t headDeadlineUsec = 10'000'000;
    // Added to every answer, immediate, deferred or refused.
    HttpHeaders headers;
};

using HttpAdmit = std::function<Admission(const HttpRequest& head)>;
using HttpHandler = std::function<void(const HttpRequest&, Reply)>;

class HttpServer {
public:
    // Binds 127.0.0.1. Null when the port cannot be had.
    static std::unique_ptr<HttpServer> start(sd_event* event, HttpServerOptions options, HttpAdmit admit, HttpHandler handler);
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    friend class Reply;
    friend struct ServerCallbacks;
    explicit HttpServer(HttpServerOptions options);
    // Closes overdue connections, runs the server's pending work, and re-arms the one timer.
    void serve();
    // Soon, from the loop: a resumed connection is served after the current callback returns.
    void kick();
    std::uint64_t now() const;
    // Ends a connection from our side; libmicrohttpd sees the peer gone and cleans up.
    void closeConnections(const std::vector<ConnectionBudget::Id>& ids);

    HttpServerOptions m_options;
    MHD_Daemon* m_daemon = nullptr;
    sd_event* m_event = nullptr;
    sd_event_source* m_ioSource = nullptr;
    sd_event_source* m_timerSource = nullptr;
    std::uint16_t m_port = 0;
    HttpAdmit m_admit;
    HttpHandler m_handler;
    ConnectionBudget m_budget;
    std::unordered_map<ConnectionBudget::Id, int> m_sockets;
    bool m_kicked = false; // a suspended connection was resumed, or one of ours closed
    // Suspended exchanges, answered with 503 when the server stops.
    std::vector<std::weak_ptr<Exchange>> m_suspended;
};

} // namespace tw::host
