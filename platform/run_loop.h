// The daemon's main run loop: timers on wall-clock fire dates, and tasks posted from any thread.
// Every piece of daemon state belongs to this loop; other threads hand work over with post().
#pragma once

#include <functional>
#include <memory>

namespace tw {

class Timer {
public:
    virtual ~Timer() = default;
    // Seconds on the reference-date scale.
    virtual double fireDate() const = 0;
    // Pending: not invalidated and (for a one-shot timer) not yet fired.
    virtual bool isValid() const = 0;
    virtual void invalidate() = 0;
    // Runs the action now. A one-shot timer is then spent; a repeating one keeps its schedule.
    virtual void fire() = 0;
};

class RunLoop {
public:
    using Task = std::function<void()>;
    virtual ~RunLoop() = default;
    // Schedules a timer on the loop; the loop keeps it alive until it is spent or invalidated.
    // repeatInterval 0 makes a one-shot timer. Loop thread only.
    virtual std::shared_ptr<Timer> scheduleTimer(double fireDate, double repeatInterval, Task action) = 0;
    // Runs the task on the loop thread soon, after the task that is running now. Any thread.
    virtual void post(Task task) = 0;
    // Runs the task on the loop thread once nothing else is ready to run: no posted task, no due
    // timer, no waiting input. Work that can be merged (a burst of changes written once) goes here.
    // Loop thread only.
    virtual void postWhenIdle(Task task) = 0;
    // Runs until stop() is called.
    virtual void run() = 0;
    virtual void stop() = 0;
};

} // namespace tw
