/*
 * Watches the kernel's routing state for one host. create() opens a RouteQuery for lookups, an
 * rtnetlink socket subscribed to link, address and route changes, and an eventfd that serves only
 * to stop the watcher. start() runs watch() on its own thread. It evaluates once, then blocks in
 * poll, drains the pending notifications and evaluates again. report() calls a callback only when
 * the result differs from the last one. The destructor signals the eventfd and joins the thread
 * before closing the descriptors the thread polls.
 */
#include "platform/linux/linux_reachability.h"

#include "platform/linux/linux_route_query.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tw {

std::unique_ptr<ReachabilityMonitor> LinuxReachability::monitorForHost(const std::string& host)
{
    return LinuxReachabilityMonitor::create(host);
}

std::unique_ptr<LinuxReachabilityMonitor> LinuxReachabilityMonitor::create(const std::string& host)
{
    // Without a RouteQuery no evaluation is possible, so creation fails first on that.
    auto query = RouteQuery::create();
    if (!query)
        return nullptr;
    // Non-blocking, so watch() can drain it with recv until EAGAIN.
    const int eventSocket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (eventSocket < 0)
        return nullptr;
    sockaddr_nl groups {};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Whichever descriptors were opened are closed before returning null.
    if (wakeFd < 0 || ::bind(eventSocket, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
        if (wakeFd >= 0)
            ::close(wakeFd);
        ::close(eventSocket);
        return nullptr;
    }
    // The constructor is private, so the object is made with new here.
    return std::unique_ptr<LinuxReachabilityMonitor>(new LinuxReachabilityMonitor(host, eventSocket, wakeFd, std::move(query)));
}

LinuxReachabilityMonitor::LinuxReachabilityMonitor(std::string host, int eventSocket, int wakeFd, std::unique_ptr<RouteQuery> query)
    : m_host(std::move(host))
    , m_eventSocket(eventSocket)
    , m_wakeFd(wakeFd)
    , m_query(std::move(query))
{
}

LinuxReachabilityMonitor::~LinuxReachabilityMonitor()
{
    // Only a started monitor has a thread to stop. Writing 1 makes poll report the eventfd, and a
    // write cut short by a signal is retried.
    if (m_thread.joinable()) {
        const std::uint64_t one = 1;
        while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) { }
        m_thread.join();
    }
    ::close(m_wakeFd);
    ::close(m_eventSocket);
}

void LinuxReachabilityMonitor::setCallbacks(Callback reachable, Callback unreachable)
{
    // Ignored once running, because the watcher thread reads the callbacks.
    if (m_thread.joinable())
        return;
    m_reachable = std::move(reachable);
    m_unreachable = std::move(unreachable);
}

bool LinuxReachabilityMonitor::start()
{
    if (m_thread.joinable())
        return false;
    try {
        // The std::thread constructor can throw when no thread can be made; that is reported as
        // false.
        m_thread = std::thread([this] { watch(); });
    } catch (...) {
        return false;
    }
    return true;
}

void LinuxReachabilityMonitor::watch()
{
    pthread_setname_np(pthread_self(), "tw-reachability");
    // m_reported starts empty, so this first report always calls a callback.
    report(evaluate());
    pollfd waits[2] = { { m_eventSocket, POLLIN, 0 }, { m_wakeFd, POLLIN, 0 } };
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The eventfd is checked before the socket, so a stop request wins even when changes are
        // pending.
        if (waits[1].revents)
            return;
        // One evaluation covers however many changes arrived together. An overrun (ENOBUFS)
        // loses messages, which does not matter: the state is read afresh.
        char buffer[8192];
        for (;;) {
            const ssize_t got = ::recv(m_eventSocket, buffer, sizeof buffer, 0);
            if (got > 0 || (got < 0 && (errno == EINTR || errno == ENOBUFS)))
                continue;
            // EAGAIN means the queue is drained. Any other error ends the thread.
            if (got == 0 || errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return;
        }
        report(evaluate());
    }
}

// Addresses are cached after the first success. A failure leaves the list empty, so the next
// change tries the name again.
bool LinuxReachabilityMonitor::resolve()
{
    if (!m_addresses.empty())
        return true;
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    // A numeric address needs no name service; a name is looked up on this thread.
    if (::getaddrinfo(m_host.c_str(), nullptr, &hints, &found) != 0) {
        hints.ai_flags = 0;
        found = nullptr;
        // An empty host is never handed to the name service.
        if (m_host.empty() || ::getaddrinfo(m_host.c_str(), nullptr, &hints, &found) != 0)
            return false;
    }
    for (addrinfo* entry = found; entry; entry = entry->ai_next) {
        // Only IPv4 and IPv6 addresses that fit a sockaddr_storage are kept.
        if ((entry->ai_family == AF_INET || entry->ai_family == AF_INET6) && entry->ai_addrlen <= sizeof(sockaddr_storage)) {
            sockaddr_storage address {};
            std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
            m_addresses.push_back(address);
        }
    }
    ::freeaddrinfo(found);
    return !m_addresses.empty();
}

bool LinuxReachabilityMonitor::evaluate()
{
    if (!resolve())
        return false;
    // Read once, so every address is judged by the same setting.
    const bool cellularCounts = m_reachableOnWWAN;
    for (const auto& address : m_addresses) {
        auto path = m_query->pathTo(address);
        // The first usable route wins; a cellular route counts only while cellular is allowed.
        if (path && (!path->cellular || cellularCounts))
            return true;
    }
    return false;
}

void LinuxReachabilityMonitor::report(bool reachable)
{
    if (m_reported == reachable)
        return;
    m_reported = reachable;
    const Callback& callback = reachable ? m_reachable : m_unreachable;
    if (callback)
        callback();
}

} // namespace tw
