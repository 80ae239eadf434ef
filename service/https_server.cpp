/*
 * Runs a TLS listener whose accept thread gives each connection its own thread. That thread reads
 * one HTTP request under per-phase deadlines, has the handler answer it, and closes. The acceptor,
 * the connection threads and the stop calls share m_mutex over the connection list and the
 * per-peer counts. A connection thread marks itself finished, and the acceptor later joins it,
 * closes its socket and gives back its peer count. stopAccepting lets requests under way end,
 * while stop cuts them off.
 */
#include "service/https_server.h"

#include "service/proxy_protocol.h"
#include "service/tls_stream.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tw::service {

namespace {

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Appends the text of the first queued OpenSSL error to what, then clears the queue so a later
// message does not pick up stale errors.
std::string openSslError(const char* what)
{
    std::string message = what;
    if (const unsigned long code = ERR_get_error()) {
        std::array<char, 256> text {};
        ERR_error_string_n(code, text.data(), text.size());
        message += std::string(": ") + text.data();
    }
    ERR_clear_error();
    return message;
}

// Digits only, with no sign, spaces or overflow. "12" gives 12, while "", "+5", "1 " and a value
// too big for size_t give nullopt.
std::optional<std::size_t> contentLength(std::string_view text)
{
    std::size_t value = 0;
    if (text.empty())
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Reads and answers the one request of a connection.
class Exchange {
public:
    Exchange(TlsStream& stream, const ServerSettings& settings, HttpHandler& handler)
        : m_stream(stream)
        , m_settings(settings)
        , m_handler(handler)
        , m_started(TlsStream::Clock::now())
        , m_deadline(m_started + settings.requestTimeout)
    {
    }

    void run()
    {
        // A client that dawdles over the handshake or the head holds a connection thread for nothing:
        // each has a deadline of its own, well before the whole request's.
        if (!m_stream.handshake(std::min(m_deadline, m_started + m_settings.handshakeTimeout)))
            return;
        // The head deadline starts after the handshake, and neither phase can run past the whole
        // request's deadline.
        m_headDeadline = std::min(m_deadline, TlsStream::Clock::now() + m_settings.headTimeout);
        const auto response = answer();
        if (response)
            send(*response);
        m_stream.close();
    }

private:
    // The response to send; nullopt when the peer is gone or silent and nothing can be sent.
    std::optional<HttpResponse> answer()
    {
        std::size_t headEnd;
        // Each read asks for at most what still fits within maxHeadBytes plus the four-byte
        // terminator, so the buffer never grows past maxHeadBytes + 4.
        while ((headEnd = m_buffer.find(kHeadEnd)) == std::string::npos) {
            if (m_buffer.size() > m_settings.maxHeadBytes)
                return errorResponse(431, "request head too large");
            if (!readMore(m_settings.maxHeadBytes + kHeadEnd.size() - m_buffer.size(), m_headDeadline))
                return failedRead();
        }
        if (headEnd > m_settings.maxHeadBytes)
            return errorResponse(431, "request head too large");
        const auto head = parseRequestHead(std::string_view(m_buffer).substr(0, headEnd));
        if (!head)
            return errorResponse(400, "not an HTTP request");
        // screen runs before any body check, so it can answer requests that have no Content-Length
        // or too large a body.
        if (auto early = m_handler.screen(*head))
            return early;
        if (head->header("transfer-encoding"))
            return errorResponse(501, "transfer codings are not supported; send Content-Length");
        const auto lengthText = head->header("content-length");
        if (!lengthText)
            return errorResponse(411, "Content-Length required");
        const auto length = contentLength(*lengthText);
        if (!length)
            return errorResponse(400, "bad Content-Length");
        if (*length > m_settings.maxBodyBytes)
            return errorResponse(413, "body too large");

        // The bytes after the head are the body's first; the rest is read as the handler asks for it.
        m_buffer.erase(0, headEnd + kHeadEnd.size());
        // Bytes past the declared length are dropped, since only one request is served per
        // connection.
        if (m_buffer.size() > *length)
            m_buffer.resize(*length);
        // 100 Continue is sent only when body bytes are still due. A client that sent its whole
        // body with the head needs none.
        if (m_buffer.size() < *length) {
            const auto expect = head->header("expect");
            if (expect && *expect == "100-continue" && !m_stream.writeAll("HTTP/1.1 100 Continue\r\n\r\n", m_deadline))
                return std::nullopt;
        }
        StreamedBody body(*this, *length);
        try {
            auto response = m_handler.respond(*head, body);
            // A body that failed to arrive outranks whatever the handler made of it, so the answer
            // becomes a 408 or nothing.
            if (body.failed())
                return failedRead();
            return response;
        } catch (...) {
            return errorResponse(500, "internal error");
        }
    }

    // The body of Content-Length bytes: first what came with the head, then from the stream, all of
    // it by the request's deadline.
    class StreamedBody final : public RequestBody {
    public:
        StreamedBody(Exchange& exchange, std::size_t length)
            : m_exchange(exchange)
            , m_left(length)
        {
        }

        // Hands out the bytes buffered with the head first, then reads the stream. size is cut to
        // what the body still owes, so a read never takes bytes past Content-Length, and after one
        // failed stream read every later call returns -1.
        long read(char* buffer, std::size_t size) override
        {
            if (m_failed)
                return -1;
            if (m_left == 0 || size == 0)
                return 0;
            size = std::min(size, m_left);
            std::string& early = m_exchange.m_buffer;
            long got;
            if (m_earlyTaken < early.size()) {
                got = static_cast<long>(std::min(size, early.size() - m_earlyTaken));
                std::copy_n(early.data() + m_earlyTaken, got, buffer);
                m_earlyTaken += static_cast<std::size_t>(got);
            } else {
                got = m_exchange.m_stream.read(buffer, size, m_exchange.m_deadline);
                if (got <= 0) {
                    m_failed = true;
                    return -1;
                }
            }
            m_left -= static_cast<std::size_t>(got);
            return got;
        }

        bool failed() const { return m_failed; }

    private:
        Exchange& m_exchange;
        std::size_t m_left;
        // How many of the bytes that came with the head have already been copied out of the
        // exchange's buffer.
        std::size_t m_earlyTaken { 0 };
        bool m_failed { false };
    };

    bool readMore(std::size_t atMost, TlsStream::Clock::time_point deadline)
    {
        std::array<char, 16 * 1024> chunk;
        const long got = m_stream.read(chunk.data(), std::min(chunk.size(), atMost), deadline);
        if (got <= 0)
            return false;
        m_buffer.append(chunk.data(), static_cast<std::size_t>(got));
        return true;
    }

    // Only a timed-out read earns a 408; a peer that is gone gets nothing.
    std::optional<HttpResponse> failedRead()
    {
        if (m_stream.timedOut())
            return errorResponse(408, "request not received in time");
        return std::nullopt;
    }

    void send(const HttpResponse& response)
    {
        // The write gets a fresh full request timeout from now, not what is left of the request's
        // deadline, so a slow handler does not leave the answer unsendable.
        const auto writeDeadline = TlsStream::Clock::now() + m_settings.requestTimeout;
        m_stream.writeAll(serializeResponse(response), writeDeadline);
    }

    TlsStream& m_stream;
    const ServerSettings& m_settings;
    HttpHandler& m_handler;
    TlsStream::Clock::time_point m_started;
    TlsStream::Clock::time_point m_deadline;
    TlsStream::Clock::time_point m_headDeadline;
    std::string m_buffer;
};

// Whom a connection counts against: its IPv4 address, or the /64 network of its IPv6 address (one
// host commonly holds a whole /64). IPv4-mapped addresses count as the IPv4 address.
std::string peerOf(const sockaddr_storage& address)
{
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        return std::string(reinterpret_cast<const char*>(&in.sin_addr), sizeof in.sin_addr);
    }
    if (address.ss_family == AF_INET6) {
        const auto* bytes = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr.s6_addr;
        static constexpr unsigned char kMapped[12] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff };
        if (std::equal(bytes, bytes + 12, kMapped))
            return std::string(reinterpret_cast<const char*>(bytes + 12), 4);
        // Only the first 8 bytes, the /64 prefix, are kept. Keys are 4 bytes for IPv4 and 8 for
        // IPv6, so the two families never share a key.
        return std::string(reinterpret_cast<const char*>(bytes), 8);
    }
    return {};
}

