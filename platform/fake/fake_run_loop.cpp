/*
 * Runs a deterministic loop in virtual time. Posted tasks queue under a mutex, so other threads
 * may post. Timers fire by date and then by scheduling order, and idle tasks run only when nothing
 * else is due. runPending is the step the other drivers build on. advanceBy and advanceToNextTimer
 * move the shared FakeClock to timer fire dates and to targets, never backwards.
 */
#include "platform/fake/fake_run_loop.h"

#include <algorithm>
#include <limits>

namespace tw {

class FakeTimer final : public Timer {
public:
    FakeTimer(double fireDate, double interval, RunLoop::Task action, std::uint64_t sequence)
        : m_fireDate(fireDate), m_interval(interval), m_action(std::move(action)), m_sequence(sequence) { }

    double fireDate() const override { return m_fireDate; }
    bool isValid() const override { return m_valid; }
    void invalidate() override
    {
        m_valid = false;
        m_action = nullptr;
    }
    void fire() override
    {
        if (!m_valid)
            return;
        auto action = m_action; // the action may invalidate or destroy the timer
        // A timer with an interval of zero or less is invalidated before its action runs, so the
        // action sees it as already spent.
        if (m_interval <= 0)
            invalidate();
        if (action)
            action();
    }
    // Fired by the loop at its fire date: a repeating timer moves to its next date.
    void fireScheduled(double now)
    {
        // Skips every missed period. With interval 10, fire date 100 and now 125, the date becomes
        // 130 and the action runs once, not three times.
        if (m_interval > 0) {
            while (m_fireDate <= now)
                m_fireDate += m_interval;
        }
        fire();
    }
    std::uint64_t sequence() const { return m_sequence; }

private:
    double m_fireDate;
    double m_interval;
    RunLoop::Task m_action;
    std::uint64_t m_sequence;
    bool m_valid = true;
};

FakeRunLoop::~FakeRunLoop() = default;

std::shared_ptr<Timer> FakeRunLoop::scheduleTimer(double fireDate, double repeatInterval, Task action)
{
    // The sequence number breaks ties between timers due at the same date, in scheduling order.
    auto timer = std::make_shared<FakeTimer>(fireDate, repeatInterval, std::move(action), m_sequence++);
    m_timers.push_back(timer);
    return timer;
}

void FakeRunLoop::post(Task task)
{
    std::lock_guard lock(m_postedMutex);
    m_posted.push_back(std::move(task));
}

bool FakeRunLoop::runOnePosted()
{
    // The task is taken out under the lock but run after the lock is released, so a task may post
    // more tasks without deadlocking.
    Task task;
    {
        std::lock_guard lock(m_postedMutex);
        if (m_posted.empty())
            return false;
        task = std::move(m_posted.front());
        m_posted.pop_front();
    }
    task();
    return true;
}

std::shared_ptr<FakeTimer> FakeRunLoop::earliestDue(double limit) const
{
    std::shared_ptr<FakeTimer> best;
    for (const auto& timer : m_timers) {
        if (!timer->isValid() || timer->fireDate() > limit)
            continue;
        if (!best || timer->fireDate() < best->fireDate()
            || (timer->fireDate() == best->fireDate() && timer->sequence() < best->sequence()))
            best = timer;
    }
    return best;
}

int FakeRunLoop::runPending()
{
    int ran = 0;
    for (;;) {
        if (runOnePosted()) {
            ++ran;
            continue;
        }
        // Posted tasks come first. A due timer fires only once the queue is empty, and the queue
        // is checked again after each timer, because its action may post.
        auto timer = earliestDue(m_clock.now());
        if (timer) {
            timer->fireScheduled(m_clock.now());
            ++ran;
            continue;
        }
        if (m_idle.empty())
            break;
        // Idle tasks are swapped out first, so any added while they run wait for the next pass,
        // after the posted tasks and timers they cause.
        std::deque<Task> idle;
        idle.swap(m_idle);
        for (Task& task : idle) {
            task();
            ++ran;
        }
    }
    // Invalid timers are pruned only here, after the loop, so the timer being fired never leaves
    // the vector during its own action.
    std::erase_if(m_timers, [](const auto& timer) { return !timer->isValid(); });
    return ran;
}

int FakeRunLoop::runPosted()
{
    int ran = 0;
    while (runOnePosted())
        ++ran;
    return ran;
}

void FakeRunLoop::run()
{
    m_stopped = false;
    while (!m_stopped) {
        // A repeating timer keeps advanceToNextTimer true, so only stop() ends the loop then.
        if (runPending() == 0 && !advanceToNextTimer())
            break;
    }
}

void FakeRunLoop::advanceBy(double seconds)
{
    const double target = m_clock.now() + seconds;
    for (;;) {
        runPending();
        auto timer = earliestDue(target);
        if (!timer)
            break;
        // For example, advanceBy(30) from 0 with a timer at 10 sets now to 10 before that timer
        // runs, then the clock goes to 30. The max keeps the clock from moving back when a timer's
        // date is already past, as after sleepFor.
        m_clock.set(std::max(m_clock.now(), timer->fireDate()));
    }
    m_clock.set(std::max(m_clock.now(), target));
    runPending();
}

bool FakeRunLoop::advanceToNextTimer()
{
    runPending();
    auto timer = earliestDue(std::numeric_limits<double>::infinity());
    if (!timer)
        return false;
    m_clock.set(std::max(m_clock.now(), timer->fireDate()));
    runPending();
    return true;
}

int FakeRunLoop::pendingTimerCount() const
{
    return static_cast<int>(std::count_if(m_timers.begin(), m_timers.end(), [](const auto& t) { return t->isValid(); }));
}

std::vector<std::shared_ptr<Timer>> FakeRunLoop::pendingTimers() const
{
    std::vector<std::shared_ptr<Timer>> result;
    for (const auto& timer : m_timers) {
        if (timer->isValid())
            result.push_back(timer);
    }
    return result;
}

std::size_t FakeRunLoop::postedTaskCount() const
{
    std::lock_guard lock(m_postedMutex);
    return m_posted.size();
}

} // namespace tw
