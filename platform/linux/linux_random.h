// Random numbers from a generator seeded once by the system's entropy.
#pragma once

#include "platform/random.h"

#include <random>

namespace tw {

class LinuxRandom final : public Random {
public:
    LinuxRandom();
    double unitInterval() override;

private:
    std::mt19937_64 m_generator;
};

} // namespace tw
