// What one check sends, made from the settings and read fresh from the device's other files (the contents of shared/request_contents.h
// encoded): the request URL with its key, and the JSON body before compression. The daemon and the
// command-line tool share it.
#pragma once

#include "platform/files.h"
#include "platform/plist_value.h"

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

// settings: the settings file as the caller has just read it (null: unreadable or missing); the
// package database and the sources list are read here.
CheckRequest prepareCheckRequest(Files& files, const PlistValue::Dict* settings, bool helpImprove);

} // namespace tw
