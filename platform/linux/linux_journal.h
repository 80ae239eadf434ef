// The system journal through sd-journal. Entries go out from a writer thread of their own: the
// journal's socket is a blocking datagram socket, and a journald that has stalled (or a full
// receive queue) would otherwise stop the daemon's loop inside sendmsg. The queue between is
// bounded; what does not fit is dropped and counted.
#pragma once

#include "platform/journal.h"

#include <memory>

namespace tw {

class LinuxJournal : public Journal {
public:
    // SYSLOG_IDENTIFIER of every entry.
    explicit LinuxJournal(std::string identifier);
    // Waits a bounded time for the queue to drain; a writer stuck in the socket is left behind.
    ~LinuxJournal() override;
    LinuxJournal(const LinuxJournal&) = delete;
    LinuxJournal& operator=(const LinuxJournal&) = delete;

    void write(JournalEntry entry) override;

    static constexpr std::size_t kMaxQueuedEntries = 512;
    static constexpr double kDrainSeconds = 2;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace tw
