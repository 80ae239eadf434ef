/*
 * Runs a private redis-server for one test and talks to it over a Unix socket. The constructor
 * makes a temporary directory for the socket and log. start forks and execs the server there, then
 * polls with PING until it answers. kill ends the server with SIGKILL and reaps it. command opens
 * a fresh connection for each call and turns the reply into text. The destructor kills the server
 * before it removes the directory.
 */
#include "redis_support.h"

#include "tests/support/hang_guard.h"

#include <hiredis/hiredis.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tw::service::test {

// Walks the colon-separated PATH with the system directories appended. An empty entry, as from
// "::" or a leading colon, is skipped rather than read as the current directory: PATH "/a::/b"
// tries /a/name, then /b/name.
std::string findProgram(const std::string& name)
{
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::size_t at = 0;
    // The <= lets the last entry be read, since it has no trailing colon; find returns npos there
    // and min clamps it to the end.
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find(':', at), path.size());
        const std::string candidate = path.substr(at, end - at) + "/" + name;
        if (end > at && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

RedisServer::RedisServer(bool startNow)
{
    // mkdtemp fills in the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/tw-redis-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp");
    m_directory = pattern;
    if (startNow)
        start();
}

RedisServer::~RedisServer()
{
    kill();
    std::filesystem::remove_all(m_directory);
}

void RedisServer::start()
{
    const std::string program = findProgram("redis-server");
    if (program.empty())
        throw std::runtime_error("redis-server is not installed");
    const std::string socket = socketPath();
    const std::string log = m_directory + "/redis.log";
    // In the child, execl replaces the process. Port 0 keeps Redis off TCP. The 127 exit runs only
    // when exec fails, and _exit keeps the child from running the parent's exit handlers.
    m_pid = ::fork();
    if (m_pid == 0) {
        ::execl(program.c_str(), program.c_str(), "--port", "0", "--unixsocket", socket.c_str(), "--unixsocketperm", "700", "--save", "",
            "--appendonly", "no", "--dir", m_directory.c_str(), "--logfile", log.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A poll for the server to answer, not a wait for time to pass.
    const auto until = std::chrono::steady_clock::now() + tw::test::kHangGuard;
    // Until the socket exists this sees "(no connection)", so a failed exec shows up only as this
    // timeout.
    while (command({ "PING" }) != "PONG") {
        if (std::chrono::steady_clock::now() > until)
            throw std::runtime_error("redis-server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void RedisServer::kill()
{
    // m_pid is -1 before start and after a kill, so a second kill or the destructor does nothing.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
    // A server killed by SIGKILL cannot remove its socket file, so it is removed here.
    std::filesystem::remove(socketPath());
}

std::string RedisServer::command(const std::vector<std::string>& arguments) const
{
    // The bound only keeps a hung server from hanging the test.
    const timeval bound { tw::test::kHangGuard.count(), 0 };
    redisContext* context = redisConnectUnixWithTimeout(socketPath().c_str(), bound);
    // The timeout given at connect covers only connecting; this applies the same bound to reads
    // and writes.
    if (context && !context->err)
        redisSetTimeout(context, bound);
    if (!context || context->err) {
        if (context)
            redisFree(context);
        return "(no connection)";
    }
    std::vector<const char*> pointers;
    std::vector<std::size_t> lengths;
    for (const auto& argument : arguments) {
        pointers.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    // Passing the lengths sends arguments whole, even when they hold NUL bytes.
    auto* reply = static_cast<redisReply*>(redisCommandArgv(context, static_cast<int>(pointers.size()), pointers.data(), lengths.data()));
    std::string text = "(no reply)";
    if (reply) {
        switch (reply->type) {
        case REDIS_REPLY_NIL:
            text = "(nil)";
            break;
        case REDIS_REPLY_INTEGER:
            text = std::to_string(reply->integer);
            break;
        case REDIS_REPLY_ERROR:
            text = "(error) " + std::string(reply->str, reply->len);
            break;
        case REDIS_REPLY_ARRAY:
            text = "(array of " + std::to_string(reply->elements) + ")";
            break;
        // Status and string replies, such as "PONG", carry their text in str and len.
        default:
            text.assign(reply->str, reply->len);
        }
        freeReplyObject(reply);
    }
    redisFree(context);
    return text;
}

} // namespace tw::service::test
