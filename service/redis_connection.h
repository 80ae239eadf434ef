// One connection to Redis on the event loop (hiredis's asynchronous interface). Redis is a cache
// here: every command gets its reply or, within a bound, none; a lost or silent connection is
// dropped and made again later by itself, and while there is none, commands fail at once.
#pragma once

#include "service/event_loop.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct redisAsyncContext;
struct redisReply;

namespace tw::service {

struct RedisSettings {
    std::string address; // numeric IPv4 or IPv6 address; empty when socketPath is set
    int port { 6379 };
    std::string socketPath; // a Unix socket
    std::string password;   // AUTH when not empty
    int database { 0 };     // SELECT when not 0
    // A connection not made, or a reply not come, within this is given up (and made again later).
    std::chrono::milliseconds timeout { 250 };
    std::chrono::milliseconds firstRetry { 500 }; // after a failure; doubled after each further one
    std::chrono::milliseconds longestRetry { 5000 };
    // Replies waiting to be read beyond this end the connection: nothing asked for is this large.
    std::size_t maxPendingReplyBytes { 80 * 1024 * 1024 };
};

// "redis://[:PASSWORD@]ADDRESS[:PORT][/DATABASE]" with a numeric address (an IPv6 one in brackets),
// so that connecting never waits for a name server; or "unix:PATH[?db=DATABASE]". nullopt (error
// set) for anything else.
std::optional<RedisSettings> parseRedisAddress(std::string_view url, std::string& error);

class RedisConnection {
public:
    enum class State { Connecting, Connected, Down };
    // The reply, or nullptr when there is none (no connection, connection lost, reply too late).
    // Valid only during the call.
    using ReplyHandler = std::function<void(const redisReply*)>;

    // On the loop's thread, as are all the members but state(). Connects at once.
    RedisConnection(EventLoop& loop, RedisSettings settings);
    // Every command still waiting gets nullptr.
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Commands go out in order, in one write when given together. The handler runs on the loop,
    // never from within command().
    void command(const std::vector<std::string_view>& arguments, ReplyHandler handler);

    // Any thread.
    State state() const { return m_state.load(); }
    std::string stateName() const;

private:
    struct Pending;

    void connect();
    void connected();
    void lost(const char* why);
    void drop(const char* why);
    void checkDeadlines();
    void ready(std::uint32_t revents);

    static void onConnect(const redisAsyncContext* context, int status);
    static void onDisconnect(const redisAsyncContext* context, int status);
    static void onReply(redisAsyncContext* context, void* reply, void* pending);

    EventLoop& m_loop;
    RedisSettings m_settings;
    redisAsyncContext* m_context { nullptr };
    std::unique_ptr<LoopWatch> m_watch;
    std::uint32_t m_events { 0 };
    LoopTimer m_deadline;   // of the connection being made, or of the oldest command
    LoopTimer m_retry;
    std::chrono::milliseconds m_nextRetry;
    std::chrono::steady_clock::time_point m_connectBy;
    std::deque<std::chrono::steady_clock::time_point> m_sent; // of the commands waiting for a reply
    std::atomic<State> m_state { State::Down };
};

} // namespace tw::service
