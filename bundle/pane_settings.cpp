#include "bundle/pane_settings.h"

#include "shared/names.h"
#include "shared/settings_set_aside.h"

namespace tw::pane_settings {

namespace {

struct Registered {
    std::weak_ptr<settings::ChangeQueue> queue;
    const Files* files = nullptr;
    RunLoop* runLoop = nullptr;
};

// The queue lives while a screen holds it or it still has changes to write (its retry on the loop
// holds it then); every screen of the process shares it meanwhile.
Registered registered;

// The reading of this turn of the loop.
struct Reading {
    const settings::ChangeQueue* queue = nullptr;
    std::uint64_t generation = 0;
    bool valid = false;
    settings::Dict dict;
};
Reading reading;

} // namespace

std::shared_ptr<settings::ChangeQueue> queueFor(const PaneServices& services)
{
    if (!services.files)
        return nullptr;
    if (auto queue = registered.queue.lock(); queue && registered.files == services.files && registered.runLoop == services.runLoop)
        return queue;
    const bool onLoop = services.runLoop && services.clock;
    settings::ChangeQueue::Rules rules;
    rules.whenMissing = settings::WhenMissing::Create;
    rules.lockWaitSeconds = onLoop ? settings::kLoopLockWaitSeconds : settings::ChangeQueue::Rules {}.lockWaitSeconds;
    rules.retrySeconds = kRetrySeconds;
    auto queue = std::make_shared<settings::ChangeQueue>(*services.files, names::kSettingsPath, rules, services.runLoop, services.clock);
    registered = { queue, services.files, services.runLoop };
    // A reading of a queue now gone must not pass for this one's, which may sit at the same address.
    reading = {};
    return queue;
}

const settings::Dict& current(const std::shared_ptr<settings::ChangeQueue>& queue)
{
    if (!queue) {
        reading = {};
        return reading.dict;
    }
    if (reading.valid && reading.queue == queue.get() && reading.generation == queue->generation())
        return reading.dict;
    reading = { queue.get(), queue->generation(), false, queue->projected().value_or(settings::Dict {}) };
    // Without the host's loop there is no turn to keep it for. After the turn its memory goes too.
    if (registered.runLoop && registered.queue.lock() == queue) {
        reading.valid = true;
        registered.runLoop->post([] { reading = {}; });
    }
    return reading.dict;
}

std::string fileNotice(const PaneServices& services, const std::shared_ptr<settings::ChangeQueue>& queue)
{
    if (queue && queue->lastOutcome() == settings::WriteOutcome::GivenUp)
        return "Settings are not saved: the settings file cannot be read and could not be set aside.";
    if (!services.files)
        return {};
    if (auto aside = settings::newestSetAside(*services.files, names::kSettingsPath))
        return "An unreadable settings file was set aside as " + *aside + ".";
    return {};
}

} // namespace tw::pane_settings
