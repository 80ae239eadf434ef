// Posts one command of the channel many times, as fast as the bus takes them: the load of a burst
// of "Set Interval" (or any other command) for settings_burst.sh.
//
//   post_burst NAME COUNT
#include "platform/linux/linux_platform.h"
#include "shared/names.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: post_burst NAME COUNT\n", stderr);
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    auto host = tw::LinuxPlatform::create();
    tw::Platform platform = host ? host->platform() : tw::Platform {};
    if (!platform.distributedCenter) {
        std::fputs("post_burst: no session bus\n", stderr);
        return 1;
    }
    for (long i = 0; i < count; ++i)
        platform.distributedCenter->post(argv[1], tw::names::kCommandObject, tw::PlistValue());
    return 0; // the bus connection flushes the signals as it closes
}
