#include "service/curl_fetcher.h"

#include "service/address_filter.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tw::service {

namespace {

struct Transfer {
    CURL* curl;
    const Fetcher::Sink* sink;
    std::size_t maxBytes;
    std::size_t received { 0 };
    bool allowPrivate;
    std::uint16_t publicLoopbackPort;
    const std::atomic<bool>* stopping;
};

bool isPublicLoopbackPortForTests(const curl_sockaddr& address, std::uint16_t port)
{
    if (port == 0 || address.family != AF_INET || address.addrlen < sizeof(sockaddr_in))
        return false;
    sockaddr_in in;
    std::memcpy(&in, &address.addr, sizeof in);
    return ntohl(in.sin_addr.s_addr) == INADDR_LOOPBACK && ntohs(in.sin_port) == port;
}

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
    return (*transfer.sink)(std::string_view(data, bytes)) ? bytes : 0;
}

// Every connection, to the first host and to each redirect's, is judged by the address it really goes
// to, so a name that resolves to an inside address (or rebinds to one) is refused all the same.
curl_socket_t openSocket(void* context, curlsocktype purpose, curl_sockaddr* address)
{
    const auto& transfer = *static_cast<Transfer*>(context);
    if (purpose != CURLSOCKTYPE_IPCXN)
        return CURL_SOCKET_BAD;
    if (!transfer.allowPrivate && !isPublicLoopbackPortForTests(*address, transfer.publicLoopbackPort)
        && !mayFetchFrom(&address->addr, address->addrlen))
        return CURL_SOCKET_BAD;
    if (address->family != AF_INET && address->family != AF_INET6)
        return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

int checkProgress(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto& transfer = *static_cast<Transfer*>(context);
    return transfer.stopping && transfer.stopping->load() ? 1 : 0;
}

void initializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

CurlFetcher::CurlFetcher(FetchSettings settings, const std::atomic<bool>* stopping)
    : m_settings(settings)
    , m_stopping(stopping)
    , m_deadline(std::chrono::steady_clock::now() + settings.repositoryBudget)
{
    initializeCurlOnce();
    m_curl = curl_easy_init();
}

CurlFetcher::~CurlFetcher()
{
    if (m_curl)
        curl_easy_cleanup(m_curl);
}

bool CurlFetcher::fetch(const std::string& url, std::size_t maxBytes, const Sink& sink)
{
    // Each transfer gets what is left of the repository's budget at most.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now());
    if (!m_curl || (m_stopping && m_stopping->load()) || left.count() <= 0)
        return false;
    CURL* curl = m_curl;
    curl_easy_reset(curl); // keeps the connection cache, forgets the last transfer's options
    Transfer transfer { curl, &sink, maxBytes, 0, m_settings.allowPrivateAddresses, m_settings.publicLoopbackPortForTests, m_stopping };
    const auto milliseconds = [&](std::chrono::milliseconds wanted) { return static_cast<long>(std::min(wanted, left).count()); };
    const curl_off_t maxFileSize = static_cast<curl_off_t>(std::min<std::size_t>(maxBytes, std::numeric_limits<curl_off_t>::max()));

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
        && curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, openSocket) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &transfer) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkProgress) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
    if (!ready || curl_easy_perform(curl) != CURLE_OK)
        return false;
    long status = 0;
    return curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 && status <= 299;
}

} // namespace tw::service
