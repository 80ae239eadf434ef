// Loads a preference bundle as the Settings app does: its Info.plist names the module and the
// principal class; the module is opened once (dlopen, never linked) and stays open, since the
// objects it makes live on in the host.
#pragma once

#include "platform/files.h"
#include "platform/pane_services.h"
#include "platform/preference_bundle.h"

#include <map>
#include <memory>
#include <string>
#include <variant>

namespace tw::host {

struct LoadedBundle {
    std::string path; // the bundle's device path
    std::string principalClass;
    const BundleClasses* classes = nullptr;
};

class BundleLoader {
public:
    // services must outlive the loader and everything the bundles make.
    BundleLoader(Files& files, const PaneServices& services) : m_files(files), m_services(services) { }

    // The bundle, or a text saying why it cannot be loaded (missing, broken Info.plist, a module
    // that does not open or lacks the entry point).
    std::variant<const LoadedBundle*, std::string> load(const std::string& bundlePath);

private:
    Files& m_files;
    const PaneServices& m_services;
    std::map<std::string, std::unique_ptr<LoadedBundle>> m_loaded;
};

} // namespace tw::host
