// Scheduled wake events of the system's power management, shared by all processes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tw {

struct PowerEvent {
    std::optional<double> time; // reference-date seconds; absent in a malformed entry
    std::string scheduledBy;
    std::string eventType;
};

class PowerManagement {
public:
    virtual ~PowerManagement() = default;
    // Schedules a wake of the device at the date. False when the system refused it.
    virtual bool schedulePowerEvent(double date, const std::string& scheduledBy, const std::string& eventType) = 0;
    // Every scheduled event of every scheduler, or nullopt when the list cannot be had.
    virtual std::optional<std::vector<PowerEvent>> scheduledPowerEvents() = 0;
    // Cancels the event with exactly these three values.
    virtual void cancelPowerEvent(double time, const std::string& scheduledBy, const std::string& eventType) = 0;
};

} // namespace tw
