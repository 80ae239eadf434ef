/*
 * Watches the directory of one file with inotify and calls a callback when an event names that
 * file. start() registers the inotify descriptor with the sd-event loop, and onReadable then runs
 * poll(). poll() drains every queued event and calls the callback at most once per drain. Watching
 * the directory rather than the file catches a replacement by rename, which creates a new file
 * under the same name.
 */
#include "settings-host/file_watch.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <sys/inotify.h>
#include <systemd/sd-event.h>
#include <unistd.h>

namespace tw::host {

std::unique_ptr<FileWatch> FileWatch::start(sd_event* event, const std::string& hostPath, std::function<void()> changed)
{
    const std::filesystem::path path(hostPath);
    std::error_code error;
    // The error is ignored here; a directory that still does not exist makes inotify_add_watch
    // fail, and start returns null.
    std::filesystem::create_directories(path.parent_path(), error);
    std::unique_ptr<FileWatch> watch(new FileWatch);
    watch->m_name = path.filename().string();
    watch->m_changed = std::move(changed);
    watch->m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->m_fd < 0)
        return nullptr;
    // IN_CLOSE_WRITE catches writes in place, IN_CREATE and IN_MOVED_TO catch a new file or a
    // rename into place, and IN_MOVED_FROM and IN_DELETE catch removal.
    const uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE;
    if (inotify_add_watch(watch->m_fd, path.parent_path().c_str(), mask) < 0)
        return nullptr;
    if (sd_event_add_io(event, &watch->m_source, watch->m_fd, EPOLLIN, &FileWatch::onReadable, watch.get()) < 0)
        return nullptr;
    return watch;
}

FileWatch::~FileWatch()
{
    sd_event_source_disable_unref(m_source);
    if (m_fd >= 0)
        close(m_fd);
}

int FileWatch::onReadable(sd_event_source*, int, unsigned, void* userdata)
{
    static_cast<FileWatch*>(userdata)->poll();
    return 0;
}

void FileWatch::poll()
{
    // The buffer has room for 16 events with the longest names, and it is aligned so the casts to
    // inotify_event are valid.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool ours = false;
    for (;;) {
        // The descriptor is non-blocking, so once the queue is empty read fails and the loop ends.
        const ssize_t length = read(m_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // A full queue may have dropped our file's event: count it as a change.
            if ((event->mask & IN_Q_OVERFLOW) || (event->len && m_name == event->name))
                ours = true;
            // Each record is the fixed header followed by len bytes of name, padding included.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // One notice per batch: a rewrite is a handful of events.
    if (ours)
        m_changed();
}

} // namespace tw::host
