// Asks the kernel, over rtnetlink, which path a packet to an address would take.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <sys/socket.h>

namespace tw {

struct NetworkPath {
    std::string interfaceName;
    bool cellular = false;
};

class RouteQuery {
public:
    // Null when no rtnetlink socket can be opened. The socket belongs to the network namespace of
    // the calling thread, and so do the answers.
    static std::unique_ptr<RouteQuery> create();
    ~RouteQuery();
    RouteQuery(const RouteQuery&) = delete;
    RouteQuery& operator=(const RouteQuery&) = delete;

    // The usable path to the address: a unicast or local route whose interface is up and running.
    // Nullopt when there is none (no route, an unreachable or blackhole route, a link down).
    std::optional<NetworkPath> pathTo(const sockaddr_storage& address);

    // Whether an interface counts as a cellular (WWAN) link: its name starts with "wwan", it
    // carries raw IP, or the kernel's WWAN or rmnet drivers made it.
    static bool isCellular(const std::string& name, unsigned short hardwareType, const std::string& kind);

private:
    explicit RouteQuery(int fd) : m_fd(fd) { }
    // Sends one request and returns the kernel's answer to it (an NLMSG_ERROR counts as none).
    std::optional<std::string> exchange(void* request, unsigned length);

    int m_fd;
    unsigned m_sequence = 0;
};

} // namespace tw
