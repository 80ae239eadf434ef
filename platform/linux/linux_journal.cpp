/*
 * Queues journal entries under one mutex and sends them from a detached writer thread, each
 * through sd_journal_sendv with the lock released. The State is held by shared_ptr in both the
 * object and the thread, so it outlives a destructor that gives up on a writer stuck in the
 * socket. write() counts entries that do not fit rather than queueing them, and the writer reports
 * that count as one warning once the queue is empty. The destructor waits up to kDrainSeconds,
 * then sets stopping, clears the queue and wakes the writer so it can return.
 */
#include "platform/linux/linux_journal.h"

#include <systemd/sd-journal.h>
#include <sys/uio.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tw {

// Shared with the writer thread, which may outlive the object when the socket never takes its entry.
struct LinuxJournal::State {
    std::string identifier;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable drained;
    std::deque<JournalEntry> queue;
    std::size_t dropped = 0;
    bool writing = false;
    bool stopping = false;
};

namespace {

// No socket (a container without journald) or any other error: the entry is lost, nothing else.
void send(const std::string& identifier, const JournalEntry& entry)
{
    std::vector<std::string> lines;
    lines.reserve(entry.fields.size() + 3);
    lines.push_back("MESSAGE=" + entry.message);
    lines.push_back("PRIORITY=" + std::to_string(static_cast<int>(entry.priority)));
    lines.push_back("SYSLOG_IDENTIFIER=" + identifier);
    for (const auto& [name, value] : entry.fields)
        lines.push_back(name + "=" + value);
    std::vector<iovec> vector;
    vector.reserve(lines.size());
    for (std::string& line : lines)
        vector.push_back({ line.data(), line.size() });
    sd_journal_sendv(vector.data(), static_cast<int>(vector.size()));
}

void writeLoop(const std::shared_ptr<LinuxJournal::State>& state)
{
    std::unique_lock lock(state->mutex);
    for (;;) {
        // Woken by stop, a new entry or a dropped count; the predicate re-checks all three after
        // any wakeup.
        state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty() || state->dropped > 0; });
        if (state->queue.empty() && state->dropped == 0) {
            if (state->stopping)
                return;
            continue;
        }
        JournalEntry entry;
        // Queued entries are taken first, so the drop summary goes out only after the queue
        // empties. Example: 3 writes past 512 queued give, after all 512 are sent, one Warning "3
        // log entries were dropped...".
        if (!state->queue.empty()) {
            entry = std::move(state->queue.front());
            state->queue.pop_front();
        } else {
            entry.priority = JournalPriority::Warning;
            entry.message = std::to_string(state->dropped) + " log entries were dropped: the journal did not take them in time";
            entry.fields = { { "TIDEWATCH_EVENT", "dropped" }, { "TIDEWATCH_DROPPED", std::to_string(state->dropped) } };
            state->dropped = 0;
        }
        // Marks an entry in flight, so the destructor does not take an empty queue as drained
        // while the last entry is still being sent.
        state->writing = true;
        // Released around the send, so write() never waits on a blocking socket.
        lock.unlock();
        send(state->identifier, entry);
        lock.lock();
        state->writing = false;
        if (state->queue.empty() && state->dropped == 0)
            state->drained.notify_all();
    }
}

} // namespace

LinuxJournal::LinuxJournal(std::string identifier)
    : m_state(std::make_shared<State>())
{
    m_state->identifier = std::move(identifier);
    std::thread([state = m_state] { writeLoop(state); }).detach();
}

LinuxJournal::~LinuxJournal()
{
    std::unique_lock lock(m_state->mutex);
    m_state->drained.wait_for(lock, std::chrono::duration<double>(kDrainSeconds),
        [&] { return m_state->queue.empty() && m_state->dropped == 0 && !m_state->writing; });
    m_state->stopping = true;
    m_state->queue.clear();
    m_state->wake.notify_all();
}

void LinuxJournal::write(JournalEntry entry)
{
    std::lock_guard lock(m_state->mutex);
    // After the destructor has begun stopping, new entries are ignored.
    if (m_state->stopping)
        return;
    // With 512 already queued, the 513th entry only increments the count.
    if (m_state->queue.size() >= kMaxQueuedEntries)
        ++m_state->dropped;
    else
        m_state->queue.push_back(std::move(entry));
    m_state->wake.notify_one();
}

} // namespace tw
