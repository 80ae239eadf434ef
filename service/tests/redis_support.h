// A Redis server of a test's own, on a Unix socket in a temporary directory.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tw::service::test {

// The path of an installed program (searched in PATH, then the system directories), or "".
std::string findProgram(const std::string& name);

class RedisServer {
public:
    // Makes the directory; runs the server when start is true. Throws when it cannot.
    explicit RedisServer(bool start = true);
    ~RedisServer();
    RedisServer(const RedisServer&) = delete;
    RedisServer& operator=(const RedisServer&) = delete;

    // Starts the server on the socket and waits until it answers (the bound only keeps a broken
    // test from hanging).
    void start();
    // Kills it, as a crash would.
    void kill();

    std::string url() const { return "unix:" + socketPath(); }
    std::string socketPath() const { return m_directory + "/redis.sock"; }
    // The reply to a command, as text ("(nil)", "(error) ...", an integer's digits, a string's bytes).
    std::string command(const std::vector<std::string>& arguments) const;

private:
    std::string m_directory;
    pid_t m_pid { -1 };
};

} // namespace tw::service::test
