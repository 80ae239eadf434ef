// The JSON text of an update-check request, before compression.
#pragma once

#include "shared/package_database.h"
#include "shared/sources_list.h"

#include <optional>
#include <string>
#include <vector>

namespace tw {

// Members "0" client identifier, "1" package count, "2" repository pairs, "3" "TRUE"/"FALSE",
// then "4" onward one {"bundle","version"} object per package. Compact, UTF-8; nullopt when a text
// is not valid UTF-8.
std::optional<std::string> checkRequestJSON(const std::string& clientIdentifier, const std::vector<InstalledPackage>& packages,
    const std::vector<RepositoryPair>& repositories, bool helpImprove);

} // namespace tw
