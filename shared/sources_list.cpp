#include "shared/sources_list.h"

#include "shared/names.h"
#include "shared/sources_list_lines.h"
#include "shared/text_decoding.h"

namespace tw {

namespace {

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

} // namespace tw
