// The daemon's run loop on the host: sd-event with absolute CLOCK_REALTIME timers and an eventfd
// queue for tasks posted from other threads. An idle loop sleeps until its next timer or post.
#pragma once

#include "platform/run_loop.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;
struct signalfd_siginfo;

namespace tw {

class LinuxTimer;

class LinuxRunLoop final : public RunLoop {
public:
    // Null when sd-event or the eventfd cannot be set up.
    static std::unique_ptr<LinuxRunLoop> create();
    ~LinuxRunLoop() override;

    LinuxRunLoop(const LinuxRunLoop&) = delete;
    LinuxRunLoop& operator=(const LinuxRunLoop&) = delete;

    std::shared_ptr<Timer> scheduleTimer(double fireDate, double repeatInterval, Task action) override;
    void post(Task task) override;
    void postWhenIdle(Task task) override;
    void run() override;
    // Any thread: run() returns after the task that is running now. A stop requested while the loop
    // is not running ends the next run() at once, so a stop from another thread is never lost.
    void stop() override;

    // SIGTERM and SIGINT stop the loop cleanly. Blocks both signals in the calling thread, so call
    // it from the main thread before other threads start.
    bool stopOnSignals();

    // The loop's event object, for other sources (D-Bus, netlink) that must run on this loop.
    sd_event* event() const { return m_event; }

private:
    friend class LinuxTimer;
    LinuxRunLoop() = default;
    bool setUp();
    void drainPosted();
    // One CLOCK_REALTIME source serves every timer, armed at the earliest fire date, so timers due
    // together still fire in fire-date order, one per dispatch, with posted tasks in between.
    void rearm();
    void fireEarliestDue();
    void forget(LinuxTimer&);
    static int onWake(sd_event_source*, int fd, unsigned revents, void* userdata);
    static int onTimer(sd_event_source*, std::uint64_t usec, void* userdata);
    static int onIdle(sd_event_source*, void* userdata);
    static int onSignal(sd_event_source*, const signalfd_siginfo*, void* userdata);

    sd_event* m_event = nullptr;
    sd_event_source* m_wakeSource = nullptr;
    sd_event_source* m_timerSource = nullptr;
    // Dispatched only when no source of a higher priority is ready.
    sd_event_source* m_idleSource = nullptr;
    std::deque<Task> m_idle; // loop thread only
    sd_event_source* m_termSource = nullptr;
    sd_event_source* m_intSource = nullptr;
    int m_wakeFd = -1;
    std::mutex m_postedMutex;
    std::deque<Task> m_posted;
    bool m_stopRequested = false; // guarded by m_postedMutex
    // Pending timers: the loop owns them until they are spent or invalidated.
    std::vector<std::shared_ptr<LinuxTimer>> m_timers;
    std::uint64_t m_sequence = 0;
};

} // namespace tw