// Closing a socket with unread bytes (a body not read because the head sufficed for the answer)
// resets the connection, and the peer may lose the answer. Stop sending, then read and drop what
// the peer still sends until it closes too, for a short while.
void lingerBriefly(int socket)
{
    constexpr auto kLinger = std::chrono::seconds(2);
    constexpr std::size_t kMaxDrained = 16 * 1024 * 1024;
    ::shutdown(socket, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + kLinger;
    std::array<char, 16 * 1024> scratch;
    std::size_t drained = 0;
    // Stops at 16 MiB drained, at the two-second mark, or when the peer closes or fails, whichever
    // comes first.
    while (drained < kMaxDrained) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd descriptor { socket, POLLIN, 0 };
        if (left <= 0 || ::poll(&descriptor, 1, static_cast<int>(left)) <= 0)
            return;
        const ssize_t got = ::recv(socket, scratch.data(), scratch.size(), 0);
        if (got <= 0)
            return;
        drained += static_cast<std::size_t>(got);
    }
}

} // namespace

HttpsServer::HttpsServer(ServerSettings settings, HttpHandler& handler)
    : m_settings(std::move(settings))
    , m_handler(handler)
{
}

HttpsServer::~HttpsServer()
{
    stop();
    if (m_context)
        SSL_CTX_free(m_context);
}

