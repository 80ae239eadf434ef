// Helpers of the service's tests: gzip, a loopback HTTP server for repositories, throw-away
// certificates and an HTTPS client.
#pragma once

#include "tests/support/hang_guard.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tw::service::test {

std::string gzipped(std::string_view text);

// Serves files from memory over plain HTTP on 127.0.0.1, one connection at a time, and counts the
// requests for each path.
class RepositoryServer {
public:
    struct File {
        int status { 200 };
        std::string body;
        std::string location; // for a redirect
    };

    RepositoryServer();
    ~RepositoryServer();

    void put(const std::string& path, std::string body) { put(path, File { 200, std::move(body), {} }); }
    void put(const std::string& path, File file);
    // Requests for path are counted, then wait to be answered until release() (or two minutes, so a
    // broken test cannot hang); the server answers nothing else meanwhile.
    void hold(const std::string& path);
    void release();
    std::string url(std::string_view path = "/") const; // "http://127.0.0.1:PORT" + path
    std::uint16_t port() const { return m_port; }
    int hits(const std::string& path) const;

private:
    void run();
    void answer(int socket);

    int m_listener { -1 };
    int m_wakeup { -1 };
    std::uint16_t m_port { 0 };
    mutable std::mutex m_mutex;
    std::map<std::string, File> m_files;
    std::map<std::string, int> m_hits;
    std::string m_held;
    std::condition_variable m_released;
    std::thread m_thread;
};

// Accepts connections on 127.0.0.1 and never answers: a repository that has gone silent.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    std::string url(std::string_view path = "/") const;
    // Waits until count connections have come (the bound only keeps a broken service from hanging
    // the test); the number that came.
    std::size_t waitForConnections(std::size_t count);

private:
    void run();

    int m_listener { -1 };
    int m_wakeup { -1 };
    std::uint16_t m_port { 0 };
    std::mutex m_mutex;
    std::condition_variable m_connected;
    std::vector<int> m_held;
    std::thread m_thread;
};

// A test CA and a server certificate for 127.0.0.1, made once per test process.
struct Certificates {
    std::string directory;
    std::string ca() const { return directory + "/ca.crt"; }
    std::string certificate() const { return directory + "/server.crt"; }
    std::string key() const { return directory + "/server.key"; }
};
const Certificates& testCertificates();

struct HttpsAnswer {
    long status { 0 }; // 0: no answer
    std::string body;
};

struct HttpsOptions {
    std::string sourceAddress;  // the client's own address ("127.0.0.2"); any when empty
    std::string tls12Ciphers;   // when set, TLS 1.2 only, offering these ciphers alone
    long timeoutSeconds { tw::test::kHangGuard.count() }; // for the whole exchange: only ends a hung test
};

// method and target ("/checkUpdatesV2.php?key=K") to https://127.0.0.1:port, trusting the test CA.
HttpsAnswer httpsRequest(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body = {},
    const HttpsOptions& options = {});

} // namespace tw::service::test
