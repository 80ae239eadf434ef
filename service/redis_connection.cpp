/*
 * Turns a Redis address into settings and drives one hiredis asynchronous context on the event
 * loop. connect() creates the context, installs the hooks that let hiredis choose which epoll
 * events are watched, sets the connect and disconnect callbacks, arms the deadline timer and
 * queues AUTH and SELECT; ready() then passes descriptor readiness to hiredis. m_sent holds one
 * time per command still waiting, in sending order, so checkDeadlines only looks at the front, and
 * onReply pops it. Every failure ends in lost(), which marks the connection down and arms the
 * retry timer with a growing delay; drop() is the path when this side ends the connection.
 */
#include "service/redis_connection.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <arpa/inet.h>
#include <charconv>
#include <sys/epoll.h>

namespace tw::service {

namespace {

// Accepts only a whole decimal text within [low, high]: "8080" with 1..65535 gives 8080, while
// "80a" stops at 'a', so end misses the text's end, and "" fails.
std::optional<int> number(std::string_view text, int low, int high)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

// inet_pton returns 1 only for a complete address of that family, and 16 bytes hold either form; a
// host name such as "localhost" fails both calls.
bool isNumericAddress(const std::string& text)
{
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

} // namespace

// Fills the settings from either form; error is written only on failure, through bad.
std::optional<RedisSettings> parseRedisAddress(std::string_view url, std::string& error)
{
    RedisSettings settings;
    // The lambda returns std::nullopt_t, which converts to the empty optional at each return
    // bad(...).
    auto bad = [&](const char* why) {
        error = std::string("bad Redis address (") + why + "): " + std::string(url);
        return std::nullopt;
    };
    if (url.substr(0, 5) == "unix:") {
        std::string_view path = url.substr(5);
        if (const auto query = path.find('?'); query != std::string_view::npos) {
            // Only "?db=N" is accepted: "unix:/run/r.sock?db=2" gives "db=2" after the '?', and
            // query + 4 skips the '?' and "db=" to read 2; any other option fails.
            const auto database = path.substr(query + 1).substr(0, 3) == "db=" ? number(path.substr(query + 4), 0, 10000) : std::nullopt;
            if (!database)
                return bad("the only option is db=N");
            settings.database = *database;
            path = path.substr(0, query);
        }
        if (path.substr(0, 2) == "//")
            path.remove_prefix(2);
        if (path.empty() || path.front() != '/')
            return bad("a Unix socket needs an absolute path");
        settings.socketPath = std::string(path);
        return settings;
    }
    if (url.substr(0, 8) != "redis://")
        return bad("it starts with redis:// or unix:");
    std::string_view rest = url.substr(8);
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
        std::string_view credentials = rest.substr(0, at);
        // Redis before version 6 knows only a password; a user name before the colon is not used.
        const auto colon = credentials.find(':');
        // With no colon, the whole credential text is the password.
        settings.password = std::string(colon == std::string_view::npos ? credentials : credentials.substr(colon + 1));
        rest = rest.substr(at + 1);
    }
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        const auto database = rest.substr(slash + 1).empty() ? std::optional<int>(0) : number(rest.substr(slash + 1), 0, 10000);
        if (!database)
            return bad("the database is a number");
        settings.database = *database;
        rest = rest.substr(0, slash);
    }
    std::string_view host = rest;
    std::string_view port;
    // "[::1]:6380" gives host "::1" and port "6380"; "[::1]" and "[::1]:" keep the default port,
    // and "[::1]x" fails.
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string_view::npos)
            return bad("unclosed [");
        host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':')
                return bad("text after ]");
            port = rest.substr(close + 2);
        }
    } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
        // The first colon splits host from port, so an unbracketed IPv6 address yields an empty
        // host and fails the numeric check below.
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    settings.address = std::string(host);
    if (!isNumericAddress(settings.address))
        return bad("the address is numeric, so connecting never waits for a name server");
    // An empty port keeps the default 6379.
    if (!port.empty()) {
        const auto value = number(port, 1, 65535);
        if (!value)
            return bad("port");
        settings.port = *value;
    }
    return settings;
}

// One per command: its pointer goes to hiredis as the command's private data, and onReply takes
// ownership of it back.
struct RedisConnection::Pending {
    RedisConnection* connection;
    ReplyHandler handler;
};

// Both timers call back into this object; connect() runs at once, leaving the state Connecting or,
// when the context cannot be made, Down with a retry armed.
RedisConnection::RedisConnection(EventLoop& loop, RedisSettings settings)
    : m_loop(loop)
    , m_settings(std::move(settings))
    , m_deadline(loop, [this] { checkDeadlines(); })
    , m_retry(loop, [this] { connect(); })
    , m_nextRetry(m_settings.firstRetry)
{
    connect();
}

