// A source of random numbers: the spread of retry waits, so that devices do not return together.
#pragma once

namespace tw {

class Random {
public:
    virtual ~Random() = default;
    // Uniform in [0, 1).
    virtual double unitInterval() = 0;
};

} // namespace tw
