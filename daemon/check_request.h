// What one check sends, read fresh from the device's files (the contents of shared/request_contents.h
// encoded): the request URL with its key, and the JSON body before compression. The daemon and the
// command-line tool share it.
#pragma once

#include "platform/files.h"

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

CheckRequest prepareCheckRequest(Files& files, bool helpImprove);

} // namespace tw
