#include "platform/linux/linux_url_opener.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace tw {

namespace {

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char lower, char c) {
        return std::tolower(static_cast<unsigned char>(c)) == lower;
    });
}

// Runs xdg-open detached: the grandchild is adopted by init, so the loop never waits for the
// browser and leaves no zombie behind.
void launchDetached(const std::string& url)
{
    const pid_t child = fork();
    if (child < 0)
        return;
    if (child == 0) {
        setsid();
        if (fork() == 0) {
            const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("xdg-open", "xdg-open", url.c_str(), static_cast<char*>(nullptr));
        }
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
}

bool hasXdgOpen()
{
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = std::min(dirs.find(':'), dirs.size());
        const std::string candidate = std::string(dirs.substr(0, colon)) + "/xdg-open";
        if (colon > 0 && access(candidate.c_str(), X_OK) == 0)
            return true;
        dirs.remove_prefix(std::min(colon + 1, dirs.size()));
    }
    return false;
}

} // namespace

bool isOpenableAddress(const std::string& url)
{
    if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
        return false;
    return startsWithNoCase(url, "https://") || startsWithNoCase(url, "http://") || startsWithNoCase(url, "mailto:");
}

bool LinuxUrlOpener::openURL(const std::string& url)
{
    const bool openable = isOpenableAddress(url);
    if (openable && hasXdgOpen())
        launchDetached(url);
    // Announced whatever became of it: the pane asked to open it. Text that is not UTF-8
    // cannot travel on the bus and is dropped by sd-bus.
    if (m_bus)
        sd_bus_emit_signal(m_bus, dbus::kUrlOpenerPath, dbus::kUrlOpenerInterface, dbus::kOpenedMember, "s", url.c_str());
    return openable;
}

} // namespace tw
