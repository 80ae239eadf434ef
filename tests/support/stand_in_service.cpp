// A local stand-in for the update-check service, for tests: HTTPS on a loopback port.
//
//   stand_in_service --cert FILE --key FILE [--port N] [--host ADDR] [--salt1 S] [--salt2 S]
//                    [--record FILE] [--access-log FILE] [--mode MODE] [--mode-file FILE]
//
// It prints its port on stdout when ready. For POST /checkUpdatesV2.php?key=K it gunzips the body,
// parses the JSON, checks K against the client identifier (member "0") and the salts, appends the
// JSON to the record file (one request per line), then answers as the mode says. The mode file,
// when given, is re-read for every connection and overrides --mode. Modes:
//   count:N        200 {"updateCount":N}
//   answer:TEXT    200 with TEXT as the body
//   status:CODE    CODE with a short JSON body
//   silent         reads the request and never answers
//   mute           accepts the connection and never starts TLS
//   slow[:SECS]    200 with a 64-byte body, one byte every SECS seconds (2 by default)
//   endless        200 with a body that never ends
//   deep           200 with JSON arrays nested 100,000 deep
//   garbage        200 with bytes that are not JSON
//   redirect       302 to another path of this service
// The access log gets one JSON line per request: method, target, headers (lowercase names), status,
// and the time it arrived whole (seconds since 1970, the system clock).
#include "shared/digest.h"
#include "shared/names.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Checked before each read, so the head can exceed this by less than one 16384-byte buffer before
// it is refused.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// A declared Content-Length above this is refused before any more body bytes are read.
constexpr std::size_t kMaxBodyBytes = 8 * 1024 * 1024;
// Bounds the inflated JSON, so a small compressed body cannot expand without limit.
constexpr std::size_t kMaxJsonBytes = 16 * 1024 * 1024;
// For the deep mode: this many '[' followed by as many ']'.
constexpr int kDeepNesting = 100000;

// Filled once by parseOptions in main before any connection thread starts, and only read after
// that.
struct Options {
    std::string cert;
    std::string key;
    std::string host = "127.0.0.1";
    int port = 0;
    std::string salt1 = tw::names::kDefaultServiceKeySalt1;
    std::string salt2 = tw::names::kDefaultServiceKeySalt2;
    std::string record;
    std::string accessLog;
    // Used when no mode file is given, or when the mode file's first line is blank.
    std::string mode = "count:0";
    std::string modeFile;
};

Options g_options;
SSL_CTX* g_context = nullptr;
// Serialises appends to the record file and the access log across connection threads.
std::mutex g_logMutex;

struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // lowercase names
    std::string body;
};

// Each char goes through unsigned char, because tolower on a negative char value is undefined.
std::string lowercase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Example: "  Content-Length \r" gives "Content-Length"; a line of only whitespace gives "".
std::string trim(const std::string& text)
{
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return "";
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Called once per connection by serve, so a test can change behaviour between requests by
// rewriting the file. Only its first line counts, and a missing or blank file falls back to
// --mode.
std::string currentMode()
{
    if (!g_options.modeFile.empty()) {
        std::ifstream file(g_options.modeFile);
        std::string line;
        if (file && std::getline(file, line) && !trim(line).empty())
            return trim(line);
    }
    return g_options.mode;
}

// Opens, writes and closes the file for each line under the mutex, so lines from concurrent
// connections never interleave. An empty path turns that log off.
void appendLine(const std::string& path, const std::string& line)
{
    if (path.empty())
        return;
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fputc('\n', file);
        std::fclose(file);
    }
}

// The time is taken when this is called, which is after readRequest has returned the whole
// request. The line also carries the body length as bodyBytes. The silent mode logs status 0
// because no status is ever sent.
void logAccess(const Request& request, int status)
{
    const std::chrono::duration<double> arrived = std::chrono::system_clock::now().time_since_epoch();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("method");
    writer.String(request.method.c_str(), static_cast<rapidjson::SizeType>(request.method.size()));
    writer.Key("target");
    writer.String(request.target.c_str(), static_cast<rapidjson::SizeType>(request.target.size()));
    writer.Key("headers");
    writer.StartObject();
    for (const auto& [name, value] : request.headers) {
        writer.Key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
        writer.String(value.c_str(), static_cast<rapidjson::SizeType>(value.size()));
    }
    writer.EndObject();
    writer.Key("bodyBytes");
    writer.Uint64(request.body.size());
    writer.Key("status");
    writer.Int(status);
    writer.Key("time");
    writer.Double(arrived.count());
    writer.EndObject();
    appendLine(g_options.accessLog, buffer.GetString());
}

