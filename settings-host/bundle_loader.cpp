/*
 * Loads each preference bundle once per device path and keeps it in m_loaded. It reads Info.plist
 * through the platform files and requires a plain executable name and a principal class. It then
 * dlopens the module at its host path and calls the exported entry with the pane services to get
 * the class table. Failures come back as a text; a module that lacks the entry or the principal
 * class is closed again.
 */
#include "settings-host/bundle_loader.h"

#include "platform/linux/device_root.h"
#include "shared/property_list.h"

#include <dlfcn.h>

namespace tw::host {

namespace {

constexpr std::size_t kMaxInfoBytes = 64 * 1024;

// Null when the key is absent; otherwise the value's string() result.
const std::string* text(const PlistValue::Dict& dict, const char* key)
{
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : it->second.string();
}

} // namespace

std::variant<const LoadedBundle*, std::string> BundleLoader::load(const std::string& bundlePath)
{
    // Only successes are cached, so a bundle that failed is tried again on the next call.
    if (auto it = m_loaded.find(bundlePath); it != m_loaded.end())
        return it->second.get();
    auto info = readDictionaryFile(m_files, bundlePath + "/Info.plist", kMaxInfoBytes);
    if (!info)
        return "The bundle " + bundlePath + " is missing or its Info.plist cannot be read.";
    const std::string* executable = text(*info, "CFBundleExecutable");
    const std::string* principal = text(*info, "NSPrincipalClass");
    // A slash in the executable name could point the module outside the bundle, so only a bare
    // file name is taken.
    if (!executable || executable->empty() || executable->find('/') != std::string::npos || !principal)
        return "The Info.plist of " + bundlePath + " names no module or no principal class.";
    const std::string modulePath = hostPath(bundlePath + "/" + *executable);
    // RTLD_LOCAL: two bundles never see each other's symbols.
    void* handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return "The bundle's module does not load: " + std::string(why ? why : modulePath);
    }
    auto entry = reinterpret_cast<PreferenceBundleEntry>(dlsym(handle, kPreferenceBundleEntrySymbol));
    const BundleClasses* classes = entry ? entry(&m_services) : nullptr;
    if (!classes || !classes->find(*principal)) {
        dlclose(handle);
        return "The bundle's module has no entry point or no class " + *principal + ".";
    }
    // The bundle lives on the heap, so the pointer handed out stays valid while the map grows.
    auto loaded = std::make_unique<LoadedBundle>(LoadedBundle { bundlePath, *principal, classes });
    const LoadedBundle* result = loaded.get();
    m_loaded.emplace(bundlePath, std::move(loaded));
    return result;
}

} // namespace tw::host
