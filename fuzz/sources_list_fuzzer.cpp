// Feeds arbitrary bytes to both readings of the sources list (the daemon's repository pairs and
// the screen's URLs) and checks them against a plain transcription of the line rules.
#include "platform/fake/fake_files.h"
#include "shared/names.h"
#include "shared/sources_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using tw::PlistValue;

// Always returns at least one part. Adjacent separators give empty parts, so "a  b" yields three
// fields.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

void checkAgainstReference(const std::string& text, const PlistValue::Dict& settings)
{
    std::vector<tw::RepositoryPair> expected;
    std::vector<std::string> expectedURLs;
    for (const auto& line : split(text, '\n')) {
        const auto fields = split(line, ' ');
        if (fields.size() < 3)
            continue;
        expectedURLs.push_back(fields[1]);
        std::string path = fields[1];
        for (std::size_t i = 2; i < fields.size(); ++i) {
            if (i == 2 && fields[i] != "./")
                path += "dists/" + fields[i];
            else if (i > 2 && fields[i] != "./" && fields[i] != "main")
                path += fields[i];
        }
        // URLs that are settings keys are left out of the pairs but still count among the screen's
        // URLs.
        if (!settings.count(fields[1]))
            expected.push_back({ fields[1], path + (!path.empty() && path.back() == '/' ? "Release" : "/Release") });
    }
    if (tw::repositoryPairs(text, &settings) != expected)
        std::abort();
    // Both lists are sorted, so only the same URLs with the same repeats must match, not their
    // order.
    auto urls = tw::sortedRepositoryURLs(text);
    std::sort(urls.begin(), urls.end());
    std::sort(expectedURLs.begin(), expectedURLs.end());
    if (urls != expectedURLs)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    tw::FakeFiles files;
    files.put(tw::names::kSourcesListPath, bytes);
    const PlistValue::Dict settings { { "http://a/", PlistValue(true) }, { "", PlistValue(false) } };
    // Either reading may refuse the file, in which case nothing is checked for it.
    if (auto text = tw::readSourcesListForDaemon(files))
        checkAgainstReference(*text, settings);
    if (auto text = tw::readSourcesListForScreen(files)) {
        if (*text != bytes)
            std::abort(); // the screen takes UTF-8 as it is
        checkAgainstReference(*text, settings);
    }
    return 0;
}
