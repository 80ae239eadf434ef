// Name-only system notifications (the power-state notification; the pane's preference posts).
#pragma once

#include <functional>
#include <string>

namespace tw {

class DarwinNotify {
public:
    virtual ~DarwinNotify() = default;
    virtual void post(const std::string& name) = 0;
    // Calls the handler on the run loop for every post of the name. Never cancelled.
    virtual void observe(const std::string& name, std::function<void()> handler) = 0;
};

} // namespace tw
