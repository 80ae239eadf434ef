/*
 * Turns the contents gathered by requestContents into a CheckRequest: the URL, the encoded JSON
 * body, the repository URLs in order and the package identifiers sorted.
 */
#include "daemon/check_request.h"

#include "daemon/request_body.h"
#include "shared/request_contents.h"

#include <algorithm>

namespace tw {

CheckRequest prepareCheckRequest(Files& files, const PlistValue::Dict* settings, bool helpImprove)
{
    RequestContents contents = requestContents(files, settings, helpImprove);

    CheckRequest request;
    request.url = std::move(contents.url);
    request.json = checkRequestJSON(contents.clientIdentifier, contents.packages, contents.repositories, helpImprove);
    for (const auto& pair : contents.repositories)
        request.repositories.push_back(pair.url);
    request.packageIdentifiers.reserve(contents.packages.size());
    // Identifiers are moved out of contents.packages, so this loop must come after
    // checkRequestJSON has encoded them.
    for (auto& package : contents.packages)
        request.packageIdentifiers.push_back(std::move(package.identifier));
    std::sort(request.packageIdentifiers.begin(), request.packageIdentifiers.end());
    return request;
}

} // namespace tw
