// Facts about the device, and whether SpringBoard is up.
#pragma once

#include <string>

namespace tw {

class Device {
public:
    virtual ~Device() = default;
    // Dotted system version text, such as "9.3.5".
    virtual std::string systemVersion() = 0;
    // Machine model, such as "iPhone8,1".
    virtual std::string model() = 0;
};

// Present only where the SpringBoard services can be reached; the daemon holds a null pointer
// otherwise and then has no SpringBoard to wait for.
class SpringBoard {
public:
    virtual ~SpringBoard() = default;
    // Non-zero server port: SpringBoard is up.
    virtual bool serverPortUp() = 0;
};

} // namespace tw
