#include "daemon/check_request.h"

#include "daemon/request_body.h"
#include "daemon/service_endpoint.h"
#include "shared/digest.h"
#include "shared/names.h"
#include "shared/package_database.h"
#include "shared/settings_file.h"

namespace tw {

std::vector<RepositoryPair> repoArray(Files& files, const PlistValue::Dict* settings)
{
    const auto text = readSourcesListForDaemon(files);
    return text ? repositoryPairs(*text, settings) : std::vector<RepositoryPair> {};
}

CheckRequest prepareCheckRequest(Files& files, bool helpImprove)
{
    const std::string databaseText = readPackageDatabaseText(files);
    const auto dict = settings::read(files, names::kSettingsPath);
    const PlistValue::Dict* settingsDict = dict ? &*dict : nullptr;
    const auto packages = installedPackageInventory(databaseText, settingsDict);

    // Without a device hash every device sends the digest of the same placeholder.
    std::string clientIdentifier = MD5String(names::kUnhashedClient);
    if (settingsDict) {
        auto it = settingsDict->find(names::kHash);
        if (it != settingsDict->end() && it->second.string())
            clientIdentifier = MD5String(*it->second.string());
    }
    const std::string requestKey = MD5String(serviceKeySalt1(settingsDict) + clientIdentifier + serviceKeySalt2(settingsDict));

    CheckRequest request;
    request.url = serviceBaseURL(settingsDict) + names::kCheckPath + requestKey;
    const auto repositories = repoArray(files, settingsDict);
    request.json = checkRequestJSON(clientIdentifier, packages, repositories, helpImprove);
    for (const auto& pair : repositories)
        request.repositories.push_back(pair.url);
    return request;
}

} // namespace tw
