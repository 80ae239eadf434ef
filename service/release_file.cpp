/*
 * Reads the fields of a Release file that matter here and chooses which Packages indexes to fetch.
 * parseRelease walks the file line by line: an unindented line is a field, which also decides
 * whether the indented lines after it belong to a checksum list, and each such three-word line
 * contributes its path, once. packagesIndexes keeps the listed paths that are Packages indexes of
 * wanted components and architectures, grouping the gzip and plain forms of each directory. When
 * none qualify, it builds the conventional paths from component and architecture names instead.
 * Both ways are bounded by maxIndexes.
 */
#include "service/release_file.h"

#include "service/stanza_field.h"

#include <algorithm>
#include <map>
#include <unordered_set>

namespace tw::service {

namespace {

// What iOS package managers fetch for when a Release names no architecture.
const std::vector<std::string> kGuessedArchitectures { "iphoneos-arm", "iphoneos-arm64" };

std::vector<std::string> words(std::string_view text)
{
    // Splits on spaces, tabs and carriage returns and yields no empty words: " a  b\r" gives {"a",
    // "b"}.
    std::vector<std::string> result;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(" \t\r", at);
        if (start == std::string_view::npos)
            break;
        const std::size_t end = std::min(text.find_first_of(" \t\r", start), text.size());
        result.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return result;
}

// Lists come from the repository and may be long: look-ups in them must not cost a pass each.
std::unordered_set<std::string_view> setOf(const std::vector<std::string>& list)
{
    // The views point into list's strings, so the set must not outlive list.
    return { list.begin(), list.end() };
}

// Index paths come from the repository: plain relative paths only, nothing that climbs out of the
// repository's directory or changes what the address means.
bool isPlainRelativePath(std::string_view path)
{
    // Rejects ".." anywhere, even inside a name such as "a..b". "main/binary-arm64/Packages"
    // passes; "main/bin?x" fails on its '?'.
    if (path.empty() || path.front() == '/' || path.find("..") != std::string_view::npos || path.find("//") != std::string_view::npos)
        return false;
    return std::all_of(path.begin(), path.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '+'
            || c == '-' || c == '/' || c == '~';
    });
}

// One Packages index path split into the parts that packagesIndexes filters and groups on.
struct IndexPath {
    std::string directory; // "COMPONENT/binary-ARCH"
    std::string component;
    std::string architecture;
    bool gzip;
};

// "COMPONENT/binary-ARCH/Packages" or ".../Packages.gz"; the component may hold slashes.
bool parseIndexPath(std::string_view path, IndexPath& index)
{
    // "main/binary-iphoneos-arm/Packages.gz" gives directory "main/binary-iphoneos-arm", component
    // "main", architecture "iphoneos-arm" and gzip true.
    if (!isPlainRelativePath(path))
        return false;
    std::string_view name;
    // "/Packages.gz" does not end with "/Packages", so at most one candidate matches.
    for (std::string_view candidate : { std::string_view("/Packages"), std::string_view("/Packages.gz") }) {
        if (path.size() > candidate.size() && path.substr(path.size() - candidate.size()) == candidate)
            name = candidate;
    }
    if (name.empty())
        return false;
    const std::string_view directory = path.substr(0, path.size() - name.size());
    const std::size_t slash = directory.rfind('/');
    // "binary-all/Packages" has no component before the binary directory and is refused.
    if (slash == std::string_view::npos || slash == 0)
        return false;
    const std::string_view binary = directory.substr(slash + 1);
    constexpr std::string_view kBinaryPrefix = "binary-";
    // "binary-" with nothing after it names no architecture and is refused.
    if (binary.size() <= kBinaryPrefix.size() || binary.substr(0, kBinaryPrefix.size()) != kBinaryPrefix)
        return false;
    index = { std::string(directory), std::string(directory.substr(0, slash)), std::string(binary.substr(kBinaryPrefix.size())), name.back() == 'z' };
    return true;
}

bool isChecksumList(const StanzaField& field)
{
    return field.isNamed("SHA256") || field.isNamed("SHA1") || field.isNamed("MD5Sum") || field.isNamed("SHA512");
}

} // namespace