RedisConnection::~RedisConnection()
{
    // m_context is cleared and the state set to Down before the free, so onDisconnect finds no
    // match and arms no retry, and the handlers answered with nullptr see no connection.
    if (redisAsyncContext* context = m_context) {
        m_context = nullptr;
        m_state = State::Down;
        redisAsyncFree(context); // the waiting commands get nullptr
    }
}

std::string RedisConnection::stateName() const
{
    switch (m_state.load()) {
    case State::Connecting:
        return "connecting";
    case State::Connected:
        return "connected";
    case State::Down:
        break;
    }
    return "down";
}

void RedisConnection::connect()
{
    // A set socketPath takes precedence over address and port.
    redisAsyncContext* context = m_settings.socketPath.empty() ? redisAsyncConnect(m_settings.address.c_str(), m_settings.port)
                                                               : redisAsyncConnectUnix(m_settings.socketPath.c_str());
    if (!context || context->err) {
        if (context)
            redisAsyncFree(context);
        lost("cannot connect");
        return;
    }
    m_context = context;
    context->data = this;
    m_state = State::Connecting;
    // A new descriptor starts with no events watched; the hooks below add and remove bits in this
    // mask and pass the whole mask on each time.
    m_events = 0;
    m_watch = std::make_unique<LoopWatch>(m_loop, context->c.fd, [this](std::uint32_t revents) { ready(revents); });
    // hiredis asks for the descriptor to be watched through these hooks.
    context->ev.data = this;
    context->ev.addRead = [](void* self) {
        auto& connection = *static_cast<RedisConnection*>(self);
        connection.m_watch->watch(connection.m_events |= EPOLLIN);
    };
    context->ev.delRead = [](void* self) {
        auto& connection = *static_cast<RedisConnection*>(self);
        connection.m_watch->watch(connection.m_events &= ~std::uint32_t(EPOLLIN));
    };
    context->ev.addWrite = [](void* self) {
        auto& connection = *static_cast<RedisConnection*>(self);
        connection.m_watch->watch(connection.m_events |= EPOLLOUT);
    };
    context->ev.delWrite = [](void* self) {
        auto& connection = *static_cast<RedisConnection*>(self);
        connection.m_watch->watch(connection.m_events &= ~std::uint32_t(EPOLLOUT));
    };
    // Called by hiredis when the context is freed, so the loop stops watching a descriptor that is
    // about to close.
    context->ev.cleanup = [](void* self) { static_cast<RedisConnection*>(self)->m_watch.reset(); };
    redisAsyncSetConnectCallback(context, onConnect); // watches for the connection to be made
    redisAsyncSetDisconnectCallback(context, onDisconnect);
    // checkDeadlines compares the time against this while the state is Connecting.
    m_connectBy = std::chrono::steady_clock::now() + m_settings.timeout;
    m_deadline.arm(m_connectBy);

    // These go out first once connected; a refusal ends the connection.
    auto refusedEnds = [this](const redisReply* reply) {
        // Only an error reply drops the connection; nullptr, given when the connection is already
        // gone, leaves it alone.
        if (reply && reply->type == REDIS_REPLY_ERROR)
            drop("refused the password or database");
    };
    // command() accepts these because m_context is set and the state is Connecting; connected()
    // restamps their send times.
    if (!m_settings.password.empty())
        command({ "AUTH", m_settings.password }, refusedEnds);
    if (m_settings.database != 0) {
        const std::string database = std::to_string(m_settings.database);
        command({ "SELECT", database }, refusedEnds);
    }
}

void RedisConnection::ready(std::uint32_t revents)
{
    redisAsyncContext* context = m_context;
    // EPOLLERR and EPOLLHUP go to the read handler so that hiredis sees the error or end of stream
    // there.
    if (context && (revents & (EPOLLIN | EPOLLERR | EPOLLHUP)))
        redisAsyncHandleRead(context);
    // A read callback may have dropped the connection, so writing happens only while the same
    // context is still current.
    if (m_context == context && context && (revents & EPOLLOUT))
        redisAsyncHandleWrite(context);
    // reader->len counts the bytes received but not yet parsed into replies.
    if (m_context && m_context->c.reader->len > m_settings.maxPendingReplyBytes)
        drop("sent more than was asked for");
}

