// Virtual time for tests: a clock and a run loop that share it. Nothing runs unless the test
// steps the loop; time moves only when the test says so.
#pragma once

#include "platform/clock.h"
#include "platform/run_loop.h"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tw {

class FakeClock final : public Clock {
public:
    explicit FakeClock(double now = 800000000.0) : m_now(now) { }
    double now() const override { return m_now; }
    // Time passes for the sleeper alone: nothing else runs meanwhile.
    void sleepFor(double seconds) override
    {
        m_now += seconds;
        m_slept += seconds;
    }
    void set(double now) { m_now = now; }
    double slept() const { return m_slept; }

    // Local time: a fixed offset from UTC, changed at the instants given (daylight saving).
    double utcOffsetAt(double at) const override
    {
        double offset = m_utcOffset;
        for (const auto& [from, changed] : m_offsetChanges) {
            if (at >= from)
                offset = changed;
        }
        return offset;
    }
    void setTimeZoneObserver(std::function<void()> observer) override { m_timeZoneObserver = std::move(observer); }
    // A time zone with this offset (and the daylight-saving changes given, instant and new offset,
    // in order); the observer hears of it as the device would tell it.
    void setTimeZone(double utcOffset, std::vector<std::pair<double, double>> offsetChanges = {})
    {
        m_utcOffset = utcOffset;
        m_offsetChanges = std::move(offsetChanges);
        if (m_timeZoneObserver)
            m_timeZoneObserver();
    }

private:
    double m_now;
    double m_slept = 0;
    double m_utcOffset = 0;
    std::vector<std::pair<double, double>> m_offsetChanges;
    std::function<void()> m_timeZoneObserver;
};

class FakeTimer;

class FakeRunLoop final : public RunLoop {
public:
    explicit FakeRunLoop(FakeClock& clock) : m_clock(clock) { }
    ~FakeRunLoop() override;

    std::shared_ptr<Timer> scheduleTimer(double fireDate, double repeatInterval, Task action) override;
    void post(Task task) override;
    void postWhenIdle(Task task) override { m_idle.push_back(std::move(task)); }
    // Steps the loop until nothing is left to do now.
    void run() override;
    void stop() override { m_stopped = true; }

    // Runs posted tasks and due timers until none is left at the current time, then the idle tasks,
    // and so on until nothing is left. Returns how many ran.
    int runPending();
    // Runs posted tasks alone until none is left, leaving due timers for a later step. Returns how many ran.
    int runPosted();
    // Moves time forward, firing each timer at its own fire date on the way.
    void advanceBy(double seconds);
    // Jumps to the earliest pending timer's fire date and runs what is due. False when none is pending.
    bool advanceToNextTimer();
    // Time passes with the device asleep: nothing runs; due timers fire at the next step.
    void sleepFor(double seconds) { m_clock.sleepFor(seconds); }

    int pendingTimerCount() const;
    std::vector<std::shared_ptr<Timer>> pendingTimers() const;
    std::size_t postedTaskCount() const;
    std::size_t idleTaskCount() const { return m_idle.size(); }
    FakeClock& clock() { return m_clock; }

private:
    friend class FakeTimer;
    std::shared_ptr<FakeTimer> earliestDue(double limit) const;
    bool runOnePosted();

    FakeClock& m_clock;
    std::vector<std::shared_ptr<FakeTimer>> m_timers;
    mutable std::mutex m_postedMutex;
    std::deque<Task> m_posted;
    std::deque<Task> m_idle; // loop thread only
    std::uint64_t m_sequence = 0;
    bool m_stopped = false;
};

} // namespace tw
