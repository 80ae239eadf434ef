// The sources list readings: lines of at least three space-separated fields, the Release address
// of each, repository exclusions, encodings, and the screen's sorted URLs.
#include "shared/names.h"
#include "shared/sources_list.h"

#include "platform/fake/fake_files.h"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

using namespace std::string_literals;

// Each row gives the URL and Release address repositoryPairs is expected to return for one line;
// an address is compared as exact text, so any change to how fields are joined shows up here. Only
// single spaces separate fields, so tabs leave too few fields.
TEST(SourcesList, ReleaseAddressOfEachLine)
{
    struct Case {
        std::string line;
        std::string url;
        std::string release; // empty: the line does not count
    };
    const Case cases[] = {
        { "deb http://r.example/ ./", "http://r.example/", "http://r.example/Release" },
        { "deb http://r.example ./", "http://r.example", "http://r.example/Release" },
        { "deb http://r.example/ stable main", "http://r.example/", "http://r.example/dists/stable/Release" },
        { "deb http://r.example stable main", "http://r.example", "http://r.exampledists/stable/Release" },
        { "deb http://r.example/ stable main contrib", "http://r.example/", "http://r.example/dists/stablecontrib/Release" },
        { "deb http://r.example/ stable/ main", "http://r.example/", "http://r.example/dists/stable/Release" },
        { "deb http://r.example/ ./ main ./ x", "http://r.example/", "http://r.example/x/Release" },
        // The kind word is not examined.
        { "deb-src http://r.example/ ./", "http://r.example/", "http://r.example/Release" },
        { "# deb http://r.example/ ./", "deb", "debdists/http://r.example/Release" },
        // Two spaces make an empty field.
        { "deb  http://r.example/ ./", "", "dists/http://r.example/Release" },
        { "deb http://r.example/  stable", "http://r.example/", "http://r.example/dists/stable/Release" },
        { "deb http://r.example/ stable  main", "http://r.example/", "http://r.example/dists/stable/Release" },
        { "deb http://r.example/ ", "http://r.example/", "http://r.example/dists/Release" },
        // A carriage return is part of the last field.
        { "deb http://r.example/ ./\r", "http://r.example/", "http://r.example/dists/./\r/Release" },
        { "deb http://r.example/ stable main\r", "http://r.example/", "http://r.example/dists/stablemain\r/Release" },
        // Fewer than three fields.
        { "deb http://r.example/", "", "" },
        { "deb\thttp://r.example/\t./", "", "" },
        { "", "", "" },
    };
    for (const auto& c : cases) {
        // A null settings pointer excludes no repository.
        const auto pairs = repositoryPairs(c.line, nullptr);
        // An empty expected address means the line must give no pair at all.
        if (c.release.empty())
            EXPECT_TRUE(pairs.empty()) << c.line;
        else
            EXPECT_EQ(pairs, (std::vector<RepositoryPair> { { c.url, c.release } })) << c.line;
    }
}

TEST(SourcesList, PairsInFileOrderWithoutExcludedRepositories)
{
    // The blank line and "just two" give no pair; the duplicate b line is kept, and the last line
    // counts without a line feed.
    const std::string text = "deb http://b.example/ ./\n\ndeb http://a.example/ ./\njust two\n"
                             "deb http://b.example/ ./\ndeb http://c.example/ stable main";
    EXPECT_EQ(repositoryPairs(text, nullptr), (std::vector<RepositoryPair> {
        { "http://b.example/", "http://b.example/Release" },
        { "http://a.example/", "http://a.example/Release" },
        { "http://b.example/", "http://b.example/Release" },
        { "http://c.example/", "http://c.example/dists/stable/Release" },
    }));
    // An excluded URL is a key of the settings, whatever its value.
    const PlistValue::Dict settings { { "http://b.example/", PlistValue(false) }, { "http://c.example", PlistValue(true) } };
    EXPECT_EQ(repositoryPairs(text, &settings), (std::vector<RepositoryPair> {
        { "http://a.example/", "http://a.example/Release" },
        { "http://c.example/", "http://c.example/dists/stable/Release" },
    }));
    // The screen keeps duplicates and excluded URLs, sorted ignoring case.
    EXPECT_EQ(sortedRepositoryURLs(text + "\ndeb HTTP://A.example/ ./ \ndeb deb"),
        (std::vector<std::string> { "http://a.example/", "HTTP://A.example/", "http://b.example/", "http://b.example/", "http://c.example/" }));
}

