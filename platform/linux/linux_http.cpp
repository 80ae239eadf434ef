#include "platform/linux/linux_http.h"

#include "platform/linux/device_root.h"
#include "platform/linux/lazy_trust_store.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdint>
#include <malloc.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>

namespace tw {

namespace {

// The trust store of the device replaces the host's when present.
constexpr const char* kDeviceTrustStore = "/etc/ssl/certs/ca-certificates.crt";
// A device's store is about 220 KB. A larger one (or one that is not a plain regular file) is left
// to libcurl to load whole, as any CA file.
constexpr std::size_t kLazyTrustStoreLimit = 1024 * 1024;

// Hands the device's trust store to the exchange's TLS context to be read issuer by issuer.
CURLcode useLazyTrustStore(CURL*, void* sslContext, void*)
{
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    return addLazyTrustStore(store, kDeviceTrustStore, kLazyTrustStoreLimit) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

bool hasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool isHttpsURL(const std::string& url)
{
    CURLU* parsed = curl_url();
    if (!parsed)
        return false;
    char* scheme = nullptr;
    bool https = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK
        && curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme
        && std::string_view(scheme) == "https";
    curl_free(scheme);
    curl_url_cleanup(parsed);
    return https;
}

struct Sink {
    std::string body;
    std::size_t maxBytes = 0;
    bool overLimit = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* userdata)
{
    auto* sink = static_cast<Sink*>(userdata);
    const size_t bytes = size * count;
    // Returning less than was given aborts the transfer: the body is over its limit.
    if (bytes > sink->maxBytes - sink->body.size()) {
        sink->overLimit = true;
        return 0;
    }
    try {
        sink->body.append(data, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

// libcurl's low-speed check averages over a window of several seconds, so a quiet spell right after
// the request was sent counts as busy for a while; the idle time-out here counts from the last byte.
struct Progress {
    const std::atomic<bool>* aborting = nullptr;
    std::chrono::steady_clock::duration idleTimeout {};
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
    curl_off_t moved = 0;
    bool idleTimedOut = false;
};

int checkProgress(void* userdata, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto* progress = static_cast<Progress*>(userdata);
    if (progress->aborting->load())
        return 1;
    const auto now = std::chrono::steady_clock::now();
    if (downloaded + uploaded != progress->moved) {
        progress->moved = downloaded + uploaded;
        progress->lastMove = now;
    }
    if (now - progress->lastMove < progress->idleTimeout)
        return 0;
    progress->idleTimedOut = true;
    return 1;
}

HttpFailure failureOf(CURLcode code, long osError, const Sink& sink, const Progress& progress)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return HttpFailure::Offline;
    case CURLE_COULDNT_CONNECT:
        if (osError == ECONNREFUSED)
            return HttpFailure::Refused;
        if (osError == ETIMEDOUT)
            return HttpFailure::TimedOut;
        return HttpFailure::Offline; // no route, network down
    case CURLE_OPERATION_TIMEDOUT:
        return HttpFailure::TimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
        return progress.idleTimedOut ? HttpFailure::TimedOut : HttpFailure::Other;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return HttpFailure::Certificate;
    case CURLE_FILESIZE_EXCEEDED:
        return HttpFailure::TooLarge;
    case CURLE_WRITE_ERROR:
        return sink.overLimit ? HttpFailure::TooLarge : HttpFailure::Other;
    default:
        return HttpFailure::Other;
    }
}

struct HeaderList {
    curl_slist* list = nullptr;
    bool failed = false;
    void append(const std::string& line)
    {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown)
            list = grown;
        else
            failed = true;
    }
    ~HeaderList() { curl_slist_free_all(list); }
};

} // namespace

LinuxHttpTransport::LinuxHttpTransport(RunLoop& loop, std::chrono::seconds connectTimeout, std::chrono::seconds idleTimeout,
    std::chrono::seconds totalTimeout)
    : m_loop(loop)
    , m_connectTimeout(connectTimeout)
    , m_idleTimeout(idleTimeout)
    , m_totalTimeout(totalTimeout)
{
    static std::once_flag initialized;
    std::call_once(initialized, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

LinuxHttpTransport::~LinuxHttpTransport()
{
    // libcurl asks the progress callback at least once a second, so every transfer stops soon.
    m_aborting = true;
    for (auto& exchange : m_exchanges)
        exchange->thread.join();
}

void LinuxHttpTransport::reapFinished()
{
    std::erase_if(m_exchanges, [](const std::unique_ptr<Exchange>& exchange) {
        if (!exchange->finished)
            return false;
        exchange->thread.join();
        return true;
    });
}

void LinuxHttpTransport::send(HttpRequest request, std::size_t maxBodyBytes, Completion completion)
{
    reapFinished();
    if (!isHttpsURL(request.url)) {
        m_loop.post([completion = std::move(completion)] { completion(HttpOutcome {}); });
        return;
    }
    auto exchange = std::make_unique<Exchange>();
    Exchange* running = exchange.get();
    // The completion lives in a shared slot so that it survives a thread that could not start.
    auto slot = std::make_shared<Completion>(std::move(completion));
    try {
        exchange->thread = std::thread([this, running, slot, request = std::move(request), maxBodyBytes] {
            HttpOutcome outcome;
            try {
                outcome = perform(request, maxBodyBytes);
            } catch (...) {
                outcome = HttpOutcome {};
            }
            RunLoop* loop = &m_loop;
            m_loop.post([slot, loop, outcome = std::move(outcome)]() mutable {
                (*slot)(std::move(outcome));
                // The exchange and the check's request are gone: once the loop has also done what
                // the answer queued, the memory they used goes back to the system while idle.
                loop->postWhenIdle([] { malloc_trim(0); });
            });
            running->finished = true;
        });
    } catch (...) {
        m_loop.post([slot] { (*slot)(HttpOutcome {}); });
        return;
    }
    m_exchanges.push_back(std::move(exchange));
}

HttpOutcome LinuxHttpTransport::perform(const HttpRequest& request, std::size_t maxBodyBytes) const
{
    HttpOutcome failed;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle || m_aborting)
        return failed;
    CURL* curl = handle.get();

    // Only the request's own headers go out. libcurl would add Accept, a form Content-Type for a
    // POST body and "Expect: 100-continue" for a large one; an empty value removes each of them.
    HeaderList headers;
    bool named[3] = { false, false, false };
    const char* added[3] = { "Accept", "Content-Type", "Expect" };
    for (const auto& [name, value] : request.headers) {
        if (name.empty() || hasLineBreak(name) || hasLineBreak(value) || name.find(':') != std::string::npos)
            return failed;
        for (int i = 0; i < 3; ++i)
            named[i] = named[i] || equalsIgnoringCase(name, added[i]);
        // "Name;" is libcurl's way to send a header with an empty value.
        headers.append(value.empty() ? name + ";" : name + ": " + value);
    }
    for (int i = 0; i < 3; ++i) {
        if (!named[i])
            headers.append(std::string(added[i]) + ":");
    }
    if (headers.failed)
        return failed;

    Sink sink;
    sink.maxBytes = maxBodyBytes;
    Progress progress;
    progress.aborting = &m_aborting;
    progress.idleTimeout = m_idleTimeout;
    const curl_off_t maxFileSize = maxBodyBytes > static_cast<std::size_t>(LLONG_MAX) ? LLONG_MAX : static_cast<curl_off_t>(maxBodyBytes);

    bool ok = curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        // The host layer reads no environment of its own: no proxy from http_proxy and friends.
        && curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_connectTimeout.count() * 1000)) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_idleTimeout.count())) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(m_totalTimeout.count() * 1000)) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, maxFileSize) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkProgress) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress) == CURLE_OK
        && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK;

    // Parsing a whole store of ~150 certificates would cost most of the check's CPU: a plain file
    // is read one issuer at a time, with no CA file or directory for libcurl to load. A store
    // libcurl kept between exchanges would keep the lookup: it keeps none (an easy handle lives
    // for one exchange anyway).
    const std::string trustStore = hostPath(kDeviceTrustStore);
    struct stat info;
    if (ok && ::lstat(trustStore.c_str(), &info) == 0 && S_ISREG(info.st_mode)
        && static_cast<std::uint64_t>(info.st_size) <= kLazyTrustStoreLimit) {
        ok = curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr) == CURLE_OK
            && curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK
            && curl_easy_setopt(curl, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK
            && curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, useLazyTrustStore) == CURLE_OK;
    } else if (ok && ::stat(trustStore.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        ok = curl_easy_setopt(curl, CURLOPT_CAINFO, trustStore.c_str()) == CURLE_OK
            && curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    }

    if (ok && request.method == "POST") {
        ok = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) == CURLE_OK
            && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    } else if (ok && request.method != "GET") {
        if (request.method.empty() || hasLineBreak(request.method))
            return failed;
        ok = curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
        if (ok && !request.body.empty()) {
            ok = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) == CURLE_OK
                && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
        }
    }
    if (!ok)
        return failed;
    const CURLcode performed = curl_easy_perform(curl);
    if (performed != CURLE_OK) {
        long osError = 0;
        if (curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osError) != CURLE_OK)
            osError = 0;
        failed.failure = failureOf(performed, osError, sink, progress);
        return failed;
    }

    long status = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 0)
        return failed;
    HttpOutcome outcome;
    outcome.status = status;
    outcome.body = std::move(sink.body);
    outcome.failure = HttpFailure::None;
    return outcome;
}

} // namespace tw