// SSL_write takes an int length, so the bytes go in pieces of at most 1 MiB. A failed write, for
// example to a peer that has closed, returns false, and the slow and endless modes stop on it.
bool writeAll(SSL* ssl, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        const int written = SSL_write(ssl, bytes.data() + done, chunk);
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// With no contentLength, no Content-Length header is sent, so the body ends only when the
// connection closes; the endless mode relies on this. extra must be whole header lines, each
// ending in CRLF.
std::string head(int status, const char* reason, std::optional<std::size_t> contentLength, const std::string& extra = "")
{
    std::ostringstream out;
    out << "HTTP/1.1 " << status << ' ' << reason << "\r\n";
    out << "Content-Type: application/json\r\n";
    if (contentLength)
        out << "Content-Length: " << *contentLength << "\r\n";
    out << extra << "Connection: close\r\n\r\n";
    return out.str();
}

// Codes not listed here, such as those from status:CODE, get the reason "Status".
const char* reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

void respond(SSL* ssl, int status, const std::string& body, const std::string& extra = "")
{
    writeAll(ssl, head(status, reasonOf(status), body.size(), extra) + body);
}

// Reads one request: the head up to its blank line, then a body of Content-Length bytes.
std::optional<Request> readRequest(SSL* ssl)
{
    std::string data;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    // Keeps reading until the blank line that ends the head; any body bytes that arrive in the
    // same reads stay in data.
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHeadBytes)
            return std::nullopt;
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(got));
    }
    Request request;
    // The head is split on '\n', and trim removes each line's '\r'.
    std::istringstream lines(data.substr(0, headEnd));
    std::string line;
    if (!std::getline(lines, line))
        return std::nullopt;
    std::istringstream requestLine(trim(line));
    std::string version;
    if (!(requestLine >> request.method >> request.target >> version))
        return std::nullopt;
    // Any header line without a colon rejects the whole request. A repeated header keeps its last
    // value.
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        request.headers[lowercase(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    // Chunked or other transfer encodings are refused, since only Content-Length framing is read.
    if (request.headers.count("transfer-encoding"))
        return std::nullopt;
    std::size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        // stoull throws on text that is not a number, which becomes a refusal.
        try {
            length = std::stoull(it->second);
        } catch (...) {
            return std::nullopt;
        }
    }
    if (length > kMaxBodyBytes)
        return std::nullopt;
    // Bytes read together with the head are the start of the body.
    request.body = data.substr(headEnd + 4);
    while (request.body.size() < length) {
        const int got = SSL_read(ssl, buffer, sizeof buffer);
        if (got <= 0)
            return std::nullopt;
        request.body.append(buffer, static_cast<std::size_t>(got));
    }
    // If a peer sends more than Content-Length bytes within the same reads, the body is too long
    // and the request is refused.
    if (request.body.size() != length)
        return std::nullopt;
    return request;
}

// One gzip member, nothing after it, at most kMaxJsonBytes once inflated.
std::optional<std::string> gunzip(const std::string& compressed)
{
    z_stream stream {};
    // 16 + MAX_WBITS makes zlib expect a gzip header and trailer, not a bare zlib stream.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[65536];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
        // Going past the limit forces an error status, which ends the loop and fails the result.
        if (out.size() > kMaxJsonBytes)
            result = Z_MEM_ERROR;
        // Z_BUF_ERROR with no input left means the input ended before the gzip stream did, as with
        // a truncated body.
        if (result == Z_BUF_ERROR && stream.avail_in == 0)
            break;
    }
    // Z_STREAM_END with input still left means bytes follow the first member, and this is refused
    // too.
    const bool complete = result == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    if (!complete)
        return std::nullopt;
    return out;
}

// Example: target "/checkUpdatesV2.php?a=1&key=abc" with name "key" gives "abc". The first match
// wins, no percent-decoding is done, and a missing query or name gives "".
std::string queryValue(const std::string& target, const std::string& name)
{
    const auto question = target.find('?');
    if (question == std::string::npos)
        return "";
    std::istringstream query(target.substr(question + 1));
    std::string pair;
    while (std::getline(query, pair, '&')) {
        // Comparing against name plus '=' keeps "keyx=1" from matching "key".
        if (pair.compare(0, name.size() + 1, name + "=") == 0)
            return pair.substr(name.size() + 1);
    }
    return "";
}

