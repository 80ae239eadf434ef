// The page's files (HTML, CSS, script), built into the host so it serves them without a path.
#pragma once

#include <string_view>

namespace tw::host {

struct WebAsset {
    std::string_view path; // "/app.js"
    std::string_view contentType;
    std::string_view body;
};

// Null for a path that is not one of the page's files.
const WebAsset* findWebAsset(std::string_view path);

} // namespace tw::host
