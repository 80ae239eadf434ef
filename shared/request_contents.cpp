#include "shared/request_contents.h"

#include "shared/digest.h"
#include "shared/names.h"
#include "shared/service_endpoint.h"
#include "shared/settings_keys.h"

namespace tw {

namespace {

// Exclusion is by presence of the key, whatever its value. A package or repository that spells
// one of the system's own keys is never left out by it.
bool excluded(const PlistValue::Dict& settings, const std::string& key)
{
    return settings.count(key) && !settings::isSystemKey(key);
}

// Items whose key is an exclusion go to leftOut, the others stay, both in their order.
template<typename Item, typename Key>
void moveExcluded(std::vector<Item>& items, std::vector<Item>& leftOut, const PlistValue::Dict* settings, Key key)
{
    if (!settings)
        return;
    std::vector<Item> kept;
    kept.reserve(items.size());
    for (auto& item : items)
        (excluded(*settings, key(item)) ? leftOut : kept).push_back(std::move(item));
    items = std::move(kept);
}

} // namespace

RequestContents requestContents(Files& files, const PlistValue::Dict* settings, bool helpImprove)
{
    RequestContents contents;
    contents.helpImprove = helpImprove;

    // Without a device hash every device sends the digest of the same placeholder.
    contents.clientIdentifier = MD5String(names::kUnhashedClient);
    if (const PlistValue* hash = settings ? valueFor(*settings, names::kHash) : nullptr; hash && hash->string())
        contents.clientIdentifier = MD5String(*hash->string());
    contents.requestKey = MD5String(serviceKeySalt1(settings) + contents.clientIdentifier + serviceKeySalt2(settings));
    contents.serviceAddress = serviceBaseURL(settings);
    contents.url = contents.serviceAddress + names::kCheckPath + contents.requestKey;

    contents.packages = readInstalledPackageInventory(files, nullptr);
    if (const auto text = readSourcesListForDaemon(files))
        contents.repositories = repositoryPairs(*text, nullptr);

    moveExcluded(contents.packages, contents.leftOutPackages, settings,
        [](const InstalledPackage& package) -> const std::string& { return package.identifier; });
    moveExcluded(contents.repositories, contents.leftOutRepositories, settings,
        [](const RepositoryPair& pair) -> const std::string& { return pair.url; });
    return contents;
}

} // namespace tw
