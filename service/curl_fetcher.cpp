/*
 * Runs HTTP and HTTPS fetches on the event loop through libcurl's multi interface. fetch() sets up
 * an easy handle, adds it to the multi handle and keeps its Transfer in m_transfers, keyed by the
 * handle. libcurl says which sockets to watch (onSocket) and when to wake (onTimer). Socket
 * readiness and timer expiry both go through curl_multi_socket_action, then collectFinished hands
 * each ended handle to finish(), which releases it and calls done. Body bytes pass through
 * writeBody, which checks the status and the byte bound before the sink sees them, and every
 * connection is opened through openSocket, which applies the address check.
 */
#include "service/curl_fetcher.h"

#include "service/address_filter.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <vector>

namespace tw::service {

// State reached by libcurl's callbacks through a raw pointer; it lives behind a unique_ptr, so its
// address stays fixed when the pointer is moved into m_transfers.
struct CurlFetcher::Transfer {
    CURL* curl;
    Sink sink;
    Done done;
    std::size_t maxBytes;
    // Counts the bytes already given to the sink, so the bound holds whatever length the server
    // announces.
    std::size_t received { 0 };
    bool allowPrivate;
    std::uint16_t publicLoopbackPort;
};

namespace {

bool isPublicLoopbackPortForTests(const curl_sockaddr& address, std::uint16_t port)
{
    if (port == 0 || address.family != AF_INET || address.addrlen < sizeof(sockaddr_in))
        return false;
    sockaddr_in in;
    std::memcpy(&in, &address.addr, sizeof in);
    return ntohl(in.sin_addr.s_addr) == INADDR_LOOPBACK && ntohs(in.sin_port) == port;
}

// Returning anything but bytes makes libcurl end the transfer with a write error, so each refusal
// here ends in done(false). Example: maxBytes 100 and received 90 leave room for 10, so a 20-byte
// chunk is refused. received never exceeds maxBytes, so the subtraction cannot wrap.
template<typename Transfer>
size_t writeBody(char* data, size_t size, size_t count, void* context)
{
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t bytes = size * count;
    // The body of an error answer is never taken for an index.
    long status = 0;
    if (curl_easy_getinfo(transfer.curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 || status > 299)
        return 0;
    if (bytes > transfer.maxBytes - transfer.received)
        return 0;
    transfer.received += bytes;
    return transfer.sink(std::string_view(data, bytes)) ? bytes : 0;
}

// Every connection, to the first host and to each redirect's, is judged by the address it really goes
// to, so a name that resolves to an inside address (or rebinds to one) is refused all the same.
template<typename Transfer>
curl_socket_t openSocket(void* context, curlsocktype purpose, curl_sockaddr* address)
{
    const auto& transfer = *static_cast<Transfer*>(context);
    // Only sockets for a transfer's own connection are made here; any other purpose gets none.
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKET_BAD;
    if (!transfer.allowPrivate && !isPublicLoopbackPortForTests(*address, transfer.publicLoopbackPort)
        && !mayFetchFrom(&address->addr, address->addrlen))
        return CURL_SOCKET_BAD;
    // Only IPv4 and IPv6 sockets are created, whatever family the address check let through.
    if (address->family != AF_INET && address->family != AF_INET6)
        return CURL_SOCKET_BAD;
    // SOCK_CLOEXEC keeps the descriptor out of programs the service starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// curl_global_init has to run before any handle is made, and only once, even when fetchers are
// built on several threads.
void initializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

CurlFetcher::CurlFetcher(EventLoop& loop, FetchSettings settings)
    : m_loop(loop)
    , m_settings(settings)
    , m_timer(loop, [this] {
        // When libcurl's timeout falls due, CURL_SOCKET_TIMEOUT lets it do its timed work, such as
        // timeouts and new connections, and transfers that ended are collected.
        int running = 0;
        curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
        collectFinished();
    })
{
    initializeCurlOnce();
    m_multi = curl_multi_init();
    // These callbacks, with this as their context, are how libcurl asks for sockets to be watched
    // and for the timer to be set.
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, onSocket);
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, onTimer);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
}

// Each handle leaves the multi handle before its cleanup. The callbacks are unset before the
// watches and the multi handle are freed, so libcurl's own cleanup cannot reach them.
CurlFetcher::~CurlFetcher()
{
    for (auto& [easy, transfer] : m_transfers) {
        curl_multi_remove_handle(m_multi, transfer->curl);
        curl_easy_cleanup(transfer->curl);
    }
    m_transfers.clear();
    curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, nullptr);
    m_sockets.clear();
    curl_multi_cleanup(m_multi);
}

void CurlFetcher::fetch(const std::string& url, std::size_t maxBytes, std::chrono::steady_clock::time_point deadline, Sink sink, Done done)
{
    // Each transfer gets what is left of the deadline at most.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline already past (left 0 or less) makes no handle. The failure is posted, so done
    // never runs inside fetch().
    CURL* curl = left.count() > 0 ? curl_easy_init() : nullptr;
    if (!curl) {
        m_loop.post([done = std::move(done)] { done(false); });
        return;
    }
    auto transfer = std::make_unique<Transfer>(Transfer { curl, std::move(sink), std::move(done), maxBytes, 0,
        m_settings.allowPrivateAddresses, m_settings.publicLoopbackPortForTests });
    // Caps each timeout by the time left: with 1500 ms left, the 10 s connect timeout and the 30 s
    // total both become 1500 ms.
    const auto milliseconds = [&](std::chrono::milliseconds wanted) { return static_cast<long>(std::min(wanted, left).count()); };
    // Lets libcurl refuse a body early when its announced size is over the bound; the min keeps a
    // very large size_t within curl_off_t.
    const curl_off_t maxFileSize = static_cast<curl_off_t>(std::min<std::size_t>(maxBytes, std::numeric_limits<curl_off_t>::max()));
    Transfer* context = transfer.get();

    // The chain stops at the first option that fails. FAILONERROR ends a 4xx or 5xx answer as an
    // error. A speed limit of 1 byte per second over stallTimeout seconds ends a transfer that
    // stalls. The protocol lists keep redirects to http and https.
    const bool ready = curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_MAXREDIRS, m_settings.maxRedirects) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        // A proxy from the environment would be the address checked instead of the repository's.
        && curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_USERAGENT, "tidewatch-service") == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(m_settings.connectTimeout)) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(m_settings.totalTimeout)) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_settings.stallTimeout.count())) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, maxFileSize) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket<Transfer>) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, context) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody<Transfer>) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_WRITEDATA, context) == CURLE_OK
        && curl_multi_add_handle(m_multi, curl) == CURLM_OK;
    // The handle is not in the multi handle, so cleanup alone releases it. done still goes through
    // post.
    if (!ready) {
        curl_easy_cleanup(curl);
        m_loop.post([done = std::move(transfer->done)] { done(false); });
        return;
    }
    m_transfers.emplace(curl, std::move(transfer));
}

