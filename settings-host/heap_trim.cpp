/*
 * Runs malloc_trim once, after a delay set on the event loop. start() creates the timer and turns
 * it off at once. soon() sets the timer from the loop's current time and enables it for one shot,
 * so repeated calls push the trim later.
 */
#include "settings-host/heap_trim.h"

#include <malloc.h>
#include <systemd/sd-event.h>

namespace tw::host {

namespace {

// This is 200 ms in microseconds.
constexpr uint64_t kDelayUsec = 200'000;

int onTimer(sd_event_source*, uint64_t, void*)
{
    malloc_trim(0);
    return 0;
}

} // namespace

std::unique_ptr<HeapTrim> HeapTrim::start(sd_event* event)
{
    std::unique_ptr<HeapTrim> trim(new HeapTrim);
    trim->m_event = event;
    // The timer is made with time 0 and disabled on the next line, so it does not fire at startup.
    if (sd_event_add_time(event, &trim->m_timer, CLOCK_MONOTONIC, 0, 0, &onTimer, nullptr) < 0)
        return nullptr;
    sd_event_source_set_enabled(trim->m_timer, SD_EVENT_OFF);
    return trim;
}

HeapTrim::~HeapTrim()
{
    sd_event_source_disable_unref(m_timer);
}

void HeapTrim::soon()
{
    uint64_t now = 0;
    // This reads the loop's time for the current iteration, which keeps the delay on the same
    // clock as the timer.
    sd_event_now(m_event, CLOCK_MONOTONIC, &now);
    sd_event_source_set_time(m_timer, now + kDelayUsec);
    sd_event_source_set_enabled(m_timer, SD_EVENT_ONESHOT);
}

} // namespace tw::host
