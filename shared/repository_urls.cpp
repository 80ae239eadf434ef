// The exclusion screen's list of repository URLs.
#include "shared/sources_list.h"

#include "shared/localized_sort.h"
#include "shared/sources_list_lines.h"

namespace tw {

std::vector<std::string> sortedRepositoryURLs(std::string_view text)
{
    std::vector<std::string> urls;
    forEachCountingLine(text, [&](const CountingLine& line) { urls.emplace_back(line.url); });
    sortLocalizedCaseInsensitive(urls);
    return urls;
}

} // namespace tw
