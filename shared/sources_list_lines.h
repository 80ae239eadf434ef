// The lines of a sources list that name a repository, shared by the daemon's and the screen's
// readings.
#pragma once

#include <cstddef>
#include <string_view>

namespace tw {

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

} // namespace tw
