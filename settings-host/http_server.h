// The host's web server: libmicrohttpd in external epoll mode, driven by the run loop's sd-event,
// so every request is handled on the loop thread and an idle server sleeps. Loopback only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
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

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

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

using HttpHandler = std::function<void(const HttpRequest&, Reply)>;

class HttpServer {
public:
    // Binds 127.0.0.1 at the port (0: any free one). Null when the port cannot be had.
    static std::unique_ptr<HttpServer> start(sd_event* event, std::uint16_t port, std::size_t maxBodyBytes, HttpHandler handler);
    ~HttpServer();

    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    friend class Reply;
    friend struct ServerCallbacks;
    HttpServer() = default;
    // Runs the server's pending work and re-arms its one timer from MHD's next timeout.
    void serve();
    // Soon, from the loop: a resumed connection is served after the current callback returns.
    void kick();

    MHD_Daemon* m_daemon = nullptr;
    sd_event* m_event = nullptr;
    sd_event_source* m_ioSource = nullptr;
    sd_event_source* m_timerSource = nullptr;
    std::uint16_t m_port = 0;
    std::size_t m_maxBodyBytes = 0;
    HttpHandler m_handler;
    // Suspended exchanges, answered with 503 when the server stops.
    std::vector<std::weak_ptr<Exchange>> m_suspended;
};

} // namespace tw::host
