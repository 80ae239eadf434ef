/*
 * Test doubles for the service's tests: a gzip helper, two loopback HTTP servers, throw-away
 * certificates and a libcurl HTTPS client. Each server listens on a port the kernel picks and runs
 * one thread polling the listener together with an eventfd; the destructor writes the eventfd to
 * stop that thread, joins it, then closes the descriptors. RepositoryServer answers each
 * connection in full before accepting the next, so a held path stalls it until release();
 * SilentServer keeps every accepted socket open and unanswered until it is destroyed.
 */
#include "test_support.h"

#include <curl/curl.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tw::service::test {

std::string gzipped(std::string_view text)
{
    z_stream stream {};
    // Window bits of 15 + 16 make zlib write a gzip header and trailer rather than a zlib wrapper.
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound plus slack for the gzip framing lets one deflate call with Z_FINISH end the
    // stream.
    std::string out(deflateBound(&stream, text.size()) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        throw std::runtime_error("deflate");
    return out;
}

namespace {
// A listening socket on a free loopback port; throws with `what` when there is none.
int listenOnLoopback(int backlog, std::uint16_t& port, const char* what)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets bind pick a free port, which getsockname reads back; any failure closes the
    // socket before throwing.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, backlog) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        throw std::runtime_error(what);
    }
    port = ntohs(address.sin_port);
    return listener;
}
} // namespace

RepositoryServer::RepositoryServer()
{
    m_listener = listenOnLoopback(64, m_port, "repository server cannot listen");
    m_wakeup = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

RepositoryServer::~RepositoryServer()
{
    // Releasing first lets a held answer return at once; otherwise the thread could sit out its
    // two-minute wait and the join would wait with it.
    release();
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_wakeup, &one, sizeof one);
    m_thread.join();
    ::close(m_listener);
    ::close(m_wakeup);
}

void RepositoryServer::put(const std::string& path, File file)
{
    std::lock_guard lock(m_mutex);
    m_files[path] = std::move(file);
}

void RepositoryServer::hold(const std::string& path)
{
    std::lock_guard lock(m_mutex);
    m_held = path;
}

void RepositoryServer::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_held.clear();
    }
    m_released.notify_all();
}

std::string RepositoryServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

int RepositoryServer::hits(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_hits.find(path);
    return found == m_hits.end() ? 0 : found->second;
}

void RepositoryServer::run()
{
    for (;;) {
        pollfd descriptors[2] = { { m_wakeup, POLLIN, 0 }, { m_listener, POLLIN, 0 } };
        if (::poll(descriptors, 2, -1) < 0)
            continue;
        // The wakeup is checked first, so the thread stops even with connections queued; a failed
        // poll, as on EINTR, is retried.
        if (descriptors[0].revents)
            return;
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket >= 0) {
            answer(socket);
            ::close(socket);
        }
    }
}

void RepositoryServer::answer(int socket)
{
    std::string request;
    char chunk[4096];
    // Only the request head is read, up to 64 KiB; a body is never read, and a peer that closes
    // first gets no answer.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 64 * 1024) {
        const ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
        if (got <= 0)
            return;
        request.append(chunk, static_cast<std::size_t>(got));
    }
    const std::size_t start = request.find(' ') + 1;
    // The path lies between the first and second spaces of the request line: "/good/Packages" for
    // "GET /good/Packages HTTP/1.1".
    const std::string path = request.substr(start, request.find(' ', start) - start);
    File file { 404, "not here", {} };
    {
        std::unique_lock lock(m_mutex);
        // Counted before waiting, so hits() shows a held request has arrived; only a request for
        // the held path itself waits.
        ++m_hits[path];
        m_released.wait_for(lock, std::chrono::minutes(2), [&] { return m_held != path; });
        if (auto found = m_files.find(path); found != m_files.end())
            file = found->second;
    }
    // Connection: close matches the socket being closed after every answer.
    std::string response = "HTTP/1.1 " + std::to_string(file.status) + " X\r\nContent-Length: " + std::to_string(file.body.size())
        + "\r\nConnection: close\r\n";
    if (!file.location.empty())
        response += "Location: " + file.location + "\r\n";
    response += "\r\n" + file.body;
    std::string_view rest = response;
    while (!rest.empty()) {
        // Loops over partial sends; MSG_NOSIGNAL turns a vanished peer into an error instead of
        // SIGPIPE.
        const ssize_t sent = ::send(socket, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0)
            return;
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
}

