/*
 * Implements the change queue. add appends a change and its callback. writeNow, writeWhenIdle,
 * retry and writeBeforeExit all reach write, which takes the lock, re-reads the file, applies the
 * queued changes in order and writes once. A try that misses the lock schedules retry on the loop.
 * waitingForLock then makes writeNow and writeWhenIdle step aside, so new changes gather behind
 * that retry. Timer and idle tasks go through whileAlive.
 */
#include "shared/settings_queue.h"

#include "shared/property_list.h"
#include "shared/settings_set_aside.h"

namespace tw::settings {

// A loop without a clock is dropped, because retries and the backstop need the clock's time. Such
// a queue writes at once, like one without a loop.
ChangeQueue::ChangeQueue(Files& files, std::string path, Rules rules, RunLoop* loop, Clock* clock)
    : m_files(files)
    , m_path(std::move(path))
    , m_rules(rules)
    , m_loop(clock ? loop : nullptr)
    , m_clock(clock)
{
}

ChangeQueue::~ChangeQueue()
{
    // Cleared first, so a task on the loop that holds only the weak flag finds it gone and does
    // nothing.
    m_alive.reset();
    cancelTimers();
}

void ChangeQueue::cancelTimers()
{
    for (auto* timer : { &m_retryTimer, &m_latestWriteTimer }) {
        if (auto pending = timer->lock())
            pending->invalidate();
        timer->reset();
    }
}

bool ChangeQueue::waitingForLock() const
{
    auto timer = m_retryTimer.lock();
    return timer && timer->isValid();
}

RunLoop::Task ChangeQueue::whileAlive(void (ChangeQueue::*step)())
{
    // When the queue is owned by a shared_ptr, the task holds a strong reference, which keeps a
    // queue with a pending retry alive. Otherwise it holds the raw pointer and runs only while
    // m_alive still exists.
    if (auto self = weak_from_this().lock())
        return [self, step] { ((*self).*step)(); };
    std::weak_ptr<bool> alive = m_alive;
    return [this, alive, step] {
        if (alive.lock())
            (this->*step)();
    };
}

void ChangeQueue::add(Change change, std::function<void()> then)
{
    m_changes.push_back({ std::move(change), std::move(then) });
    ++m_generation;
}

void ChangeQueue::removeStaleTemporaries()
{
    m_removeTemporaries = true;
}

void ChangeQueue::writeNow()
{
    // m_writing is set only while changes run and the file is written. A change that calls back in
    // here therefore returns instead of nesting a second write.
    if (waitingForLock() || m_writing)
        return;
    write(m_rules.lockWaitSeconds, true);
}

void ChangeQueue::writeWhenIdle()
{
    if (!m_loop) {
        writeNow();
        return;
    }
    if (waitingForLock() || m_idleWritePosted)
        return;
    // Both the idle post and the backstop run idleWrite. This flag, cleared by whichever runs
    // first, makes the other return at once.
    m_idleWritePosted = true;
    m_loop->postWhenIdle(whileAlive(&ChangeQueue::idleWrite));
    m_latestWriteTimer = m_loop->scheduleTimer(m_clock->now() + kLongestDelaySeconds, 0, whileAlive(&ChangeQueue::idleWrite));
}

// The idle moment or the backstop, whichever comes first.
void ChangeQueue::idleWrite()
{
    if (!m_idleWritePosted)
        return;
    m_idleWritePosted = false;
    if (auto backstop = m_latestWriteTimer.lock())
        backstop->invalidate();
    m_latestWriteTimer.reset();
    writeNow();
}

void ChangeQueue::retry()
{
    m_retryTimer.reset();
    write(m_rules.lockWaitSeconds, true);
}

void ChangeQueue::writeBeforeExit()
{
    cancelTimers();
    m_idleWritePosted = false;
    if (pending() && !m_writing)
        write(m_rules.lockWaitSeconds, false);
}

void ChangeQueue::write(double lockWait, bool retry)
{
    if (!pending())
        return;
    auto lock = m_files.lockExclusive(lockPathFor(m_path), lockWait);
    // Without a loop, or with retry off, a missed lock does not return here. The changes are still
    // taken out below, and their callbacks run with outcome NoLock.
    if (!lock && m_loop && retry) {
        m_retryTimer = m_loop->scheduleTimer(m_clock->now() + m_rules.retrySeconds, 0, whileAlive(&ChangeQueue::retry));
        return;
    }
    m_writing = true;
    std::vector<Queued> changes;
    // Swapped out before any change runs, so changes added meanwhile land in the fresh queue for
    // the next write.
    changes.swap(m_changes);
    WriteOutcome outcome = WriteOutcome::NoLock;
    if (lock) {
        if (m_removeTemporaries) {
            m_files.removeTemporaries(m_path);
            m_removeTemporaries = false;
        }
        Reading reading = readForWriting(m_files, m_path);
        bool startAfresh = reading.state == Reading::State::Missing;
        if (reading.state == Reading::State::Unreadable && m_rules.whenMissing == WhenMissing::Create) {
            // Never overwritten: moved aside for the user, or left alone and the changes given up.
            if (auto aside = setAside(m_files, m_path, m_clock ? m_clock->now() : 0)) {
                m_setAsidePath = std::move(aside);
                startAfresh = true;
            }
        }
        // Under Skip, a missing file writes nothing, and so does an unreadable file that could not
        // be set aside.
        if (reading.state == Reading::State::Readable || (startAfresh && m_rules.whenMissing == WhenMissing::Create)) {
            for (Queued& queued : changes)
                queued.change(reading.dict);
            outcome = writeDictionaryFile(m_files, m_path, reading.dict) ? WriteOutcome::Written : WriteOutcome::Failed;
        } else {
            outcome = m_rules.whenMissing == WhenMissing::Skip ? WriteOutcome::NothingToWrite : WriteOutcome::GivenUp;
        }
        lock.reset(); // let go before anyone is told: what they do next may write too
    }
    m_lastOutcome = outcome;
    ++m_generation;
    m_writing = false;
    // Callbacks run after the outcome and generation are updated, so they see this write's result.
    for (Queued& queued : changes) {
        if (queued.then)
            queued.then();
    }
}

std::optional<Dict> ChangeQueue::projected() const
{
    // Read without the lock, so another process may still write before the real write.
    Reading reading = readForWriting(m_files, m_path);
    if (reading.state != Reading::State::Readable && m_rules.whenMissing == WhenMissing::Skip)
        return std::nullopt;
    for (const Queued& queued : m_changes)
        queued.change(reading.dict);
    return std::move(reading.dict);
}

} // namespace tw::settings
