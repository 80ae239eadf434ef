// Hands the heap's free pages back to the system soon after screens were made or closed: a table
// of every package leaves much behind. Done a moment later, on an idle loop, so the answer that
// shows the screen is not kept waiting; one timer, armed only after such a change.
#pragma once

#include <memory>

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;

namespace tw::host {

class HeapTrim {
public:
    // Null when the timer cannot be made.
    static std::unique_ptr<HeapTrim> start(sd_event* event);
    ~HeapTrim();
    HeapTrim(const HeapTrim&) = delete;
    HeapTrim& operator=(const HeapTrim&) = delete;

    // Trims once, a moment from now; calls meanwhile move that moment on.
    void soon();

private:
    HeapTrim() = default;
    sd_event* m_event = nullptr;
    sd_event_source* m_timer = nullptr;
};

} // namespace tw::host
