// The one write path of a process to the settings file. Every change is a function applied to the
// file as re-read under the writers' lock; changes are queued and applied strictly in the order
// they came, merged into one write when they come while a write is still to be made. A change that
// finds the lock held elsewhere stays queued (later ones merge behind it, never ahead) and is tried
// again, so no process waits for the lock longer than the rules allow at a time, and nothing is
// lost. A direct write is the queue emptied at once.
#pragma once

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/run_loop.h"
#include "shared/settings_file.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw::settings {

using Change = std::function<void(Dict&)>;

// The longest a process on an event loop (the daemon, the settings host) waits for the lock at a time.
inline constexpr double kLoopLockWaitSeconds = 0.5;

enum class WhenMissing {
    Skip,   // no file, or one that cannot be read: nothing is written (the daemon never creates it)
    Create, // start afresh, an unreadable file first set aside (the pane)
};

enum class WriteOutcome {
    Written,
    NothingToWrite, // Skip, and no readable file
    Failed,         // the write failed; the file is as it was
    GivenUp,        // Create, and the unreadable file could not be set aside: it is left as it is
    NoLock,         // the lock file cannot be opened: without it a write could undo another's keys
};

// Owned by a shared_ptr, a queue with changes still to write is kept alive by its own pending
// retry on the loop, so a screen that goes away loses none of its changes.
class ChangeQueue : public std::enable_shared_from_this<ChangeQueue> {
public:
    struct Rules {
        WhenMissing whenMissing = WhenMissing::Skip;
        // The longest one try waits for the lock. Infinity is only for a process without an
        // event loop (a tool): it waits as long as it takes.
        double lockWaitSeconds = std::numeric_limits<double>::infinity();
        // The next try after one that did not get the lock in time.
        double retrySeconds = 5;
    };

    // Without a run loop (and its clock) every write is made at once, and a lock held elsewhere is
    // waited for as the rules say. The clock also names a file set aside.
    ChangeQueue(Files& files, std::string path, Rules rules, RunLoop* loop = nullptr, Clock* clock = nullptr);
    ~ChangeQueue();
    ChangeQueue(const ChangeQueue&) = delete;
    ChangeQueue& operator=(const ChangeQueue&) = delete;

    // Queues a change behind every change queued before it. `then` runs once the change has been
    // dealt with (written, or found to have nothing to write to), in the order of the changes.
    void add(Change change, std::function<void()> then = {});
    // Writes everything queued, unless a try is already due: that one takes it along, so the loop
    // never waits for the lock twice in one turn.
    void writeNow();
    // Writes everything queued once the loop has nothing else to do (within kLongestDelaySeconds
    // even on a loop that never idles), so a burst of changes costs one write.
    void writeWhenIdle();
    // One last try at exit, without a retry after it.
    void writeBeforeExit();
    // Under the lock at the next write: removes temporaries of writers that died.
    void removeStaleTemporaries();

    bool pending() const { return !m_changes.empty() || m_removeTemporaries; }
    // A try that did not get the lock, and the next one is due later.
    bool waitingForLock() const;
    // The file as it will be once every queued change has landed: its content now with the changes
    // applied in order. nullopt where nothing would be written (Skip, and no readable file); under
    // Create a file that does not read counts as empty.
    std::optional<Dict> projected() const;
    std::optional<WriteOutcome> lastOutcome() const { return m_lastOutcome; }
    // Moves on with every change queued and every write made: what projected() gives may differ.
    std::uint64_t generation() const { return m_generation; }
    // Where this process set an unreadable file aside, if it did.
    const std::optional<std::string>& setAsidePath() const { return m_setAsidePath; }

    static constexpr double kLongestDelaySeconds = 1;

private:
    struct Queued {
        Change change;
        std::function<void()> then;
    };
    // Takes the lock, waiting at most `lockWait`; without it, tries again later unless `retry` is off.
    void write(double lockWait, bool retry);
    void cancelTimers();
    // A task for the loop that runs `step` while the queue lives (and keeps it alive when shared).
    RunLoop::Task whileAlive(void (ChangeQueue::*step)());
    void retry();
    void idleWrite();

    Files& m_files;
    std::string m_path;
    Rules m_rules;
    RunLoop* m_loop;
    Clock* m_clock;
    std::vector<Queued> m_changes;
    bool m_removeTemporaries = false;
    bool m_writing = false;
    bool m_idleWritePosted = false;
    // The loop owns its timers; these only point at them.
    std::weak_ptr<Timer> m_retryTimer;
    std::weak_ptr<Timer> m_latestWriteTimer; // the idle write's backstop
    std::optional<WriteOutcome> m_lastOutcome;
    std::uint64_t m_generation = 0;
    std::optional<std::string> m_setAsidePath;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tw::settings