SilentServer::SilentServer()
{
    m_listener = listenOnLoopback(1024, m_port, "silent server cannot listen");
    m_wakeup = ::eventfd(0, EFD_CLOEXEC);
    m_thread = std::thread([this] { run(); });
}

SilentServer::~SilentServer()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(m_wakeup, &one, sizeof one);
    m_thread.join();
    // Closed only after the thread has stopped, so nothing is added meanwhile; closing them ends
    // the clients' waits.
    for (const int socket : m_held)
        ::close(socket);
    ::close(m_listener);
    ::close(m_wakeup);
}

void SilentServer::run()
{
    for (;;) {
        pollfd descriptors[2] = { { m_wakeup, POLLIN, 0 }, { m_listener, POLLIN, 0 } };
        if (::poll(descriptors, 2, -1) < 0)
            continue;
        if (descriptors[0].revents)
            return;
        const int socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_held.push_back(socket);
        }
        m_connected.notify_all();
    }
}

std::size_t SilentServer::waitForConnections(std::size_t count)
{
    std::unique_lock lock(m_mutex);
    // Gives up at kHangGuard, possibly with fewer than count.
    m_connected.wait_for(lock, tw::test::kHangGuard, [&] { return m_held.size() >= count; });
    return m_held.size();
}

std::string SilentServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

const Certificates& testCertificates()
{
    // Made on first use, removed when the test process ends.
    struct Made : Certificates {
        ~Made() { std::filesystem::remove_all(directory); }
    };
    // A function-local static is made once even with several threads, and made again on the next
    // call if making it threw; Made's destructor removes the directory at exit.
    static const Made certificates = [] {
        char pattern[] = "/tmp/tw-service-certs-XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp");
        const std::string command = std::string("bash '") + TW_SOURCE_DIR + "/tests/support/make_test_certificates.sh' '" + pattern + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("cannot make test certificates");
        Made made;
        made.directory = pattern;
        return made;
    }();
    return certificates;
}

namespace {
size_t collect(char* data, size_t size, size_t count, void* context)
{
    static_cast<std::string*>(context)->append(data, size * count);
    // Returning less than size * count would make libcurl abort the transfer.
    return size * count;
}
}

HttpsAnswer httpsRequest(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
    const HttpsOptions& options)
{
    HttpsAnswer answer;
    CURL* curl = curl_easy_init();
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + target;
    // A header with nothing after the colon removes libcurl's default Content-Type from a POST.
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type:");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, testCertificates().ca().c_str());
    // Keeps libcurl's time-outs from using signals, which do not mix with the threads these tests
    // run.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy keeps proxy settings from the environment from diverting loopback requests.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.timeoutSeconds);
    const std::string source = "host!" + options.sourceAddress;
    if (!options.sourceAddress.empty())
        curl_easy_setopt(curl, CURLOPT_INTERFACE, source.c_str());
    if (!options.tls12Ciphers.empty()) {
        // Minimum and maximum both at 1.2 allow TLS 1.2 alone.
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
        curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, options.tls12Ciphers.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
    if (method == "POST") {
        // With the size given, a body holding zero bytes, as gzip data can, is sent whole instead
        // of measured with strlen.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // On any failure, time-out included, status stays 0 while body keeps whatever arrived.
    if (curl_easy_perform(curl) == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return answer;
}

} // namespace tw::service::test