// Checks the request of a check; returns the status to answer with when it is refused.
std::optional<int> refusal(const Request& request)
{
    if (request.method != "POST")
        return 400;
    const auto json = gunzip(request.body);
    if (!json)
        return 400;
    rapidjson::Document document;
    // The iterative parser does not recurse, so deeply nested JSON in a request does not grow the
    // stack.
    document.Parse<rapidjson::kParseIterativeFlag>(json->data(), json->size());
    if (document.HasParseError() || !document.IsObject())
        return 400;
    if (!document.HasMember("0") || !document["0"].IsString())
        return 400;
    // The expected key is the MD5String of salt1, then the client identifier from member "0", then
    // salt2.
    const std::string expected = tw::MD5String(g_options.salt1 + document["0"].GetString() + g_options.salt2);
    if (queryValue(request.target, "key") != expected)
        return 403;
    // Only accepted requests reach the record file, one inflated JSON text per line.
    appendLine(g_options.record, *json);
    return std::nullopt;
}

// Blocks until the peer goes away.
void waitForPeerToLeave(SSL* ssl)
{
    // Reads and discards whatever arrives until SSL_read returns 0 or less, which happens when the
    // peer closes or on an error.
    char buffer[4096];
    while (SSL_read(ssl, buffer, sizeof buffer) > 0) { }
}

void answer(SSL* ssl, const Request& request, const std::string& mode)
{
    // Example: "slow:3" gives kind "slow" and argument "3"; "silent" has no colon, so its argument
    // is "".
    const auto colon = mode.find(':');
    const std::string kind = mode.substr(0, colon);
    const std::string argument = colon == std::string::npos ? "" : mode.substr(colon + 1);
    if (kind == "count") {
        logAccess(request, 200);
        // The argument goes into the body as written, so a test can send any token as the count.
        respond(ssl, 200, "{\"updateCount\":" + argument + "}");
    } else if (kind == "answer") {
        logAccess(request, 200);
        respond(ssl, 200, argument);
    } else if (kind == "status") {
        // atoi gives 0 for text that is not a number.
        const int status = std::atoi(argument.c_str());
        logAccess(request, status);
        respond(ssl, status, "{\"error\":\"the service is having a bad day\"}");
    } else if (kind == "silent") {
        logAccess(request, 0);
        waitForPeerToLeave(ssl);
    } else if (kind == "slow") {
        // Plain "slow" waits 2 seconds per byte; a value below 1, or text that is not a number, is
        // raised to 1.
        const int seconds = argument.empty() ? 2 : std::max(1, std::atoi(argument.c_str()));
        logAccess(request, 200);
        const std::string body = "{\"updateCount\":1,\"padding\":\"" + std::string(35, 'x') + "\"}";
        // The head, with the full Content-Length, goes out at once, so the client sees a valid
        // response start before the body trickles in.
        if (!writeAll(ssl, head(200, "OK", body.size())))
            return;
        for (char byte : body) {
            if (!writeAll(ssl, std::string(1, byte)))
                return;
            // The sleep follows every byte, the last one included, so closing is also delayed by
            // SECS.
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
        }
    } else if (kind == "endless") {
        logAccess(request, 200);
        if (!writeAll(ssl, head(200, "OK", std::nullopt)))
            return;
        // Each block is 16384 bytes, a complete JSON array of spaces. The loop ends only when a
        // write fails, normally because the client has closed.
        const std::string block = "[" + std::string(16382, ' ') + "]";
        while (writeAll(ssl, block)) { }
    } else if (kind == "deep") {
        logAccess(request, 200);
        respond(ssl, 200, std::string(kDeepNesting, '[') + std::string(kDeepNesting, ']'));
    } else if (kind == "garbage") {
        logAccess(request, 200);
        // The length is given because the literal holds a zero byte, where a constructor taking
        // only a const char* would stop.
        respond(ssl, 200, std::string("\x1f\x8b\0<html>not json\xff\xfe", 20));
    } else if (kind == "redirect") {
        logAccess(request, 302);
        // The Location path is answered by serve with 404.
        respond(ssl, 302, "{}", "Location: /moved\r\n");
    } else {
        logAccess(request, 500);
        respond(ssl, 500, "{\"error\":\"unknown mode\"}");
    }
}

