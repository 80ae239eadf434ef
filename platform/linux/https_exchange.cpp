#include "platform/linux/https_exchange.h"

#include "platform/linux/device_root.h"
#include "platform/linux/lazy_trust_store.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace tw {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

// The trust store of the device replaces the host's when present.
constexpr const char* kDeviceTrustStore = "/etc/ssl/certs/ca-certificates.crt";
// A device's store is about 220 KB. A larger one (or one that is not a plain regular file) is
// loaded whole, as any CA file.
constexpr std::size_t kLazyTrustStoreLimit = 1024 * 1024;
// Without a device store, the host's: the bundle and the hashed directory (what Debian's libcurl
// used, so trust did not change with the transport).
constexpr const char* kHostTrustFile = "/etc/ssl/certs/ca-certificates.crt";
constexpr const char* kHostTrustDirectory = "/etc/ssl/certs";
constexpr std::size_t kMaxResponseHeadBytes = 64 * 1024;

bool isToken(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
    });
}

bool breaksTheHead(std::string_view text)
{
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The request as it goes out: the request's own headers, Host unless it has one, and the body's
// length where a body is sent. Nothing when a header or the method could break the message.
std::optional<http::request<http::string_body>> messageOf(const HttpsUrl& url, const HttpRequest& request)
{
    if (!isToken(request.method))
        return std::nullopt;
    http::request<http::string_body> message;
    message.version(11);
    message.method_string(request.method);
    message.target(url.target);
    bool hasHost = false;
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || breaksTheHead(name) || breaksTheHead(value) || name.find(':') != std::string::npos)
            return std::nullopt;
        // The transport frames the body itself.
        if (boost::beast::iequals(name, "Content-Length") || boost::beast::iequals(name, "Transfer-Encoding"))
            return std::nullopt;
        hasHost = hasHost || boost::beast::iequals(name, "Host");
    }
    if (!hasHost)
        message.insert(http::field::host, url.hostField);
    for (const auto& [name, value] : request.headers)
        message.insert(name, value);
    // A GET sends no body; a POST always states its length, other methods when they carry one.
    if (request.method == "POST" || (request.method != "GET" && !request.body.empty())) {
        message.body() = request.body;
        message.content_length(request.body.size());
    }
    return message;
}

