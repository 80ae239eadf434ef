// Runs the stand-in update-check service as a child process for the length of a test suite, with
// throw-away certificates made at test time.
#pragma once

#include <string>
#include <sys/types.h>

namespace tw::test {

// A fresh directory under TMPDIR (or /tmp), removed with everything in it on destruction.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// Writes ca.crt, server.crt/.key (127.0.0.1 and localhost) and rogue-ca.crt, rogue-server.crt/.key
// into the directory. False when the openssl tool failed.
bool makeTestCertificates(const std::string& directory);

class StandInService {
public:
    struct Options {
        std::string certificate;
        std::string key;
        std::string modeFile;
        std::string recordFile;
        std::string accessLog;
    };
    // Starts the service and waits (bounded) for its port. port() is 0 when it did not come up.
    explicit StandInService(const Options& options);
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& pathAndQuery) const;

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// The stand-in's program beside the test program, and the support directory of the sources.
std::string standInProgram();
std::string supportDirectory();

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& bytes);

} // namespace tw::test
