#include "contract/stand_in_process.h"
#include "support/hang_guard.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the child inherits the test's environment.
extern char** environ;

namespace tw::test {

TemporaryDirectory::TemporaryDirectory()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp rewrites the XXXXXX in place, so pattern becomes
    // the created path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tidewatch-test-XXXXXX";
    // On failure m_path stays empty, which the destructor reads as nothing to remove.
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

TemporaryDirectory::~TemporaryDirectory()
{
    if (m_path.empty())
        return;
    std::error_code ignored;
    // The error_code overload keeps remove_all from throwing out of a destructor.
    std::filesystem::remove_all(m_path, ignored);
}

std::string supportDirectory()
{
    return std::string(TW_SOURCE_DIR) + "/tests/support";
}

std::string standInProgram()
{
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / "stand_in_service").string();
}

bool makeTestCertificates(const std::string& directory)
{
    // Both paths are single-quoted for the shell. Only exit status 0 counts as success.
    const std::string command = "bash '" + supportDirectory() + "/make_test_certificates.sh' '" + directory + "'";
    return std::system(command.c_str()) == 0;
}

std::string readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream out;
    out << file.rdbuf();
    return out.str();
}

bool writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
    // The stream is true only if the open and the write both succeeded.
    return static_cast<bool>(file);
}

StandInService::StandInService(const Options& options)
{
    int pipeFds[2];
    // Close-on-exec on both ends: dup2 gives the child a stdout without that flag, while the
    // original descriptors close at exec.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    std::vector<std::string> arguments = { standInProgram(), "--cert", options.certificate, "--key", options.key };
    auto add = [&](const char* flag, const std::string& value) {
        if (!value.empty()) {
            arguments.push_back(flag);
            arguments.push_back(value);
        }
    };
    add("--mode-file", options.modeFile);
    add("--record", options.recordFile);
    add("--access-log", options.accessLog);
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        // With m_pid at -1 the destructor signals nothing, and the port stays 0.
        m_pid = -1;
        ::close(pipeFds[0]);
        return;
    }
    // The service prints its port once it listens.
    std::string line;
    pollfd reader { pipeFds[0], POLLIN, 0 };
    // Each poll waits up to kHangGuardMilliseconds, so a silent child ends the wait with no line.
    while (line.find('\n') == std::string::npos && ::poll(&reader, 1, kHangGuardMilliseconds) > 0) {
        char buffer[64];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    // atoi reads leading digits: "8443\n" gives 8443, and a line without digits gives 0, meaning
    // the service did not come up.
    m_port = std::atoi(line.c_str());
}

StandInService::~StandInService()
{
    // Covers a failed spawn and an early return on pipe failure, where m_pid keeps its default of
    // -1.
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    int status;
    ::waitpid(m_pid, &status, 0);
}

std::string StandInService::url(const std::string& pathAndQuery) const
{
    return "https://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
}

} // namespace tw::test