// The daemon accepts the encodings its rows show and returns UTF-8 without a byte order mark,
// while the screen takes only valid UTF-8 and keeps its byte order mark as given.
TEST(SourcesList, DaemonDetectsTheEncodingAndTheScreenTakesOnlyUTF8)
{
    struct Case {
        std::string bytes;
        std::optional<std::string> daemon;
        std::optional<std::string> screen;
    };
    // line is the expected UTF-8 text; the other rows spell the same line in other encodings.
    const std::string line = "deb http://\xC3\xA9.example/ ./\n";
    const Case cases[] = {
        { line, line, line },
        { "\xEF\xBB\xBF" + line, line, "\xEF\xBB\xBF" + line },
        { "deb http://\xE9.example/ ./\n", line, std::nullopt }, // Latin-1
        { "\xEF\xBB\xBF" "deb http://\xE9.example/ ./\n", line, std::nullopt },
        { "\xFF\xFE" "d\0e\0b\0 \0h\0t\0t\0p\0:\0/\0/\0\xE9\0.\0e\0x\0a\0m\0p\0l\0e\0/\0 \0.\0/\0\n\0"s, line, std::nullopt },
        { "\xFE\xFF" "\0d\0e\0b\0 \0h\0t\0t\0p\0:\0/\0/\0\xE9\0.\0e\0x\0a\0m\0p\0l\0e\0/\0 \0.\0/\0\n"s, line, std::nullopt },
        { "\xFF\xFE\0\0" "d\0\0\0e\0\0\0b\0\0\0\n\0\0\0"s, "deb\n", std::nullopt },
        { "\0\0\xFE\xFF" "\0\0\0d\0\0\0e\0\0\0b\0\0\0\n"s, "deb\n", std::nullopt },
        // A mark that the rest does not live up to: an odd byte, a lone surrogate.
        { "\xFF\xFE" "d\0e"s, std::nullopt, std::nullopt },
        { "\xFF\xFE" "\x00\xD8\x20\x00"s, std::nullopt, std::nullopt },
        { "", "", "" },
    };
    for (const auto& c : cases) {
        // A fresh FakeFiles for each row, so no file is left over from the row before.
        FakeFiles files;
        files.put(names::kSourcesListPath, c.bytes);
        EXPECT_EQ(readSourcesListForDaemon(files), c.daemon) << c.bytes;
        EXPECT_EQ(readSourcesListForScreen(files), c.screen) << c.bytes;
    }
}

// With no file both readers give nullopt, and the same holds after the path is set in turn to each
// kind that is not a regular file, including a symbolic link.
TEST(SourcesList, ReadsOnlyARegularFileAtItsPath)
{
    FakeFiles files;
    EXPECT_EQ(readSourcesListForDaemon(files), std::nullopt);
    EXPECT_EQ(readSourcesListForScreen(files), std::nullopt);
    for (auto kind : { FakeFiles::Kind::Directory, FakeFiles::Kind::Fifo, FakeFiles::Kind::Symlink, FakeFiles::Kind::Unreadable }) {
        files.put(names::kSourcesListPath, "deb http://r.example/ ./\n", kind);
        EXPECT_EQ(readSourcesListForDaemon(files), std::nullopt);
        EXPECT_EQ(readSourcesListForScreen(files), std::nullopt);
    }
}

} // namespace
} // namespace tw