void RedisConnection::onConnect(const redisAsyncContext* context, int status)
{
    auto& connection = *static_cast<RedisConnection*>(context->data);
    // A callback for a context no longer current is ignored.
    if (connection.m_context != context)
        return;
    if (status == REDIS_OK) {
        connection.connected();
        return;
    }
    // hiredis frees the context after this.
    connection.m_context = nullptr;
    connection.lost("cannot connect");
}

void RedisConnection::onDisconnect(const redisAsyncContext* context, int)
{
    auto& connection = *static_cast<RedisConnection*>(context->data);
    if (connection.m_context != context)
        return; // dropped by this side, and counted then
    // Cleared without freeing, since hiredis is already disconnecting this context.
    connection.m_context = nullptr;
    connection.lost("connection lost");
}

void RedisConnection::connected()
{
    // Commands queued while connecting would otherwise count the connection time against their
    // reply timeout.
    m_state = State::Connected;
    // Commands given while connecting go out now: their time runs from here.
    const auto now = std::chrono::steady_clock::now();
    for (auto& sent : m_sent)
        sent = now;
    // Arms the timer for the oldest command, or disarms it when none waits.
    checkDeadlines();
}

void RedisConnection::lost(const char*)
{
    m_state = State::Down;
    // The waiting commands themselves are answered with nullptr by hiredis when the context is
    // freed; onReply tolerates the empty m_sent this leaves.
    m_sent.clear();
    m_deadline.disarm();
    m_retry.arm(std::chrono::steady_clock::now() + m_nextRetry);
    // With the default settings, successive failures wait 500, 1000, 2000, 4000, then 5000 ms each
    // time; a reply resets the delay in onReply.
    m_nextRetry = std::min(m_nextRetry * 2, m_settings.longestRetry);
}

void RedisConnection::drop(const char* why)
{
    redisAsyncContext* context = m_context;
    // Does nothing when no context exists, so drop and lost run once per connection.
    if (!context)
        return;
    // Down first, so that the commands answered with nullptr below find no connection to retry on.
    m_context = nullptr;
    lost(why);
    redisAsyncFree(context);
}

// One timer serves both phases. With a 250 ms timeout and the oldest command sent at t=0, the
// timer is armed for t=250; firing at or after that drops the connection.
void RedisConnection::checkDeadlines()
{
    if (!m_context)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (m_state == State::Connecting) {
        if (now >= m_connectBy)
            drop("connecting took too long");
        else
            m_deadline.arm(m_connectBy);
        return;
    }
    if (m_sent.empty()) {
        m_deadline.disarm();
        return;
    }
    const auto due = m_sent.front() + m_settings.timeout;
    if (now >= due)
        drop("a reply took too long");
    else
        m_deadline.arm(due);
}

void RedisConnection::command(const std::vector<std::string_view>& arguments, ReplyHandler handler)
{
    // Failing through a posted task keeps the promise that the handler never runs from within
    // command().
    if (!m_context || m_state == State::Down) {
        m_loop.post([handler = std::move(handler)] { handler(nullptr); });
        return;
    }
    // hiredis takes argv with explicit lengths, so arguments may hold any bytes, including zeros.
    std::vector<const char*> pointers;
    std::vector<std::size_t> lengths;
    for (const auto& argument : arguments) {
        pointers.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    auto pending = std::make_unique<Pending>(Pending { this, std::move(handler) });
    if (redisAsyncCommandArgv(m_context, onReply, pending.get(), static_cast<int>(pointers.size()), pointers.data(), lengths.data()) != REDIS_OK) {
        // The handler is moved out before pending is destroyed on return.
        m_loop.post([handler = std::move(pending->handler)] { handler(nullptr); });
        return;
    }
    pending.release(); // hiredis hands it back to onReply, with a reply or with nullptr
    // Only the first waiting command arms the timer, and only once connected; while connecting,
    // the connect deadline governs, and connected() rearms it.
    const bool first = m_sent.empty();
    m_sent.push_back(std::chrono::steady_clock::now());
    if (first && m_state == State::Connected)
        m_deadline.arm(m_sent.front() + m_settings.timeout);
}

void RedisConnection::onReply(redisAsyncContext*, void* reply, void* data)
{
    // Taking ownership frees the Pending after the handler has run.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    RedisConnection& connection = *pending->connection;
    // Pops the oldest send time, relying on Redis answering in command order.
    if (!connection.m_sent.empty())
        connection.m_sent.pop_front();
    // Retries start short again once Redis answers, not merely once it takes the connection.
    if (reply)
        connection.m_nextRetry = connection.m_settings.firstRetry;
    pending->handler(static_cast<const redisReply*>(reply));
}

} // namespace tw::service
