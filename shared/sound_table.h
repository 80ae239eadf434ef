// The alert sounds the user can choose from: row 0 vibrates, rows 1 to 44 are sound files. The
// daemon's alert and the pane's preview both play from this one table.
#pragma once

#include "platform/system_sound.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw {

inline constexpr int kSoundTableSize = 45;

struct SoundRow {
    bool vibrate = false;  // row 0: the system's vibration instead of a file
    std::string_view path; // the device path of the sound file; empty for vibration
};

// The row of an index; nullopt for indexes outside the table (negative, or 45 and more).
std::optional<SoundRow> soundRow(std::int64_t index);

// Plays the row: vibration for row 0; the row's file when the sound service can make a sound of it;
// nothing for indexes outside the table.
void playSoundRow(SystemSound& sound, std::int64_t index);

} // namespace tw
