// The HTTPS server: one thread per connection up to a bound, one request per connection, every read
// bounded in size and time.
#pragma once

#include "service/http_handler.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

typedef struct ssl_ctx_st SSL_CTX;

namespace tw::service {

struct ServerSettings {
    std::string address { "127.0.0.1" }; // numeric IPv4 or IPv6 address to listen on
    std::uint16_t port { 0 };            // 0: any free port
    std::string certificateFile;         // PEM, the server certificate first, then its chain
    std::string keyFile;                 // PEM
    std::size_t maxConnections { 64 };   // beyond it, connections wait in the listen queue
    // One address (an IPv6 /64) may hold no more, a few devices behind one NAT included; further
    // connections from it are closed at once.
    std::size_t maxConnectionsPerPeer { 16 };
    std::chrono::milliseconds idleTimeout { std::chrono::seconds(15) };      // no byte moved
    std::chrono::milliseconds handshakeTimeout { std::chrono::seconds(10) }; // from the connection
    std::chrono::milliseconds headTimeout { std::chrono::seconds(10) };      // from the handshake's end
    std::chrono::milliseconds requestTimeout { std::chrono::seconds(60) };   // handshake and whole request
    std::size_t maxHeadBytes { 16 * 1024 };
    std::size_t maxBodyBytes { 8 * 1024 * 1024 };
};

class HttpsServer {
public:
    HttpsServer(ServerSettings settings, HttpHandler& handler);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Loads the certificate and key, listens, and starts serving. The port listened on, or nullopt
    // with error telling why. Ignores SIGPIPE in the whole process: a peer that goes away mid-write
    // must not end it.
    std::optional<std::uint16_t> start(std::string& error);
    // Stops accepting, ends the connections under way and waits for their threads.
    void stop();

private:
    struct Connection {
        int socket;
        std::string peer;
        bool finished { false };
        std::thread thread;
    };

    void acceptConnections();
    void reapFinished();
    void forgetPeer(const std::string& peer); // under m_mutex
    void wake();
    void serve(int socket);

    ServerSettings m_settings;
    HttpHandler& m_handler;
    SSL_CTX* m_context { nullptr };
    int m_listener { -1 };
    int m_wakeup { -1 };
    std::thread m_acceptor;

    std::mutex m_mutex;
    bool m_stopping { false };
    std::list<Connection> m_connections;
    std::map<std::string, std::size_t> m_connectionsPerPeer;
};

} // namespace tw::service
