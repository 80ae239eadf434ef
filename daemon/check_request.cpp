#include "daemon/check_request.h"

#include "daemon/request_body.h"
#include "daemon/service_endpoint.h"
#include "shared/digest.h"
#include "shared/names.h"
#include "shared/package_database.h"
#include "shared/settings_file.h"
#include "shared/settings_keys.h"

#include <algorithm>

namespace tw {

std::vector<RepositoryPair> repoArray(Files& files, const PlistValue::Dict* exclusions)
{
    const auto text = readSourcesListForDaemon(files);
    return text ? repositoryPairs(*text, exclusions) : std::vector<RepositoryPair> {};
}

CheckRequest prepareCheckRequest(Files& files, bool helpImprove)
{
    auto dict = settings::read(files, names::kSettingsPath);
    const PlistValue::Dict* settingsDict = dict ? &*dict : nullptr;

    // Without a device hash every device sends the digest of the same placeholder.
    std::string clientIdentifier = MD5String(names::kUnhashedClient);
    if (const PlistValue* hash = settingsDict ? valueFor(*settingsDict, names::kHash) : nullptr; hash && hash->string())
        clientIdentifier = MD5String(*hash->string());
    const std::string requestKey = MD5String(serviceKeySalt1(settingsDict) + clientIdentifier + serviceKeySalt2(settingsDict));

    CheckRequest request;
    request.url = serviceBaseURL(settingsDict) + names::kCheckPath + requestKey;
    // What is left once the settings are read are the exclusions: a package or repository that
    // spells one of the system's own keys is never left out by it.
    if (dict)
        settings::removeSystemKeys(*dict);
    auto packages = readInstalledPackageInventory(files, settingsDict);
    const auto repositories = repoArray(files, settingsDict);
    request.json = checkRequestJSON(clientIdentifier, packages, repositories, helpImprove);
    for (const auto& pair : repositories)
        request.repositories.push_back(pair.url);
    request.packageIdentifiers.reserve(packages.size());
    for (auto& package : packages)
        request.packageIdentifiers.push_back(std::move(package.identifier));
    std::sort(request.packageIdentifiers.begin(), request.packageIdentifiers.end());
    return request;
}

} // namespace tw
