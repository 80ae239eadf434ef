#include "shared/settings_set_aside.h"

#include "shared/time_stamp.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tw::settings {

namespace {

constexpr std::size_t kStampLength = 16; // "20260101T120000Z"
constexpr int kMaxSameSecond = 9;

bool isDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "<stamp>" or "<stamp>-<n>" (a second one in the same second): ours, and in time order by name.
bool isSetAsideSuffix(std::string_view suffix)
{
    if (suffix.size() < kStampLength || suffix[8] != 'T' || suffix[kStampLength - 1] != 'Z')
        return false;
    if (!isDigits(suffix.substr(0, 8)) || !isDigits(suffix.substr(9, 6)))
        return false;
    const std::string_view rest = suffix.substr(kStampLength);
    return rest.empty() || (rest.size() == 2 && rest[0] == '-' && isDigits(rest.substr(1)));
}

// Oldest first.
std::vector<std::string> setAsideFiles(Files& files, const std::string& path)
{
    const std::string prefix = path + kSetAsideInfix;
    std::vector<std::string> found = files.pathsStartingWith(prefix);
    std::erase_if(found, [&](const std::string& p) { return !isSetAsideSuffix(std::string_view(p).substr(prefix.size())); });
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

std::optional<std::string> setAside(Files& files, const std::string& path, double now)
{
    const std::string base = path + kSetAsideInfix + compactUtcStamp(now);
    std::optional<std::string> renamed;
    for (int n = 1; n <= kMaxSameSecond && !renamed; ++n) {
        const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
        if (files.renameWithoutReplacing(path, candidate))
            renamed = candidate;
        else if (!files.exists(candidate))
            break; // not a name taken: the file itself cannot be moved
    }
    if (!renamed)
        return std::nullopt;
    // The one just set aside stays whatever its name says (the clock may have gone back).
    std::vector<std::string> older = setAsideFiles(files, path);
    std::erase(older, *renamed);
    for (std::size_t i = 0; i + kSetAsideKept < older.size() + 1; ++i)
        files.removeFile(older[i]);
    return renamed;
}

std::optional<std::string> newestSetAside(Files& files, const std::string& path)
{
    std::vector<std::string> found = setAsideFiles(files, path);
    if (found.empty())
        return std::nullopt;
    return found.back();
}

} // namespace tw::settings
