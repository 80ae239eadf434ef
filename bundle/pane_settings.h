// The pane's side of the settings file: one queue of changes for the whole process, whichever
// screens come and go, and the file as the pane shows it (with the changes still queued).
#pragma once

#include "platform/pane_services.h"
#include "shared/settings_queue.h"

#include <memory>
#include <string>

namespace tw::pane_settings {

// A row write, a flip or the reset that finds the lock held elsewhere is tried again this much later.
inline constexpr double kRetrySeconds = 1;

// The process's queue; null without files. On the host's loop no try waits for the lock longer
// than settings::kLoopLockWaitSeconds; without a loop a write waits as long as it takes.
std::shared_ptr<settings::ChangeQueue> queueFor(const PaneServices& services);

// The file as it will be once the queued changes have landed; empty when there is none. Read
// once per turn of the host's loop: every row of a page drawn in one turn shows the same reading,
// and the next turn reads afresh. Valid until the next call.
const settings::Dict& current(const std::shared_ptr<settings::ChangeQueue>& queue);

// What the user should know about the file itself, for the "Last Attempt" row: an unreadable file
// that was set aside (and where), or changes given up because it could not be. Empty when nothing.
std::string fileNotice(const PaneServices& services, const std::shared_ptr<settings::ChangeQueue>& queue);

} // namespace tw::pane_settings
