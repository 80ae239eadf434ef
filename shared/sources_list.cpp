#include "shared/sources_list.h"

#include "shared/localized_sort.h"
#include "shared/names.h"
#include "shared/text_decoding.h"

namespace tw {

namespace {

// A line that counts: its URL (the second field) and the fields from the third on, still joined
// by their single spaces. Fewer than three fields do not count.
struct CountingLine {
    std::string_view url;
    std::string_view thirdFieldOn;
};

// Calls visit(line) for every line of at least three fields, in order. Lines end at "\n" only,
// fields at every single space, so a "\r" stays part of the last field. Nothing is kept per
// field, so a line of millions of spaces costs no memory.
template <typename Visit>
void forEachCountingLine(std::string_view text, Visit&& visit)
{
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const auto firstSpace = line.find(' ');
        if (firstSpace == std::string_view::npos)
            continue;
        const auto secondSpace = line.find(' ', firstSpace + 1);
        if (secondSpace == std::string_view::npos)
            continue;
        visit(CountingLine { line.substr(firstSpace + 1, secondSpace - firstSpace - 1), line.substr(secondSpace + 1) });
    }
}

std::string releaseAddress(const CountingLine& line)
{
    const std::string_view flat = names::kFlatRepositoryMarker;
    std::string path(line.url);
    bool third = true;
    for (std::size_t at = 0;;) {
        const auto space = line.thirdFieldOn.find(' ', at);
        const std::string_view field = line.thirdFieldOn.substr(at, space - at);
        if (third) {
            // The distribution, unless the repository is flat.
            if (field != flat) {
                path += names::kDistributionsDirectory;
                path += field;
            }
            third = false;
        } else if (field != flat && field != names::kMainComponent)
            path += field; // further components, without separator
        if (space == std::string_view::npos)
            break;
        at = space + 1;
    }
    if (!path.ends_with('/'))
        path += '/';
    path += names::kReleaseFile;
    return path;
}

} // namespace

std::optional<std::string> decodeSourcesListForDaemon(std::string bytes)
{
    if (auto mark = detectByteOrderMark(bytes)) {
        // A UTF-16 or UTF-32 mark names the encoding outright; after a UTF-8 mark the usual
        // fallbacks still apply, so one stray byte does not cost every repository.
        if (mark->encoding != TextEncoding::UTF8)
            return decodeToUTF8(std::string_view(bytes).substr(mark->length), mark->encoding);
        bytes.erase(0, mark->length);
    }
    return decodeFirstOf(std::move(bytes), kTextFallbackEncodings);
}

std::optional<std::string> decodeSourcesListForScreen(std::string bytes)
{
    if (!isValidUTF8(bytes))
        return std::nullopt;
    return bytes;
}

std::optional<std::string> readSourcesListForDaemon(Files& files)
{
    auto bytes = files.readRegular(names::kSourcesListPath, kMaxSourcesListBytes);
    return bytes ? decodeSourcesListForDaemon(std::move(*bytes)) : std::nullopt;
}

std::optional<std::string> readSourcesListForScreen(Files& files)
{
    auto bytes = files.readRegular(names::kSourcesListPath, kMaxSourcesListBytes);
    return bytes ? decodeSourcesListForScreen(std::move(*bytes)) : std::nullopt;
}

std::vector<RepositoryPair> repositoryPairs(std::string_view text, const PlistValue::Dict* settings)
{
    std::vector<RepositoryPair> pairs;
    forEachCountingLine(text, [&](const CountingLine& line) {
        std::string url(line.url);
        // An excluded repository is left out of the request.
        if (settings && settings->count(url))
            return;
        pairs.push_back(RepositoryPair { std::move(url), releaseAddress(line) });
    });
    return pairs;
}

std::vector<std::string> sortedRepositoryURLs(std::string_view text)
{
    std::vector<std::string> urls;
    forEachCountingLine(text, [&](const CountingLine& line) { urls.emplace_back(line.url); });
    sortLocalizedCaseInsensitive(urls);
    return urls;
}

} // namespace tw
