// Watches whether a host can be reached. Reports come from the monitor's own thread; the daemon
// hands them over to its run loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tw {

class ReachabilityMonitor {
public:
    using Callback = std::function<void()>;
    virtual ~ReachabilityMonitor() = default;
    // Whether a path over the cellular network counts as reachable; applied from the next change on.
    virtual void setReachableOnWWAN(bool reachableOnWWAN) = 0;
    virtual void setCallbacks(Callback reachable, Callback unreachable) = 0;
    // Starts reporting: first the state found now, then every change.
    virtual bool start() = 0;
};

class Reachability {
public:
    virtual ~Reachability() = default;
    // Null when no monitor can be made for the host.
    virtual std::unique_ptr<ReachabilityMonitor> monitorForHost(const std::string& host) = 0;
};

} // namespace tw