// Fills an exchange's trust store with the device's (or the host's). The failure when the store
// could not be set up, HttpFailure::None when it was.
HttpFailure loadTrustStore(X509_STORE* store)
{
    // Partial chains: a certificate in the store is an anchor even when it is not self-signed.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN | X509_V_FLAG_TRUSTED_FIRST);
    // Parsing a whole store of ~150 certificates would cost most of the check's CPU: a plain file
    // is read one issuer at a time.
    const std::string trustStore = hostPath(kDeviceTrustStore);
    struct stat info;
    if (::lstat(trustStore.c_str(), &info) == 0 && S_ISREG(info.st_mode)
        && static_cast<std::uint64_t>(info.st_size) <= kLazyTrustStoreLimit)
        return addLazyTrustStore(store, kDeviceTrustStore, kLazyTrustStoreLimit) ? HttpFailure::None : HttpFailure::Other;
    if (::stat(trustStore.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        return X509_STORE_load_file(store, trustStore.c_str()) == 1 ? HttpFailure::None : HttpFailure::Certificate;
    return X509_STORE_load_file(store, kHostTrustFile) == 1 && X509_STORE_load_path(store, kHostTrustDirectory) == 1
        ? HttpFailure::None
        : HttpFailure::Certificate;
}

// A client context: TLS 1.2 at least, the peer verified, HTTP/1.1 offered. Null when out of memory.
// One per exchange: one kept for the daemon's life measured no faster (the trust store, the costly
// part, is the exchange's own either way).
SSL_CTX* newClientContext()
{
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return nullptr;
    static constexpr unsigned char kHttp11[] = { 8, 'h', 't', 't', 'p', '/', '1', '.', '1' };
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 || SSL_CTX_set_alpn_protos(context, kHttp11, sizeof kHttp11) != 0) {
        SSL_CTX_free(context);
        return nullptr;
    }
    // A close without close_notify ends a body that runs to the close; any other body it cuts short
    // still fails as incomplete.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    return context;
}

// A TCP socket that notes when a byte last moved, either way, for the idle time-out.
class NotingSocket {
public:
    using lowest_layer_type = tcp::socket::lowest_layer_type;
    using executor_type = tcp::socket::executor_type;

    explicit NotingSocket(asio::io_context& io)
        : m_socket(io)
    {
    }
    executor_type get_executor() { return m_socket.get_executor(); }
    lowest_layer_type& lowest_layer() { return m_socket.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const { return m_socket.lowest_layer(); }
    tcp::socket& socket() { return m_socket; }
    Clock::time_point lastMove() const { return m_lastMove; }
    void noteMove() { m_lastMove = Clock::now(); }

    template<typename Buffers, typename Handler> void async_read_some(const Buffers& buffers, Handler&& handler)
    {
        m_socket.async_read_some(buffers, Noting<std::decay_t<Handler>> { this, std::forward<Handler>(handler) });
    }
    template<typename Buffers, typename Handler> void async_write_some(const Buffers& buffers, Handler&& handler)
    {
        m_socket.async_write_some(buffers, Noting<std::decay_t<Handler>> { this, std::forward<Handler>(handler) });
    }

private:
    template<typename Handler> struct Noting {
        NotingSocket* socket;
        Handler handler;
        void operator()(const ErrorCode& error, std::size_t bytes)
        {
            if (bytes > 0)
                socket->noteMove();
            std::move(handler)(error, bytes);
        }
    };

    tcp::socket m_socket;
    Clock::time_point m_lastMove = Clock::now();
};

class Session;

// A name looked up on a thread of its own, which nobody waits for: getaddrinfo cannot be
// interrupted, and an exchange that is aborted or out of time must not wait for it. The answer is
// posted to the exchange only while the exchange still wants it.
struct Lookup {
    std::mutex mutex;
    asio::io_context* io = nullptr;
    Session* session = nullptr;
};

class Session {
public:
    Session(asio::io_context& io, asio::ssl::context& context, const HttpsUrl& url, http::request<http::string_body>& message,
        std::size_t maxBodyBytes, const HttpsExchange::Limits& limits)
        : m_io(io)
        , m_stream(io, context)
        , m_timer(io)
        , m_url(url)
        , m_message(message)
        , m_maxBodyBytes(maxBodyBytes)
        , m_limits(limits)
    {
    }
    ~Session() { abandonLookup(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start()
    {
        m_started = Clock::now();
        watch();
        if (m_url.isAddress) {
            ErrorCode error;
            const auto address = asio::ip::make_address(m_url.host, error);
            if (error)
                return fail(HttpFailure::Other);
            connect({ tcp::endpoint(address, m_url.port) });
        } else {
            lookUp();
        }
    }

    // Ends the exchange as a failure unless it has already ended.
    void fail(HttpFailure failure)
    {
        if (m_done)
            return;
        m_failure = failure;
        end();
    }

    SSL* ssl() { return m_stream.native_handle(); }

    HttpOutcome outcome()
    {
        HttpOutcome outcome;
        outcome.failure = m_failure;
        if (m_failure == HttpFailure::None) {
            outcome.status = m_parser->get().result_int();
            outcome.body = std::move(m_parser->get().body());
        }
        return outcome;
    }

private:
    // Every pending operation completes (as cancelled) and the io_context runs out of work.
    void end()
    {
        m_done = true;
        abandonLookup();
        m_timer.cancel();
        ErrorCode ignored;
        m_stream.next_layer().socket().close(ignored);
    }

    Clock::time_point due() const
    {
        const Clock::time_point phase = m_secured ? m_stream.next_layer().lastMove() + m_limits.idle : m_started + m_limits.connect;
        return std::min(phase, m_started + m_limits.total);
    }

    // One timer for every limit: it wakes at the earliest, and a byte moved since only moves that
    // later, so it sleeps again until then.
    void watch()
    {
        m_timer.expires_at(due());
        m_timer.async_wait([this](const ErrorCode& error) {
            if (error || m_done)
                return;
            if (Clock::now() >= due())
                return fail(HttpFailure::TimedOut);
            watch();
        });
    }

    void lookUp()
    {
        auto lookup = std::make_shared<Lookup>();
        lookup->io = &m_io;
        lookup->session = this;
        try {
            std::thread([lookup, host = m_url.host, port = std::to_string(m_url.port)] {
                addrinfo hints {};
                hints.ai_family = AF_UNSPEC;
                hints.ai_socktype = SOCK_STREAM;
                hints.ai_flags = AI_NUMERICSERV;
                addrinfo* found = nullptr;
                std::vector<tcp::endpoint> endpoints;
                if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) == 0) {
                    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
                        if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || entry->ai_addrlen > sizeof(sockaddr_in6))
                            continue;
                        tcp::endpoint endpoint;
                        std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
                        endpoints.push_back(endpoint);
                    }
                    ::freeaddrinfo(found);
                }
                std::lock_guard lock(lookup->mutex);
                if (!lookup->io)
                    return;
                asio::post(*lookup->io, [lookup, endpoints = std::move(endpoints)]() mutable {
                    Session* session = nullptr;
                    {
                        std::lock_guard lock(lookup->mutex);
                        session = lookup->session;
                    }
                    if (session)
                        session->found(std::move(endpoints));
                });
            }).detach();
        } catch (...) {
            return fail(HttpFailure::Other);
        }
        m_lookup = std::move(lookup);
    }

    void abandonLookup()
    {
        if (!m_lookup)
            return;
        std::lock_guard lock(m_lookup->mutex);
        m_lookup->io = nullptr;
        m_lookup->session = nullptr;
    }

    void found(std::vector<tcp::endpoint> endpoints)
    {
        abandonLookup();
        if (m_done)
            return;
        if (endpoints.empty())
            return fail(HttpFailure::Offline);
        connect(std::move(endpoints));
    }

    void connect(std::vector<tcp::endpoint> endpoints)
    {
        m_endpoints = std::move(endpoints);
        asio::async_connect(m_stream.next_layer().socket(), m_endpoints, [this](const ErrorCode& error, const tcp::endpoint&) {
            if (m_done)
                return;
            if (error == asio::error::connection_refused)
                return fail(HttpFailure::Refused);
            if (error == asio::error::timed_out)
                return fail(HttpFailure::TimedOut);
            if (error)
                return fail(HttpFailure::Offline); // no route, network down
            ErrorCode ignored;
            m_stream.next_layer().socket().set_option(tcp::no_delay(true), ignored);
            handshake();
        });
    }

    void handshake()
    {
        SSL* ssl = m_stream.native_handle();
        X509_VERIFY_PARAM* verify = SSL_get0_param(ssl);
        X509_VERIFY_PARAM_set_hostflags(verify, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // An address is checked as an address and names no server; a name is sent and checked.
        const bool named = m_url.isAddress ? X509_VERIFY_PARAM_set1_ip_asc(verify, m_url.host.c_str()) == 1
                                           : SSL_set_tlsext_host_name(ssl, m_url.host.c_str()) == 1
                && SSL_set1_host(ssl, m_url.host.c_str()) == 1;
        if (!named)
            return fail(HttpFailure::Other);
        m_stream.async_handshake(asio::ssl::stream_base::client, [this, ssl](const ErrorCode& error) {
            if (m_done)
                return;
            if (error)
                return fail(SSL_get_verify_result(ssl) != X509_V_OK ? HttpFailure::Certificate : HttpFailure::Other);
            m_secured = true;
            m_stream.next_layer().noteMove();
            watch(); // the idle limit may come before the connect limit the timer waits for
            send();
        });
    }

    void send()
    {
        http::async_write(m_stream, m_message, [this](const ErrorCode& error, std::size_t) {
            if (m_done)
                return;
            if (error)
                return fail(HttpFailure::Other);
            receive();
        });
    }

    // The head is read on its own: Beast 1.74 loses a Content-Length over the body limit when the
    // body arrives in the same read as the head.
    void receive()
    {
        m_parser.emplace();
        m_parser->header_limit(kMaxResponseHeadBytes);
        m_parser->body_limit(m_maxBodyBytes);
        http::async_read_header(m_stream, m_buffer, *m_parser, [this](const ErrorCode& error, std::size_t) {
            if (m_done)
                return;
            if (error)
                return failReading(error);
            // An interim answer (100 Continue and the like) is followed by the real one.
            const unsigned status = m_parser->get().result_int();
            if (status >= 100 && status < 200 && status != 101)
                return receive();
            http::async_read(m_stream, m_buffer, *m_parser, [this](const ErrorCode& error, std::size_t) {
                if (m_done)
                    return;
                if (error)
                    return failReading(error);
                m_failure = HttpFailure::None;
                end();
            });
        });
    }

    void failReading(const ErrorCode& error)
    {
        fail(error == http::error::body_limit ? HttpFailure::TooLarge : HttpFailure::Other);
    }

    asio::io_context& m_io;
    asio::ssl::stream<NotingSocket> m_stream;
    asio::steady_timer m_timer;
    const HttpsUrl& m_url;
    http::request<http::string_body>& m_message;
    const std::size_t m_maxBodyBytes;
    const HttpsExchange::Limits m_limits;
    std::shared_ptr<Lookup> m_lookup;
    std::vector<tcp::endpoint> m_endpoints;
    boost::beast::flat_buffer m_buffer;
    std::optional<http::response_parser<http::string_body>> m_parser;
    Clock::time_point m_started;
    bool m_secured = false;
    bool m_done = false;
    HttpFailure m_failure = HttpFailure::Other;
};

} // namespace

