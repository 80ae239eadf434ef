#include "platform/linux/linux_power_management.h"

#include "platform/linux/device_root.h"
#include "shared/property_list.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace tw {

namespace {

constexpr const char* kTimeKey = "time";
constexpr const char* kScheduledByKey = "scheduledby";
constexpr const char* kEventTypeKey = "eventtype";
constexpr const char* kRegistryDirectory = "/var/run/tidewatch";
// Seconds between 1 January 1970 and 1 January 2001, UTC.
constexpr double kReferenceDateOffset = 978307200.0;

double wholeSeconds(double date)
{
    // Dates outside what the property-list library stores are pinned to its range.
    constexpr double kMin = std::numeric_limits<int32_t>::min();
    constexpr double kMax = std::numeric_limits<int32_t>::max();
    if (std::isnan(date))
        return 0;
    return std::floor(std::clamp(date, kMin, kMax));
}

PlistValue entry(double date, const std::string& scheduledBy, const std::string& eventType)
{
    return PlistValue(PlistValue::Dict {
        { kTimeKey, PlistValue(PlistValue::Date { wholeSeconds(date) }) },
        { kScheduledByKey, PlistValue(scheduledBy) },
        { kEventTypeKey, PlistValue(eventType) },
    });
}

std::optional<double> timeOf(const PlistValue& value)
{
    const PlistValue* time = value.find(kTimeKey);
    if (!time || !time->date())
        return std::nullopt;
    return time->date()->secondsSinceReference;
}

} // namespace

LinuxPowerManagement::LinuxPowerManagement(Files& files)
    : m_files(files)
{
    std::error_code ignored;
    std::filesystem::create_directories(hostPath(kRegistryDirectory), ignored);
    if (auto lock = lockRegistry())
        m_files.removeTemporaries(kRegistryPath);
    // Needs CAP_WAKE_ALARM; without it the process simply has no wake alarm.
    m_alarmFd = ::timerfd_create(CLOCK_REALTIME_ALARM, TFD_CLOEXEC | TFD_NONBLOCK);
}

LinuxPowerManagement::~LinuxPowerManagement()
{
    if (m_alarmFd >= 0)
        ::close(m_alarmFd);
}

std::unique_ptr<FileLock> LinuxPowerManagement::lockRegistry()
{
    const auto now = std::chrono::steady_clock::now();
    auto lock = m_files.lockExclusive(kLockPath, now < m_busyUntil ? 0 : kLockWaitSeconds);
    if (!lock && now >= m_busyUntil)
        m_busyUntil = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(kBusySeconds));
    return lock;
}

LinuxPowerManagement::Registry LinuxPowerManagement::readRegistry()
{
    Registry registry;
    auto bytes = m_files.readRegular(kRegistryPath, kMaxRegistryBytes);
    if (!bytes) {
        // Missing is an empty registry; present but unreadable (too large, not a file) is not.
        registry.unreadable = m_files.isReadableFile(kRegistryPath);
        return registry;
    }
    auto value = parsePropertyList(*bytes);
    if (!value || !value->isArray()) {
        registry.unreadable = true;
        return registry;
    }
    registry.entries = std::move(*value->array());
    return registry;
}

bool LinuxPowerManagement::writeRegistry(const Registry& registry)
{
    return m_files.writeAtomic(kRegistryPath, serializePropertyListXml(PlistValue(registry.entries)));
}

bool LinuxPowerManagement::schedulePowerEvent(double date, const std::string& scheduledBy, const std::string& eventType)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    std::error_code ignored;
    std::filesystem::create_directories(hostPath(kRegistryDirectory), ignored);
    auto lock = lockRegistry();
    if (!lock)
        return false;
    Registry registry = readRegistry();
    if (registry.unreadable) {
        // Nobody can honour an unreadable registry; a fresh one replaces it, the old one kept aside.
        std::error_code error;
        std::filesystem::rename(hostPath(kRegistryPath), hostPath(kBrokenRegistryPath), error);
        if (error)
            return false;
        registry = Registry {};
    }
    const PlistValue event = entry(date, scheduledBy, eventType);
    if (std::find(registry.entries.begin(), registry.entries.end(), event) == registry.entries.end())
        registry.entries.push_back(event);
    if (!writeRegistry(registry))
        return false;
    if (std::find(m_ownEvents.begin(), m_ownEvents.end(), event) == m_ownEvents.end())
        m_ownEvents.push_back(event);
    rearmAlarm(registry.entries);
    return true;
}

std::optional<std::vector<PowerEvent>> LinuxPowerManagement::scheduledPowerEvents()
{
    // Every write is a rename of a whole file, so a reader needs no lock.
    Registry registry = readRegistry();
    if (registry.unreadable)
        return std::nullopt;
    std::vector<PowerEvent> events;
    for (const PlistValue& item : registry.entries) {
        if (!item.isDict())
            continue;
        PowerEvent event;
        event.time = timeOf(item);
        if (const PlistValue* by = item.find(kScheduledByKey); by && by->string())
            event.scheduledBy = *by->string();
        if (const PlistValue* type = item.find(kEventTypeKey); type && type->string())
            event.eventType = *type->string();
        events.push_back(std::move(event));
    }
    return events;
}

void LinuxPowerManagement::cancelPowerEvent(double time, const std::string& scheduledBy, const std::string& eventType)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    auto lock = lockRegistry();
    if (!lock)
        return;
    Registry registry = readRegistry();
    if (registry.unreadable)
        return;
    const PlistValue event = entry(time, scheduledBy, eventType);
    // Only an entry equal in all three values goes; anything else, malformed entries included, stays.
    const auto removed = std::erase(registry.entries, event);
    std::erase(m_ownEvents, event);
    if (removed && writeRegistry(registry))
        rearmAlarm(registry.entries);
}

void LinuxPowerManagement::rearmAlarm(const PlistValue::Array& entries)
{
    // Events that another process cancelled are no longer this process's to wake for.
    std::erase_if(m_ownEvents, [&](const PlistValue& own) {
        return std::find(entries.begin(), entries.end(), own) == entries.end();
    });
    if (m_alarmFd < 0)
        return;
    itimerspec when {};
    if (!m_ownEvents.empty()) {
        double earliest = std::numeric_limits<double>::infinity();
        for (const PlistValue& own : m_ownEvents)
            earliest = std::min(earliest, timeOf(own).value_or(earliest));
        // Absolute wall-clock time; zero would disarm, so a date at or before 1970 becomes 1 s.
        when.it_value.tv_sec = std::max<time_t>(1, static_cast<time_t>(earliest + kReferenceDateOffset));
    }
    ::timerfd_settime(m_alarmFd, TFD_TIMER_ABSTIME, &when, nullptr);
}

} // namespace tw
