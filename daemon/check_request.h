// What one check sends, read fresh from the device's files: the request URL with its key, and the
// JSON body before compression. The daemon and the command-line tool share it.
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"
#include "shared/sources_list.h"

#include <optional>
#include <string>
#include <vector>

namespace tw {

struct CheckRequest {
    std::string url;
    std::optional<std::string> json; // nullopt when the body cannot be encoded
    std::vector<std::string> repositories; // the URLs of the repository pairs sent, in order
    std::vector<std::string> packageIdentifiers; // the identifiers of the packages sent, sorted
};

// The daemon's repository list: every counting line of the sources list, less the URLs that are
// keys of the exclusions (null: nothing excluded).
std::vector<RepositoryPair> repoArray(Files& files, const PlistValue::Dict* exclusions);
CheckRequest prepareCheckRequest(Files& files, bool helpImprove);

} // namespace tw