struct HttpsExchange::State {
    asio::io_context io { 1 };
    std::atomic<bool> aborted { false };
    Session* session = nullptr; // touched on the exchange's thread only
};

HttpsExchange::HttpsExchange()
    : m_state(std::make_unique<State>())
{
}

HttpsExchange::~HttpsExchange() = default;

void HttpsExchange::abort()
{
    m_state->aborted = true;
    State* state = m_state.get();
    asio::post(state->io, [state] {
        if (state->session)
            state->session->fail(HttpFailure::Other);
    });
}

HttpOutcome HttpsExchange::perform(const HttpsUrl& url, const HttpRequest& request, std::size_t maxBodyBytes, const Limits& limits)
{
    HttpOutcome failed;
    auto message = messageOf(url, request);
    if (!message)
        return failed;
    SSL_CTX* native = newClientContext();
    if (!native)
        return failed;
    asio::ssl::context context(native); // owns it from here
    // The trust store is the exchange's own, so that it holds the store's file as it is now.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> trust(X509_STORE_new(), X509_STORE_free);
    if (!trust)
        return failed;
    failed.failure = loadTrustStore(trust.get());
    if (failed.failure != HttpFailure::None)
        return failed;
    failed.failure = HttpFailure::Other;

    Session session(m_state->io, context, url, *message, maxBodyBytes, limits);
    if (SSL_set1_verify_cert_store(session.ssl(), trust.get()) != 1)
        return failed;
    m_state->session = &session;
    if (m_state->aborted) {
        m_state->session = nullptr;
        return failed;
    }
    session.start();
    m_state->io.run();
    m_state->session = nullptr;
    return session.outcome();
}

} // namespace tw