std::optional<std::uint16_t> HttpsServer::start(std::string& error)
{
    // A write to a peer that has gone would otherwise raise SIGPIPE and kill the process; ignoring
    // it turns such writes into errors.
    std::signal(SIGPIPE, SIG_IGN);

    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context) {
        error = openSslError("cannot create a TLS context");
        return std::nullopt;
    }
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_options(m_context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // TLS 1.2 offers only forward-secret key exchange with authenticated encryption (TLS 1.3 has
    // nothing else).
    if (SSL_CTX_set_cipher_list(m_context, "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL") != 1) {
        error = openSslError("cannot set the TLS 1.2 ciphers");
        return std::nullopt;
    }
    if (SSL_CTX_use_certificate_chain_file(m_context, m_settings.certificateFile.c_str()) != 1) {
        error = openSslError(("cannot load the certificate " + m_settings.certificateFile).c_str());
        return std::nullopt;
    }
    if (SSL_CTX_use_PrivateKey_file(m_context, m_settings.keyFile.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(m_context) != 1) {
        error = openSslError(("cannot load the key " + m_settings.keyFile + " for the certificate").c_str());
        return std::nullopt;
    }

    addrinfo hints {};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(m_settings.port);
    if (getaddrinfo(m_settings.address.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        error = "not a numeric address to listen on: " + m_settings.address;
        return std::nullopt;
    }
    // Only the first address getaddrinfo returns is tried. The listener is non-blocking, so an
    // accept that finds the queue empty after poll returns at once instead of stalling the
    // acceptor.
    m_listener = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    const bool listening = m_listener >= 0 && ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0
        && ::bind(m_listener, found->ai_addr, found->ai_addrlen) == 0 && ::listen(m_listener, SOMAXCONN) == 0;
    freeaddrinfo(found);
    sockaddr_storage bound {};
    socklen_t boundLength = sizeof bound;
    // getsockname recovers the port actually bound, which differs from the setting when port 0 was
    // asked for.
    if (!listening || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
        error = "cannot listen on " + m_settings.address + " port " + port;
        return std::nullopt;
    }
    // The eventfd lets stop and finishing connections wake the acceptor out of poll.
    m_wakeup = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeup < 0) {
        error = "cannot create an event descriptor";
        return std::nullopt;
    }
    m_acceptor = std::thread([this] { acceptConnections(); });
    const auto* address = reinterpret_cast<const sockaddr*>(&bound);
    return ntohs(address->sa_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                                : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
}

// Clears the flag and wakes the acceptor, then joins it before closing the listener, so the
// acceptor never polls a closed descriptor. Connections already accepted go on.
void HttpsServer::stopAccepting()
{
    {
        std::lock_guard lock(m_mutex);
        m_accepting = false;
    }
    wake();
    if (m_acceptor.joinable())
        m_acceptor.join();
    std::lock_guard lock(m_mutex);
    if (m_listener >= 0)
        ::close(m_listener); // new connections are refused from here on, and a balancer sends them elsewhere
    m_listener = -1;
}

// Counts connections whose thread has not marked itself finished; finished ones still waiting in
// the list to be reaped are left out.
std::size_t HttpsServer::connections()
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(std::count_if(m_connections.begin(), m_connections.end(), [](const Connection& c) { return !c.finished; }));
}

// True once no connection is under way, false if the deadline comes first. Each connection thread
// wakes it as it ends.
bool HttpsServer::waitForConnections(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_connectionEnded.wait_until(lock, deadline, [this] {
        return std::none_of(m_connections.begin(), m_connections.end(), [](const Connection& c) { return !c.finished; });
    });
}

// Called again from the destructor, it finds the list empty and the descriptors at -1, and does
// nothing more.
void HttpsServer::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        // Connections under way end at their next read or write.
        for (auto& connection : m_connections) {
            if (!connection.finished)
                ::shutdown(connection.socket, SHUT_RDWR);
        }
    }
    wake();
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (auto& connection : m_connections) {
        connection.thread.join();
        ::close(connection.socket);
    }
    m_connections.clear();
    m_connectionsPerPeer.clear();
    if (m_listener >= 0)
        ::close(m_listener);
    if (m_wakeup >= 0)
        ::close(m_wakeup);
    m_listener = m_wakeup = -1;
}

