// The JSON the page reads, written in one place. settings-host/WIRE_FORMAT.md describes every
// message and screen kind for the page's authors; a change here goes there too.
#pragma once

#include "settings-host/device_profile.h"
#include "settings-host/navigation.h"
#include "settings-host/preference_entries.h"
#include "settings-host/sessions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tw::host {

// An answer to the page: the parts a request produced, each left out when not set.
struct Answer {
    const DeviceProfile* device = nullptr;
    const std::vector<PreferenceEntry>* entries = nullptr;
    // The whole stack, and the screen on top (null after the last screen closed).
    const Navigation* navigation = nullptr;
    // One screen, drawn afresh: its getters run now.
    Screen* screen = nullptr;
    // Rows [from, to) of a table screen.
    Screen* rowsOf = nullptr;
    NSInteger rowsFrom = 0;
    NSInteger rowsTo = 0;
    // The settings file's generation after the request: the page's own change included.
    std::optional<std::uint64_t> generation;
    const ShownEffects* effects = nullptr;
};

// The answer as JSON text. `profile` sizes the screens' cells.
std::string answerJson(const Answer& answer, const DeviceProfile& profile);

// At most this many table rows in one answer.
inline constexpr NSInteger kMaxRowsPerAnswer = 500;

} // namespace tw::host
