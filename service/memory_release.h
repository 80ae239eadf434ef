// Giving freed memory back to the system after work that used much of it.
#pragma once

namespace tw::service {

// The allocator keeps what it frees for later use, in every thread's arena; after a large reading
// that is memory the service holds for nothing. Returns it (where the allocator allows).
void releaseFreeMemory();

} // namespace tw::service
