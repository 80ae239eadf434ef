// tidewatch-settings: the Settings app of this host. Loads the preference entries and bundles of
// the device root, and shows them in a web browser on 127.0.0.1.
//
//   tidewatch-settings [--device iphone|ipad] [--port N]
//
// Prints the page's address on the first line of its output, then serves until SIGINT or SIGTERM.
// The address carries a key for this run: only a browser that opened it gets in.
#include "platform/linux/linux_platform.h"
#include "settings-host/host_app.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tidewatch-settings [--device iphone|ipad] [--port N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string deviceName = "iphone";
    std::uint16_t port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--device" && i + 1 < argc) {
            deviceName = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            const char* text = argv[++i];
            auto [end, error] = std::from_chars(text, text + std::strlen(text), port);
            if (error != std::errc() || *end)
                return usage();
        } else {
            return usage();
        }
    }
    auto device = tw::host::deviceProfileNamed(deviceName);
    if (!device)
        return usage();

    auto platform = tw::LinuxPlatform::create();
    if (!platform || !platform->runLoop().stopOnSignals()) {
        std::fprintf(stderr, "tidewatch-settings: cannot set up the event loop\n");
        return 1;
    }
    auto app = tw::host::HostApp::start(*platform, *device, port);
    if (!app) {
        std::fprintf(stderr, "tidewatch-settings: cannot serve on 127.0.0.1:%u\n", static_cast<unsigned>(port));
        return 1;
    }
    std::printf("%s\n", app->printedAddress().c_str());
    std::fflush(stdout);
    platform->runLoop().run();
    return 0;
}
