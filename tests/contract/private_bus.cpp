/*
 * Runs a private dbus-daemon for the test process and hands out its address. The constructor
 * writes a bus configuration into a fresh temporary directory, forks the daemon with its stdout on
 * a pipe, and reads the address it prints; the destructor kills it and removes the directory.
 * privateSessionBus() keeps one such bus for the process and exports its address to
 * DBUS_SESSION_BUS_ADDRESS.
 */
#include "contract/private_bus.h"
#include "support/hang_guard.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw::test {

namespace {

// Tries each PATH entry in order and returns the first executable match, or an empty string when
// none is found; an unset or empty PATH falls back to "/usr/bin:/bin".
std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string directories = path && *path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= directories.size()) {
        std::size_t end = directories.find(':', start);
        if (end == std::string::npos)
            end = directories.size();
        const std::string candidate = directories.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // The <= bound lets a trailing colon yield one last empty entry, so "a:" also tries
        // "/dbus-daemon".
        start = end + 1;
    }
    return {};
}

std::string configuration(const std::string& directory)
{
    // The bus listens on a unix socket inside the given directory and allows any sending, owning
    // and eavesdropping.
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" + directory + "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

} // namespace

PrivateBus::PrivateBus()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tidewatch-bus-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure m_directory stays empty, so the destructor
    // removes nothing.
    if (!::mkdtemp(pattern.data()))
        return;
    m_directory = pattern;
    const std::string configPath = m_directory + "/bus.conf";
    std::ofstream(configPath) << configuration(m_directory);
    const std::string program = findProgram("dbus-daemon");
    if (program.empty())
        return;
    const std::string configArgument = "--config-file=" + configPath;

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // The bus dies with the test process, even when the test crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent may have died before prctl took effect; then no death signal would ever
        // arrive, so the child leaves at once.
        if (::getppid() != parent)
            ::_exit(1);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        const char* argv[] = { program.c_str(), configArgument.c_str(), "--print-address", "--nofork", nullptr };
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    if (m_pid < 0) {
        ::close(pipeFds[0]);
        return;
    }
    std::string line;
    pollfd reader { pipeFds[0], POLLIN, 0 };
    // Each poll waits at most kHangGuardMilliseconds, and reading stops at the first newline, at a
    // timeout or at end of file.
    while (line.find('\n') == std::string::npos && ::poll(&reader, 1, kHangGuardMilliseconds) > 0) {
        char buffer[256];
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        line.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    if (line.find('\n') != std::string::npos)
        m_address = line.substr(0, line.find('\n'));
}

PrivateBus::~PrivateBus()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status;
        ::waitpid(m_pid, &status, 0);
    }
    if (!m_directory.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }
}

const std::string& privateSessionBus()
{
    // The static is built on the first call only and destroyed at exit, which stops the daemon.
    static const std::unique_ptr<PrivateBus> bus = [] {
        auto started = std::make_unique<PrivateBus>();
        if (!started->address().empty())
            ::setenv("DBUS_SESSION_BUS_ADDRESS", started->address().c_str(), 1);
        return started;
    }();
    return bus->address();
}

} // namespace tw::test
