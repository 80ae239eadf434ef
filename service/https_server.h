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
    // Beyond it, connections wait in the listen queue. A connection waiting for repositories costs
    // a thread and what its request keeps (a few hundred packages: some tens of KiB; the largest
    // request allowed: about 3.6 MiB).
    std::size_t maxConnections { 256 };
    // One address (an IPv6 /64) may hold no more, a few devices behind one NAT included; further
    // connections from it are closed at once.
    std::size_t maxConnectionsPerPeer { 16 };
    std::chrono::milliseconds idleTimeout { std::chrono::seconds(15) };      // no byte moved
    std::chrono::milliseconds handshakeTimeout { std::chrono::seconds(10) }; // from the connection
    std::chrono::milliseconds headTimeout { std::chrono::seconds(10) };      // from the handshake's end
    std::chrono::milliseconds requestTimeout { std::chrono::seconds(60) };   // handshake and whole request
    std::size_t maxHeadBytes { 16 * 1024 };
    std::size_t maxBodyBytes { 8 * 1024 * 1024 };
    // Every connection starts with a PROXY protocol (version 2) header from the load balancer in
    // front, which names the client whose address counts; a connection without one is closed.
    bool proxyProtocol { false };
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
    // For a graceful end: closes the listening socket, so new connections go elsewhere, and lets the
    // connections under way finish. Any thread.
    void stopAccepting();
    // Waits until no connection is left or the deadline passes; true when none is left.
    bool waitForConnections(std::chrono::steady_clock::time_point deadline);
    std::size_t connections();

private:
    struct Connection {
        int socket;
        std::string peer;
        bool counted { false }; // against its peer's share
        bool finished { false };
        std::thread thread;
    };

    void acceptConnections();
    void reapFinished();
    // Counts the connection against its peer's share; false when the peer holds its share already.
    bool countPeer(Connection& connection, std::string peer); // under m_mutex
    void forgetPeer(const Connection& connection);            // under m_mutex
    void wake();
    void serve(Connection& connection);

    ServerSettings m_settings;
    HttpHandler& m_handler;
    SSL_CTX* m_context { nullptr };
    int m_listener { -1 };
    int m_wakeup { -1 };
    std::thread m_acceptor;

    std::mutex m_mutex;
    std::condition_variable m_connectionEnded;
    bool m_stopping { false };
    bool m_accepting { true };
    std::list<Connection> m_connections;
    std::map<std::string, std::size_t> m_connectionsPerPeer;
};

} // namespace tw::service
