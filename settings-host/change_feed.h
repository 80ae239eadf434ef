// The settings file's changes, for the pages: a generation number that moves whenever the file is
// replaced, written or removed, and long polls that wait for it to move. A session keeps a bounded
// number of waiting polls; its oldest is answered at once when a new one would pass the bound.
#pragma once

#include "settings-host/file_watch.h"
#include "settings-host/http_server.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tw::host {

class ChangeFeed {
public:
    // hostPath: the watched file on this host. Null when the watch cannot be set up.
    static std::unique_ptr<ChangeFeed> start(sd_event* event, const std::string& hostPath, std::size_t maxWaitingPerSession);

    std::uint64_t generation() const { return m_generation; }
    // Takes in what the kernel has already queued about the file, so a write just made counts
    // before the answer that made it goes out.
    void catchUp();
    // A poll from a session (any stable identity) that has seen `since`: answered now when the
    // file has moved on, otherwise kept until it does.
    void wait(const void* session, std::uint64_t since, Reply reply);
    // The session is gone: its waiting polls are refused.
    void forget(const void* session);

private:
    ChangeFeed() = default;
    void changed();
    HttpResponse generationAnswer() const;

    std::unique_ptr<FileWatch> m_watch;
    std::uint64_t m_generation = 1;
    std::size_t m_maxWaiting = 0;
    std::map<const void*, std::vector<Reply>> m_waiting; // oldest first
};

} // namespace tw::host
