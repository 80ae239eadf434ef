#include "platform/linux/linux_random.h"

#include <chrono>

namespace tw {

namespace {
std::uint64_t seed()
{
    try {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    } catch (...) {
        // No entropy source: devices still differ by the moment they started.
        return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
}
} // namespace

LinuxRandom::LinuxRandom()
    : m_generator(seed())
{
}

double LinuxRandom::unitInterval()
{
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_generator);
}

} // namespace tw
