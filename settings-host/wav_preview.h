// The sound preview for the browser: browsers do not play Core Audio Format files, so the host
// serves the same sound as 16-bit PCM WAV, converted with libsndfile.
#pragma once

#include <optional>
#include <string>

namespace tw::host {

// The sound file open at `fd` (taken over and closed) as a WAV file in memory; nullopt for a
// descriptor that is not a regular file, a file that is not audio libsndfile reads, or one longer
// than a minute (an alert sound is a few seconds).
std::optional<std::string> wavFromSoundFile(int fd);

} // namespace tw::host
