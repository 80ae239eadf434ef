// Tells the clock when the host's time zone changes. Picking another zone replaces the zone file
// (/etc/localtime, a symbolic link) by a rename, so its directory is watched for that one name;
// nothing polls, and a directory that cannot be watched only means no word of changes.
#pragma once

#include "platform/linux/linux_clock.h"
#include "platform/linux/linux_run_loop.h"

#include <memory>
#include <string>

struct inotify_event;
typedef struct sd_event_source sd_event_source;

namespace tw {

class TimeZoneWatch {
public:
    static constexpr const char* kZoneFile = "/etc/localtime";

    // Null when the directory cannot be watched.
    static std::unique_ptr<TimeZoneWatch> create(LinuxRunLoop& loop, LinuxClock& clock, const std::string& zoneFile = kZoneFile);
    ~TimeZoneWatch();
    TimeZoneWatch(const TimeZoneWatch&) = delete;
    TimeZoneWatch& operator=(const TimeZoneWatch&) = delete;

private:
    TimeZoneWatch(LinuxClock& clock, std::string name) : m_clock(clock), m_name(std::move(name)) { }
    static int onEvent(sd_event_source*, const struct inotify_event* event, void* userdata);

    LinuxClock& m_clock;
    std::string m_name; // the zone file's name within the watched directory
    sd_event_source* m_source = nullptr;
};

} // namespace tw
