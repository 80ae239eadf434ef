// A command-line tool for people and scripts: post the daemon's commands, post Darwin
// notifications, watch the channel and the daemon's notifications, press a notification's action
// (where the notification server lets tools do so), print the request body a
// check would send from this device root, report the checks' status, and show the daemon's journal.
#include "daemon/check_request.h"
#include "tools/channel_watch.h"
#include "tools/notification_press.h"
#include "tools/status_report.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_platform.h"
#include "shared/names.h"
#include "shared/settings_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int usage()
{
    std::fputs("usage: tidewatchctl post NAME [--object OBJECT] [--dnd 0|1] [--repeat N]\n"
               "       tidewatchctl darwin NAME\n"
               "       tidewatchctl watch\n"
               "       tidewatchctl invoke NOTIFICATION-ID ACTION   (default, remind-tomorrow, skip-versions)\n"
               "       tidewatchctl request\n"
               "       tidewatchctl status [--json]\n"
               "       tidewatchctl log [JOURNALCTL-OPTION...]   (the daemon's journal of the last day)\n"
               "Commands: \"Load Settings\", \"Enable\", \"Disable\", \"Set Interval\", \"Set WiFi\",\n"
               "\"Manual Refresh\", \"Open Cydia\", \"Respring\", \"checkDND\".\n",
        stderr);
    return 2;
}

int post(const std::vector<std::string>& args)
{
    if (args.empty())
        return usage();
    std::string object = tw::names::kCommandObject;
    tw::PlistValue userInfo;
    long repeat = 1;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--object" && i + 1 < args.size())
            object = args[++i];
        else if (args[i] == "--dnd" && i + 1 < args.size())
            userInfo = tw::PlistValue(tw::PlistValue::Dict { { tw::names::kDndEnabled, std::stoi(args[++i]) } });
        else if (args[i] == "--repeat" && i + 1 < args.size() && (repeat = std::atol(args[++i].c_str())) > 0)
            continue;
        else
            return usage();
    }
    auto host = tw::LinuxPlatform::create();
    tw::Platform platform = host ? host->platform() : tw::Platform {};
    if (!platform.distributedCenter) {
        std::fputs("tidewatchctl: no session bus\n", stderr);
        return 1;
    }
    for (long i = 0; i < repeat; ++i)
        platform.distributedCenter->post(args[0], object, userInfo);
    return 0; // the bus connection flushes the signal as it closes
}

int darwin(const std::vector<std::string>& args)
{
    if (args.size() != 1)
        return usage();
    auto host = tw::LinuxPlatform::create();
    tw::Platform platform = host ? host->platform() : tw::Platform {};
    if (!platform.darwinNotify) {
        std::fputs("tidewatchctl: no session bus\n", stderr);
        return 1;
    }
    platform.darwinNotify->post(args[0]);
    return 0;
}

// Exactly what leaves the device, before compression.
int request()
{
    tw::LinuxFiles files;
    const auto settings = tw::settings::read(files, tw::names::kSettingsPath);
    const tw::PlistValue* helpImprove = settings ? tw::valueFor(*settings, tw::names::kHelpImprove) : nullptr;
    const auto prepared = tw::prepareCheckRequest(files, settings ? &*settings : nullptr, tw::settings::boolValue(helpImprove).value_or(false));
    std::printf("POST %s\n", prepared.url.c_str());
    if (!prepared.json) {
        std::fputs("tidewatchctl: the request cannot be encoded\n", stderr);
        return 1;
    }
    std::printf("%s\n", prepared.json->c_str());
    return 0;
}

// journalctl with the daemon's entries of the last day, times in ISO form; further options (a
// --directory, -o verbose for the fields, -p for a level) go to it as given.
int showLog(const std::vector<std::string>& args)
{
    std::vector<std::string> words { "journalctl", "--output=short-iso", "--since=-1d",
        std::string("--identifier=") + tw::names::kJournalIdentifier };
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::perror("tidewatchctl: journalctl");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string verb = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (verb == "post")
        return post(args);
    if (verb == "darwin")
        return darwin(args);
    if (verb == "watch" && args.empty())
        return tw::watchChannel();
    if (verb == "invoke" && args.size() == 2) {
        char* end = nullptr;
        const unsigned long id = std::strtoul(args[0].c_str(), &end, 10);
        if (args[0].empty() || *end || id > UINT32_MAX)
            return usage();
        return tw::pressNotificationAction(static_cast<std::uint32_t>(id), args[1]);
    }
    if (verb == "request" && args.empty())
        return request();
    if (verb == "status" && (args.empty() || (args.size() == 1 && args[0] == "--json")))
        return tw::printStatus(!args.empty());
    if (verb == "log")
        return showLog(args);
    return usage();
}
