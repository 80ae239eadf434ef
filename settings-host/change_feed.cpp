/*
 * Tracks changes to the settings file as a generation number and holds long polls per session
 * until that number moves. FileWatch calls changed(), which bumps the generation and answers every
 * waiting poll. wait() answers at once when the poll's generation differs; otherwise it queues the
 * poll, first answering the session's oldest polls to keep the queue within m_maxWaiting. forget()
 * refuses a gone session's polls with 403.
 */
#include "settings-host/change_feed.h"

#include "settings-host/wire_format.h"

namespace tw::host {

std::unique_ptr<ChangeFeed> ChangeFeed::start(sd_event* event, const std::string& hostPath, std::size_t maxWaitingPerSession)
{
    std::unique_ptr<ChangeFeed> feed(new ChangeFeed);
    feed->m_maxWaiting = maxWaitingPerSession;
    ChangeFeed* self = feed.get();
    // The callback holds a raw pointer to the feed; the watch belongs to the feed and dies with
    // it, so the pointer never outlives its target.
    feed->m_watch = FileWatch::start(event, hostPath, [self] { self->changed(); });
    return feed->m_watch ? std::move(feed) : nullptr;
}

HttpResponse ChangeFeed::generationAnswer() const
{
    Answer answer;
    answer.generation = m_generation;
    HttpResponse response;
    response.contentType = "application/json";
    response.body = answerJson(answer, DeviceProfile {});
    return response;
}

void ChangeFeed::catchUp()
{
    m_watch->poll();
}

void ChangeFeed::wait(const void* session, std::uint64_t since, Reply reply)
{
    // Any difference counts, behind or ahead: a page holding a generation from an earlier run
    // simply gets the current one.
    if (since != m_generation) {
        reply.send(generationAnswer());
        return;
    }
    std::vector<Reply>& waiting = m_waiting[session];
    // Replies already closed are dropped first so they do not use up the bound.
    std::erase_if(waiting, [](const Reply& r) { return !r.isOpen(); });
    // With a bound of 2 and two waiting, the oldest is answered and the new one makes two again;
    // with a bound of 0 the queue empties and the new poll is answered at once.
    while (waiting.size() >= m_maxWaiting && !waiting.empty()) {
        // The page hears the generation it has; it waits a little before asking again.
        waiting.front().send(generationAnswer());
        waiting.erase(waiting.begin());
    }
    if (m_maxWaiting)
        waiting.push_back(std::move(reply));
    else
        reply.send(generationAnswer());
}

void ChangeFeed::forget(const void* session)
{
    auto it = m_waiting.find(session);
    if (it == m_waiting.end())
        return;
    for (const Reply& reply : it->second)
        reply.send(HttpResponse::text(403, "this session has ended; open the address tidewatch-settings printed"));
    m_waiting.erase(it);
}

void ChangeFeed::changed()
{
    ++m_generation;
    // The waiting polls are moved out before any reply is sent, so the loop runs over a map
    // nothing else touches, and m_waiting starts empty.
    std::map<const void*, std::vector<Reply>> waiting;
    waiting.swap(m_waiting);
    const HttpResponse answer = generationAnswer();
    for (auto& [session, replies] : waiting)
        for (const Reply& reply : replies)
            reply.send(answer);
}

} // namespace tw::host
