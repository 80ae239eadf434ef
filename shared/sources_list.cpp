#include "shared/sources_list.h"

#include "shared/localized_sort.h"
#include "shared/names.h"
#include "shared/text_decoding.h"

namespace tw {

namespace {

constexpr std::size_t kFewestCountingFields = 3;

// Calls visit(fields) for every line of at least three fields. Lines end at "\n" only, fields
// at every single space, so a "\r" stays part of the last field.
template <typename Visit>
void forEachCountingLine(std::string_view text, Visit&& visit)
{
    std::vector<std::string_view> fields;
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        fields.clear();
        for (std::size_t fieldStart = 0;;) {
            const auto space = line.find(' ', fieldStart);
            fields.push_back(line.substr(fieldStart, space - fieldStart));
            if (space == std::string_view::npos)
                break;
            fieldStart = space + 1;
        }
        if (fields.size() >= kFewestCountingFields)
            visit(fields);
        start = end + 1;
    }
}

std::string releaseAddress(const std::vector<std::string_view>& fields)
{
    const std::string_view flat = names::kFlatRepositoryMarker;
    std::string path(fields[1]);
    if (fields[2] != flat) {
        path += names::kDistributionsDirectory;
        path += fields[2];
    }
    for (std::size_t index = 3; index < fields.size(); ++index) {
        if (fields[index] != flat && fields[index] != names::kMainComponent)
            path += fields[index];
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
    forEachCountingLine(text, [&](const std::vector<std::string_view>& fields) {
        std::string url(fields[1]);
        // An excluded repository is left out of the request.
        if (settings && settings->count(url))
            return;
        pairs.push_back(RepositoryPair { std::move(url), releaseAddress(fields) });
    });
    return pairs;
}

std::vector<std::string> sortedRepositoryURLs(std::string_view text)
{
    std::vector<std::string> urls;
    forEachCountingLine(text, [&](const std::vector<std::string_view>& fields) { urls.emplace_back(fields[1]); });
    sortLocalizedCaseInsensitive(urls);
    return urls;
}

} // namespace tw