void HttpsServer::wake()
{
    // Writing 1 adds to the eventfd counter, which stays readable until the acceptor drains it.
    // Several wakes before a drain count as one.
    if (m_wakeup >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_wakeup, &one, sizeof one);
    }
}

void HttpsServer::acceptConnections()
{
    for (;;) {
        reapFinished();
        bool full;
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping || !m_accepting)
                return;
            // full counts the list size, which still includes finished connections until
            // reapFinished removes them at the top of the loop.
            full = m_connections.size() >= m_settings.maxConnections;
        }
        // At the bound, connections wait in the listen queue until a thread finishes.
        pollfd descriptors[2] = { { m_wakeup, POLLIN, 0 }, { m_listener, static_cast<short>(full ? 0 : POLLIN), 0 } };
        if (::poll(descriptors, 2, -1) < 0)
            continue;
        if (descriptors[0].revents) {
            std::uint64_t count;
            [[maybe_unused]] const auto drained = ::read(m_wakeup, &count, sizeof count);
        }
        if (full || !(descriptors[1].revents & POLLIN))
            continue;
        sockaddr_storage address {};
        socklen_t addressLength = sizeof address;
        const int socket = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&address), &addressLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socket < 0)
            continue;
        std::lock_guard lock(m_mutex);
        if (m_stopping || !m_accepting) {
            ::close(socket);
            return;
        }
        // m_connections is a std::list, so the reference handed to the thread stays valid while
        // other entries are added and spliced out.
        auto& connection = m_connections.emplace_back(Connection { socket });
        // Behind a balancer the peer is known only from the header that starts the connection.
        if (!m_settings.proxyProtocol && !countPeer(connection, peerOf(address))) {
            ::close(socket); // this address holds its share already
            m_connections.pop_back();
            continue;
        }
        try {
            // The thread marks the connection finished under the lock, then notifies waiters and
            // wakes the acceptor, which joins and closes it on its next round.
            connection.thread = std::thread([this, &connection] {
                serve(connection);
                {
                    std::lock_guard lock(m_mutex);
                    connection.finished = true;
                }
                m_connectionEnded.notify_all();
                wake();
            });
        } catch (...) {
            ::close(socket);
            // If the thread cannot be created, the peer count taken for the connection is given
            // back before the entry is dropped.
            forgetPeer(connection);
            m_connections.pop_back();
        }
    }
}

void HttpsServer::reapFinished()
{
    // Finished entries are spliced out under the lock, then joined and closed without it, so a
    // thread still finishing can take the lock. Their peer counts are given back last, under the
    // lock again.
    std::list<Connection> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            auto next = std::next(it);
            if (it->finished)
                finished.splice(finished.end(), m_connections, it);
            it = next;
        }
    }
    for (auto& connection : finished) {
        connection.thread.join();
        ::close(connection.socket);
    }
    std::lock_guard lock(m_mutex);
    for (const auto& connection : finished)
        forgetPeer(connection);
}

// Called with m_mutex held. operator[] starts a new peer at 0; at the per-peer limit the
// connection is refused and the count is left as it was.
bool HttpsServer::countPeer(Connection& connection, std::string peer)
{
    std::size_t& held = m_connectionsPerPeer[peer];
    if (held >= m_settings.maxConnectionsPerPeer)
        return false;
    ++held;
    connection.peer = std::move(peer);
    connection.counted = true;
    return true;
}

void HttpsServer::forgetPeer(const Connection& connection)
{
    // Only connections that countPeer accepted hold a share, so an uncounted one, such as a LOCAL
    // proxy header, changes nothing.
    if (!connection.counted)
        return;
    auto found = m_connectionsPerPeer.find(connection.peer);
    if (found != m_connectionsPerPeer.end() && --found->second == 0)
        m_connectionsPerPeer.erase(found);
}

void HttpsServer::serve(Connection& connection)
{
    const int socket = connection.socket;
    if (m_settings.proxyProtocol) {
        // The header comes first and at once; it is held to the handshake's deadline.
        const auto header = readProxyHeader(socket, std::chrono::steady_clock::now() + m_settings.handshakeTimeout);
        if (!header)
            return;
        if (!header->local) {
            std::lock_guard lock(m_mutex);
            if (!countPeer(connection, peerOf(header->source)))
                return; // this client holds its share already
        }
    }
    {
        // The stream lives in its own scope so it is gone before lingering. The socket stays open
        // until the acceptor or stop closes it.
        TlsStream stream(m_context, socket, m_settings.idleTimeout);
        Exchange(stream, m_settings, m_handler).run();
    }
    lingerBriefly(socket);
}

} // namespace tw::service