void serve(int fd)
{
    // The mode is read once, before the handshake, so a new mode file takes effect from the next
    // connection.
    const std::string mode = currentMode();
    if (mode == "mute") {
        // Holds the connection open without a TLS handshake until the client gives up.
        pollfd waiter { fd, POLLIN, 0 };
        char byte;
        // poll with no timeout waits for data. MSG_PEEK returning 0 shows the client has closed,
        // and anything the client sends, such as its TLS hello, is read one byte at a time and
        // dropped.
        while (::poll(&waiter, 1, -1) > 0 && ::recv(fd, &byte, 1, MSG_PEEK) > 0)
            ::recv(fd, &byte, 1, 0);
        ::close(fd);
        return;
    }
    SSL* ssl = SSL_new(g_context);
    // If SSL_new, SSL_set_fd or the handshake fails, nothing is answered, and the SSL object is
    // still freed and the socket closed below.
    if (ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1) {
        // A malformed or oversized request gets no HTTP answer, only the TLS shutdown and the
        // close.
        if (auto request = readRequest(ssl)) {
            // Routing uses the target without its query; a target with no '?' is taken whole.
            const std::string path = request->target.substr(0, request->target.find('?'));
            if (path == "/checkUpdatesV2.php") {
                // Refused requests are logged with their status and never reach the mode.
                if (auto status = refusal(*request)) {
                    logAccess(*request, *status);
                    respond(ssl, *status, "{\"error\":\"refused\"}");
                } else {
                    answer(ssl, *request, mode);
                }
            } else {
                logAccess(*request, 404);
                respond(ssl, 404, "{\"error\":\"not found\"}");
            }
        }
        // Sends the TLS close notification before the socket is closed.
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
}

bool parseOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        // Every option takes a value, so an option in last place with nothing after it fails the
        // parse.
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (option == "--cert")
            g_options.cert = value;
        else if (option == "--key")
            g_options.key = value;
        else if (option == "--host")
            g_options.host = value;
        else if (option == "--port")
            g_options.port = std::atoi(value.c_str());
        else if (option == "--salt1")
            g_options.salt1 = value;
        else if (option == "--salt2")
            g_options.salt2 = value;
        else if (option == "--record")
            g_options.record = value;
        else if (option == "--access-log")
            g_options.accessLog = value;
        else if (option == "--mode")
            g_options.mode = value;
        else if (option == "--mode-file")
            g_options.modeFile = value;
        else
            return false;
    }
    // Only --cert and --key are required.
    return !g_options.cert.empty() && !g_options.key.empty();
}

} // namespace

int main(int argc, char** argv)
{
    if (!parseOptions(argc, argv)) {
        std::fprintf(stderr, "usage: stand_in_service --cert FILE --key FILE [--port N] [--host ADDR] [--salt1 S] "
                             "[--salt2 S] [--record FILE] [--access-log FILE] [--mode MODE] [--mode-file FILE]\n");
        return 2;
    }
    // With SIGPIPE ignored, writing to a peer that has closed makes SSL_write fail instead of
    // killing the process, which the slow and endless modes depend on.
    std::signal(SIGPIPE, SIG_IGN);

    g_context = SSL_CTX_new(TLS_server_method());
    // Accepts TLS 1.2 and later; the certificate chain and the private key must match, or the
    // server exits.
    if (!g_context || SSL_CTX_set_min_proto_version(g_context, TLS1_2_VERSION) != 1
        || SSL_CTX_use_certificate_chain_file(g_context, g_options.cert.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(g_context, g_options.key.c_str(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(g_context) != 1) {
        ERR_print_errors_fp(stderr);
        return 1;
    }

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(g_options.port));
    if (::inet_pton(AF_INET, g_options.host.c_str(), &address.sin_addr) != 1
        || (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "stand_in_service: --host must be an IPv4 loopback address\n");
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("stand_in_service");
        return 1;
    }
    // The printed port tells the test the server is ready. It is flushed because stdout may be a
    // buffered pipe.
    std::printf("%u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Each connection gets its own detached thread, so a silent, slow, endless or mute
        // connection does not hold up the others.
        std::thread(serve, fd).detach();
    }
}
