// Tells the loop when one file is replaced, written or removed (inotify on its directory, since
// writers replace the file by a rename). Costs nothing while the file stays as it is.
#pragma once

#include <functional>
#include <memory>
#include <string>

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace tw::host {

class FileWatch {
public:
    // hostPath: the file's path on this host. The directory is made when missing. Null when the
    // watch cannot be set up.
    static std::unique_ptr<FileWatch> start(sd_event* event, const std::string& hostPath, std::function<void()> changed);
    ~FileWatch();

    // Reads the events already queued now (the loop would read them on its next turn) and tells
    // of a change at once.
    void poll();

    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

private:
    FileWatch() = default;
    static int onReadable(sd_event_source*, int fd, unsigned revents, void* userdata);

    int m_fd = -1;
    sd_event_source* m_source = nullptr;
    std::string m_name;
    std::function<void()> m_changed;
};

} // namespace tw::host
