// Scheduled wake events on the host: a registry shared by every process under the device root, plus
// a best-effort alarm timer that would wake a machine able to wake (these mostly cannot).
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"
#include "platform/power_management.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tw {

class LinuxPowerManagement final : public PowerManagement {
public:
    // Device paths of the registry (an XML property list: an array of dictionaries with "time",
    // "scheduledby" and "eventtype") and of the lock file beside it that every change holds.
    static constexpr const char* kRegistryPath = "/var/run/tidewatch/powerevents.plist";
    static constexpr const char* kLockPath = "/var/run/tidewatch/powerevents.lock";
    // A registry that cannot be read is moved here when a change replaces it.
    static constexpr const char* kBrokenRegistryPath = "/var/run/tidewatch/powerevents.plist.broken";
    static constexpr std::size_t kMaxRegistryBytes = 1024 * 1024;
    // The longest a change waits for the registry's lock. Other schedulers hold it for one write;
    // a change that does not get it in time is not made and leaves the registry as it was: a
    // schedule reports false, a cancellation leaves the event (it wakes the device once for nothing).
    // After a wait that ran out, changes for the next kBusySeconds only try, so one arming (several
    // changes) waits once at most.
    static constexpr double kLockWaitSeconds = 1;
    static constexpr double kBusySeconds = 5;

    explicit LinuxPowerManagement(Files& files);
    ~LinuxPowerManagement() override;

    LinuxPowerManagement(const LinuxPowerManagement&) = delete;
    LinuxPowerManagement& operator=(const LinuxPowerManagement&) = delete;

    // The registry keeps whole seconds: a date is taken down to its second, here and in cancel.
    // False when the registry cannot be written.
    bool schedulePowerEvent(double date, const std::string& scheduledBy, const std::string& eventType) override;
    // Nullopt when the registry exists but cannot be read; none scheduled is an empty list.
    std::optional<std::vector<PowerEvent>> scheduledPowerEvents() override;
    void cancelPowerEvent(double time, const std::string& scheduledBy, const std::string& eventType) override;

    // Whether this process holds a wake alarm (CLOCK_REALTIME_ALARM needs CAP_WAKE_ALARM).
    bool hasWakeAlarm() const { return m_alarmFd >= 0; }

private:
    struct Registry {
        PlistValue::Array entries;
        bool unreadable = false; // the file is there but cannot be read
    };
    Registry readRegistry();
    bool writeRegistry(const Registry& registry);
    void rearmAlarm(const PlistValue::Array& entries);
    std::unique_ptr<FileLock> lockRegistry();

    Files& m_files;
    std::mutex m_mutex;
    int m_alarmFd = -1;
    std::chrono::steady_clock::time_point m_busyUntil {};
    // The events this process scheduled; the alarm is armed for the earliest still registered.
    std::vector<PlistValue> m_ownEvents;
};

} // namespace tw
