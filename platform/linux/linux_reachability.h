// Reachability of a host from the kernel's routing table: the host counts as reachable while a
// usable route to one of its addresses exists. An rtnetlink watcher on its own thread re-evaluates
// on every route, address and link change; nothing is polled.
#pragma once

#include "platform/reachability.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace tw {

class RouteQuery;

class LinuxReachability final : public Reachability {
public:
    // Null only when rtnetlink cannot be opened. A host name that does not resolve still gets a
    // monitor: it reports unreachable and tries the name again at every network change.
    std::unique_ptr<ReachabilityMonitor> monitorForHost(const std::string& host) override;
};

class LinuxReachabilityMonitor final : public ReachabilityMonitor {
public:
    // Watches the network namespace of the calling thread.
    static std::unique_ptr<LinuxReachabilityMonitor> create(const std::string& host);
    // Stops the watcher thread and waits for it; no callback runs after this returns.
    ~LinuxReachabilityMonitor() override;

    LinuxReachabilityMonitor(const LinuxReachabilityMonitor&) = delete;
    LinuxReachabilityMonitor& operator=(const LinuxReachabilityMonitor&) = delete;

    void setReachableOnWWAN(bool reachableOnWWAN) override { m_reachableOnWWAN = reachableOnWWAN; }
    // Before start().
    void setCallbacks(Callback reachable, Callback unreachable) override;
    // Starts the watcher thread: it reports the state found now, then each change. Once only.
    bool start() override;

private:
    LinuxReachabilityMonitor(std::string host, int eventSocket, int wakeFd, std::unique_ptr<RouteQuery> query);
    void watch();
    bool resolve();
    bool evaluate();
    void report(bool reachable);

    const std::string m_host;
    const int m_eventSocket;
    const int m_wakeFd;
    // The watcher thread's own from start() on.
    std::unique_ptr<RouteQuery> m_query;
    std::vector<sockaddr_storage> m_addresses;
    std::optional<bool> m_reported;

    std::atomic<bool> m_reachableOnWWAN { true };
    Callback m_reachable;
    Callback m_unreachable;
    std::thread m_thread;
};

} // namespace tw
