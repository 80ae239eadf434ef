// Feeds arbitrary bytes to the daemon's reading of the service's answer, as a hostile service would
// send them, and checks what it makes of the repositories and the named updates against what was
// sent, and that the notice's line naming them stays one line of plain text.
#include "daemon/answer_reader.h"
#include "daemon/update_names.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto answer = tw::readAnswer(body);
    if (!answer)
        return 0;
    for (const auto& [member, value] : *answer) {
        (void)value;
        if (member != "updateCount" && member != "repositoriesChecked" && member != "repositoriesUnreadable" && member != "updates")
            std::abort(); // nothing else is kept
    }
    const int count = tw::updateCountOf(*answer);
    const std::vector<std::string> sentPackages { "com.a", "com.b", "x" }; // sorted, as the daemon keeps them
    const auto updates = tw::namedUpdatesOf(*answer, sentPackages);
    std::set<std::string> seen;
    for (const auto& update : updates) {
        if (!std::binary_search(sentPackages.begin(), sentPackages.end(), update.identifier) || !seen.insert(update.identifier).second)
            std::abort(); // only sent packages, each once
    }
    const std::string line = tw::namedUpdatesLine(updates, { { "com.a", std::string(body.substr(0, 100)) } }, count);
    for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            std::abort(); // one line of plain text
    }
    const std::vector<std::string> sent { "https://a/", "https://b/", "https://a/", "x" };
    const auto report = tw::repositoryReportOf(*answer, sent);
    if (!report)
        return 0;
    if (report->requested != static_cast<int>(sent.size()) || report->unreadable < 0 || report->unreadable > report->requested)
        std::abort();
    const std::set<std::string> sentURLs(sent.begin(), sent.end());
    std::set<std::string> named;
    for (const auto& url : report->addresses) {
        if (!sentURLs.count(url) || !named.insert(url).second)
            std::abort(); // only sent URLs, each once
    }
    if (report->addresses.size() > static_cast<std::size_t>(report->unreadable) || report->addresses.size() > tw::kMaxUnreadableNamed)
        std::abort();
    return 0;
}
