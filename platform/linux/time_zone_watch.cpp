/*
 * Watches the zone file's directory through an inotify source on the loop's sd-event and tells the
 * clock whenever an event names the zone file. create makes the object before adding the source,
 * because the source's userdata points at it; the destructor disables and releases the source, so
 * no event reaches a destroyed watch.
 */
#include "platform/linux/time_zone_watch.h"

#include <sys/inotify.h>
#include <systemd/sd-event.h>

#include <filesystem>

namespace tw {

std::unique_ptr<TimeZoneWatch> TimeZoneWatch::create(LinuxRunLoop& loop, LinuxClock& clock, const std::string& zoneFile)
{
    const std::filesystem::path path(zoneFile);
    std::unique_ptr<TimeZoneWatch> watch(new TimeZoneWatch(clock, path.filename().string()));
    // A bare name has no parent path: "localtime" watches ".", while "/etc/localtime" watches
    // "/etc".
    const std::string directory = path.has_parent_path() ? path.parent_path().string() : ".";
    // IN_ONLYDIR makes the add fail when that path is not a directory.
    constexpr std::uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR;
    if (sd_event_add_inotify(loop.event(), &watch->m_source, directory.c_str(), kMask, onEvent, watch.get()) < 0)
        return nullptr;
    return watch;
}

TimeZoneWatch::~TimeZoneWatch()
{
    sd_event_source_disable_unref(m_source);
}

int TimeZoneWatch::onEvent(sd_event_source*, const struct inotify_event* event, void* userdata)
{
    auto& watch = *static_cast<TimeZoneWatch*>(userdata);
    // Other files of the directory change too; only the zone file's name counts.
    if (event->len > 0 && watch.m_name == event->name)
        watch.m_clock.timeZoneChanged();
    return 0;
}

} // namespace tw