ReleaseFile parseRelease(std::string_view text)
{
    ReleaseFile release;
    std::unordered_set<std::string> listed; // each path once, however many checksum lists name it
    bool inChecksumList = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            // " checksum size path" under a checksum list.
            const auto parts = words(line);
            // insert returns false for a path already taken from another checksum list.
            if (inChecksumList && parts.size() == 3 && listed.insert(parts[2]).second)
                release.files.push_back(parts[2]);
            continue;
        }
        const auto field = parseStanzaField(line);
        // Every field line, and every line parseStanzaField rejects, resets this, so indented
        // lines under any other field are skipped.
        inChecksumList = field && isChecksumList(*field);
        if (!field)
            continue;
        if (field->isNamed("Components"))
            release.components = words(field->value);
        else if (field->isNamed("Architectures"))
            release.architectures = words(field->value);
    }
    return release;
}

std::vector<IndexAlternatives> packagesIndexes(const ReleaseFile& release, std::size_t maxIndexes)
{
    const auto namedArchitectures = setOf(release.architectures);
    const auto namedComponents = setOf(release.components);
    // An empty list means no filter, and "all" passes whenever architectures are named.
    auto architectureWanted = [&](const std::string& architecture) {
        return namedArchitectures.empty() || architecture == "all" || namedArchitectures.count(architecture) > 0;
    };
    auto componentWanted = [&](const std::string& component) {
        return namedComponents.empty() || namedComponents.count(component) > 0;
    };

    // Listed indexes, gzip form first, in the order the Release first names each directory.
    std::vector<std::string> order;
    std::map<std::string, std::pair<bool, bool>> forms; // directory -> (gzip listed, plain listed)
    for (const auto& path : release.files) {
        IndexPath index;
        if (!parseIndexPath(path, index) || !componentWanted(index.component) || !architectureWanted(index.architecture))
            continue;
        // The map holds two flags per directory, while order keeps the first appearance: if
        // "x/Packages" comes before "x/Packages.gz", one entry gets both flags and yields gzip
        // then plain.
        auto [entry, added] = forms.try_emplace(index.directory, false, false);
        if (added)
            order.push_back(index.directory);
        (index.gzip ? entry->second.first : entry->second.second) = true;
    }

    std::vector<IndexAlternatives> result;
    for (const auto& directory : order) {
        // maxIndexes counts directories, not addresses.
        if (result.size() >= maxIndexes)
            break;
        IndexAlternatives alternatives;
        if (forms[directory].first)
            alternatives.push_back(directory + "/Packages.gz");
        if (forms[directory].second)
            alternatives.push_back(directory + "/Packages");
        result.push_back(std::move(alternatives));
    }
    if (!result.empty())
        return result;

    // Unusable names are dropped first, so the pairs tried below are not the product of two long lists.
    auto plainNames = [](const std::vector<std::string>& names) {
        std::vector<std::string> plain;
        for (const auto& name : names) {
            // Names ending in '/' would form "//" once joined with "/binary-".
            if (isPlainRelativePath(name) && name.back() != '/')
                plain.emplace_back(name);
        }
        return plain;
    };
    // With Components "main contrib" and no Architectures, this yields main/binary-iphoneos-arm,
    // main/binary-iphoneos-arm64, then the same two under contrib, each as gzip then plain.
    const auto components = plainNames(release.components.empty() ? std::vector<std::string> { "main" } : release.components);
    const auto architectures = plainNames(release.architectures.empty() ? kGuessedArchitectures : release.architectures);
    for (const auto& component : components) {
        for (const auto& architecture : architectures) {
            if (result.size() >= maxIndexes)
                return result;
            const std::string directory = component + "/binary-" + architecture;
            // The joined path is checked again, since joining may produce a ".." that neither name
            // holds alone.
            if (!isPlainRelativePath(directory))
                continue;
            result.push_back({ directory + "/Packages.gz", directory + "/Packages" });
        }
    }
    return result;
}

} // namespace tw::service
