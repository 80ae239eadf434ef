// The bound on every wait of the C++ tests for something that must come (a port line, a report, a
// completion, an answer). It only ends a hung test: CI runs on a shared, busy machine and the
// sanitizer builds are several times slower, so it is minutes, while what it waits for takes
// milliseconds to seconds. A time-out that a test checks is the test's own, not this.
#pragma once

#include <chrono>

namespace tw::test {

inline constexpr std::chrono::seconds kHangGuard { 300 };
inline constexpr double kHangGuardSeconds = static_cast<double>(kHangGuard.count());
inline constexpr int kHangGuardMilliseconds = static_cast<int>(kHangGuard.count() * 1000);

} // namespace tw::test
