// The pane's side of the system tests: loads tidewatch.bundle from the device root as the Settings
// app does (dlopen, the entry point, the principal class), opens a new root list over this host's
// files and bus, and does one thing a user does there.
//
//   pane_actions set KEY true|false|<integer>   the settings row of KEY, through its setter
//   pane_actions press ACTION                   the button bound to ACTION ("updateNow", "resetAll")
//   pane_actions show GETTER                    prints the text of the row bound to GETTER
//
// Exit status: 0 done, 1 no session bus or no bundle, 2 usage, 3 no such row.
#include "platform/linux/device_root.h"
#include "platform/linux/linux_files.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/linux_system_sound.h"
#include "platform/preference_bundle.h"
#include "shared/property_list.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace {

constexpr const char* kBundlePath = "/Library/PreferenceBundles/tidewatch.bundle";

int usage()
{
    std::fputs("usage: pane_actions set KEY true|false|INTEGER\n"
               "       pane_actions press ACTION\n"
               "       pane_actions show GETTER\n",
        stderr);
    return 2;
}

std::optional<tw::PlistValue> parseValue(const std::string& text)
{
    if (text == "true" || text == "false")
        return tw::PlistValue(text == "true");
    char* end = nullptr;
    long long number = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end)
        return std::nullopt;
    return tw::PlistValue(static_cast<std::int64_t>(number));
}

// The bundle's principal class, as its Info.plist names it; null when the bundle cannot be loaded.
std::shared_ptr<tw::PSViewController> openPrincipalClass(tw::Files& files, const tw::PaneServices& services)
{
    auto info = tw::parsePropertyList(files.readRegular(std::string(kBundlePath) + "/Info.plist", 1 << 20).value_or(""));
    const tw::PlistValue::Dict* dict = info ? info->dict() : nullptr;
    if (!dict || !dict->count("CFBundleExecutable") || !dict->count("NSPrincipalClass"))
        return nullptr;
    const std::string* executable = dict->at("CFBundleExecutable").string();
    const std::string* principal = dict->at("NSPrincipalClass").string();
    if (!executable || !principal)
        return nullptr;
    // Loaded for the rest of the process, as the Settings app keeps its bundles.
    void* module = dlopen(tw::hostPath(std::string(kBundlePath) + "/" + *executable).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "pane_actions: %s\n", dlerror());
        return nullptr;
    }
    auto entry = reinterpret_cast<tw::PreferenceBundleEntry>(dlsym(module, tw::kPreferenceBundleEntrySymbol));
    const tw::BundleClasses* classes = entry ? entry(&services) : nullptr;
    const tw::BundleClass* root = classes ? classes->find(*principal) : nullptr;
    return root && root->newController ? root->newController() : nullptr;
}

std::shared_ptr<tw::PSSpecifier> rowWhere(tw::PSListController& list, const std::string& what, const std::string& name)
{
    for (const auto& row : list.specifiers()) {
        const std::string* key = row->stringProperty("key");
        if ((what == "set" && key && *key == name) || (what == "press" && row->action() == name)
            || (what == "show" && row->getter() == name))
            return row;
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    const std::string verb = argv[1];
    const std::string name = argv[2];
    std::optional<tw::PlistValue> value;
    if (verb == "set") {
        if (argc != 4 || !(value = parseValue(argv[3])))
            return usage();
    } else if ((verb != "press" && verb != "show") || argc != 3)
        return usage();

    auto host = tw::LinuxPlatform::create();
    if (!host || !host->bus()) {
        std::fputs("pane_actions: no session bus\n", stderr);
        return 1;
    }
    tw::Platform platform = host->platform();
    tw::LinuxFiles files;
    tw::LinuxSystemSound sound(host->bus()->bus());
    tw::PaneServices services;
    services.files = &files;
    services.distributedCenter = platform.distributedCenter;
    services.darwinNotify = platform.darwinNotify;
    services.systemSound = &sound;
    // A clock, for the name of a file set aside; no loop: a write waits for the lock in place.
    services.clock = platform.clock;

    auto controller = openPrincipalClass(files, services);
    tw::PSListController* list = controller ? controller->asListController() : nullptr;
    if (!list) {
        std::fputs("pane_actions: no tidewatch.bundle under the device root\n", stderr);
        return 1;
    }
    auto row = rowWhere(*list, verb, name);
    if (!row) {
        std::fprintf(stderr, "pane_actions: no row for %s\n", name.c_str());
        return 3;
    }
    if (verb == "set")
        list->performSetter(*row, *value);
    else if (verb == "press")
        list->performAction(*row);
    else {
        tw::PlistValue shown = list->performGetter(*row);
        std::printf("%s\n", shown.string() ? shown.string()->c_str() : "");
    }
    // The bus connection flushes the posted signals as it closes, after the controller is gone.
    controller.reset();
    return 0;
}