// m_transfers is emptied before any done runs, so a done that calls fetch() starts a transfer this
// call leaves alone. Every handle is released before the first done.
void CurlFetcher::cancelAll()
{
    auto cancelled = std::move(m_transfers);
    m_transfers.clear();
    for (auto& [easy, transfer] : cancelled) {
        curl_multi_remove_handle(m_multi, transfer->curl);
        curl_easy_cleanup(transfer->curl);
    }
    for (auto& [easy, transfer] : cancelled)
        transfer->done(false);
}

void CurlFetcher::act(int socket, int events)
{
    int running = 0;
    curl_multi_socket_action(m_multi, socket, events, &running);
    collectFinished();
}

void CurlFetcher::collectFinished()
{
    // Taken from libcurl's queue first, then finished: finishing may start new transfers.
    std::vector<std::pair<void*, bool>> finished;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        long status = 0;
        // Fetched only when libcurl reports no error and the final status is 2xx.
        const bool fetched = message->data.result == CURLE_OK
            && curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 && status <= 299;
        finished.emplace_back(message->easy_handle, fetched);
    }
    for (const auto& [easy, fetched] : finished)
        finish(easy, fetched);
}

// A handle no longer in m_transfers is ignored. The entry is erased and the handle cleaned up
// before done runs, so done may start fetches or call cancelAll.
void CurlFetcher::finish(void* easy, bool fetched)
{
    auto found = m_transfers.find(easy);
    if (found == m_transfers.end())
        return;
    auto transfer = std::move(found->second);
    m_transfers.erase(found);
    curl_multi_remove_handle(m_multi, transfer->curl);
    curl_easy_cleanup(transfer->curl);
    transfer->done(fetched);
}

// CURL_POLL_REMOVE destroys the socket's watch. Otherwise a watch is made the first time a socket
// appears, and libcurl's wish is mapped to epoll: CURL_POLL_INOUT becomes EPOLLIN|EPOLLOUT.
// Readiness maps back, with EPOLLERR or EPOLLHUP reported as CURL_CSELECT_ERR. -1 tells libcurl
// the socket could not be watched.
int CurlFetcher::onSocket(void*, int socket, int what, void* self, void*)
{
    auto& fetcher = *static_cast<CurlFetcher*>(self);
    if (what == CURL_POLL_REMOVE) {
        fetcher.m_sockets.erase(socket);
        return 0;
    }
    auto& watch = fetcher.m_sockets[socket];
    if (!watch) {
        watch = std::make_unique<LoopWatch>(fetcher.m_loop, socket, [&fetcher, socket](std::uint32_t revents) {
            int events = 0;
            if (revents & EPOLLIN)
                events |= CURL_CSELECT_IN;
            if (revents & EPOLLOUT)
                events |= CURL_CSELECT_OUT;
            if (revents & (EPOLLERR | EPOLLHUP))
                events |= CURL_CSELECT_ERR;
            fetcher.act(socket, events);
        });
    }
    const std::uint32_t events = ((what & CURL_POLL_IN) ? EPOLLIN : 0u) | ((what & CURL_POLL_OUT) ? EPOLLOUT : 0u);
    return watch->watch(events) ? 0 : -1;
}

// A negative time means libcurl wants no timeout, so the timer is disarmed. 0 arms it for now, so
// it fires on the loop's next pass.
int CurlFetcher::onTimer(CURLM*, long milliseconds, void* self)
{
    auto& fetcher = *static_cast<CurlFetcher*>(self);
    if (milliseconds < 0)
        fetcher.m_timer.disarm();
    else
        fetcher.m_timer.arm(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
    return 0;
}

} // namespace tw::service
